#pragma once
// What `zelkprog ports --long` prints of each port.
#include "PortIdentity.h"

#include <QString>

// One line a port, the fields separated by tabs, "-" for an unknown one.
QString FormatPortLine(const TPortDetails& details);
