/*
 * Turns what a simulator run recorded, a request log and fault counts, into lines of text, saves
 * that text, and reads it back into the same two objects. The totals come first and are followed
 * by the records they sum up, so the reader can rebuild the log from the records and hold it
 * against the totals. Fault names come from TFaultCounts::Fields() in both directions, so a name
 * added there is written and understood without a change here.
 */
#include "DeviceStats.h"

#include <QList>
#include <QSaveFile>

namespace {
const QByteArray Magic = "zelksim-stats 1";
}

QByteArray FormatDeviceStats(const TRequestLog& log, const TFaultCounts& faults)
{
    QByteArray text = Magic + '\n';
    text += "requests " + QByteArray::number(qsizetype(log.Requests().size())) + '\n';
    text += "violations " + QByteArray::number(qsizetype(log.Violations().size())) + '\n';
    text += "passed-over " + QByteArray::number(log.PassedOver()) + '\n';
    text += "overlapping " + QByteArray::number(log.Overlapping()) + '\n';
    for (const auto& [command, count] : log.Counts())
        text += "count " + QByteArray::number(command) + ' ' + QByteArray::number(count) + '\n';
    for (const auto& field : TFaultCounts::Fields())
        text += QByteArray("fault ") + field.Name + ' ' + QByteArray::number(faults.*field.Count) + '\n';
    for (const auto& r : log.Requests())
        text += "req " + QByteArray::number(r.Command) + ' '
            + QByteArray::number(r.Address, 16).rightJustified(6, '0').toUpper() + ' '
            + QByteArray::number(r.Length) + ' ' + QByteArray::number(r.Result) + '\n';
    for (const auto& v : log.Violations())
        text += "violation " + QByteArray::number(v.Request) + ' ' + v.What.toUtf8() + '\n';
    return text;
}

bool WriteDeviceStats(const QString& path, const TRequestLog& log, const TFaultCounts& faults, QString& error)
{
    // QSaveFile writes to a temporary file and puts it in place only at commit(), so a failure in
    // any of the three steps leaves an earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(FormatDeviceStats(log, faults)) < 0 || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

std::optional<TDeviceStats> ParseDeviceStats(const QByteArray& text)
{
    QList<QByteArray> lines = text.split('\n');
    // takeFirst() also removes the header line, so the loop below sees records only.
    if (lines.isEmpty() || lines.takeFirst() != Magic)
        return std::nullopt;
    TDeviceStats stats;
    std::map<QByteArray, qint64> totals;
    std::map<int, int> counts;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(' ');
        bool ok = f.size() >= 2;
        // Reads field i of the line. A missing or unreadable field gives 0 and clears ok, which
        // stays cleared for the rest of the line.
        auto number = [&](int i, int base = 10) {
            bool good = i < f.size();
            const qint64 value = good ? f[i].toLongLong(&good, base) : 0;
            ok = ok && good;
            return value;
        };
        if (f[0] == "requests" || f[0] == "violations" || f[0] == "passed-over" || f[0] == "overlapping") {
            totals[f[0]] = number(1);
        } else if (f[0] == "count") {
            counts[int(number(1))] = int(number(2));
        } else if (f[0] == "fault") {
            bool known = false;
            for (const auto& field : TFaultCounts::Fields())
                if (f[1] == field.Name) {
                    stats.Faults.*field.Count = number(2);
                    known = true;
                }
            ok = ok && known;
        } else if (f[0] == "req" && f.size() == 5) {
            stats.Log.Add({std::uint8_t(number(1)), std::uint32_t(number(2, 16)), int(number(3)), int(number(4))});
        } else if (f[0] == "violation" && f.size() >= 3) {
            // The description may hold spaces, so it is cut from the line and not taken from the
            // fields: in "violation 3 bad length" it starts at 9 + 1 + 2 = 12.
            const int at = int(f[0].size() + f[1].size() + 2);
            stats.Log.AddViolation(int(number(1)), QString::fromUtf8(line.mid(at)));
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    stats.Log.AddPassedOver(totals["passed-over"]);
    stats.Log.AddOverlapping(totals["overlapping"]);
    // Possible only after the last record is in. A text cut short fails here: "requests 3" with
    // two req lines gives nothing.
    if (totals["requests"] != qint64(stats.Log.Requests().size())
        || totals["violations"] != qint64(stats.Log.Violations().size()) || counts != stats.Log.Counts())
        return std::nullopt;
    return stats;
}
