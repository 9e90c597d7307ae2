#pragma once
// The kinds of image file the programs read and write: raw bytes, whose addresses come from the
// user, and texts that carry their own (Intel HEX, Motorola S-record). Each is one entry of one
// table: what a format is called, the file names that give it, how it is read and written and how
// a line of it looks; the command line's help, the raw images' text check and the window's Open
// dialog all come from that table.
#include "ImageRegions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

enum class TImageFormat { Binary, IntelHex, SRecord };

struct TImageFormatEntry {
    TImageFormat Format;
    const char* Name;    // the option's word: "bin", "ihex", "srec"
    const char* Title;   // as messages name it: "raw binary", "Intel HEX", "S-record"
    const char* Brief;   // as the help explains it: "raw bytes"
    const char* Files;   // as the Open dialog lists them: "Binary files"
    QStringList Suffixes;  // the file names that give it, lower case, without the dot
    // A text format's reader and writer; null for raw bytes.
    TImageRegions (*Read)(const QByteArray& text) = nullptr;
    QByteArray (*Write)(const TImageRegions& regions) = nullptr;
    // How many characters mark a line of the format (':' 1, "S0".."S9" 2), 0 for a line that is none.
    qsizetype (*Mark)(QByteArrayView line) = nullptr;

    bool IsText() const { return Read != nullptr; }
};

// All formats, raw bytes first.
const std::vector<TImageFormatEntry>& ImageFormats();
const TImageFormatEntry& ImageFormatEntry(TImageFormat format);

// The format by its option name: "bin", "ihex" or "srec".
std::optional<TImageFormat> ImageFormatNamed(const QString& name);
// The option name of the format.
QString ImageFormatName(TImageFormat format);
// The format a file's name gives, by a text format's suffix (in any case); anything else raw binary.
TImageFormat ImageFormatOfName(const QString& fileName);
// "Intel HEX", "S-record", "raw binary", as messages name them.
QString ImageFormatTitle(TImageFormat format);
// The choices as the help lists them: "bin (raw bytes), ihex (Intel HEX) or srec (S-record)".
QString ImageFormatChoices();
// The suffixes of the text formats as the help lists them: ".hex .ihex .ihx Intel HEX, .srec ... S-record".
QString ImageFormatSuffixes();
// The Open dialog's filters: one per format, raw bytes first, then all files.
QString ImageFileFilters();

// An image text file as read: its bytes (what a journal's hash is of) and the regions they give.
struct TImageTextFile {
    QByteArray Contents;
    TImageRegions Regions;
};

// The longest file taken as an image text. 0x200000 data bytes need about 6.3 MB at most
// (S3 records, 16 bytes a line); this leaves room for comments and blank lines and keeps
// anything huge out of memory.
constexpr qint64 MaxImageTextSize = 64 * 1024 * 1024;

// The regions of an Intel HEX or S-record text. Throws EImageFormatError naming the first bad line.
TImageRegions ParseImageText(TImageFormat format, const QByteArray& text);

// The regions of an Intel HEX or S-record text. Throws EZelkError naming the format, the first
// bad line and what is wrong with it, or a text that holds no data at all.
TImageRegions ReadImageText(TImageFormat format, const QByteArray& text);

// The regions as a text of an address-carrying format, 16 data bytes a line.
QByteArray ImageText(TImageFormat format, const TImageRegions& regions);
