/*
 * Packs a password by padding its digits with F and reading pairs as hex: 12345 gives 12 34 5F.
 */
#include "DevicePassword.h"

TPasswordBytes DevicePasswordBytes(const QString& digits)
{
    const QString hex = (digits + QStringLiteral("FFFFFF")).left(6);
    TPasswordBytes bytes{};
    for (int i = 0; i < 3; ++i)
        bytes[i] = static_cast<std::uint8_t>(hex.mid(2 * i, 2).toUInt(nullptr, 16));
    return bytes;
}
