/*
 * Reads the last run of each port from the journal and decides from it whether a board already in
 * place gets a job.
 */
#include "WatchRestart.h"

#include "JobOptions.h"

#include <QJsonDocument>
#include <QJsonObject>

QHash<QString, TLastRun> LastRunsByPort(const QByteArray& journal)
{
    QHash<QString, TLastRun> last;
    for (const QByteArray& line : journal.split('\n')) {
        const QJsonObject run = QJsonDocument::fromJson(line).object();
        const QString port = run.value(QStringLiteral("port")).toString();
        const QDateTime started = QDateTime::fromString(run.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (port.isEmpty() || !started.isValid())
            continue;
        // A later line replaces an earlier one of the same port, so file order decides, not the
        // time. A run without a numeric exit gets -1.
        last.insert(port, TLastRun{started, run.value(QStringLiteral("exit")).toInt(-1)});
    }
    return last;
}

QString ServeInPlaceReason(const TLastRun* last, qint64 appearedMs)
{
    // With a name that appeared at 5000, a run started at 5000 or later belongs to this plugging,
    // one at 4999 to an earlier one.
    const bool sinceAppeared = last && appearedMs > 0 && last->Started.toMSecsSinceEpoch() >= appearedMs;
    if (last && last->Exit == ExitCancelled && (sinceAppeared || appearedMs == 0))
        return QStringLiteral("its last job was cut");
    if (appearedMs > 0 && !sinceAppeared)
        return QStringLiteral("no job of it is recorded since it was plugged");
    return QString();
}
