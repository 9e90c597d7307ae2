#pragma once
// The devices of one run: the ports of --port and --ports-file, each with its own options. With
// several devices every one gets its own traffic log, and {port} in a file name stands for the
// port's base name (ttyUSB3 for /dev/ttyUSB3), so that no two devices share a file.
#include "JobOptions.h"

#include <QList>
#include <QStringList>
#include <QString>

// The last part of the port's path: what stands for {port}, and what a log name gains.
QString PortBaseName(const QString& port);

// Refuses a list in which a port comes twice, or two names lead to one device (a link and the
// device it leads to, two links to one device), before any port opens. Throws EZelkError naming both.
void CheckOneNamePerDevice(const QStringList& ports);

// One job's options per device, in the order given. Reads --ports-file (blank lines and lines
// starting with # are skipped). Throws EZelkError when a port comes twice, when a read of several
// devices has no {port} in its file name, or when two devices would share a file.
QList<TJobOptions> DeviceJobs(const TJobOptions& options);
