// Writes of ranges that begin and end inside sectors, over a line that dies at a random request
// (a pulled cable). A failed write may leave bytes outside its range
// erased: every one of them must lie in a sector whose recovery record is left, and putting the
// records back, as `zelkprog recover` does, must give every byte outside the range back.
#include "ProgrammerFixture.h"

#include <QDir>

namespace {

constexpr int MemorySize = 0x8000;

struct TRecoveryCounts {
    int Writes = 0;
    int Failed = 0;
    qint64 ChangedOutside = 0;         // bytes outside their range a failed write changed
    qint64 ChangedOutsideUncovered = 0;  // of those, in no sector with a record: must stay 0
    int RecordsLeft = 0;
    int RecordsPutBack = 0;
};

class RecoveryFaultTest : public ProgrammerFixture {
protected:
    // The record put back on a healthy line to a device that holds memory; what it holds then.
    QByteArray PutBackOnto(const QByteArray& memory, const QString& path)
    {
        TDeviceOptions healthy;
        healthy.MemorySize = MemorySize;
        healthy.Image = memory;
        StartDevice(healthy);
        PutBack(path);
        return Memory(0, MemorySize);
    }
};

} // namespace

TEST_F(RecoveryFaultTest, NoByteOutsideTheRangeIsLostWithoutARecordThatPutsItBack)
{
    QRandomGenerator random(20261222);
    TRecoveryCounts counts;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const QByteArray memory = RandomBytes(random, MemorySize);
        TDeviceOptions options;
        options.MemorySize = MemorySize;
        options.Image = memory;
        options.Faults.Seed = random.generate();
        options.Faults.UnplugAfter = 2 + int(random.bounded(250u));
        StartDevice(options, false);
        Link->AttemptWaitMs = 30;
        // Never whole sectors at both ends: the first and the last piece are partial.
        const int start = 1 + int(random.bounded(quint32(MemorySize / 2)));
        const int size = 1 + int(random.bounded(0x2000u));
        Image = RandomBytes(random, size);
        const QByteArray image = Image;
        View.Progress.clear();
        ++counts.Writes;
        try {
            Programmer->LogIn(options.Password);
            Programmer->WriteImage(start, size);
            EXPECT_EQ(Memory(start, size), image) << "a write that succeeded left other bytes";
            EXPECT_TRUE(Records().isEmpty()) << "a record outlived its sector's confirmed rewrite";
            continue;
        } catch (const EZelkError&) {
            ++counts.Failed;
        }

        QByteArray now = Memory(0, MemorySize);
        const QStringList records = Records();
        counts.RecordsLeft += int(records.size());
        EXPECT_LE(records.size(), 1) << "a write leaves at most the record of the sector it was at";
        QList<int> covered;
        for (const QString& path : records)
            covered << LoadRecoveryRecord(path).Sector;
        for (int a = 0; a < MemorySize; ++a)
            if ((a < start || a >= start + size) && now[a] != memory[a]) {
                ++counts.ChangedOutside;
                if (!covered.contains(a - a % 0x1000))
                    ++counts.ChangedOutsideUncovered;
            }
        for (const QString& path : records) {
            now = PutBackOnto(now, path);
            ++counts.RecordsPutBack;
        }
        QByteArray outsideNow = now, outsideBefore = memory;
        outsideNow.remove(start, size);
        outsideBefore.remove(start, size);
        EXPECT_EQ(outsideNow, outsideBefore) << "bytes outside the range are not back";
    }
    std::printf("recovery faults: %d writes, %d failed; %lld bytes outside their ranges changed, %lld of them "
                "without a record; %d records left, %d put back\n",
                counts.Writes, counts.Failed, counts.ChangedOutside, counts.ChangedOutsideUncovered,
                counts.RecordsLeft, counts.RecordsPutBack);
    EXPECT_EQ(counts.ChangedOutsideUncovered, 0);
    EXPECT_EQ(counts.RecordsPutBack, counts.RecordsLeft);
    EXPECT_GT(counts.ChangedOutside, 0) << "no failed write erased a byte outside its range: the faults missed";
}
