#pragma once
// Numbers in hexadecimal as the messages, the journal, the records and the window's fields show
// them: upper-case digits with leading zeros.
#include <QString>

// At least width digits, without a prefix: "001000".
QString HexDigits(qint64 value, int width);
// The same after "0x": "0x001000".
QString HexText(qint64 value, int width);
