#pragma once
// A watch started again after it was killed finds boards in place: the board whose job was cut,
// or whose job was never recorded, is served; a board whose last job ended is left alone. The
// journal tells which is which.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

// The last run a journal holds under a port.
struct TLastRun {
    QDateTime Started;
    int Exit = -1;
};

// The last run of each port in the journal's text (its lines of JSON); lines that cannot be read
// are passed over.
QHash<QString, TLastRun> LastRunsByPort(const QByteArray& journal);

// Why a board in place is served, empty when it is left alone. last: the last run recorded under
// its name, null when none is; appearedMs: when its name appeared (a link's change time, ms since
// the epoch), 0 where it cannot be told, in which case only a cut counts.
QString ServeInPlaceReason(const TLastRun* last, qint64 appearedMs);
