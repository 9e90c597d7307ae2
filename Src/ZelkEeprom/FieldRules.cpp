#include "FieldRules.h"

#include "HexText.h"

#include <QLineEdit>
#include <QRegularExpression>

void SetUpHexField(QLineEdit* field)
{
    // '>' upper-cases, 'N' takes an optional ASCII letter or digit, ";0" shows empty positions as '0'.
    // A masked line edit types over its positions, so a full field can be edited without deleting first.
    field->setInputMask(QStringLiteral(">NNNNNN;0"));
    field->setMaxLength(6);
}

std::optional<QString> PastedHexDigits(const QString& text)
{
    // Leading zeros name no digit: 0x00001000, as a 32-bit listing prints it, is the address 0x1000.
    static const QRegularExpression address(QStringLiteral("^(?:0[xX])?0*([0-9A-Fa-f]{1,6})$"));
    const QRegularExpressionMatch match = address.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

bool PasteHexDigits(QLineEdit* field, const QString& text)
{
    const std::optional<QString> digits = PastedHexDigits(text);
    if (!digits)
        return false;
    // Over the whole field, as an edit the user can undo.
    field->selectAll();
    // All six positions are supplied, so no old digit survives: 1F becomes 00001F.
    field->insert(digits->rightJustified(6, u'0'));
    return true;
}

QString HexFieldText(const QLineEdit* field)
{
    return field->displayText();
}

QString NormalizeHex(QString text, int width)
{
    text = text.toUpper();
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text.at(i);
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            text[i] = u'0';
    }
    // Padding goes on the right because typed digits fill the field from the left: 12 at width 6
    // becomes 120000.
    if (text.size() < width)
        text += QString(width - text.size(), u'0');
    return text;
}

int HexFieldValue(const QLineEdit* field)
{
    // The normalized text always parses, and six digits fit an int, so no success flag is needed.
    return NormalizeHex(HexFieldText(field), 6).toInt(nullptr, 16);
}

QString HexFieldDigits(qint64 value)
{
    return HexDigits(value, 6);
}

void KeepAllowedChars(QLineEdit* edit, const QSet<QChar>& allowed)
{
    // Taken before setText, which moves the caret to the end.
    const int caret = edit->cursorPosition();
    QString text = edit->text();
    // Backwards, so that a removal does not shift the characters still to be checked.
    for (qsizetype i = text.size() - 1; i >= 0; --i)
        if (!allowed.contains(text.at(i)))
            text.remove(i, 1);
    if (text != edit->text())
        edit->setText(text);
    edit->setCursorPosition(std::min<int>(caret, static_cast<int>(text.size())));
}

void PadControlText(QLineEdit* control, int width)
{
    const QString text = control->text();
    if (text.size() < width)
        control->setText(QString(width - text.size(), u'0') + text);
}

const QSet<QChar>& PasswordChars()
{
    static const QSet<QChar> digits = [] {
        QSet<QChar> set;
        for (char16_t c = u'0'; c <= u'9'; ++c)
            set.insert(QChar(c));
        return set;
    }();
    return digits;
}
