#include "DeviceMemory.h"

QString AddressText(int address)
{
    // An address is shown as the 32-bit word it is held in, like the device's own tools do.
    return QStringLiteral("%1").arg(static_cast<quint32>(address), 6, 16, QLatin1Char('0')).toUpper();
}
