#include "DeviceMemory.h"

#include "HexText.h"

QString AddressText(int address)
{
    // An address is shown as the 32-bit word it is held in, like the device's own tools do.
    return HexDigits(static_cast<quint32>(address), 6);
}
