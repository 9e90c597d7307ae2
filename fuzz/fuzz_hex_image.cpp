// The Intel HEX reader fed arbitrary texts.
#include "HexImage.h"
#include "ImageTextFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return FuzzImageText(data, size, TImageFormat::IntelHex, ParseHexImage, HexImageText);
}
