#pragma once
// One run of an image text reader on arbitrary input: it never crashes, its regions are in
// address order with gaps between them, what it takes is a text that a raw image is never taken
// for, and what it takes, written back (16 and 32 bytes a line), reads back as the same regions.
#include "FuzzSupport.h"
#include "ImageRegions.h"
#include "ImageTextDetection.h"

inline int FuzzImageText(const std::uint8_t* data, std::size_t size, TImageFormat format,
                         TImageRegions (*parse)(const QByteArray&), QByteArray (*write)(const TImageRegions&, int))
{
    StartFuzzRun();
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<TImageTextFound> found = FindImageText(text, true);
    TImageRegions regions;
    try {
        regions = parse(text);
    } catch (const EImageFormatError& e) {
        Check(e.Line() >= 1);
        return 0;
    }
    Check(found && found->Format == format && found->Line == 0);
    for (std::size_t i = 1; i < regions.size(); ++i)
        Check(regions[i - 1].End() < regions[i].Address);
    for (const int bytesPerLine : {16, 32})
        Check(parse(write(regions, bytesPerLine)) == regions);
    return 0;
}
