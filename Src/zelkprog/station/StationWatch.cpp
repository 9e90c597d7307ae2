#include "StationWatch.h"

#include "CancelSignals.h"
#include "DeviceNode.h"
#include "Console.h"
#include "JobFile.h"
#include "Journal.h"
#include "StationDevice.h"
#include "StationDisplay.h"
#include "StationPlan.h"
#include "StationRunner.h"
#include "WatchDisplay.h"
#include "WatchRestart.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>

namespace {

// What notification misses (a folder made anew, a link replaced in one rename) is found by then.
constexpr int RescanIntervalMs = 1000;
// As often as a station's lines are redrawn.
constexpr int RedrawIntervalMs = 100;

// Which device a name leads to, and which link or node it is: a board plugged again gets a new
// link (or node), even when it comes back on the same tty. A file system may give the new link the
// inode the old one freed, but not its change time.
struct TPortIdentity {
    dev_t NameDevice = 0;
    ino_t NameInode = 0;
    qint64 LinkChangedNs = 0;  // a link's; a node's changes when its rights do, which is no new board
    TDeviceNode Device;

    bool operator==(const TPortIdentity&) const = default;
};

// Absent when the name leads nowhere (a link whose device is gone) or to no device.
std::optional<TPortIdentity> IdentityOf(const QString& path)
{
    struct stat link {};
    const std::optional<TDeviceNode> device = DeviceNodeOf(path);
    if (!device || device->Inode != 0 || lstat(QFile::encodeName(path).constData(), &link) != 0)
        return std::nullopt;
    const qint64 changed = S_ISLNK(link.st_mode) ? qint64(link.st_ctim.tv_sec) * 1000000000 + link.st_ctim.tv_nsec : 0;
    return TPortIdentity{link.st_dev, link.st_ino, changed, *device};
}

class TStationWatch {
public:
    TStationWatch(const TJobOptions& options, const TPreparedJob& image, TCancelSignals& cancel, TJournal& journal)
        : FOptions(options), FImage(image), FCancel(cancel), FJournal(journal),
          FDisplay(stderr, !options.Quiet && TakesCursorMovements(stderr), FTally)
    {
        FClock.start();
    }

    int Run()
    {
        const QHash<QString, TPortIdentity> present = Scan();
        Show(QStringLiteral("Watching %1%2 for boards; SIGINT, SIGTERM or SIGHUP ends.")
                 .arg(FOptions.WatchFolder,
                      FOptions.WatchMatch.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(FOptions.WatchMatch)));
        QStringList names = present.keys();
        names.sort();
        const QHash<QString, TLastRun> lastRuns = LastRunsOfJournal();
        for (const QString& name : names) {
            // After a restart, a board whose job was cut or never recorded is served.
            const auto last = lastRuns.constFind(name);
            const QString reason = lastRuns.isEmpty() ? QString()
                : ServeInPlaceReason(last == lastRuns.cend() ? nullptr : &*last, present.value(name).LinkChangedNs / 1000000);
            if (reason.isEmpty()) {
                FKnown.insert(name, present.value(name));
                FDisplay.LeftAlone(name);
                Show(QStringLiteral("%1: there at the start, left alone").arg(name));
            } else {
                Show(QStringLiteral("%1: there at the start, served: %2").arg(name, reason));
            }
        }
        FDisplay.Redraw();
        // Served as boards that appear are, at the first reading of the folder.
        Rescan();
        QFileSystemWatcher watcher;
        Watch(watcher);
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &FLoop, [this, &watcher] {
            Watch(watcher);
            Rescan();
        });
        QTimer rescan;
        QObject::connect(&rescan, &QTimer::timeout, &FLoop, [this, &watcher] {
            Watch(watcher);
            Rescan();
        });
        rescan.start(RescanIntervalMs);
        FCancel.Arm([this, &rescan] {
            rescan.stop();
            FStopping = true;
            FCut = !FRunning.empty();
            for (const auto& [name, job] : FRunning)
                QMetaObject::invokeMethod(job.Station.get(), [d = job.Station.get()] { d->Cancel(); }, Qt::QueuedConnection);
            if (FRunning.empty())
                FLoop.quit();
        });
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, &FLoop, [this] { FDisplay.Redraw(); });
        if (FDisplay.Live())
            redraw.start(RedrawIntervalMs);
        if (!FStopping)
            FLoop.exec();
        redraw.stop();
        FDisplay.Redraw();
        FCancel.Arm({});
        // The system log's copies are taken (or given up) before the count tells what passed.
        const int journalStatus = FinishJournal(FJournal, ExitSuccess);
        if (!FOptions.Quiet)
            WriteLine(stderr, PassedFailedText(FTally.Passed, FTally.Failed, FTally.Cancelled));
        const bool saved = SaveFailedPorts(FOptions.FailedPortsFile, FTally.NotPassed);
        if (FCut)
            return ExitCancelled;
        return FTally.Failed == 0 && saved && journalStatus == ExitSuccess ? ExitSuccess : ExitFailed;
    }

private:
    struct TRunning {
        TDeviceNode Device;  // what the port led to when its job began
        std::unique_ptr<TStationDevice> Station;
        std::unique_ptr<QThread> Thread;
    };

    // The system removes /dev/serial/by-id with the last adapter and makes it anew with the next:
    // while the folder is gone, the one above it is watched for its return.
    void Watch(QFileSystemWatcher& watcher) const
    {
        const QString folder = QDir(FOptions.WatchFolder).absolutePath();
        if (watcher.directories().contains(folder))
            return;
        if (watcher.addPath(folder))
            return;
        const QString parent = QFileInfo(folder).absolutePath();
        if (!watcher.directories().contains(parent))
            watcher.addPath(parent);
    }

    // The names in the folder that lead to a device now.
    QHash<QString, TPortIdentity> Scan() const
    {
        QDir folder(FOptions.WatchFolder);
        if (!FOptions.WatchMatch.isEmpty())
            folder.setNameFilters({FOptions.WatchMatch});
        QHash<QString, TPortIdentity> found;
        // Hidden names are left out: the system makes a by-id link under a hidden name and renames
        // it into place, and the board is served under the name it keeps.
        for (const QString& name : folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            // QSerialPort takes a relative name as one below /dev.
            const QString path = folder.absoluteFilePath(name);
            if (const std::optional<TPortIdentity> identity = IdentityOf(path))
                found.insert(path, *identity);
        }
        return found;
    }

    void Rescan()
    {
        FEnded.clear();
        if (FStopping)
            return;
        const QHash<QString, TPortIdentity> now = Scan();
        // A name that went is forgotten, so that the board plugged again is served again. A
        // board's job keeps its name until it ends, whatever happens to the name meanwhile.
        for (auto known = FKnown.begin(); known != FKnown.end();)
            if (!now.contains(known.key()) && !FRunning.contains(known.key())) {
                FDisplay.Gone(known.key());
                known = FKnown.erase(known);
            } else
                ++known;
        QStringList appeared;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto known = FKnown.constFind(it.key());
            if ((known == FKnown.cend() || *known != it.value()) && !FRunning.contains(it.key()))
                appeared << it.key();
        }
        appeared.sort();
        for (const QString& port : appeared) {
            // Two names of one device (a --match that takes in two links to it, a board that
            // came back on the tty of a job not yet ended) never get two jobs at once: the name
            // waits, and is weighed again at each reading of the folder.
            const TDeviceNode device = now.value(port).Device;
            const auto busy = std::find_if(FRunning.cbegin(), FRunning.cend(), [&](const auto& running) {
                return running.second.Device == device;
            });
            if (busy != FRunning.cend()) {
                if (!FWaiting.contains(port))
                    Show(QStringLiteral("%1: leads to the device of %2, which is being served; waits for it").arg(port, busy->first));
                FWaiting.insert(port);
                continue;
            }
            FWaiting.remove(port);
            FKnown.insert(port, now.value(port));
            StartJob(port, device);
        }
    }

    void StartJob(const QString& port, const TDeviceNode& device)
    {
        const TJobOptions job = WatchedDeviceJob(FOptions, port);
        TPreparedJob prepared;
        try {
            prepared = PrepareJob(job, &FImage);
        } catch (const std::exception& e) {
            // The board never got a request: it counts as failed, and its port can be run again.
            FTally.Add(port, ExitFailed);
            FDisplay.Above([&] { WriteLine(stderr, QStringLiteral("%1: %2").arg(port, ErrorBoxText(MessageOf(e)))); });
            return;
        }
        // Who the board is, the board's own thread finds out: the loop that sees the next
        // board plugged does not wait for it.
        if (!FDisplay.Live())
            Show(QStringLiteral("%1: plugged, started").arg(port));
        TRunning& running = FRunning[port];
        running.Device = device;
        running.Station = std::make_unique<TStationDevice>(job, std::move(prepared), FClock);
        FDisplay.Started(port, *running.Station);
        running.Thread = running.Station->Start(&FLoop, [this, port] { Ended(port); });
    }

    void Ended(const QString& port)
    {
        const auto found = FRunning.find(port);
        TRunning ended = std::move(found->second);
        FRunning.erase(found);
        ended.Thread->wait();
        TJobReport& r = ended.Station->Report;
        const int status = RecordInJournal(FJournal, r, true);
        FTally.Add(port, status);
        FDisplay.Ended(port, r, status);
        FDisplay.Above([&] {
            if (!FOptions.Quiet && !FDisplay.Live())
                WriteLine(stderr, FormatBoardLine(r, status, FTally, TerminalSizeOf(stderr).Columns));
            TellDeviceEnd(*ended.Station, status, FOptions.Quiet);
            for (const QString& note : r.Notes)
                WriteLine(stderr, QStringLiteral("%1: %2").arg(r.Options.Port, note));
        });
        // A name that waited for this board's job is weighed again now.
        if (!FWaiting.isEmpty())
            QTimer::singleShot(0, &FLoop, [this] { Rescan(); });
        // The thread object goes once its finished signal is through.
        FEnded.push_back(std::move(ended));
        if (FStopping && FRunning.empty())
            FLoop.quit();
    }

    void Show(const QString& line)
    {
        if (!FOptions.Quiet)
            FDisplay.Above([&] { WriteLine(stderr, line); });
    }

    // The last run of each port the journal file holds, none when there is no file to read.
    QHash<QString, TLastRun> LastRunsOfJournal() const
    {
        if (FOptions.JournalFile.isEmpty() || FOptions.JournalFile == QLatin1String("-"))
            return {};
        QFile file(FOptions.JournalFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return LastRunsByPort(file.readAll());
    }

    const TJobOptions& FOptions;
    const TPreparedJob& FImage;
    TCancelSignals& FCancel;
    TJournal& FJournal;
    QElapsedTimer FClock;
    QEventLoop FLoop;
    QHash<QString, TPortIdentity> FKnown;
    std::map<QString, TRunning> FRunning;
    std::vector<TRunning> FEnded;
    QSet<QString> FWaiting;  // names that lead to a device in a job under another name
    TStationTally FTally;
    TWatchDisplay FDisplay;
    bool FStopping = false;
    bool FCut = false;
};

} // namespace

int RunWatch(const TJobOptions& options, const TPreparedJob& image, TCancelSignals& cancel, TJournal& journal)
{
    TStationWatch watch(options, image, cancel, journal);
    return watch.Run();
}
