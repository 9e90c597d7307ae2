#pragma once
// A unit number as bytes in the device's memory: where it goes, how wide it is and how it is
// written there (binary either way round, packed BCD, or ASCII digits), zero-padded to its width.
#include <QByteArray>
#include <QString>

#include <optional>

enum class TStampFormat { LittleEndian, BigEndian, Bcd, Decimal, Hex };

struct TStampSpec {
    int Address = 0;
    int Width = 0;
    std::optional<TStampFormat> Format;  // absent: the series' own
};

// "le", "be", "bcd", "dec", "hex".
std::optional<TStampFormat> StampFormatNamed(const QString& name);
QString StampFormatName(TStampFormat format);

// ADDRESS:WIDTH[:FORMAT]: ADDRESS hexadecimal as --address takes it, WIDTH decimal bytes. Gives
// the problem in a few words when the text is no such stamp.
std::optional<TStampSpec> ParseStamp(const QString& text, QString* problem);

// The widest stamp each format takes: eight bytes of binary hold every number a series has.
int MaxStampWidth(TStampFormat format);

// Whether number (never negative) fits width bytes written as format.
bool StampFits(qint64 number, int width, TStampFormat format);

// The width bytes number is written as; number must fit.
QByteArray StampBytes(qint64 number, int width, TStampFormat format);
