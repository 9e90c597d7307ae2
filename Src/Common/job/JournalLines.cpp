#include "JournalLines.h"

#include <QJsonDocument>
#include <QJsonParseError>

TJournalLines ParseJournalLines(const QByteArray& text)
{
    TJournalLines read;
    int number = 0;
    for (const QByteArray& line : text.split('\n')) {
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            if (read.Unparsed++ == 0)
                read.FirstUnparsed = number;
            continue;
        }
        read.Lines << document.object();
    }
    return read;
}

QString TJournalLines::Notice(const QString& fileName) const
{
    if (Unparsed == 0)
        return QString();
    return QStringLiteral("journal \"%1\": %2 line(s) that are no JSON object passed over, the first at line %3")
        .arg(fileName)
        .arg(Unparsed)
        .arg(FirstUnparsed);
}
