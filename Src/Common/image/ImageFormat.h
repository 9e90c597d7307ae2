#pragma once
// The kinds of image file the command line reads and writes: raw bytes, whose addresses come
// from the user, and texts that carry their own (Intel HEX, Motorola S-record).
#include "ImageRegions.h"

#include <QByteArray>
#include <QString>

#include <optional>

enum class TImageFormat { Binary, IntelHex, SRecord };

// The format by its option name: "bin", "ihex" or "srec".
std::optional<TImageFormat> ImageFormatNamed(const QString& name);
// The option name of the format.
QString ImageFormatName(TImageFormat format);
// The format a file's name gives: .hex .ihex .ihx Intel HEX; .srec .s19 .s28 .s37 .mot S-record
// (in any case); anything else raw binary.
TImageFormat ImageFormatOfName(const QString& fileName);
// "Intel HEX", "S-record", "raw binary", as messages name them.
QString ImageFormatTitle(TImageFormat format);

// An image text file as read: its bytes (what a journal's hash is of) and the regions they give.
struct TImageTextFile {
    QByteArray Contents;
    TImageRegions Regions;
};

// The longest file taken as an image text. 0x200000 data bytes need about 6.3 MB at most
// (S3 records, 16 bytes a line); this leaves room for comments and blank lines and keeps
// anything huge out of memory.
constexpr qint64 MaxImageTextSize = 64 * 1024 * 1024;

// The file as it is, or its first MaxImageTextSize + 1 bytes when it is longer; a missing name
// or file gets the window's message (OpenImageFile).
QByteArray ReadImageTextFile(const QString& fileName);

// The regions of an Intel HEX or S-record text. Throws EImageFormatError naming the first bad line.
TImageRegions ParseImageText(TImageFormat format, const QByteArray& text);

// The regions of an Intel HEX or S-record text. Throws EZelkError naming the format, the first
// bad line and what is wrong with it, or a text that holds no data at all.
TImageRegions ReadImageText(TImageFormat format, const QByteArray& text);

// The regions as a text of an address-carrying format, 16 data bytes a line.
QByteArray ImageText(TImageFormat format, const TImageRegions& regions);
