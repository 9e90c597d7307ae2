/*
 * Turns a dry run's plan into text for the user or one JSON line for scripts. Both forms read the
 * same plan and take their piece counts from PlanCounts and their time from EstimatedSeconds, so
 * they agree except that the text rounds its times to one decimal. Nothing here changes the report
 * or touches a device.
 */
#include "PlanReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// These words go out as "action" in the JSON, so changing one breaks the scripts that match on it;
// ActionText has the wording for people.
QString ActionName(TPieceAction action)
{
    switch (action) {
    case TPieceAction::Skip: return QStringLiteral("skip");
    case TPieceAction::InPlace: return QStringLiteral("inPlace");
    case TPieceAction::Rewrite: return QStringLiteral("rewrite");
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler that
    // checks switches can point out an action added later.
    return QString();
}

QString ActionText(const TPiecePlan& piece)
{
    switch (piece.Action) {
    case TPieceAction::Skip: return QStringLiteral("skip: the device holds it");
    case TPieceAction::InPlace: return QStringLiteral("program in place");
    case TPieceAction::Rewrite:
        // The reason is given only for a piece that was compared; without a compare the plan
        // cannot say which bits differ.
        return piece.Compared ? QStringLiteral("erase and rewrite the sector: a bit must be set")
                              : QStringLiteral("erase and rewrite the sector");
    }
    return QString();
}

} // namespace

// Latency is counted once per request on top of the wire time: 200 requests at 4 ms add 0.8 s.
double EstimatedSeconds(const TDryRunReport& plan, int baud)
{
    return WireSeconds(plan.Cost.Bytes, baud) + plan.Cost.Requests * plan.ReplyLatencyMs / 1000;
}

QString FormatPlan(const TJobReport& r)
{
    const TDryRunReport& plan = *r.DryRun;
    const int baud = BaudRateValue(r.Options.Baud, 0);
    const int start = r.Options.Address;
    // A write of no bytes still sets the clock and restarts the device.
    QString text = r.Size == 0 ? QStringLiteral("plan for no bytes at 0x%1, at %2 baud: the clock is set and the device "
                                                "restarted\n")
                                     .arg(HexDigits(start, 6))
                                     .arg(baud)
                               : QStringLiteral("plan for 0x%1..0x%2, %3 bytes, at %4 baud:\n")
                                     .arg(HexDigits(start, 6), HexDigits(qint64(start) + r.Size - 1, 6))
                                     .arg(r.Size)
                                     .arg(baud);
    // The end shown is the last address inside the piece: 100 bytes at 0x001000 read as
    // 0x001000..0x001063. The sum is made in 64 bits so that it cannot overflow an int.
    for (const TPiecePlan& piece : plan.Pieces)
        text += QStringLiteral("  0x%1..0x%2 %3 bytes  %4\n")
                    .arg(HexDigits(piece.Address, 6), HexDigits(qint64(piece.Address) + piece.Count - 1, 6))
                    .arg(piece.Count, 5)
                    .arg(ActionText(piece));
    const TWriteStats counts = PlanCounts(plan);
    text += QStringLiteral("pieces: %1 skipped as identical, %2 programmed in place, %3 erased and rewritten\n")
                .arg(counts.Skipped).arg(counts.InPlace).arg(counts.Rewritten);
    text += QStringLiteral("the write: %1 requests, %2 bytes on the line; about %3 s at %4 baud "
                           "(%5 s on the wire, %6 ms reply latency measured over %7 requests)\n")
                .arg(plan.Cost.Requests)
                .arg(plan.Cost.Bytes)
                .arg(EstimatedSeconds(plan, baud), 0, 'f', 1)
                .arg(baud)
                .arg(WireSeconds(plan.Cost.Bytes, baud), 0, 'f', 1)
                .arg(plan.ReplyLatencyMs, 0, 'f', 1)
                .arg(plan.MeasuredRequests);
    return text;
}

// Addresses are strings of hex digits without the 0x the text form adds, while sizes, counts and
// times are plain numbers, the times unrounded.
QByteArray PlanJson(const TJobReport& r)
{
    const TDryRunReport& plan = *r.DryRun;
    const int baud = BaudRateValue(r.Options.Baud, 0);
    QJsonArray pieces;
    for (const TPiecePlan& piece : plan.Pieces)
        pieces.append(QJsonObject{
            {QStringLiteral("address"), HexDigits(piece.Address, 6)},
            {QStringLiteral("size"), piece.Count},
            {QStringLiteral("compared"), piece.Compared},
            {QStringLiteral("action"), ActionName(piece.Action)},
        });
    const TWriteStats counts = PlanCounts(plan);
    // QJsonObject keeps its keys sorted, so the order written here is not the order in the output.
    const QJsonObject object{
        {QStringLiteral("address"), HexDigits(r.Options.Address, 6)},
        {QStringLiteral("size"), r.Size},
        {QStringLiteral("baud"), baud},
        {QStringLiteral("pieces"), pieces},
        {QStringLiteral("skipped"), counts.Skipped},
        {QStringLiteral("inPlace"), counts.InPlace},
        {QStringLiteral("rewritten"), counts.Rewritten},
        {QStringLiteral("requests"), plan.Cost.Requests},
        {QStringLiteral("lineBytes"), plan.Cost.Bytes},
        {QStringLiteral("wireSeconds"), WireSeconds(plan.Cost.Bytes, baud)},
        {QStringLiteral("replyLatencyMs"), plan.ReplyLatencyMs},
        {QStringLiteral("latencyRequests"), plan.MeasuredRequests},
        {QStringLiteral("estimatedSeconds"), EstimatedSeconds(plan, baud)},
    };
    // Compact JSON has no line breaks of its own, so the added one ends the single line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}
