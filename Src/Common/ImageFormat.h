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

// Reads and parses an Intel HEX or S-record file. Throws EZelkError naming the file, the first
// bad line and what is wrong with it, or a file that holds no data at all.
TImageTextFile LoadImageText(const QString& fileName, TImageFormat format);

// Refuses a file named as raw binary whose whole contents read as an Intel HEX or S-record
// text: written as it is, the device would get the text's characters instead of its data.
// Throws EZelkError with the hint to say the format.
void RefuseImageTextNamedBinary(const QString& fileName);

// The regions as a text of an address-carrying format, 16 data bytes a line.
QByteArray ImageText(TImageFormat format, const TImageRegions& regions);
