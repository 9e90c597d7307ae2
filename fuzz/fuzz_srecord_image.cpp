// The S-record reader fed arbitrary texts.
#include "ImageTextFuzz.h"
#include "SRecordImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzImageText(data, size, TImageFormat::SRecord, ParseSRecordImage, SRecordImageText);
}
