// The memory operations under a line that loses, damages, pollutes, delays and lies: whatever the
// line does, an operation that reports success has really put the image on the device (leaving
// every other byte as it was), delivered exactly the device's bytes, or found them equal to the
// file; and a failure ends with one of the known texts.
//
// The mixed soak runs in shards, each a test of its own so that ctest runs them side by side;
// together they play at least TotalFaults faults. ZELK_SOAK_SECONDS=N makes each shard run for
// N seconds instead (scripts/soak).
#include "DeviceJob.h"
#include "ProgrammerFixture.h"

#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstdio>
#include <functional>
#include <map>
#include <utility>

namespace {

constexpr int MemorySize = 0x10000;
constexpr int Shards = 8;
constexpr qint64 TotalFaults = 10000;
constexpr int SoakWaitMs = 10;

// The faults a soak counts as played: all but the device's own delays.
qint64 Played(const TFaultCounts& f)
{
    return f.Dropped + f.Corrupted + f.Noised + f.FalseStarts + f.Late + f.LyingWrites + f.PartialWrites + f.Doubled
        + f.Foreign + f.DoubledRequests + f.HeldReplies + f.LostRequestBytes + f.DamagedRequests;
}

// Bytes to write as users write them: noise-like images, but also fills, repeated blocks and the
// device's own bytes again with a few bits cleared. Replies carry no address, so the structure
// is what would let a reply taken for the wrong request pass unseen.
QByteArray SoakImage(QRandomGenerator& random, const QByteArray& old)
{
    const int size = int(old.size());
    switch (random.bounded(4)) {
    case 0: return RandomBytes(random, size);
    case 1: return QByteArray(size, random.bounded(2) ? '\0' : char(0xFF));
    case 2: {
        const QByteArray block = RandomBytes(random, 64);
        return block.repeated(size / 64 + 1).left(size);
    }
    default: {
        QByteArray image = old;
        for (int n = int(random.bounded(4)); n >= 0; --n)
            image[int(random.bounded(quint32(size)))] &= char(random.bounded(256));
        return image;
    }
    }
}

// A resume is a write cut short and the write that goes on from where the first had verified,
// both as the job of either front end runs them; only the soaks that ask for it play it.
enum class TOp { Write, Read, Verify, Resume };

const char* OpName(TOp op)
{
    switch (op) {
    case TOp::Write: return "write";
    case TOp::Read: return "read";
    case TOp::Verify: return "verify";
    case TOp::Resume: return "resume";
    }
    return "";
}

// What a soak saw. Each check of an outcome is a counter here, printed by name.
struct TSoakCounts {
    int Operations = 0;
    int Successes = 0;
    int SilentCorruptions = 0;  // a success over wrong data
    // A success over wrong bytes whose block CRCs are the right bytes' own: the device's CRC-16
    // passes one damaged block in 65536, and a device that lies about a write in a hundred makes
    // damaged blocks by the thousand. No request of the protocol tells those bytes apart.
    int CrcBlindSpots = 0;
    // Bytes a failed write changed outside its range in no sector of the recovery record it
    // left: lost for good. Must stay 0.
    int ChangedOutsideWithoutRecord = 0;
    // Failed writes that the memory guard failed for what a damaged request did outside the range:
    // the bytes are lost, and the user was told where.
    int ChangedOutsideReported = 0;
    int RecordsLeft = 0;
    int RecordsPutBack = 0;  // as zelkprog recover does, the outside bytes back as they were
    int Resumed = 0;         // resumes that took over what a write cut short had verified
    std::map<QString, int> Failures;

    struct TField {
        const char* Name;
        int TSoakCounts::*Count;
    };
    static constexpr TField Fields[] = {
        {"operations", &TSoakCounts::Operations},
        {"successes", &TSoakCounts::Successes},
        {"silent corruptions", &TSoakCounts::SilentCorruptions},
        {"successes over bytes the device's CRC cannot tell apart", &TSoakCounts::CrcBlindSpots},
        {"bytes changed outside a range without a recovery record", &TSoakCounts::ChangedOutsideWithoutRecord},
        {"writes the guard failed for changes outside their range", &TSoakCounts::ChangedOutsideReported},
        {"recovery records left", &TSoakCounts::RecordsLeft},
        {"recovery records put back", &TSoakCounts::RecordsPutBack},
        {"resumes that took over verified bytes", &TSoakCounts::Resumed},
    };

    void Print(const char* name, const TDeviceModel& device) const
    {
        for (const TField& f : Fields)
            std::printf("soak %s: %s %d\n", name, f.Name, this->*f.Count);
        for (const auto& [text, count] : Failures)
            std::printf("soak %s: failures \"%s\" %d\n", name, text.toUtf8().constData(), count);
        std::printf("soak %s: faults played %lld; %s\n", name, static_cast<long long>(Played(device.Faults())),
                    device.FaultSummary().toUtf8().constData());
        std::fflush(stdout);
    }
};

class SoakTest : public ProgrammerFixture {
protected:
    // One operation of a random kind (of the first kinds of TOp), size and place; its outcome is
    // judged and counted.
    void Round(QRandomGenerator& random, int maxSize, TSoakCounts& counts, int kinds = 3);
    // A write of Image to [start, start + size) cut short by a cancel as its progress passes cut,
    // then resumed from where it had verified: device jobs on this link, guarded.
    void ResumeRound(int start, int size, int cut, const QByteArray& before, TSoakCounts& counts);
    // After a failed write of [start, start + size) over memory that held before: what it changed
    // outside the range, and the recovery record it left put back.
    // Rounds of operations up to maxSize bytes while quotaLeft(round) holds, or, with
    // ZELK_SOAK_SECONDS set, for that long.
    TSoakCounts Soak(int maxSize, const std::function<bool(int)>& quotaLeft, int kinds = 3)
    {
        const int seconds = qEnvironmentVariableIntValue("ZELK_SOAK_SECONDS");
        QElapsedTimer clock;
        clock.start();
        TSoakCounts counts;
        for (int round = 0; seconds > 0 ? clock.elapsed() < seconds * 1000LL : quotaLeft(round); ++round)
            Round(Random, maxSize, counts, kinds);
        return counts;
    }
    QRandomGenerator Random;

    // For a success over wrong data: where the device differs from what it should hold.
    QString WhatDiffers(const QByteArray& wanted, std::size_t heardFrom);
    // A success of what: got must be wanted (the device's memory, or what a read delivered), in
    // blocks of the device's CRC counted from their first byte. Wrong bytes are a silent
    // corruption, unless each wrong block has the right block's CRC (CrcBlindSpots).
    void JudgeSuccess(const std::string& what, const QByteArray& got, const QByteArray& wanted, std::size_t heardFrom,
                      TSoakCounts& counts);
    static void ExpectNoWrongDataPassed(const TSoakCounts& counts)
    {
        EXPECT_EQ(counts.SilentCorruptions, 0);
        // One in 65536 damaged blocks: two in one soak would be no chance but a fault that makes them.
        EXPECT_LE(counts.CrcBlindSpots, 1);
    }
    // guardReported: the write failed with the memory guard's message; record: the recovery
    // record it left, if any (a copy: putting it back starts the programmer's outcome afresh).
    void CheckWhatTheWriteLeft(int start, int size, const QByteArray& before, TSoakCounts& counts, bool guardReported,
                               QString record);

    // How often a record is tried on the faulty line before it is given up. A sector goes out in
    // 64 writes, and with lying and partial writes at 1 % each only about one attempt in four
    // gets through: 40 attempts leave a record behind about once in 300,000.
    int PutBackAttempts = 40;
    // The engineer puts a record back with zelkprog recover and its full attempt wait, not the
    // soak's short one: a loaded machine must not turn every reply of the put-back into a late one.
    static constexpr int PutBackWaitMs = 250;

    // The texts an operation may end with: the link's and the operations' own.
    static bool IsKnownText(const QString& text)
    {
        for (int code : {-5, -4, -3, -2, -1, 17, 18, 19, 20, 21, 22, 23, 24, 27})
            if (text == ErrorText(code))
                return true;
        return false;
    }
};

class MixedSoakTest : public SoakTest, public ::testing::WithParamInterface<int> {};

// One way a line can make a reply pass for another's, played alone and often.
struct TPatternCase {
    const char* Name;
    double Late;
    int LateWaits;     // how late, in attempt waits
    double Doubled;
    double Foreign;
    qint64 TFaultCounts::*Kind;  // the fault the pattern is about
    int SlowEvery = 0;           // of every SlowEvery requests the last SlowFor come SlowWaits
    int SlowFor = 0;             // attempt waits later
    int SlowWaits = 0;
};

void PrintTo(const TPatternCase& c, std::ostream* os)
{
    *os << c.Name;
}

class PatternSoakTest : public SoakTest, public ::testing::WithParamInterface<TPatternCase> {};

} // namespace

void SoakTest::Round(QRandomGenerator& random, int maxSize, TSoakCounts& counts, int kinds)
{
    const TOp op = TOp(random.bounded(kinds));
    // A resume spans a few pieces, so that the run cut short has verified some of them.
    const int size = 1 + int(random.bounded(quint32(op == TOp::Resume ? 4 * maxSize : maxSize)));
    const int start = int(random.bounded(quint32(MemorySize - 0x1000 - size)));
    const QByteArray before = Device().Memory();
    if (op == TOp::Resume) {
        Image = SoakImage(random, before.mid(start, size));
        ResumeRound(start, size, start + int(random.bounded(quint32(size))), before, counts);
        return;
    }
    const std::size_t heardBefore = Device().Log().Requests().size();
    QByteArray expected;
    switch (op) {
    case TOp::Write:
        Image = SoakImage(random, before.mid(start, size));
        expected = before;
        expected.replace(start, size, Image);
        break;
    case TOp::Read:
    case TOp::Resume:  // run by ResumeRound
        break;
    case TOp::Verify:
        // Half of the files differ from the device in one byte: only a failure is right then.
        Image = random.bounded(2) ? before.mid(start, size) : SoakImage(random, before.mid(start, size));
        if (random.bounded(2))
            Image[int(random.bounded(quint32(size)))] ^= char(1 + random.bounded(255));
        break;
    }
    // One operation, one opening of the port, as the window and zelkprog do it.
    Link->ComPort->SetConnected(false);
    Link->ComPort->SetConnected(true);
    View.Progress.clear();
    LastResult = -1;
    ++counts.Operations;
    try {
        Programmer->Authenticate(PasswordBytes(QStringLiteral("5831")));
        switch (op) {
        case TOp::Write: Programmer->WriteImage(start, size); break;
        case TOp::Read: Programmer->ReadImage(start, size); break;
        case TOp::Verify:
            Programmer->VerifyBlocks(start, size, reinterpret_cast<const std::uint8_t*>(Image.constData()));
            break;
        case TOp::Resume: break;
        }
        ++counts.Successes;
        const std::string what = std::string(OpName(op)) + " of " + std::to_string(size) + " bytes at " + std::to_string(start);
        if (op == TOp::Write) {
            JudgeSuccess(what, Device().Memory(), expected, heardBefore, counts);
        } else {
            JudgeSuccess(what, Image, before.mid(start, size), heardBefore, counts);
            if (Device().Memory() != before) {
                ++counts.SilentCorruptions;
                ADD_FAILURE() << what << " changed the device\n" << WhatDiffers(before, heardBefore).toStdString();
            }
        }
    } catch (const EZelkError& e) {
        const QString text = ErrorText(LastResult);
        EXPECT_TRUE(IsKnownText(text)) << text.toStdString();
        EXPECT_TRUE(e.Message().endsWith(text) || LastResult == -5) << e.what();
        ++counts.Failures[text];
        if (op == TOp::Write)
            CheckWhatTheWriteLeft(start, size, before, counts, e.Message().contains(QStringLiteral("вне записываемого диапазона")),
                                  Programmer->WriteOutcome.RecoveryRecord);
    }
}

namespace {
// A device job's view in the soak: nothing shown, the progress passed on.
class TSoakJobView : public IJobView {
public:
    std::function<void(int)> OnProgress;
    void Begin(int, qint64) override {}
    qint64 Done() const override { return 0; }
    void ShowProgress(int position) override
    {
        if (OnProgress)
            OnProgress(position);
    }
    void ShowShortfall(const QString&) override {}
    void SetSizeText(const QString&) override {}
};
} // namespace

void SoakTest::ResumeRound(int start, int size, int cut, const QByteArray& before, TSoakCounts& counts)
{
    QByteArray expected = before;
    expected.replace(start, size, Image);
    const std::size_t heardBefore = Device().Log().Requests().size();
    TJobOptions options;
    options.Command = TCliCommand::Write;
    options.Port = Link->ComPort->Port;
    options.Guard = true;
    TPreparedJob prepared;
    prepared.Image = Image;
    prepared.Start = start;
    prepared.Ranges = {{start, start + size}};
    prepared.Size = size;
    ++counts.Operations;
    // The run the user cut short: what its report says it verified is what the journal keeps.
    TJobReport first;
    {
        prepared.Password = QStringLiteral("5831");
        TSoakJobView view;
        TDeviceJob job(options, prepared, view, *Link, LastResult);
        bool cancelled = false;
        view.OnProgress = [&](int position) {
            if (position >= cut && !std::exchange(cancelled, true))
                job.Cancel();
        };
        first = job.Run();
    }
    const auto guardReported = [](const TJobReport& report) {
        return report.Message.contains(QStringLiteral("вне записываемого диапазона"));
    };
    const auto recordOf = [](const TJobReport& report) { return report.Outcome ? report.Outcome->RecoveryRecord : QString(); };
    if (first.ExitStatus == ExitSuccess) {
        // Done before the cut came: nothing to resume, judged as the write it was.
        ++counts.Successes;
        JudgeSuccess("a write of " + std::to_string(size) + " bytes at " + std::to_string(start) + " that was to be cut short",
                     Device().Memory(), expected, heardBefore, counts);
        return;
    }
    // A record left is put back first, as a resume refuses to start while it is there.
    CheckWhatTheWriteLeft(start, size, before, counts, guardReported(first), recordOf(first));
    options.Resume = true;
    prepared.Password = QStringLiteral("5831");
    prepared.Resume = TResumePoint{first.Outcome ? first.Outcome->VerifiedUpTo : start, QString()};
    TSoakJobView view;
    TDeviceJob job(options, prepared, view, *Link, LastResult);
    const TJobReport resumed = job.Run();
    if (resumed.Resume && resumed.Resume->From > start)
        ++counts.Resumed;
    if (resumed.ExitStatus == ExitSuccess) {
        ++counts.Successes;
        JudgeSuccess("a resume of " + std::to_string(size) + " bytes at " + std::to_string(start) + " from "
                         + std::to_string(prepared.Resume->VerifiedUpTo),
                     Device().Memory(), expected, heardBefore, counts);
        return;
    }
    const QString text = ErrorText(LastResult);
    EXPECT_TRUE(IsKnownText(text)) << text.toStdString() << ": " << resumed.Message.toStdString();
    ++counts.Failures[text];
    CheckWhatTheWriteLeft(start, size, before, counts, guardReported(resumed), recordOf(resumed));
}

void SoakTest::JudgeSuccess(const std::string& what, const QByteArray& got, const QByteArray& wanted, std::size_t heardFrom,
                            TSoakCounts& counts)
{
    if (got == wanted)
        return;
    constexpr int Block = TZelkProgrammer::CrcBlockSize;
    const auto crcOf = [](const QByteArray& bytes, qsizetype at, int n) {
        return Crc16(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at, n);
    };
    bool crcsAgree = got.size() == wanted.size();
    for (qsizetype at = 0; crcsAgree && at < got.size(); at += Block) {
        const int n = int(std::min<qsizetype>(Block, got.size() - at));
        crcsAgree = crcOf(got, at, n) == crcOf(wanted, at, n);
    }
    // Where the device's memory is what was judged: which bytes, and what the device heard there.
    const std::string said =
        what + " succeeded over wrong data\n" + (wanted.size() == MemorySize ? WhatDiffers(wanted, heardFrom).toStdString() : "");
    if (crcsAgree) {
        ++counts.CrcBlindSpots;
        std::printf("soak: %s(every wrong block has the right block's CRC-16)\n", said.c_str());
        return;
    }
    ++counts.SilentCorruptions;
    ADD_FAILURE() << said;
}

QString SoakTest::WhatDiffers(const QByteArray& wanted, std::size_t heardFrom)
{
    // The runs of wrong bytes, and what the device heard in their sectors during the operation.
    const QByteArray memory = Device().Memory();
    QString said;
    QList<int> sectors;
    for (int a = 0; a < MemorySize;) {
        if (memory[a] == wanted[a]) {
            ++a;
            continue;
        }
        int end = a;
        while (end < MemorySize && memory[end] != wanted[end])
            ++end;
        said += QStringLiteral("0x%1..0x%2 holds %3 where %4 belongs\n")
                    .arg(a, 6, 16, QLatin1Char('0'))
                    .arg(end - 1, 6, 16, QLatin1Char('0'))
                    .arg(QString::fromLatin1(memory.mid(a, std::min(end - a, 8)).toHex(' ')),
                         QString::fromLatin1(wanted.mid(a, std::min(end - a, 8)).toHex(' ')));
        if (!sectors.contains(a - a % TZelkProgrammer::SectorSize))
            sectors << a - a % TZelkProgrammer::SectorSize;
        a = end;
    }
    const std::vector<TRequestRecord>& heard = Device().Log().Requests();
    for (std::size_t i = heardFrom; i < heard.size(); ++i) {
        const TRequestRecord& r = heard[i];
        const int sector = int(r.Address) - int(r.Address) % TZelkProgrammer::SectorSize;
        if (r.Address != 0 && !sectors.contains(sector))
            continue;
        said += QStringLiteral("#%1 command %2 at 0x%3, %4 bytes: %5\n")
                    .arg(i - heardFrom)
                    .arg(r.Command)
                    .arg(r.Address, 6, 16, QLatin1Char('0'))
                    .arg(r.Length)
                    .arg(r.Result);
    }
    return said;
}

void SoakTest::CheckWhatTheWriteLeft(int start, int size, const QByteArray& before, TSoakCounts& counts, bool guardReported,
                                     QString record)
{
    const int sector = record.isEmpty() ? -1 : LoadRecoveryRecord(record).Sector;
    const QByteArray after = Device().Memory();
    int changed = 0;
    for (int a = 0; a < MemorySize; ++a)
        if ((a < start || a >= start + size) && after[a] != before[a] && a - a % TZelkProgrammer::SectorSize != sector)
            ++changed;
    if (changed > 0 && guardReported)
        ++counts.ChangedOutsideReported;
    else
        counts.ChangedOutsideWithoutRecord += changed;
    if (record.isEmpty())
        return;
    ++counts.RecordsLeft;
    const int soakWaitMs = std::exchange(Link->AttemptWaitMs, PutBackWaitMs);
    const auto restoreWait = qScopeGuard([&] { Link->AttemptWaitMs = soakWaitMs; });
    for (int attempt = 0; attempt < PutBackAttempts; ++attempt) {
        Link->ComPort->SetConnected(false);
        Link->ComPort->SetConnected(true);
        try {
            Programmer->Authenticate(PasswordBytes(QStringLiteral("5831")));
            PutBack(record);
        } catch (const EZelkError&) {
            continue;
        }
        ++counts.RecordsPutBack;
        QByteArray now = Device().Memory();
        QByteArray was = before;
        EXPECT_EQ(now.remove(start, size), was.remove(start, size)) << "a record put back did not give the bytes back";
        return;
    }
}

// A device's memory as it is found: stretches erased, cleared and programmed.
QByteArray SoakMemory(QRandomGenerator& random)
{
    QByteArray memory;
    while (memory.size() < MemorySize) {
        const int stretch = 64 * int(1 + random.bounded(32));
        switch (random.bounded(3)) {
        case 0: memory += QByteArray(stretch, char(0xFF)); break;
        case 1: memory += QByteArray(stretch, '\0'); break;
        default: memory += RandomBytes(random, stretch); break;
        }
    }
    return memory.left(MemorySize);
}

// A soak device: its memory as found, its faults drawn from seed.
TDeviceOptions SoakOptions(QRandomGenerator& random, std::uint64_t seed)
{
    TDeviceOptions options;
    options.MemorySize = MemorySize;
    options.Image = SoakMemory(random);
    options.Faults.Seed = seed;
    return options;
}

TEST_P(MixedSoakTest, NoSuccessOverWrongData)
{
    QRandomGenerator random(20261222 + GetParam());
    TDeviceOptions options;
    options.MemorySize = MemorySize;
    options.Image = SoakMemory(random);
    options.Faults.Seed = 20261222 + GetParam();
    options.Faults.Drop = 0.02;
    options.Faults.Corrupt = 0.02;
    options.Faults.Noise = 0.04;
    options.Faults.FalseStart = 0.03;
    // Late past the wait, by as little as half a millisecond and by up to three waits.
    options.Faults.Late = 0.1;
    options.Faults.LateMs = SoakWaitMs + 1;
    options.Faults.JitterMs = 2 * SoakWaitMs;
    // Writes that are acknowledged but do not stick: only the block CRC can tell.
    options.Faults.LieWrite = 0.01;
    options.Faults.PartialWrite = 0.01;
    StartDevice(options, false);
    Link->AttemptWaitMs = SoakWaitMs;

    const int seconds = qEnvironmentVariableIntValue("ZELK_SOAK_SECONDS");
    const qint64 quota = (TotalFaults + Shards - 1) / Shards;
    QElapsedTimer clock;
    clock.start();
    TSoakCounts counts;
    // Against a quota, a bound on the rounds too, whatever the line does: a shard plays several
    // faults a round.
    auto more = [&](int round) {
        return seconds > 0 ? clock.elapsed() < seconds * 1000LL : Played(Device().Faults()) < quota && round < 4 * quota;
    };
    for (int round = 0; more(round); ++round)
        Round(random, 0x1800, counts);
    counts.Print(QStringLiteral("shard %1").arg(GetParam()).toUtf8().constData(), Device());
    ExpectNoWrongDataPassed(counts);
    EXPECT_EQ(counts.ChangedOutsideWithoutRecord, 0);
    EXPECT_EQ(counts.RecordsPutBack, counts.RecordsLeft);
    EXPECT_GE(Played(Device().Faults()), seconds > 0 ? 0 : quota) << "the shard played its share of the faults";
    // Half of the verifies are meant to fail, and a lying or partial write fails its operation.
    EXPECT_GT(counts.Successes, counts.Operations / 4) << "the faults are rare enough for many operations to get through";
    const TFaultCounts& f = Device().Faults();
    for (qint64 played : {f.Dropped, f.Corrupted, f.Noised, f.FalseStarts, f.Late, f.LyingWrites, f.PartialWrites})
        EXPECT_GT(played, 0) << "every kind of fault was played";
}

INSTANTIATE_TEST_SUITE_P(Shards, MixedSoakTest, ::testing::Range(0, Shards));

TEST_P(PatternSoakTest, NoSuccessOverWrongData)
{
    const TPatternCase& c = GetParam();
    Random.seed(20261226);
    TDeviceOptions options = SoakOptions(Random, 20261226);
    options.Faults.Late = c.Late;
    options.Faults.LateMs = c.LateWaits * SoakWaitMs + 1;
    options.Faults.JitterMs = 2 * SoakWaitMs;
    options.Faults.Doubled = c.Doubled;
    options.Faults.Foreign = c.Foreign;
    options.Faults.SlowEvery = c.SlowEvery;
    options.Faults.SlowFor = c.SlowFor;
    options.Faults.SlowMs = c.SlowWaits * SoakWaitMs + SoakWaitMs / 2;
    StartDevice(options, false);
    Link->AttemptWaitMs = SoakWaitMs;

    const int seconds = qEnvironmentVariableIntValue("ZELK_SOAK_SECONDS");
    constexpr qint64 Quota = 600;
    const TSoakCounts counts = Soak(0x800, [&](int round) { return Device().Faults().*c.Kind < Quota && round < 4 * Quota; });
    counts.Print(c.Name, Device());
    ExpectNoWrongDataPassed(counts);
    EXPECT_EQ(counts.ChangedOutsideWithoutRecord, 0);
    EXPECT_EQ(counts.RecordsPutBack, counts.RecordsLeft);
    EXPECT_GE(Device().Faults().*c.Kind, seconds > 0 ? 1 : Quota) << "the pattern was played often";
    EXPECT_GT(counts.Successes, 0);
}

// A repeat's reply that comes only after the resync has given up; a frame of a code no request
// uses while replies are owed; a reply sent twice; a line that is fast, then later than the
// wait (by one and a half waits, or by three and a half), then fast again, with some replies
// late besides.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternSoakTest,
    ::testing::Values(TPatternCase{"RepeatAnsweredAfterTheResyncGaveUp", 0.05, 8, 0, 0, &TFaultCounts::Late},
                      TPatternCase{"ForeignFrameWhileRepliesAreOwed", 0.1, 1, 0, 0.1, &TFaultCounts::Foreign},
                      TPatternCase{"ReplySentTwice", 0.05, 1, 0.05, 0, &TFaultCounts::Doubled},
                      TPatternCase{"LatencyChangesDuringAJob", 0.02, 1, 0, 0, &TFaultCounts::Slowed, 90, 30, 1},
                      TPatternCase{"LatencyFarPastTheWaitDuringAJob", 0.02, 1, 0, 0, &TFaultCounts::Slowed, 90, 30, 3}),
    [](const auto& row) { return std::string(row.param.Name); });

// A line that faults a share of its frames both ways: replies lost, damaged, sent twice or held
// until the next request; requests sent twice, losing bytes or damaged past their checks. Writes
// run guarded, as on such a line they should; every outcome is judged by the device's memory.
struct TLineFaultCase {
    const char* Name;
    double Rate;  // of the frames, each way
};

void PrintTo(const TLineFaultCase& c, std::ostream* os)
{
    *os << c.Name;
}

class LineFaultSoakTest : public SoakTest, public ::testing::WithParamInterface<TLineFaultCase> {};

TEST_P(LineFaultSoakTest, NoSuccessOverWrongDataAndEveryLossIsReported)
{
    const TLineFaultCase& c = GetParam();
    Random.seed(20270102);
    TDeviceOptions options = SoakOptions(Random, 20270102);
    options.Faults.Drop = c.Rate / 4;
    options.Faults.Corrupt = c.Rate / 4;
    options.Faults.Doubled = c.Rate / 4;
    options.Faults.HoldReply = c.Rate / 4;
    options.Faults.DoubleRequest = c.Rate / 3;
    options.Faults.LoseRequestBytes = c.Rate / 3;
    // Damage its CRC-8 misses is rarer than damage it catches (one in 256): a tenth of the others.
    options.Faults.DamageRequest = c.Rate / 30;
    StartDevice(options, false);
    Link->AttemptWaitMs = SoakWaitMs;
    Programmer->SetGuard(true);

    const int seconds = qEnvironmentVariableIntValue("ZELK_SOAK_SECONDS");
    constexpr qint64 Quota = 300;
    const TSoakCounts counts = Soak(
        0x800, [&](int round) { return Played(Device().Faults()) < Quota && round < 400; }, 4);
    counts.Print(c.Name, Device());
    ExpectNoWrongDataPassed(counts);
    EXPECT_EQ(counts.ChangedOutsideWithoutRecord, 0) << "what a damaged request did outside the range was reported";
    EXPECT_EQ(counts.RecordsPutBack, counts.RecordsLeft);
    EXPECT_GE(Played(Device().Faults()), seconds > 0 ? 1 : Quota);
    EXPECT_GT(counts.Successes, counts.Operations / 4);
    const TFaultCounts& f = Device().Faults();
    for (qint64 played : {f.DoubledRequests, f.HeldReplies, f.LostRequestBytes, f.DamagedRequests})
        EXPECT_GT(played, 0) << "every kind of request fault was played";
    EXPECT_GT(counts.Resumed, 0) << "writes cut short were resumed from what they had verified";
}

INSTANTIATE_TEST_SUITE_P(Rates, LineFaultSoakTest,
                         ::testing::Values(TLineFaultCase{"OnePercentOfFrames", 0.01}, TLineFaultCase{"TwoPercentOfFrames", 0.02}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST_F(SoakTest, LineTooBadToGetThroughFailsWithKnownTexts)
{
    TDeviceOptions options;
    options.MemorySize = MemorySize;
    options.Faults.Seed = 7;
    options.Faults.Drop = 0.25;
    options.Faults.Corrupt = 0.2;
    options.Faults.Noise = 0.2;
    options.Faults.LieWrite = 0.1;
    options.Faults.PartialWrite = 0.1;
    StartDevice(options, false);
    Link->AttemptWaitMs = 30;
    // A whole sector hardly gets through such a line: records are counted, not put back.
    PutBackAttempts = 0;
    QRandomGenerator random(options.Faults.Seed);
    TSoakCounts counts;
    for (int round = 0; round < 12; ++round)
        Round(random, 0x300, counts);
    counts.Print("too bad", Device());
    ExpectNoWrongDataPassed(counts);
    EXPECT_EQ(counts.ChangedOutsideWithoutRecord, 0);
    EXPECT_FALSE(counts.Failures.empty()) << "the line was bad enough for some operations to fail";
}

TEST_F(SoakTest, PulledCableEndsAWriteWithThePortsErrorAndTheLinkClosed)
{
    TDeviceOptions options;
    options.Faults.UnplugAfter = 40;
    StartDevice(options);
    Image = RandomBytes(0x3000);
    const QString message = FailureOf([&] { Programmer->WriteImage(0, 0x3000); });
    EXPECT_EQ(message, "COM Port Error: WriteFile function failed on /dev/model\r\nThe line hung up: the cable was pulled, or the device lost its power or was reset");
    EXPECT_FALSE(Link->ComPort->Connected());
    EXPECT_EQ(Device().Log().Requests().size(), 40u);
}

namespace {

// The runs an operator makes on one device, one after the other: a write that is cut (the cable
// pulled, or Cancel pressed) at a random request, the same write again, a corrected one, a recover
// of every record left, and again. What a run leaves (a sector half rewritten, its record) is the
// next run's to find. A step is a letter: W a new write, R the last one again, C the last range with
// another image, X every pending record put back; K before W, R or C cuts that write.
struct TSequenceCase {
    const char* Name;
    const char* Steps;
    bool FaultyLine;  // the mixed soak's faults on top of the cuts
    bool WritesMeetRecords;  // some write comes right after a cut one, to the records it left
};

void PrintTo(const TSequenceCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SequenceSoakTest : public SoakTest, public ::testing::WithParamInterface<TSequenceCase> {
protected:
    static constexpr int SequenceMemory = 0x8000;

    // What the device must hold: every byte a write put there since, and where a write failed, its
    // range is the user's to write again (any byte there may differ); every other byte as it was.
    struct TIntended {
        QByteArray Bytes;
        QByteArray Open;  // 1 where a failed write's range left the bytes open
    };

    // A fresh connection as each run of zelkprog makes it; false when the line let no login through.
    bool Connect()
    {
        Link->ComPort->SetConnected(false);
        Link->ComPort->SetConnected(true);
        try {
            Programmer->Authenticate(PasswordBytes(QStringLiteral("5831")));
        } catch (const EZelkError&) {
            return false;
        }
        return true;
    }

    // One write; cutAt: the request (counted on the link) after which the port is closed, 0 none.
    bool WriteRun(int start, const QByteArray& image, quint64 cutAt, TIntended& intended, TSoakCounts& counts)
    {
        ++counts.Operations;
        const std::size_t heardBefore = Device().Log().Requests().size();
        if (!Connect()) {
            intended.Open.replace(start, image.size(), QByteArray(image.size(), 1));
            return false;
        }
        Image = image;
        View.Progress.clear();
        const quint64 first = Link->Stats.Requests;
        View.OnLineProgress = [this, first, cutAt](int) {
            if (cutAt > 0 && Link->Stats.Requests - first >= cutAt && Link->ComPort->Connected())
                Link->ComPort->SetConnected(false);
        };
        const auto unhook = qScopeGuard([this] { View.OnLineProgress = {}; });
        try {
            Programmer->WriteImage(start, int(image.size()));
        } catch (const EZelkError&) {
            ++counts.Failures[ErrorText(LastResult)];
            intended.Open.replace(start, image.size(), QByteArray(image.size(), 1));
            return false;
        }
        ++counts.Successes;
        for (const TRecordAction& action : Programmer->WriteOutcome.Records)
            ++(action.Kind == TRecordAction::PutBack ? RecordsPutBackByAWrite : StaleRecordsRemoved);
        intended.Bytes.replace(start, image.size(), image);
        intended.Open.replace(start, image.size(), QByteArray(image.size(), 0));
        // The range is judged here, the bytes around it by what the sequence intended.
        QByteArray wanted = Device().Memory();
        wanted.replace(start, image.size(), image);
        JudgeSuccess("a write of " + std::to_string(image.size()) + " bytes at " + std::to_string(start), Device().Memory(),
                     wanted, heardBefore, counts);
        return true;
    }

    // Every pending record put back as zelkprog recover does; a refused one stays.
    void RecoverAll(int attempts, TSoakCounts& counts)
    {
        for (const QString& record : Records()) {
            ++counts.RecordsLeft;
            for (int attempt = 0; attempt < attempts && QFile::exists(record); ++attempt) {
                if (!Connect())
                    continue;
                try {
                    PutBack(record);
                    ++counts.RecordsPutBack;
                } catch (const EZelkError&) {
                }
            }
        }
    }

    int RecordsPutBackByAWrite = 0;  // a later write came to the sector and put the record back
    int StaleRecordsRemoved = 0;

    // Bytes outside the open ranges that the device does not hold as intended: lost, or reverted.
    static int Lost(const QByteArray& memory, const TIntended& intended)
    {
        int lost = 0;
        for (int a = 0; a < SequenceMemory; ++a)
            lost += intended.Open[a] == 0 && memory[a] != intended.Bytes[a];
        return lost;
    }
};

} // namespace

TEST_P(SequenceSoakTest, NoSequenceLosesAByteOutsideItsRangesOrRevertsNewerData)
{
    const TSequenceCase& c = GetParam();
    QRandomGenerator random(qHash(QByteArray(c.Name)) ^ 20261226u);
    TDeviceOptions options;
    options.MemorySize = SequenceMemory;
    options.Image = RandomBytes(random, SequenceMemory);
    if (c.FaultyLine) {
        // Rarer than in the mixed soak: a sequence needs its writes to get through now and then.
        options.Faults.Seed = random.generate();
        options.Faults.Drop = 0.01;
        options.Faults.Corrupt = 0.01;
        options.Faults.Noise = 0.02;
        options.Faults.LieWrite = 0.002;
        options.Faults.PartialWrite = 0.002;
    }
    StartDevice(options, false);
    Link->AttemptWaitMs = 30;
    TIntended intended{options.Image, QByteArray(SequenceMemory, 0)};
    TSoakCounts counts;
    int lost = 0;
    int recordsAtTheEnd = 0;
    const QStringList steps = QString::fromLatin1(c.Steps).split(u' ', Qt::SkipEmptyParts);
    for (int round = 0; round < (c.FaultyLine ? 10 : 40); ++round) {
        SCOPED_TRACE(round);
        // Ranges that begin and end inside sectors, in a memory small enough for runs to meet.
        int start = int(random.bounded(quint32(SequenceMemory - 0x2000)));
        int size = 1 + int(random.bounded(0x1800u));
        QByteArray image = SoakImage(random, Device().Memory().mid(start, size));
        for (const QString& step : steps) {
            const bool cut = step.startsWith(u'K');
            const QChar op = step.back();
            if (op == u'X') {
                RecoverAll(c.FaultyLine ? PutBackAttempts : 1, counts);
                continue;
            }
            if (op == u'W') {
                start = int(random.bounded(quint32(SequenceMemory - 0x2000)));
                size = 1 + int(random.bounded(0x1800u));
                image = SoakImage(random, Device().Memory().mid(start, size));
            } else if (op == u'C') {
                image = SoakImage(random, image);
            }
            // Cut anywhere from the clock to the last sector's check.
            const quint64 cutAt = cut ? 1 + random.bounded(quint32(2 + size / 64 * 2 + 200)) : 0;
            WriteRun(start, image, cutAt, intended, counts);
        }
        // At the end of a sequence the operator puts back what is left.
        RecoverAll(PutBackAttempts, counts);
        recordsAtTheEnd += int(Records().size());
        lost += Lost(Device().Memory(), intended);
    }
    counts.ChangedOutsideWithoutRecord = lost;
    counts.Print(c.Name, Device());
    std::printf("soak %s: records put back by a later write %d, stale ones removed %d; bytes outside the ranges lost "
                "or reverted %d; records left at the end %d\n",
                c.Name, RecordsPutBackByAWrite, StaleRecordsRemoved, lost, recordsAtTheEnd);
    EXPECT_EQ(lost, 0) << "a sequence lost a byte outside its ranges, or reverted a newer one";
    EXPECT_EQ(recordsAtTheEnd, 0) << "a record could not be put back";
    ExpectNoWrongDataPassed(counts);
    EXPECT_GT(counts.Failures.size(), 0u) << "no run was cut: the sequence tested nothing";
    if (c.WritesMeetRecords) {
        EXPECT_GT(RecordsPutBackByAWrite, 0) << "no retry met a record: the sequence tested nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SequenceSoakTest,
    ::testing::Values(TSequenceCase{"fail_retry", "KW R", false, true}, TSequenceCase{"fail_fail_retry", "KW KR R", false, true},
                      TSequenceCase{"fail_corrected_recover", "KW C X", false, true},
                      TSequenceCase{"fail_recover_retry", "KW X R", false, false},
                      TSequenceCase{"cancel_other_write_retry", "KW KW R", false, true},
                      TSequenceCase{"fail_cancel_recover_again", "KW KR X KC C", false, true},
                      TSequenceCase{"on_a_faulty_line", "KW R KC X W KR R", true, true}),
    [](const ::testing::TestParamInfo<TSequenceCase>& row) { return std::string(row.param.Name); });
