#pragma once
// Where a write can go on: the journal's record of the last run that wrote the same image to the
// same range and did not finish, and how far that run had verified it.
#include <QByteArray>
#include <QString>

struct TResumePoint {
    int VerifiedUpTo = 0;  // the earlier run verified the range from its start up to here
    QString Notice;        // the journal's lines passed over, to be said once; empty when none
};

// The last write in journalFile of the image with this SHA-256 (hexadecimal) to address with size
// bytes, when that run did not finish. Throws EZelkError naming what is missing when there is none:
// no journal, no such write, or the last one finished; and when that run left a recovery record
// that is still there, which must be put back first. Lines that are no JSON (another program's,
// a torn one) are passed over, and said in the point's Notice or the refusal's message.
// port is the one to name for putting a sector back.
TResumePoint FindResumePoint(const QString& journalFile, const QByteArray& sha256, int address, int size,
                             const QString& port);
