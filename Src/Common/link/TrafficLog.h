#pragma once
// The traffic log: time-stamped lines appended to a file named without a folder, in the folder
// that is current at each line; the device's text lines, and frame lines of the bytes sent and
// received in hexadecimal.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

// Appends one line "yyyy-MM-dd HH:mm:ss.zzz  text" and closes the file again, so the line is on
// the disk when this returns. Throws EZelkError naming the file when it cannot be written.
void AppendLogLine(const QString& fileName, const QByteArray& text);

// The bytes as two upper-case hexadecimal digits each, separated by spaces; a byte that masked(i)
// names is shown as "**".
QByteArray HexBytes(const std::uint8_t* data, int count, const std::function<bool(int)>& masked);
