/*
 * Runs the commands that work on the units database: making a series of unit numbers, listing the
 * numbers given out, and showing recorded jobs. Each opens the source named in the options for the
 * length of its try block, asks it for rows and prints them on standard output, one line a record.
 * A std::exception on the way is shown and becomes ExitFailed.
 */
#include "UnitsCommands.h"

#include "Console.h"
#include "Errors.h"
#include "UnitsDatabase.h"

namespace {

// An invalid time, such as the finish of a number still reserved, gives "-", so the column stays
// filled. The result carries no offset: 08:00 UTC on a station at +02:00 prints as 10:00:00.
QString LocalTime(const QDateTime& time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("-");
}

QString OrDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

void ListUnits(TUnitsDatabase& units, const TJobOptions& o)
{
    QList<TSeries> all = units.AllSeries();
    // A series name narrows the list to that one series; the loop below then serves both cases.
    if (!o.Series.isEmpty()) {
        const TSeries one = units.Series(o.Series);
        all = {one};
    }
    for (const TSeries& series : all) {
        const QList<TUnitNumber> numbers = units.Numbers(series.Name);
        qint64 used = 0, failed = 0, reserved = 0;
        // The nested conditional yields the counter itself, so ++ raises exactly one of the three.
        // Any state other than "used" or "failed" counts as reserved, and the three sum to the
        // rows printed below.
        for (const TUnitNumber& n : numbers)
            ++(n.State == QLatin1String("used") ? used : n.State == QLatin1String("failed") ? failed : reserved);
        // What is left runs from Next to Last, both included: with Last 199 and Next 150 it is 50,
        // and with Next 200 it is 0.
        WriteLine(stdout, QStringLiteral("series %1: %2..%3 as %4, %5 left; %6 used, %7 failed, %8 reserved")
                              .arg(series.Name)
                              .arg(series.First)
                              .arg(series.Last)
                              .arg(StampFormatName(series.Format))
                              .arg(series.Last - series.Next + 1)
                              .arg(used)
                              .arg(failed)
                              .arg(reserved));
        // Tab-separated, as scripts cut them: number, state, host, process, reserved, finished, port, by-id, serial.
        for (const TUnitNumber& n : numbers)
            WriteLine(stdout, QStringList{QString::number(n.Number), n.State, n.Host, QString::number(n.Process),
                                          LocalTime(n.Reserved), LocalTime(n.Finished), OrDash(n.Port), OrDash(n.ById),
                                          OrDash(n.SerialNumber)}
                                  .join(u'\t'));
    }
}

} // namespace

int RunUnits(const TJobOptions& o)
{
    try {
        TUnitsDatabase units(ParseUnitSource(o.UnitsSource));
        // Any action but "create" lists.
        if (o.UnitsAction == QLatin1String("create")) {
            units.CreateSeries(o.Series, o.First, o.Last, o.SeriesFormat);
            if (!o.Quiet)
                WriteLine(stdout, QStringLiteral("Made the series \"%1\" of the numbers %2 to %3, written as %4, in \"%5\"")
                                      .arg(o.Series)
                                      .arg(o.First)
                                      .arg(o.Last)
                                      .arg(StampFormatName(o.SeriesFormat), units.Shown()));
        } else {
            ListUnits(units, o);
        }
    } catch (const std::exception& e) {
        ShowException(e);
        return ExitFailed;
    }
    return ExitSuccess;
}

int RunHistory(const TJobOptions& o)
{
    try {
        TUnitsDatabase units(ParseUnitSource(o.UnitsSource));
        const QList<THistoryEntry> rows = units.History({o.Series, o.Number, o.Unit, o.Since});
        for (const THistoryEntry& e : rows) {
            // The stored journal line goes out whole, so the columns and their dashes do not
            // apply.
            if (o.Json) {
                WriteLine(stdout, QString::fromUtf8(e.Line));
                continue;
            }
            // The test is for a number being there, not for its value, so unit 0 still prints.
            // Series and number share one column, as in "boards 17".
            const QString number = e.Number ? QStringLiteral("%1 %2").arg(e.Series).arg(*e.Number) : QStringLiteral("-");
            // Tab-separated: time, command, series and number, port, by-id, serial number, exit, outcome, host.
            WriteLine(stdout, QStringList{LocalTime(e.Started), e.Command, number, e.Port, OrDash(e.ById), OrDash(e.SerialNumber),
                                          QString::number(e.ExitStatus), e.ResultText, e.Host}
                                  .join(u'\t'));
        }
    } catch (const std::exception& e) {
        ShowException(e);
        return ExitFailed;
    }
    return ExitSuccess;
}
