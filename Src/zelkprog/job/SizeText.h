#pragma once
// Addresses and sizes as the user types them, and sizes shown back in the notation typed.
#include <QString>

#include <optional>

// 1 to 6 hexadecimal digits with an optional 0x prefix.
std::optional<int> ParseHex(const QString& text);
// A size in bytes: hexadecimal as ParseHex takes it, or decimal digits with a unit, 64k or 2M
// (KiB, MiB; also written K, KiB, MiB), at most the 16M of the device's address space.
std::optional<int> ParseSize(const QString& text);
// bytes in the notation of typed, a size ParseSize took: 1000 and 0x1000 stay hexadecimal with or
// without the prefix, 64k stays in its unit when it divides evenly, else decimal bytes ("1500B").
QString SizeLike(qint64 bytes, const QString& typed);
