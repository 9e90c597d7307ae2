#include "JobReport.h"

namespace {

// A serial character is a start bit, eight data bits and a stop bit.
constexpr int BitsPerCharacter = 10;

QString Verb(TCliCommand command)
{
    switch (command) {
    case TCliCommand::Write: return QStringLiteral("wrote");
    case TCliCommand::Read: return QStringLiteral("read");
    case TCliCommand::Verify: return QStringLiteral("verified");
    case TCliCommand::Recover: return QStringLiteral("recovered");
    case TCliCommand::Ports: break;
    }
    return QString();
}

} // namespace

QString CommandName(TCliCommand command)
{
    switch (command) {
    case TCliCommand::Ports: return QStringLiteral("ports");
    case TCliCommand::Write: return QStringLiteral("write");
    case TCliCommand::Read: return QStringLiteral("read");
    case TCliCommand::Verify: return QStringLiteral("verify");
    case TCliCommand::Recover: return QStringLiteral("recover");
    }
    return QString();
}

QString FormatSummary(const TJobReport& r)
{
    const int baud = BaudRateValue(r.Options.Baud, 0);
    const TLinkStats& s = r.Link;
    // The time the job's bytes, both ways, take on the wire alone: the least the job can take.
    const double wireSeconds = double(s.BytesSent + s.BytesReceived) * BitsPerCharacter / baud;
    QString text = QStringLiteral("%1 %2 bytes in %3 s").arg(Verb(r.Options.Command)).arg(r.BytesDone)
                       .arg(r.Seconds, 0, 'f', 2);
    // The line's limit is the data rate of this traffic on a line that never stands idle.
    if (r.Seconds > 0 && r.BytesDone > 0 && wireSeconds > 0)
        text += QStringLiteral(": %1 B/s, %2% of the line's limit of %3 B/s at %4 baud")
                    .arg(qRound64(r.BytesDone / r.Seconds))
                    .arg(qRound64(100 * wireSeconds / r.Seconds))
                    .arg(qRound64(r.BytesDone / wireSeconds))
                    .arg(baud);
    else
        text += QStringLiteral(" at %1 baud").arg(baud);
    text += QStringLiteral("\nlink: %1 requests, %2 repeated attempts, %3 error replies, %4 timeouts, "
                           "%5 received bytes outside frames; %6 bytes sent, %7 received")
                .arg(s.Requests).arg(s.Retries).arg(s.ErrorReplies).arg(s.Timeouts).arg(s.NoiseBytes)
                .arg(s.BytesSent).arg(s.BytesReceived);
    if (r.Pieces)
        text += QStringLiteral("\npieces: %1 skipped as identical, %2 programmed in place, %3 erased and rewritten")
                    .arg(r.Pieces->Skipped).arg(r.Pieces->InPlace).arg(r.Pieces->Rewritten);
    return text + u'\n';
}
