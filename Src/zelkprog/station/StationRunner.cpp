#include "StationRunner.h"

#include "CancelSignals.h"
#include "Console.h"
#include "Errors.h"
#include "FileAccess.h"
#include "JobFile.h"
#include "Journal.h"
#include "StationDevice.h"
#include "StationDisplay.h"
#include "Summary.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

// As often as the one-device progress line is redrawn.
constexpr int RedrawIntervalMs = 100;

} // namespace

void TStationTally::Add(const QString& port, int status)
{
    // A fixture of a watch serves many boards: it is listed once, while its last board did not pass.
    NotPassed.removeAll(port);
    if (status == ExitSuccess) {
        ++Passed;
        return;
    }
    ++(status == ExitCancelled ? Cancelled : Failed);
    NotPassed << port;
}

bool SaveFailedPorts(const QString& file, const QStringList& ports)
{
    // Without a file name no list is wanted, and that counts as saved, so it cannot turn the run's
    // exit status into a failure.
    if (file.isEmpty())
        return true;
    // When every device passed the text stays empty and is still saved, so that the ports of an
    // earlier run do not linger in the file.
    QByteArray text;
    for (const QString& port : ports)
        text += port.toUtf8() + '\n';
    try {
        SaveFileAtomically(file, text);
    } catch (const std::exception& e) {
        ShowException(e);
        return false;
    }
    return true;
}

void TellDeviceEnd(const TStationDevice& device, int recorded, bool quiet, bool tellSuccess)
{
    const TJobReport& r = device.Report;
    const QString shortfall = device.Progress.Shortfall();
    if (!shortfall.isEmpty())
        WriteLine(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, shortfall));
    if (r.Outcome)
        for (const TRecordAction& action : r.Outcome->Records)
            WriteText(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, RecordLine(action)));
    if (r.ExitStatus != ExitSuccess)
        WriteLine(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, r.Message));
    // Success is told only for a run whose record is kept; with --quiet the exit status speaks.
    if (recorded == ExitSuccess && !quiet && tellSuccess)
        WriteLine(StandardOutputTaken(r.Options) ? stderr : stdout, QStringLiteral("%1: %2").arg(r.Options.Port, r.ResultText));
}

int RunStation(const QList<TJobOptions>& devices, std::vector<TPreparedJob>& prepared, TCancelSignals& cancel,
               TJournal& journal)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<TStationDevice>> station;
    for (qsizetype i = 0; i < devices.size(); ++i)
        station.push_back(std::make_unique<TStationDevice>(devices[i], std::move(prepared[std::size_t(i)]), clock));
    const TJobOptions& o = devices.first();
    TStationDisplay display(stderr, TakesCursorMovements(stderr), o.Quiet, station, TerminalSizeOf(stderr));

    QEventLoop loop;
    std::vector<std::unique_ptr<QThread>> threads;
    std::size_t running = station.size();
    // Each device's exit status once its run is recorded.
    std::vector<int> recorded(station.size(), ExitFailed);
    cancel.Arm([&station] {
        for (const auto& device : station)
            QMetaObject::invokeMethod(device.get(), [d = device.get()] { d->Cancel(); }, Qt::QueuedConnection);
    });
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&display] {
        display.Resize(TerminalSizeOf(stderr));
        display.Redraw();
    });
    if (display.Live()) {
        display.Redraw();
        redraw.start(RedrawIntervalMs);
    }
    for (std::size_t i = 0; i < station.size(); ++i)
        threads.push_back(station[i]->Start(&loop, [&, i] {
            display.Ended(i);
            recorded[i] = RecordInJournal(journal, station[i]->Report, true);
            if (--running == 0)
                loop.quit();
        }));
    loop.exec();
    redraw.stop();
    cancel.Arm({});
    for (const auto& thread : threads)
        thread->wait();

    // The system log's copies are taken (or given up) before the table tells what is recorded.
    const int journalStatus = FinishJournal(journal, ExitSuccess);
    std::vector<TJobReport> reports;
    for (const auto& device : station)
        reports.push_back(device->Report);
    // Where standard output shows on the display's terminal, the table is the end: the devices'
    // messages come before it and its rows say who passed; a pipe or file still gets a line each.
    const bool tableLast = !o.Quiet && SameTerminal(stdout, stderr);
    // What the ports' openings told (stale lock files taken over) is no device's outcome: said
    // where neither a table row nor a device's message is in its way.
    const auto tellNotes = [&reports] {
        for (const TJobReport& r : reports)
            for (const QString& note : r.Notes)
                WriteLine(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, note));
    };
    if (tableLast) {
        for (std::size_t i = 0; i < reports.size(); ++i)
            TellDeviceEnd(*station[i], recorded[i], o.Quiet, false);
        tellNotes();
    }
    if (!o.Quiet)
        WriteText(stderr, FormatStationTable(reports, TerminalSizeOf(stderr).Columns));
    TStationTally tally;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (!tableLast)
            TellDeviceEnd(*station[i], recorded[i], o.Quiet);
        tally.Add(reports[i].Options.Port, recorded[i]);
    }
    if (!o.Quiet)
        WriteLine(stderr, PassedFailedText(tally.Passed, tally.Failed, tally.Cancelled));
    if (!tableLast)
        tellNotes();
    const bool saved = SaveFailedPorts(o.FailedPortsFile, tally.NotPassed);
    if (cancel.Requested())
        return ExitCancelled;
    return tally.NotPassed.isEmpty() && saved && journalStatus == ExitSuccess ? ExitSuccess : ExitFailed;
}
