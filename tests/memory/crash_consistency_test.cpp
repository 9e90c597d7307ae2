// Every file call of a record save, a journal append and a read's save is failed in turn, one
// run per call, and the user's next step follows: judged by the files and the device's memory.
// No failure may give a success over a file or a byte that is not as said, lose a byte outside
// the write's range, or leave the next step short of the whole write.
#include "FileCalls.h"
#include "ImageFile.h"
#include "Journal.h"
#include "JournalLines.h"
#include "ProgrammerFixture.h"

#include <QProcess>
#include <QScopeGuard>

#include <fcntl.h>
#include <string>

using namespace ZelkDevice;

namespace {

// The file calls in the order they come, each by its kind and what it acted on; the one at
// FailAt fails with the system's error for a broken disk.
class TCallSweep {
public:
    explicit TCallSweep(int failAt) : FFailAt(failAt)
    {
        const TFileCalls& system = SystemFileCalls();
        TFileCalls& calls = FileCalls();
        calls.Open = [this, system](const char* path, int flags, mode_t mode) {
            return Take("open " + std::string(path)) ? -1 : system.Open(path, flags, mode);
        };
        calls.Write = [this, system](int fd, const void* data, size_t size) {
            return Take("write " + Named(fd)) ? ssize_t(-1) : system.Write(fd, data, size);
        };
        calls.Sync = [this, system](int fd) { return Take("fsync " + Named(fd)) ? -1 : system.Sync(fd); };
        calls.DataSync = [this, system](int fd) { return Take("fdatasync " + Named(fd)) ? -1 : system.DataSync(fd); };
        calls.Chmod = [this, system](int fd, mode_t mode) { return Take("fchmod " + Named(fd)) ? -1 : system.Chmod(fd, mode); };
        calls.Truncate = [this, system](int fd, off_t n) { return Take("ftruncate " + Named(fd)) ? -1 : system.Truncate(fd, n); };
        calls.Close = [this, system](int fd) {
            // A failed close still closes: the descriptor is gone either way.
            const bool fail = Take("close " + Named(fd));
            const int result = system.Close(fd);
            return fail ? -1 : result;
        };
        calls.Rename = [this, system](const char* from, const char* to) {
            return Take("rename " + std::string(from)) ? -1 : system.Rename(from, to);
        };
        calls.Unlink = [this, system](const char* path) { return Take("unlink " + std::string(path)) ? -1 : system.Unlink(path); };
    }
    ~TCallSweep() { FileCalls() = SystemFileCalls(); }
    TCallSweep(const TCallSweep&) = delete;
    TCallSweep& operator=(const TCallSweep&) = delete;

    std::vector<std::string> Calls;
    // The call that was failed, empty when the run never came to it.
    std::string Failed;
    // A close or an unlink that fails loses nothing that was kept: the run may still succeed.
    bool FailedHarmlessly() const { return Failed.rfind("close ", 0) == 0 || Failed.rfind("unlink ", 0) == 0; }

private:
    bool Take(std::string call)
    {
        const bool fail = int(Calls.size()) == FFailAt;
        if (fail) {
            Failed = call;
            errno = EIO;
        }
        Calls.push_back(std::move(call));
        return fail;
    }
    static std::string Named(int fd)
    {
        return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).toStdString();
    }
    int FFailAt;
};

// The calls of one run with nothing failed.
template <class TRun>
std::vector<std::string> CallsOf(TRun run)
{
    TCallSweep sweep(-1);
    run();
    return sweep.Calls;
}

QStringList Named(const QString& folder, const QString& ending)
{
    QStringList found;
    for (const QString& path : FilePathsIn(folder))
        if (path.endsWith(ending))
            found << path;
    return found;
}

constexpr int MemorySize = 0x4000;
// A first piece of 2048 bytes whose sector's first half is kept in a record, and a last piece of
// 952 bytes whose sector's rest is kept in another.
constexpr int Start = 0x1800;
constexpr int Size = 3000;

class CrashConsistencyTest : public ProgrammerFixture {
protected:
    void StartOn(const QByteArray& memory)
    {
        TDeviceOptions options;
        options.MemorySize = MemorySize;
        options.Image = memory;
        StartDevice(options);
        Link->AttemptWaitMs = 30;
    }

    QString Write() { return WriteMessage(New, Start); }

    QByteArray Intended() const { return QByteArray(Old).replace(Start, Size, New); }

    QRandomGenerator Random{20270102};
    const QByteArray Old = RandomBytes(Random, MemorySize);
    const QByteArray New = RandomBytes(Random, Size);
};

} // namespace

TEST_F(CrashConsistencyTest, EveryCallOfAWritesRecordsFailedInTurnLosesNoByteAndTheRetryFinishes)
{
    StartOn(Old);
    const std::vector<std::string> calls = CallsOf([&] { ASSERT_EQ(Write(), QString()); });
    ASSERT_GE(calls.size(), 16u) << "two records saved and removed";
    for (int point = 0; point < int(calls.size()); ++point) {
        SCOPED_TRACE(calls[std::size_t(point)]);
        QDir(RecoveryFolder()).removeRecursively();
        StartOn(Old);
        QString message;
        std::string failed;
        bool harmless = false;
        {
            TCallSweep sweep(point);
            message = Write();
            failed = sweep.Failed;
            harmless = sweep.FailedHarmlessly();
        }
        ASSERT_FALSE(failed.empty()) << "the run took another road";
        const QByteArray after = Memory(0, MemorySize);
        const QStringList records = Named(RecoveryFolder(), QStringLiteral(".zelkrec"));
        if (message.isEmpty()) {
            EXPECT_TRUE(harmless) << "a failed call gave a success";
            EXPECT_EQ(after, Intended());
        } else {
            // Every byte outside the range is the device's old one, or kept in a record left.
            QList<int> kept;
            for (const QString& record : records) {
                const TRecoveryRecord r = LoadRecoveryRecord(record);
                kept << r.Sector;
                for (int i = 0; i < 0x1000; ++i) {
                    const int address = r.Sector + i;
                    if (address < Start || address >= Start + Size) {
                        ASSERT_EQ(r.Contents[i], Old[address]) << "the record keeps another byte at " << address;
                    }
                }
            }
            for (int address = 0; address < MemorySize; ++address)
                if ((address < Start || address >= Start + Size) && after[address] != Old[address]) {
                    ASSERT_TRUE(kept.contains(address & ~0xFFF)) << "a byte lost at " << address;
                }
            if (const QString& said = Programmer->WriteOutcome.RecoveryRecord; !said.isEmpty()) {
                EXPECT_TRUE(records.contains(said)) << "the record said to be kept is not there";
            }
            const std::vector<TRequestRecord> heard = Heard();
            if (std::none_of(heard.begin(), heard.end(), [](const TRequestRecord& r) { return r.Command == CmdErase; })) {
                EXPECT_EQ(records, QStringList()) << "a record that guards no erase stayed";
            }
        }
        // The user's next step: the same write, on the disk that works again.
        StartOn(after);
        EXPECT_EQ(Write(), QString());
        EXPECT_EQ(Memory(0, MemorySize), Intended());
        EXPECT_EQ(Named(RecoveryFolder(), QStringLiteral(".zelkrec")), QStringList());
        if (failed.rfind("unlink ", 0) != 0) {
            EXPECT_EQ(Named(RecoveryFolder(), QStringLiteral(".new")), QStringList()) << "a temporary file stayed";
        }
    }
}

TEST_F(CrashConsistencyTest, EveryCallOfAReadsSaveFailedInTurnLeavesTheFileAsItsMessageSays)
{
    const QString target = QDir::current().filePath(QStringLiteral("read.bin"));
    const QByteArray before = RandomBytes(Random, 0x1000);
    const QByteArray read = RandomBytes(Random, 0x2000);
    WriteFileBytes(target, before);
    const std::vector<std::string> calls = CallsOf([&] { SaveImageFile(target, read); });
    ASSERT_GE(calls.size(), 7u) << "create, permissions, write, sync, close, rename, folder sync";
    for (int point = 0; point < int(calls.size()); ++point) {
        SCOPED_TRACE(calls[std::size_t(point)]);
        WriteFileBytes(target, before);
        QString message;
        std::string failed;
        bool harmless = false;
        {
            TCallSweep sweep(point);
            try {
                SaveImageFile(target, read);
            } catch (const EZelkError& e) {
                message = e.Message();
            }
            failed = sweep.Failed;
            harmless = sweep.FailedHarmlessly();
        }
        ASSERT_FALSE(failed.empty());
        if (message.isEmpty()) {
            EXPECT_TRUE(harmless) << "a failed call gave a success";
            EXPECT_EQ(ReadFileBytes(target), read);
        } else if (message.contains(QLatin1String("holds the new data"))) {
            EXPECT_EQ(ReadFileBytes(target), read) << message.toStdString();
            EXPECT_TRUE(message.endsWith(QLatin1String("Its entry may not survive a power cut"))) << message.toStdString();
        } else {
            EXPECT_EQ(ReadFileBytes(target), before) << message.toStdString();
            EXPECT_TRUE(message.endsWith(QLatin1String("It keeps its old contents"))) << message.toStdString();
        }
        if (failed.rfind("unlink ", 0) != 0) {
            EXPECT_EQ(Named(QDir::currentPath(), QStringLiteral(".new")), QStringList()) << "a temporary file stayed";
        }
        // The user's next step: the read's save again.
        SaveImageFile(target, read);
        EXPECT_EQ(ReadFileBytes(target), read);
        for (const QString& left : Named(QDir::currentPath(), QStringLiteral(".new")))
            QFile::remove(left);
    }
}

TEST_F(CrashConsistencyTest, EveryCallOfAJournalAppendFailedInTurnKeepsEveryLineWholeOrSaysSo)
{
    const QString path = QDir::current().filePath(QStringLiteral("runs.jsonl"));
    const QByteArray first = "{\"run\":1}\n";
    const QByteArray next = "{\"run\":2}\n";
    const auto append = [&](const QByteArray& line) {
        TJournal journal;
        journal.Open(path);
        journal.Append(line);
    };
    const std::vector<std::string> calls = CallsOf([&] { append(first); });
    ASSERT_GE(calls.size(), 5u) << "create, folder sync, write, data sync";
    for (int point = 0; point < int(calls.size()); ++point) {
        SCOPED_TRACE(calls[std::size_t(point)]);
        QFile::remove(path);
        QString message;
        std::string failed;
        bool harmless = false;
        {
            TCallSweep sweep(point);
            try {
                append(first);
            } catch (const EZelkError& e) {
                message = e.Message();
            }
            failed = sweep.Failed;
            harmless = sweep.FailedHarmlessly();
        }
        ASSERT_FALSE(failed.empty());
        QFile journal(path);
        const QByteArray kept = journal.open(QIODevice::ReadOnly) ? journal.readAll() : QByteArray();
        if (message.isEmpty()) {
            EXPECT_TRUE(harmless) << "a line that may not be on the disk was taken as kept";
            EXPECT_EQ(kept, first);
        } else {
            // The run is not recorded; a line that went out but may not be on the disk is said so.
            EXPECT_TRUE(kept.isEmpty() || (kept == first && message.contains(QLatin1String("may not survive a power cut"))))
                << message.toStdString() << ": " << kept.constData();
        }
        // The user's next step: the next run's line, after a whole one or none.
        append(next);
        const TJournalLines lines = ParseJournalLines(ReadFileBytes(path));
        EXPECT_EQ(lines.Unparsed, 0);
        ASSERT_FALSE(lines.Lines.isEmpty());
        EXPECT_EQ(lines.Lines.last()["run"].toInt(), 2);
    }
}

TEST_F(CrashConsistencyTest, TemporaryFileIsOursAloneAndAKilledRunsIsClearedByTheNextSave)
{
    const QString target = QDir::current().filePath(QStringLiteral("read.bin"));
    const QByteArray read = RandomBytes(Random, 0x100);
    // Someone's file stands at the name the save picks for its temporary file: it is not opened.
    QStringList planted;
    {
        TCallSweep sweep(-1);
        FileCalls().Open = [&](const char* path, int flags, mode_t mode) {
            if (QByteArray(path).endsWith(".new") && planted.isEmpty()) {
                planted << QFile::decodeName(path);
                WriteFileBytes(planted.first(), "someone else's");
            }
            return SystemFileCalls().Open(path, flags, mode);
        };
        SaveImageFile(target, read);
    }
    ASSERT_EQ(planted.size(), 1);
    EXPECT_EQ(ReadFileBytes(target), read);
    EXPECT_EQ(ReadFileBytes(planted.first()), "someone else's") << "the save opened a file that was there";
    QFile::remove(planted.first());

    // What killed runs left: a process that is gone, one from before the process was named; a
    // live writer's and another name's stay.
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(ended.waitForStarted(10000));
    const QString gone = QString::number(ended.processId());
    ended.kill();
    ASSERT_TRUE(ended.waitForFinished(10000));
    const QString live = QString::number(QCoreApplication::applicationPid());
    const QStringList left{target + u'.' + gone + QStringLiteral("-1a2b.new"), target + QStringLiteral(".1a2b3c4d.new")};
    const QStringList stay{target + u'.' + live + QStringLiteral("-99.new"), target + QStringLiteral("x.") + gone + QStringLiteral("-1.new")};
    for (const QString& file : left + stay)
        WriteFileBytes(file, "left");
    SaveImageFile(target, read);
    for (const QString& file : left)
        EXPECT_FALSE(QFile::exists(file)) << file.toStdString();
    for (const QString& file : stay)
        EXPECT_TRUE(QFile::exists(file)) << file.toStdString();

    // In the record folder every record's leftover goes with the next record, whose own name is new.
    QDir().mkpath(RecoveryFolder());
    QFile::setPermissions(RecoveryFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString leftover = RecoveryFolder() + QStringLiteral("/20260101-000000-000-ttyUSB0-001000.zelkrec.") + gone
        + QStringLiteral("-5.new");
    WriteFileBytes(leftover, "a sector's bytes, half written");
    StartOn(Old);
    EXPECT_EQ(Write(), QString());
    EXPECT_FALSE(QFile::exists(leftover));
}
