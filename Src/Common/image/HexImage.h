#pragma once
// Intel HEX image texts: data records (00) at 16-bit offsets within a base that extended
// segment (02) or extended linear (04) address records set, and an end record (01). Start
// address records (03, 05) say where a processor would begin to run; a memory has no use for
// them, so they are checked and passed over.
#include "ImageRegions.h"

// The regions the text holds. Data under an extended linear address record (or under none)
// runs on across 64 KB boundaries, as converters write it. Throws EImageFormatError naming the
// first line that is wrong: one that is not a record, a character that is not a hexadecimal
// digit, a length that does not match the record's count or its type, a wrong checksum, an
// unknown record type, an address record whose address field is not zero, data that runs past
// the end of an extended segment, data past the 24-bit address space or past the raw images'
// limit, overlapping data, anything after the end record, or no end record at all. A DOS
// end-of-file mark (^Z) at the end is passed over.
TImageRegions ParseHexImage(const QByteArray& text);

// The regions as Intel HEX: an extended linear address record wherever the upper 16 bits of
// the address change, bytesPerLine (16 or 32) data bytes a line, never crossing a 64 KB
// boundary, and the end record.
QByteArray HexImageText(const TImageRegions& regions, int bytesPerLine = 16);
