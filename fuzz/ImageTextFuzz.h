#pragma once
// One run of an image text reader on arbitrary input: it never crashes, its regions are in
// address order with gaps between them, and what it takes, written back (16 and 32 bytes a
// line), reads back as the same regions.
#include "FuzzSupport.h"
#include "ImageRegions.h"

inline int FuzzImageText(const std::uint8_t* data, std::size_t size, TImageRegions (*parse)(const QByteArray&),
                         QByteArray (*write)(const TImageRegions&, int))
{
    StartFuzzRun();
    TImageRegions regions;
    try {
        regions = parse(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const EImageFormatError& e) {
        Check(e.Line() >= 1);
        return 0;
    }
    for (std::size_t i = 1; i < regions.size(); ++i)
        Check(regions[i - 1].End() < regions[i].Address);
    for (const int bytesPerLine : {16, 32})
        Check(parse(write(regions, bytesPerLine)) == regions);
    return 0;
}
