#pragma once
// Motorola S-record image texts: a header (S0), data records with 16-, 24- or 32-bit
// addresses (S1, S2, S3), counts of the data records before them (S5, S6) and an end record
// (S9, S8, S7) whose start address a memory has no use for.
#include "ImageRegions.h"

// The regions the text holds. A count record that matches the data records before it may end
// the text: converters write an end record only when they have a start address. Throws
// EImageFormatError naming the first line that is wrong: one that is not a record, a character
// that is not a hexadecimal digit, a length that does not match the record's count or its type,
// a wrong checksum, an unknown record type, a count record that disagrees with the data records
// before it, data past the 24-bit address space or past the raw images' limit, overlapping data,
// anything after the end record, or a text that ends with neither. A DOS end-of-file mark (^Z)
// at the end is passed over.
TImageRegions ParseSRecordImage(const QByteArray& text);

// The regions as S-records: a header, data records of the smallest address width that holds
// every address, bytesPerLine (16 or 32) data bytes a line, a count record and the matching
// end record.
QByteArray SRecordImageText(const TImageRegions& regions, int bytesPerLine = 16);
