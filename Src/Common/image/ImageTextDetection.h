#pragma once
// Raw binary images that are in truth Intel HEX or S-record texts. Written as they are, the
// device would get the text's characters instead of the data they describe, so whatever takes a
// raw image from the user looks here first, and refuses what it finds unless told otherwise.
#include "ImageFormat.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct TImageTextFound {
    TImageFormat Format;
    // The first line that is wrong and what is wrong with it; Line 0 when the text reads whole,
    // or when only its start was at hand.
    int Line = 0;
    QString Problem;
};

// The text the contents hold, if they start as one. The first line that is not blank must start
// with ':' (Intel HEX) or 'S' and a digit (S-record), and one of the first four lines must be
// nothing but that and at least eight hexadecimal digits; raw bytes hardly ever look like that,
// and a text with a typo in its first line still does. whole: the contents are all the source
// holds, so the text is read through to name its first bad line.
std::optional<TImageTextFound> FindImageText(const QByteArray& contents, bool whole);
