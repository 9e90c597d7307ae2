/*
 * Formats hexadecimal by padding on the left; longer values keep all their digits.
 */
#include "HexText.h"

QString HexDigits(qint64 value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, u'0');
}

QString HexText(qint64 value, int width)
{
    return QStringLiteral("0x") + HexDigits(value, width);
}
