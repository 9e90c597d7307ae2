#pragma once
// The engineer password as the device holds it: the digits packed two to a byte in the order
// typed, every nibble without a digit 0xF (5831 -> 58 31 FF).
#include <QString>

#include <array>
#include <cstdint>

using TPasswordBytes = std::array<std::uint8_t, 3>;

// Digits after the sixth are ignored. The text must hold decimal digits only.
TPasswordBytes DevicePasswordBytes(const QString& digits);
