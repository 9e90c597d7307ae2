/*
 * Settles on one password source, checks what it gives and pads it to the form the job uses. The
 * sources are tried in order of presence, not of validity: a named file whose first line is empty
 * or malformed ends in an error, with no fall back to the environment or the factory settings. The
 * error names the source and leaves out the rejected text.
 */
#include "PasswordSource.h"

#include "Errors.h"
#include "FactorySettings.h"
#include "FileAccess.h"
#include "Secrets.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// A longest password and its line end, with room for a byte order mark and spaces.
constexpr qint64 FirstLineLimit = 256;

QString FirstLine(const QString& fileName)
{
    QFile file(fileName);
    OpenFileForReading(file);
    QByteArray bytes = ReadFromFile(file, FirstLineLimit);
    QString text = QString::fromUtf8(bytes);
    WipeSecret(bytes);
    // trimmed() does not take a byte order mark for a space, so if left in, it would fail the
    // digits check.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // Trimming also removes the carriage return of a CRLF line end.
    const QString line = text.section(u'\n', 0, 0).trimmed();
    WipeSecret(text);
    return line;
}

} // namespace

QString JobPassword(const QString& passwordFile, const std::optional<QString>& environmentValue)
{
    QString password;
    QString source;
    if (!passwordFile.isEmpty()) {
        password = FirstLine(passwordFile);
        source = QStringLiteral("The first line of \"%1\"").arg(passwordFile);
    } else if (environmentValue && !environmentValue->isEmpty()) {
        password = *environmentValue;
        source = QStringLiteral("ZELK_PASSWORD");
    } else {
        password = FactoryPassword();
        source = QStringLiteral("The factory password (Password in [Eeprom] of \"%1\")").arg(FactorySettingsFile());
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(password).hasMatch())
        throw EZelkError(QStringLiteral("%1 is no engineer password: 1 to 6 decimal digits are wanted").arg(source));
    // Only short passwords change: 42 becomes 0042, while 123456 stays whole.
    return password.rightJustified(4, u'0');
}
