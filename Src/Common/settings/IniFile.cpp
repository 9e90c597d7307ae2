/*
 * Keeps an INI file as a list of lines, each with its raw bytes beside the name and value parsed
 * from them. Lookups scan the parsed parts; UpdateFile joins the raw ones, which is why untouched
 * lines survive. The constructor fills the list, WriteString alters or inserts lines, and the disk
 * sees a change only when UpdateFile is called.
 */
#include "IniFile.h"

#include "Errors.h"
#include "FileAccess.h"

#include <QFile>

namespace {

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// Names are the program's own constants; one that could not be read back is a coding error.
bool IsValidName(const QString& name, QChar forbidden)
{
    // ParseLine trims names and takes a leading ';', '#' or '[' as a comment or header, so a key
    // like that would be written but not found again.
    return !name.isEmpty() && name == name.trimmed() && !HasLineBreak(name) && !name.contains(forbidden)
        && !name.startsWith(QLatin1Char(';')) && !name.startsWith(QLatin1Char('#'))
        && !name.startsWith(QLatin1Char('['));
}

// Guards toInt, which by itself would take a sign or a second "0x", as in "0x-5".
bool IsHexDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    return true;
}

} // namespace

TIniFile::TIniFile(QString fileName)
    : FFileName(std::move(fileName))
{
    QFile file(FFileName);
    if (!file.exists())
        return;
    OpenFileForReading(file);
    QByteArray data = ReadFromFile(file, file.size());
    if (data.startsWith(ByteOrderMark)) {
        FByteOrderMark = true;
        data.remove(0, ByteOrderMark.size());
    }
    // The final line feed ends the last line rather than starting another: without the chop,
    // "a\nb\n" would split into three lines and UpdateFile would write an extra empty one.
    if (data.endsWith('\n'))
        data.chop(1);
    if (data.isEmpty())
        return;
    for (QByteArray& raw : data.split('\n'))
        FLines.append(ParseLine(std::move(raw)));
    // The first line decides for lines added later; existing ones carry their own '\r' in Raw.
    FCrLf = FLines.first().Raw.endsWith('\r');
}

TIniFile::TLine TIniFile::ParseLine(QByteArray raw)
{
    TLine line;
    const QString text = QString::fromUtf8(raw).trimmed();
    line.Raw = std::move(raw);
    if (text.startsWith(QLatin1Char(';')) || text.startsWith(QLatin1Char('#')))
        return line;
    if (text.startsWith(QLatin1Char('['))) {
        // Without a ']' close is -1 and the line stays Other. Text behind the bracket is ignored:
        // "[Port] x" is the section "Port".
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        const QString name = text.mid(1, close - 1).trimmed();
        if (close > 0 && !name.isEmpty()) {
            line.Kind = TLineKind::Section;
            line.Name = name;
        }
        return line;
    }
    // The first '=' divides, so "a = b=c" gives the name "a" and the value "b=c"; a line starting
    // with '=' has no name and stays Other.
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    const QString name = text.left(equals).trimmed();
    if (equals > 0 && !name.isEmpty()) {
        line.Kind = TLineKind::Key;
        line.Name = name;
        line.Value = text.mid(equals + 1).trimmed();
    }
    return line;
}

int TIniFile::FindSection(const QString& section) const
{
    for (int i = 0; i < FLines.size(); ++i)
        if (FLines[i].Kind == TLineKind::Section && SameName(FLines[i].Name, section))
            return i;
    return -1;
}

// The first line of the key in any part of the section; a section may stand more than once.
int TIniFile::FindKey(const QString& section, const QString& key) const
{
    // Keys above the first header belong to no section and are not found.
    bool inSection = false;
    for (int i = 0; i < FLines.size(); ++i) {
        const TLine& line = FLines[i];
        if (line.Kind == TLineKind::Section)
            inSection = SameName(line.Name, section);
        else if (inSection && line.Kind == TLineKind::Key && SameName(line.Name, key))
            return i;
    }
    return -1;
}

// Where a new key of the section goes: after its last key, so that blank lines and comments
// in front of the next section stay in front of it.
int TIniFile::EndOfSection(int header) const
{
    // With the header at 0, a key at 1, a blank line at 2 and the next header at 3 the result is
    // 2. A section with no keys gives the line right after its header.
    int end = header + 1;
    for (int i = header + 1; i < FLines.size() && FLines[i].Kind != TLineKind::Section; ++i)
        if (FLines[i].Kind == TLineKind::Key)
            end = i + 1;
    return end;
}

QByteArray TIniFile::NewLine(const QByteArray& text) const
{
    return FCrLf ? text + '\r' : text;
}

bool TIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindKey(section, key) >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const int i = FindKey(section, key);
    return i >= 0 ? FLines[i].Value : def;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    const QString text = ReadString(section, key, QString());
    bool ok = false;
    int value = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QStringView digits = QStringView(text).mid(2);
        if (IsHexDigits(digits))
            value = digits.toInt(&ok, 16);
    } else {
        value = text.toInt(&ok, 10);
    }
    // Overflow clears ok just as bad text does: "0x80000000" does not fit an int and gives def.
    return ok ? value : def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    ZELK_ASSERT(IsValidName(section, QLatin1Char(']')));
    ZELK_ASSERT(IsValidName(key, QLatin1Char('=')));
    if (HasLineBreak(value))
        throw EZelkError(QStringLiteral("The value of \"%1\" in section \"%2\" of \"%3\" must not hold a line break")
                             .arg(key, section, FFileName));

    const int existing = FindKey(section, key);
    if (existing >= 0) {
        TLine& line = FLines[existing];
        // The line's own ending counts here, not FCrLf, so a file with mixed line ends keeps its
        // mix.
        const bool cr = line.Raw.endsWith('\r');
        line.Raw = (line.Name + QLatin1Char('=') + value).toUtf8();
        if (cr)
            line.Raw += '\r';
        line.Value = value.trimmed();
        return;
    }

    int header = FindSection(section);
    if (header < 0) {
        // A blank line sets the new section apart, unless the file is empty or already ends in
        // one.
        if (!FLines.isEmpty() && !FLines.last().Raw.trimmed().isEmpty())
            FLines.append(ParseLine(NewLine(QByteArray())));
        FLines.append(ParseLine(NewLine('[' + section.toUtf8() + ']')));
        header = FLines.size() - 1;
    }
    // Passing the text through ParseLine fills Name and Value, so the key can be read before the
    // file is saved.
    FLines.insert(EndOfSection(header), ParseLine(NewLine((key + QLatin1Char('=') + value).toUtf8())));
}

void TIniFile::UpdateFile()
{
    QByteArray data = FByteOrderMark ? ByteOrderMark : QByteArray();
    for (const TLine& line : FLines)
        data += line.Raw + '\n';
    SaveFileAtomically(FFileName, data);
}
