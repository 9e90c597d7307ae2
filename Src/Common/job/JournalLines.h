#pragma once
// Reading the journal back: the one way every reader takes its lines (the resume, the tests).
// A line that is no JSON object (a torn one a killed run left, another program's, an edit by
// hand) is passed over and counted, so that the reader says so once; empty lines are no lines.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct TJournalLines {
    QList<QJsonObject> Lines;
    int Unparsed = 0;       // lines passed over
    int FirstUnparsed = 0;  // the first of them, counted from 1

    // "journal "<name>": 2 lines that are no JSON object passed over, the first at line 7";
    // empty when every line parsed.
    QString Notice(const QString& fileName) const;
};

TJournalLines ParseJournalLines(const QByteArray& text);
