#pragma once
// The input rules of the window's fields: the two hexadecimal fields (start address, size) and the
// engineer password field.
#include <QSet>
#include <QString>

#include <optional>

class QLineEdit;

// A hexadecimal field: six positions of letters or digits, upper-cased, every position optional,
// an empty position shown as '0', typing over the positions from the left.
void SetUpHexField(QLineEdit* field);

// A pasted address: the text without the blanks around it, without a leading 0x or 0X and without
// leading zeros, when what is left is one to six hexadecimal digits; nothing for any other text.
std::optional<QString> PastedHexDigits(const QString& text);

// A paste sets the whole field to the address pasted, its digits right-aligned ("0x1000" gives
// 001000, as it does in every listing it was copied from), when PastedHexDigits takes it; else
// the field stays as it was and the result is false. The mask alone would take the x of 0x as a
// position and cut the digits that do not fit: another address, silently.
bool PasteHexDigits(QLineEdit* field, const QString& text);

// The field's six positions as the user sees them. (QLineEdit::text() of a masked field leaves out
// every position that shows the blank character, typed zeros included, so it is never used here.)
QString HexFieldText(const QLineEdit* field);

// The text of a hexadecimal field as exactly its digits: upper case, every character that is no
// hexadecimal digit becomes '0', then '0's are appended up to width. A longer text is not cut.
QString NormalizeHex(QString text, int width);

// The value of a hexadecimal field, 0 to 0xFFFFFF; an empty field gives 0.
int HexFieldValue(const QLineEdit* field);

// A number as a hexadecimal field shows it: upper case, at least six digits.
QString HexFieldDigits(qint64 value);

// Deletes every character that is not in allowed and puts the caret back where it was
// (limited to the new length); an unchanged text is left alone, so no change event follows.
void KeepAllowedChars(QLineEdit* edit, const QSet<QChar>& allowed);

// Puts '0's before the text until it is width characters long.
void PadControlText(QLineEdit* control, int width);

// The characters a password may hold.
const QSet<QChar>& PasswordChars();
