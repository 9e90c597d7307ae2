#pragma once
// Why a serial port did not open, in the user's terms, for the line under the component's message.
#include <QString>

// osError: the system's error number of the failed open. Empty when there is none to tell.
QString PortOpenReason(int osError, const QString& port);

// The same in a few words for a table's column ("no such device", "busy").
QString PortOpenCause(int osError);
