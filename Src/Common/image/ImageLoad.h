#pragma once
// Loading an image, for every front end: a file read once, or bytes a stream gave, in the format
// asked for or the one its name gives; raw bytes that are an image text are refused on those same
// bytes, the size rules applied, and the image laid out with the regions it covers.
#include "ImageFile.h"
#include "ImageFormat.h"
#include "ImageTextDetection.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

struct TImageSource {
    QString FileName;                 // read once, unless Bytes holds what a stream gave
    std::optional<QByteArray> Bytes;
    bool Partial = false;             // Bytes is only the start of the stream (read to a size)
};

struct TImageRules {
    std::optional<TImageFormat> Format;  // absent: the one the file's name gives
    // Raw bytes, as LoadImageFile takes them: CheckSize true, the image must hold at least Size
    // bytes and only the first Size are taken; false, all of it, 1 to MaxImageFileSize bytes.
    bool CheckSize = false;
    int Size = 0;
    TSizeText SizeText = DecimalBytes;
    // Raw bytes that hold an image text: the message they are refused with. Without it the text
    // is taken as the bytes it is (the user said so).
    std::function<QString(const TImageTextFound& found)> TextRefusal;
};

struct TLoadedImage {
    TImageFormat Format = TImageFormat::Binary;
    QByteArray Contents;  // the bytes taken: a raw image's, or the whole text file's
    // Raw: the image, the user's address its start. Text: from Start, its lowest address, to the
    // end of its last region, the gaps 0xFF (never sent).
    QByteArray Image;
    std::optional<int> Start;
    TImageRegions Regions;  // a text's, in address order; empty for raw bytes
    int Size = 0;           // raw: the bytes taken; text: the bytes of its regions together
};

// Throws EZelkError with the message the user is shown; a text's names the format and its first bad line.
TLoadedImage LoadImage(const TImageSource& source, const TImageRules& rules);

// The raw image of a file by the window's rules; size as LoadImage's rules take and give it.
QByteArray LoadImageFile(const QString& fileName, bool checkSize, int& size, const TSizeText& sizeText = DecimalBytes);
