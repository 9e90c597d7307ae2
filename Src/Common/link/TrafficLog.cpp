#include "TrafficLog.h"

#include "Errors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

void AppendLogLine(const QString& fileName, const QByteArray& text)
{
    const QString path = QDir::currentPath() + u'/' + fileName;
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1()
        + "  " + text + "\r\n";
    QFile file(path);
    const bool written = !fileName.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Append)
        && file.write(line) == line.size() && file.flush();
    if (!written)
        throw EZelkError(QStringLiteral("Ошибка записи журнала обмена %1: %2")
                             .arg(QDir::toNativeSeparators(path),
                                  fileName.isEmpty() ? QStringLiteral("не задано имя файла") : file.errorString()));
}

QByteArray HexBytes(const std::uint8_t* data, int count, const std::function<bool(int)>& masked)
{
    QByteArray hex;
    hex.reserve(count * 3);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            hex += ' ';
        if (masked(i)) {
            hex += "**";
        } else {
            hex += "0123456789ABCDEF"[data[i] >> 4];
            hex += "0123456789ABCDEF"[data[i] & 0xF];
        }
    }
    return hex;
}
