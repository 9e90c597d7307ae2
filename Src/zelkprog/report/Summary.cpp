#include "Summary.h"

#include "CommandTable.h"

namespace {

// [from, to) as the user reads a range: its first and its last address.
QString Range(qint64 from, qint64 to)
{
    return QStringLiteral("0x%1..0x%2").arg(HexDigits(from, 6), HexDigits(to - 1, 6));
}

// The data rate and how busy the line was: the bytes that crossed it, both ways, against what the
// baud rate lets through in the time taken.
QString Rate(const TJobReport& r, qint64 bytes, bool withLimit)
{
    const int baud = BaudRateValue(r.Options.Baud, 0);
    const double wireSeconds = WireSeconds(qint64(r.Link.BytesSent + r.Link.BytesReceived), baud);
    if (r.Seconds <= 0 || bytes <= 0 || wireSeconds <= 0)
        return QStringLiteral(" at %1 baud").arg(baud);
    QString text = QStringLiteral(": %1 B/s").arg(qRound64(bytes / r.Seconds));
    if (!withLimit)
        return text + QStringLiteral(" at %1 baud").arg(baud);
    // More than the baud rate can carry went through: the port is no real serial line at that
    // rate, and a share of its limit would mean nothing.
    if (wireSeconds > r.Seconds)
        return text + QStringLiteral(", faster than %1 baud can carry: the port is not paced by its baud rate "
                                     "(a pseudo-terminal or a USB-native port)").arg(baud);
    // The line's limit is the data rate of this traffic on a line that never stands idle.
    return text + QStringLiteral(", %1% of the line's limit of %2 B/s at %3 baud")
                      .arg(qRound64(100 * wireSeconds / r.Seconds))
                      .arg(qRound64(bytes / wireSeconds))
                      .arg(baud);
}

// The bytes of its sector a record gave back or still held: those around the write's piece.
QString AroundPiece(const TRecordAction& a)
{
    QStringList parts;
    for (const TAddressRange& range : BytesAroundPiece(a))
        parts << Range(range.From, range.To);
    return parts.join(QStringLiteral(" and "));
}

} // namespace

QString RecordLine(const TRecordAction& a)
{
    if (a.Kind == TRecordAction::PutBack)
        return QStringLiteral("put back %1 from the recovery record \"%2\", which an earlier write had left; the record is removed\n")
            .arg(AroundPiece(a), a.Path);
    return QStringLiteral("removed the recovery record \"%1\": the device already held what it kept of %2\n")
        .arg(a.Path, AroundPiece(a));
}

namespace {

QString WriteLines(const TJobReport& r)
{
    const TWriteOutcome& o = *r.Outcome;
    const int start = r.Options.Address;
    const int end = r.End;
    const int from = r.Resume ? r.Resume->From : start;
    QString text;
    if (r.Resume) {
        if (r.Resume->MismatchAt)
            text += QStringLiteral("resume: the device does not hold what the earlier run verified at %1 "
                                   "(another device, or its memory changed since): the whole range was written\n")
                        .arg(HexText(*r.Resume->MismatchAt, 6));
        else if (from > start)
            text += QStringLiteral("resumed from %1: the device's CRCs confirmed %2\n").arg(HexText(from, 6), Range(start, from));
        else
            text += QStringLiteral("resumed from %1: the earlier run had verified nothing\n").arg(HexText(from, 6));
    }
    for (const TRecordAction& a : o.Records)
        text += RecordLine(a);
    const qint64 handled = r.BytesDone;
    // A write of no bytes sets the clock and restarts the device, and has no range to tell of.
    if (end == start && !r.Resume) {
        if (o.Restarted)
            return QStringLiteral("no bytes; the clock was set and the device restarted in %1 s\n").arg(r.Seconds, 0, 'f', 2);
        return QStringLiteral("no bytes; the device was not restarted\n");
    }
    text += QStringLiteral("programmed and verified %1 bytes").arg(o.BytesProgrammed);
    if (handled > o.BytesProgrammed)
        text += QStringLiteral(", %1 more already held,").arg(handled - o.BytesProgrammed);
    text += QStringLiteral(" in %1 s").arg(r.Seconds, 0, 'f', 2) + Rate(r, handled, true) + u'\n';
    if (o.VerifiedUpTo >= end)
        text += QStringLiteral("verified %1, the whole range\n").arg(Range(start, end));
    else if (o.VerifiedUpTo > start)
        text += QStringLiteral("verified %1 of %2\n").arg(Range(start, o.VerifiedUpTo), Range(start, end));
    else
        text += QStringLiteral("nothing of %1 verified\n").arg(Range(start, end));
    if (!o.Restarted) {
        text += o.HasChanged() ? QStringLiteral("left changed: %1 (erased or written, not verified); ")
                                     .arg(Range(o.ChangedFrom, o.ChangedTo))
                               : QStringLiteral("nothing left changed; ");
        text += QStringLiteral("the device was not restarted\n");
    }
    return text;
}

QString DryRunLines(const TJobReport& r)
{
    return QStringLiteral("dry run: %1 pieces planned in %2 s from compare reads alone; nothing was erased or "
                          "written, no clock set, no restart\n")
        .arg(r.DryRun->Pieces.size())
        .arg(r.Seconds, 0, 'f', 2);
}

} // namespace

QString FormatSummary(const TJobReport& r)
{
    const TLinkStats& s = r.Link;
    QString text;
    if (r.DryRun)
        text = DryRunLines(r);
    else if (r.Outcome)
        text = WriteLines(r);
    else {
        const TCommandInfo& command = CommandInfo(r.Options.Command);
        text = QStringLiteral("%1 %2 bytes in %3 s").arg(QLatin1String(command.DoneWord)).arg(r.BytesDone).arg(r.Seconds, 0, 'f', 2)
               + Rate(r, r.BytesDone, command.DataOnLine) + u'\n';
    }
    text += QStringLiteral("link: %1 requests, %2 repeated attempts, %3 error replies, %4 timeouts, "
                           "%5 received bytes outside frames; %6 bytes sent, %7 received")
                .arg(s.Requests).arg(s.Retries).arg(s.ErrorReplies).arg(s.Timeouts).arg(s.NoiseBytes)
                .arg(s.BytesSent).arg(s.BytesReceived);
    // Only a line that answered late has these to tell.
    if (s.StrayReplies > 0 || s.Resyncs > 0)
        text += QStringLiteral("; %1 late replies dropped, %2 resync requests").arg(s.StrayReplies).arg(s.Resyncs);
    // Steps done again after a CRC differed: the line's faults the job got over.
    if (s.BlocksReread > 0 || s.SectorsReprogrammed > 0)
        text += QStringLiteral("; %1 blocks read again, %2 sectors programmed again").arg(s.BlocksReread).arg(s.SectorsReprogrammed);
    if (r.Pieces && !r.DryRun)
        text += QStringLiteral("\npieces: %1 skipped as identical, %2 programmed in place, %3 erased and rewritten")
                    .arg(r.Pieces->Skipped).arg(r.Pieces->InPlace).arg(r.Pieces->Rewritten);
    if (r.Number)
        text += QStringLiteral("\nunit number: %1 of the series \"%2\", %3")
                    .arg(*r.Number)
                    .arg(r.Options.Series, r.ExitStatus == ExitSuccess ? QStringLiteral("used") : QStringLiteral("failed"));
    return text + u'\n';
}
