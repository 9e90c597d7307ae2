#include "StationRunner.h"

#include "CancelSignals.h"
#include "Console.h"
#include "JobFile.h"
#include "Journal.h"
#include "StationDevice.h"
#include "StationDisplay.h"
#include "Summary.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

// As often as the one-device progress line is redrawn.
constexpr int RedrawIntervalMs = 100;

} // namespace

int RunStation(const QList<TJobOptions>& devices, std::vector<TPreparedJob>& prepared, TCancelSignals& cancel,
               TJournal& journal)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<TStationDevice>> station;
    for (qsizetype i = 0; i < devices.size(); ++i)
        station.push_back(std::make_unique<TStationDevice>(devices[i], std::move(prepared[std::size_t(i)]), clock));
    const bool quiet = devices.first().Quiet;
    TStationDisplay display(stderr, isatty(STDERR_FILENO) != 0, quiet, station);

    QEventLoop loop;
    std::vector<std::unique_ptr<QThread>> threads;
    std::size_t running = station.size();
    // Each device's exit status once its run is recorded.
    std::vector<int> recorded(station.size(), ExitFailed);
    for (std::size_t i = 0; i < station.size(); ++i) {
        TStationDevice* device = station[i].get();
        threads.emplace_back(QThread::create([device] { device->Run(); }));
        device->moveToThread(threads.back().get());
        // finished comes from the device's thread; the lambda runs here, on the main thread.
        QObject::connect(threads.back().get(), &QThread::finished, &loop, [&, i] {
            display.Ended(i);
            recorded[i] = RecordInJournal(journal, station[i]->Report, true);
            if (--running == 0)
                loop.quit();
        });
    }
    cancel.Arm([&station] {
        for (const auto& device : station)
            QMetaObject::invokeMethod(device.get(), [d = device.get()] { d->Cancel(); }, Qt::QueuedConnection);
    });
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&display] { display.Redraw(); });
    if (display.Live()) {
        display.Redraw();
        redraw.start(RedrawIntervalMs);
    }
    for (const auto& thread : threads)
        thread->start();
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
    if (!quiet)
        WriteText(stderr, FormatStationTable(reports));
    int status = ExitSuccess;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const TJobReport& r = reports[i];
        const QString shortfall = station[i]->Progress.Shortfall();
        if (!shortfall.isEmpty())
            WriteLine(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, shortfall));
        if (r.Outcome)
            for (const TRecordAction& action : r.Outcome->Records)
                WriteText(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, RecordLine(action)));
        if (r.ExitStatus != ExitSuccess)
            WriteLine(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, r.Message));
        // Success is told only for a run whose record is kept; with --quiet the exit status speaks.
        if (recorded[i] != ExitSuccess)
            status = ExitFailed;
        else if (!quiet)
            WriteLine(StandardOutputTaken(r.Options) ? stderr : stdout, QStringLiteral("%1: %2").arg(r.Options.Port, r.ResultText));
    }
    if (journalStatus != ExitSuccess)
        status = ExitFailed;
    return cancel.Requested() ? ExitCancelled : status;
}
