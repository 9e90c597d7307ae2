// What a write reports about the device, and the plan it decides before erasing anything:
// after a cut at any request the outcome tells exactly which bytes may differ from both the
// old memory and the image; the plan's requests are the ones the write then sends.
#include "ProgrammerFixture.h"

namespace {

constexpr int MemorySize = 0x8000;
// Three pieces of every kind over random memory: compared and rewritten, a whole sector, and
// one compared and programmed in place over an erased sector.
constexpr int Start = 0x1800;
constexpr int Size = 0x2000;

class WriteOutcomeTest : public ProgrammerFixture {
protected:
    // Old memory random, except the last sector of the range, erased.
    TDeviceOptions Options(int unplugAfter = -1)
    {
        QRandomGenerator random(12);
        TDeviceOptions options;
        options.MemorySize = MemorySize;
        options.Image = RandomBytes(random, MemorySize);
        options.Image.replace(0x3000, 0x1000, QByteArray(0x1000, '\xFF'));
        options.Faults.UnplugAfter = unplugAfter;
        return options;
    }

    QByteArray NewImage()
    {
        QRandomGenerator random(34);
        return RandomBytes(random, Size);
    }
};

} // namespace

TEST_F(WriteOutcomeTest, CompleteWriteIsVerifiedToItsEndAndRestarted)
{
    StartDevice(Options());
    Image = NewImage();
    Programmer->WriteImage(Start, Size);
    const TWriteOutcome& o = Programmer->WriteOutcome;
    EXPECT_EQ(o.VerifiedUpTo, Start + Size);
    EXPECT_FALSE(o.HasChanged());
    EXPECT_TRUE(o.Restarted);
    EXPECT_EQ(o.BytesProgrammed, Size);
    EXPECT_EQ(Programmer->WriteStats.Rewritten, 2);
    EXPECT_EQ(Programmer->WriteStats.InPlace, 1);
}

TEST_F(WriteOutcomeTest, SkippedPiecesCountAsVerifiedButNotAsProgrammed)
{
    TDeviceOptions options = Options();
    StartDevice(options);
    Image = options.Image.mid(Start, Size);
    Image[Size - 1] = char(Image[Size - 1] & 0x0F);  // the last piece only clears bits
    Programmer->WriteImage(Start, Size);
    EXPECT_EQ(Programmer->WriteOutcome.VerifiedUpTo, Start + Size);
    // The whole sector between is never compared: it is rewritten all the same.
    EXPECT_EQ(Programmer->WriteOutcome.BytesProgrammed, 0x1800);
    EXPECT_EQ(Programmer->WriteStats.Skipped, 1);
}

// Cut the line before every request in turn: whatever the outcome claims must hold on the device.
TEST_F(WriteOutcomeTest, CutAtAnyRequestLeavesOnlyTheChangedRangeUnaccountedFor)
{
    StartDevice(Options());
    Image = NewImage();
    Programmer->WriteImage(Start, Size);
    const int requests = int(Device().Log().Requests().size());
    ASSERT_GT(requests, 200);

    for (int cut = 1; cut < requests; cut += 5) {
        SCOPED_TRACE(QStringLiteral("line cut before request %1").arg(cut).toStdString());
        const TDeviceOptions options = Options(cut);
        StartDevice(options);
        Link->AttemptWaitMs = 20;
        View.Progress.clear();
        ASSERT_TRUE(FailureOf([this] { Programmer->WriteImage(Start, Size); }).size() > 0);
        const TWriteOutcome& o = Programmer->WriteOutcome;
        EXPECT_FALSE(o.Restarted);
        ASSERT_GE(o.VerifiedUpTo, Start);
        ASSERT_LE(o.VerifiedUpTo, Start + Size);
        if (o.HasChanged()) {
            EXPECT_GE(o.ChangedFrom, o.VerifiedUpTo - o.VerifiedUpTo % TZelkProgrammer::SectorSize);
            EXPECT_LE(o.ChangedTo - o.ChangedFrom, TZelkProgrammer::SectorSize);
        }
        QByteArray expected = options.Image;
        expected.replace(Start, o.VerifiedUpTo - Start, Image.left(o.VerifiedUpTo - Start));
        QByteArray memory = Device().Memory();
        // Inside the changed range anything goes; everything else is the old memory or the image.
        if (o.HasChanged()) {
            const int n = o.ChangedTo - o.ChangedFrom;
            expected.replace(o.ChangedFrom, n, QByteArray(n, '\0'));
            memory.replace(o.ChangedFrom, n, QByteArray(n, '\0'));
        }
        ASSERT_TRUE(memory == expected);
        if (o.VerifiedUpTo < Start + Size && !o.HasChanged()) {
            // Nothing of the next piece has been erased or written yet.
            const int next = o.VerifiedUpTo;
            EXPECT_EQ(Device().Memory().mid(next, Start + Size - next), options.Image.mid(next, Start + Size - next));
        }
    }
}

TEST_F(WriteOutcomeTest, PlanSendsOnlyCompareReadsAndMatchesTheWrite)
{
    StartDevice(Options());
    Image = NewImage();
    Image.replace(0, 0x800, Device().Memory().mid(Start, 0x800));  // the first piece: identical
    Programmer->BeginWrite(Start);
    const std::vector<TPiecePlan> plan = Programmer->PlanRange(Start, Start + Size);

    TRequests compares;
    compares.Read(Start, 0x800).Read(0x3000, 0x800);
    EXPECT_EQ(Heard(), compares.Records) << "a plan only reads what the write compares";
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].Action, TPieceAction::Skip);
    EXPECT_FALSE(plan[1].Compared);
    EXPECT_EQ(plan[1].Action, TPieceAction::Rewrite);
    EXPECT_EQ(plan[2].Action, TPieceAction::InPlace);

    // Up to the end of the last piece (the restart's reply is followed by the device's banner),
    // and without the device's text lines, which are no frames.
    TLineCost cost = LineCost::Clock();
    for (const TPiecePlan& p : plan)
        cost += LineCost::Compare(p) + LineCost::Steps(p);
    const TLinkStats before = Link->Stats;
    TLinkStats atLastPiece;
    View.Progress.clear();
    View.OnProgress = [&](int position) {
        if (position == Start + Size)
            atLastPiece = Link->Stats;
    };
    Programmer->WriteImage(Start, Size);
    EXPECT_EQ(qint64(atLastPiece.Requests - before.Requests), cost.Requests);
    const auto bytes = [](const TLinkStats& s) { return qint64(s.BytesSent + s.BytesReceived - s.NoiseBytes); };
    EXPECT_EQ(bytes(atLastPiece) - bytes(before), cost.Bytes);
    EXPECT_EQ(Programmer->WriteStats.Skipped, 1);
    EXPECT_EQ(Programmer->WriteStats.Rewritten, 1);
    EXPECT_EQ(Programmer->WriteStats.InPlace, 1);
}

TEST_F(WriteOutcomeTest, LineProgressMovesWithinEachPieceAndNeverBack)
{
    StartDevice(Options());
    Image = NewImage();
    QList<int> line;
    View.OnLineProgress = [&](int position) { line << position; };
    Programmer->WriteImage(Start, Size);
    ASSERT_FALSE(line.isEmpty());
    EXPECT_TRUE(std::is_sorted(line.begin(), line.end()));
    EXPECT_GE(line.first(), Start);
    EXPECT_LE(line.last(), Start + Size);
    // The whole sector at 0x2000 is 64 writes and more: its progress shows many steps inside it.
    const auto inside = std::count_if(line.begin(), line.end(), [](int p) { return p > 0x2000 && p < 0x3000; });
    EXPECT_GT(inside, 32);
}

TEST_F(WriteOutcomeTest, ConfirmedUpToStopsAtTheFirstPieceThatDiffers)
{
    TDeviceOptions options = Options();
    Image = NewImage();
    options.Image.replace(Start, Size, Image);
    struct TCase {
        int Altered;  // an address whose byte differs from the image; -1 none
        int Expected;
        TRequests Requests;
    };
    const TCase cases[] = {
        {-1, 0x3800, TRequests().Verify(0x1800, 0x800).Verify(0x2000, 0x1000).Verify(0x3000, 0x800)},
        {0x2FFF, 0x2000, TRequests().Verify(0x1800, 0x800).Verify(0x2000, 0x1000)},
        {0x1800, 0x1800, TRequests().Verify(0x1800, 0x800)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Altered);
        StartDevice(options);
        if (c.Altered >= 0)
            Device().Memory()[c.Altered] = char(~Image[c.Altered - Start]);
        EXPECT_EQ(Programmer->ConfirmedUpTo(Start, {{Start, Start + Size}}, Start + Size), c.Expected);
        EXPECT_EQ(Heard(), c.Requests.Records) << "one CRC request per piece, none after a difference";
    }
}

TEST_F(WriteOutcomeTest, WriteFromAnAddressProgramsOnlyFromThere)
{
    TDeviceOptions options = Options();
    StartDevice(options);
    Image = NewImage();
    Programmer->WriteRangesFrom(Start, {{Start, Start + Size}}, 0x3000);
    EXPECT_EQ(Heard(), TRequests().Clock().Read(0x3000, 0x800).Write(0x3000, 0x800).Verify(0x3000, 0x800).Restart().Records);
    EXPECT_EQ(Memory(0x3000, 0x800), Image.mid(0x1800, 0x800));
    EXPECT_EQ(Memory(Start, 0x1800), options.Image.mid(Start, 0x1800)) << "what lies before is left alone";
    EXPECT_EQ(Programmer->WriteOutcome.VerifiedUpTo, Start + Size);
    EXPECT_EQ(Programmer->WriteOutcome.BytesProgrammed, 0x800);
    EXPECT_EQ(View.Progress, QList<int>{Start + Size});
}

TEST_F(WriteOutcomeTest, ConfirmedUpToOverALateLineNeverPassesAChangedPiece)
{
    // Two pieces with the same bytes in the image; on the device the second differs. The first
    // piece's CRC comes late, and the reply to its repeat only after the resync has given up:
    // taken for the second piece's, it would confirm the whole range, and a resume would leave
    // the changed piece as it is.
    QRandomGenerator random(56);
    const QByteArray half = RandomBytes(random, 0x800);
    Image = half + half;
    TDeviceOptions options = Options();
    options.Image.replace(Start, 0x1000, Image);
    options.Image[0x2100] = char(~options.Image[0x2100]);
    StartDevice(options);
    Link->AttemptWaitMs = 20;
    TFakeComBackend* line = &DeviceLine();
    int turn = 0;
    line->OnWrite = [this, line, &turn](const QByteArray& frame) {
        const int late = turn == 0 ? 30 : turn == 1 ? 300 : 0;
        ++turn;
        for (const TDeviceOutput& out : Device().Feed(frame))
            line->Deliver(out.Bytes, out.DelayMs + late);
    };
    // Failing is right; confirming the second piece is not.
    try {
        EXPECT_LE(Programmer->ConfirmedUpTo(Start, {{Start, Start + 0x1000}}, Start + 0x1000), 0x2000)
            << "the changed piece was confirmed";
    } catch (const EZelkError& e) {
        EXPECT_EQ(LastResult, -2) << e.what();
    }
    EXPECT_GE(turn, 3) << "the repeat and the resync went out";
}
