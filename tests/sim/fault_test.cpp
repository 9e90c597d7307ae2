// The faults the virtual device plays for tests: each fires at its rate, replays from its
// seed, and does to the line or the memory what it says.
#include "DeviceModel.h"
#include "SimRequests.h"
#include "crc16.h"

#include <QList>

#include <gtest/gtest.h>

#include <cmath>

using namespace ZelkDevice;
namespace R = SimRequests;

namespace {
// With 4000 requests, ExpectRate's bounds stay narrow against the mean: at rate 0.05 it accepts
// 200 give or take about 84, at 0.3 it accepts 1200 give or take about 175.
constexpr int kRequests = 4000;

// The 0x4000 bytes must hold each address used below. The highest byte touched is 0x18FF, the last
// of the hundred 64-byte partial writes, so a longer loop there may need more memory here.
TDeviceOptions WithFaults(const TFaultOptions& faults)
{
    TDeviceOptions options;
    options.MemorySize = 0x4000;
    options.Faults = faults;
    return options;
}

QByteArray Repeated(const QByteArray& request, int times)
{
    QByteArray bytes;
    for (int i = 0; i < times; ++i)
        bytes += request;
    return bytes;
}

// Within six standard deviations of what n draws at probability p give.
void ExpectRate(qint64 count, int n, double p)
{
    const double mean = n * p;
    // The added 1 keeps a tolerance when p is 0 or 1, where the square root is zero.
    const double spread = 6 * std::sqrt(n * p * (1 - p)) + 1;
    EXPECT_NEAR(double(count), mean, spread);
}

// A device with these faults that has accepted the password.
TDeviceModel LoggedIn(const TFaultOptions& faults)
{
    TDeviceModel device(WithFaults(faults));
    // The login's reply is thrown away, but it passes through the faults like the others: it can
    // raise a counter and it takes a place in the request numbering. Tests that compare counts at
    // a partial rate therefore subtract a snapshot taken after this call.
    device.Feed(R::Authenticate());
    return device;
}

// The one reply frame to one request.
TFrame Ask(TDeviceModel& device, const QByteArray& request)
{
    QByteArray sent;
    // One request may bring several outputs, such as a text line and then the reply, so they are
    // joined before the split.
    for (const TDeviceOutput& out : device.Feed(request))
        sent += out.Bytes;
    const R::TReplies replies = R::Split(sent);
    // An ASSERT returns without a value and cannot stand in a function that returns a frame. The
    // mismatch is recorded here, and an empty frame goes back when there is no reply.
    EXPECT_EQ(replies.Frames.size(), 1u);
    return replies.Frames.empty() ? TFrame{} : replies.Frames.front();
}
} // namespace

// Each row ties the option that sets a rate to the counter that must follow it, through member
// pointers, so one test body serves all the line faults.
struct TRateCase {
    const char* Name;
    double TFaultOptions::*Probability;
    qint64 TFaultCounts::*Count;
};

class FaultRateTest : public ::testing::TestWithParam<TRateCase> {};

TEST_P(FaultRateTest, FiresAtItsRateAndTheLineShowsIt)
{
    for (double p : {0.05, 0.3}) {
        SCOPED_TRACE(p);
        TFaultOptions faults;
        // A fixed seed gives the same count on each run, so the statistical bound cannot fail now
        // and then by chance.
        faults.Seed = 11;
        // The call and the dot bind tighter than .*, so the row's member pointer is fetched first
        // and then applied to faults.
        faults.*GetParam().Probability = p;
        TDeviceModel device(WithFaults(faults));
        // All requests go in with one Feed, and each reply that survives is an output of its own.
        // A missing output is thus a lost reply.
        const std::vector<TDeviceOutput> out = device.Feed(Repeated(R::Authenticate(), kRequests));
        const qint64 fired = device.Faults().*GetParam().Count;
        ExpectRate(fired, kRequests, p);

        // What the host receives agrees with the count: lost replies are missing, a flipped bit
        // spoils a frame, noise stands in front of a frame that still arrives whole.
        qint64 whole = 0, spoiled = 0, noisy = 0;
        for (const TDeviceOutput& o : out) {
            const R::TReplies r = R::Split(o.Bytes);
            whole += qint64(r.Frames.size());
            spoiled += r.Frames.empty();
            noisy += !r.Frames.empty() && !r.Text.isEmpty();
        }
        const qint64 lost = kRequests - qint64(out.size());
        // Only one fault kind has a rate here, so the sum must equal that kind's count. If 1200
        // replies are dropped, 2800 outputs remain, lost is 1200 and the other two are 0; the next
        // check then adds 2800 whole frames to the 1200 lost.
        EXPECT_EQ(lost + spoiled + noisy, fired);
        EXPECT_EQ(whole + lost + spoiled, kRequests);
    }
}

// The lambda's string becomes part of the test's name, so it must be unique among the rows and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(LineFaults, FaultRateTest,
                         ::testing::Values(TRateCase{"Drop", &TFaultOptions::Drop, &TFaultCounts::Dropped},
                                           TRateCase{"Corrupt", &TFaultOptions::Corrupt, &TFaultCounts::Corrupted},
                                           TRateCase{"Noise", &TFaultOptions::Noise, &TFaultCounts::Noised},
                                           TRateCase{"FalseStart", &TFaultOptions::FalseStart, &TFaultCounts::FalseStarts}),
                         [](const auto& row) { return std::string(row.param.Name); });

TEST(Faults, TheSameSeedReplaysTheSameLineAndAnotherSeedDoesNot)
{
    auto run = [](std::uint64_t seed) {
        TFaultOptions faults;
        faults.Seed = seed;
        faults.Drop = faults.Corrupt = faults.Noise = 0.2;
        faults.PartialWrite = faults.LieWrite = 0.2;
        TDeviceModel device(WithFaults(faults));
        QByteArray line;
        // The address moves on by the two bytes written, so no write lands on an earlier one and
        // each write fault leaves its own trace in the memory.
        for (int i = 0; i < 300; ++i)
            for (const TDeviceOutput& o : device.Feed(R::Authenticate() + R::Write(2 * i, "\x12\x34")))
                line += o.Bytes;
        // Both results are needed: a lying or partial write is still acknowledged, so it shows in
        // the memory and not in the reply, while drops, flipped bits and noise show on the line.
        return std::make_pair(line, device.Memory());
    };
    EXPECT_EQ(run(5), run(5));
    EXPECT_NE(run(5).first, run(6).first);
    EXPECT_NE(run(5).second, run(6).second);
}

TEST(Faults, OneFaultKindDoesNotShiftTheDrawsOfAnother)
{
    // Only the drop decisions are recorded: a corrupted reply is still an output and counts as
    // answered. If the kinds shared one sequence of draws, turning corruption on would shift the
    // later drops and change the pattern.
    auto dropped = [](double corrupt) {
        TFaultOptions faults;
        faults.Seed = 3;
        faults.Drop = 0.3;
        faults.Corrupt = corrupt;
        TDeviceModel device(WithFaults(faults));
        std::vector<bool> answered;
        for (int i = 0; i < 200; ++i)
            answered.push_back(!device.Feed(R::Authenticate()).empty());
        return answered;
    };
    EXPECT_EQ(dropped(0), dropped(0.5));
}

TEST(Faults, ACorruptedReplyDiffersFromTheTrueOneInOneBit)
{
    TFaultOptions faults;
    faults.Corrupt = 1;
    TDeviceModel device(WithFaults(faults));
    // The true reply to a login is an acknowledgement with an empty payload, the same each time,
    // so one frame serves all fifty rounds.
    const QByteArray truth = BuildFrame(ReplyStart, ReplyAck, {});
    for (int i = 0; i < 50; ++i) {
        const QByteArray sent = device.Feed(R::Authenticate()).at(0).Bytes;
        ASSERT_EQ(sent.size(), truth.size());
        int bits = 0;
        // The cast to an unsigned byte matters where char is signed: 0x80 against 0x00 would widen
        // to a negative int and count 25 set bits instead of 1.
        for (int b = 0; b < sent.size(); ++b)
            bits += __builtin_popcount(std::uint8_t(sent[b] ^ truth[b]));
        EXPECT_EQ(bits, 1);
        // Wherever the bit falls, in the start byte, the header, the body or a checksum, the frame
        // must no longer parse.
        EXPECT_TRUE(R::Split(sent).Frames.empty());
    }
}

TEST(Faults, NoiseNeverHoldsAReplyStartByte)
{
    TFaultOptions faults;
    faults.Noise = 1;
    TDeviceModel device(WithFaults(faults));
    for (int i = 0; i < 200; ++i) {
        const R::TReplies r = R::Split(device.Feed(R::Authenticate()).at(0).Bytes);
        ASSERT_EQ(r.Frames.size(), 1u);
        EXPECT_FALSE(r.Text.isEmpty());
        // A start byte in the noise would look like the beginning of a frame and could swallow the
        // real one; that is left to the FalseStart fault.
        EXPECT_FALSE(r.Text.contains(char(ReplyStart)));
    }
}

TEST(Faults, AFalseStartStandsInFrontOfTheReplyAndIsNoFrame)
{
    TFaultOptions faults;
    faults.FalseStart = 1;
    // Noise at half the replies puts other bytes around some of the false starts, so their place
    // has to be searched for.
    faults.Noise = 0.5;
    TDeviceModel device = LoggedIn(faults);
    for (int i = 0; i < 300; ++i) {
        // The length runs from 1 to 64 and starts over, so i = 63 reads 64 bytes and i = 64 reads
        // one. This varies how many bytes follow the false header.
        const QByteArray reply = BuildFrame(ReplyStart, ReplyData, device.Memory().mid(i, 1 + i % 64));
        const std::vector<TDeviceOutput> out = device.Feed(R::Read(std::uint32_t(i), 1 + i % 64));
        ASSERT_EQ(out.size(), 1u);
        const QByteArray& sent = out[0].Bytes;
        ASSERT_TRUE(sent.endsWith(reply)) << "the reply comes whole, last";
        const QByteArray before = sent.left(sent.size() - reply.size());
        // Noise holds no start byte: the first one is the false start, and behind its header
        // no other hides the reply.
        const qsizetype at = before.indexOf(char(ReplyStart));
        ASSERT_GE(at, 0);
        EXPECT_FALSE(before.mid(at + 3).contains(char(ReplyStart)));
        // The index was found in the part before the reply, which is a prefix of sent, so it holds
        // in sent too. From here b[0] is the start byte, b[1] the body length and b[2] the
        // header's checksum.
        const auto* b = reinterpret_cast<const std::uint8_t*>(sent.constData()) + at;
        const int n = b[1];
        ASSERT_GE(n, 1);
        ASSERT_LE(n, MaxReplyBody);
        EXPECT_EQ(b[2], Crc8(b, 2)) << "a header that holds a scan";
        // The body checksum can only be looked up when the claimed body fits into what was sent.
        // With at = 2 and n = 10 that takes 16 bytes, the checksum being the last. With fewer, the
        // false frame just stays incomplete.
        if (sent.size() >= at + n + 4) {
            EXPECT_NE(b[3 + n], Crc8(b + 3, n)) << "never a whole frame";
        }
    }
}

TEST(Faults, ALateReplyWaitsItsLatencyWithItsJitter)
{
    TFaultOptions faults;
    faults.Seed = 4;
    faults.Late = 0.3;
    faults.LateMs = 1100;
    faults.JitterMs = 400;
    TDeviceModel device = LoggedIn(faults);
    const TFaultCounts atLogin = device.Faults();
    // The shortest delay starts above any that can occur, so the first late reply replaces it.
    int late = 0, onTime = 0, shortest = 1 << 30, longest = 0;
    for (int i = 0; i < kRequests; ++i) {
        const int delay = device.Feed(R::Authenticate()).at(0).DelayMs;
        // Jitter only adds to LateMs, so late replies lie between 1100 and 1500 ms, and the
        // threshold parts them from the prompt ones.
        if (delay >= 1100) {
            ++late;
            shortest = std::min(shortest, delay);
            longest = std::max(longest, delay);
        } else {
            EXPECT_EQ(delay, 0) << "the others come at once";
            ++onTime;
        }
    }
    ExpectRate(late, kRequests, 0.3);
    EXPECT_EQ(device.Faults().Late - atLogin.Late, late);
    // Late replies have a counter of their own; this one belongs to DelayMs, which is not set
    // here.
    EXPECT_EQ(device.Faults().Delayed, 0);
    EXPECT_LE(longest, 1500);
    EXPECT_LT(shortest, 1150) << "the jitter spreads the delays";
    EXPECT_GT(longest, 1450);
}

TEST(Faults, DelayIsTheLatencyOfEveryReply)
{
    TFaultOptions faults;
    faults.DelayMs = 250;
    TDeviceOptions options = WithFaults(faults);
    // Chatter makes the erase send a text line as an output of its own in front of the reply.
    options.Chatter = true;
    TDeviceModel device(options);
    device.Feed(R::Authenticate());
    const std::vector<TDeviceOutput> out = device.Feed(R::Erase(0));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].DelayMs, 0); // the text line
    EXPECT_EQ(out[1].DelayMs, 250);
    // The login's reply and the erase's reply count, the text line does not.
    EXPECT_EQ(device.Faults().Delayed, 2);
}

TEST(Faults, ALyingWriteIsAcknowledgedAndOnlyTheBlockCrcTellsIt)
{
    TFaultOptions faults;
    faults.LieWrite = 1;
    TDeviceModel device = LoggedIn(faults);
    const QByteArray data = QByteArray::fromHex("00112233445566778899");
    EXPECT_EQ(Ask(device, R::Write(0x40, data)).Code, ReplyAck);
    // Without an image the memory starts erased, as 0xFF. The data holds no such byte, so a single
    // programmed byte would show.
    EXPECT_EQ(device.Memory().mid(0x40, data.size()), QByteArray(data.size(), char(0xFF)));
    const TFrame crc = Ask(device, R::BlockCrc(0x40, int(data.size())));
    EXPECT_NE(crc.Payload, R::Crc(Crc16(reinterpret_cast<const std::uint8_t*>(data.constData()), int(data.size()))));
    EXPECT_EQ(device.Faults().LyingWrites, 1);
}

TEST(Faults, APartialWriteProgramsAFirstPartOnly)
{
    TFaultOptions faults;
    faults.PartialWrite = 1;
    TDeviceModel device = LoggedIn(faults);
    // Zeros differ from erased memory in each byte, so the first 0xFF found later marks where
    // programming stopped.
    const QByteArray data(64, char(0x00));
    for (int i = 0; i < 100; ++i) {
        const std::uint32_t at = std::uint32_t(i) * 64;
        EXPECT_EQ(Ask(device, R::Write(at, data)).Code, ReplyAck);
        const QByteArray written = device.Memory().mid(at, 64);
        const qsizetype programmed = written.indexOf(char(0xFF));
        // A search that finds no 0xFF gives -1, which fails here as well: a write that programmed
        // all 64 bytes is not partial.
        ASSERT_GE(programmed, 1) << "nothing programmed at " << at;
        EXPECT_LE(programmed, 63);
        EXPECT_EQ(written.mid(programmed), QByteArray(64 - programmed, char(0xFF)));
    }
    EXPECT_EQ(device.Faults().PartialWrites, 100);
}

TEST(Faults, AReadThatReachesTheShortReadAddressStopsInFrontOfIt)
{
    TFaultOptions faults;
    faults.ShortReadAt = 0x1168;
    TDeviceModel device = LoggedIn(faults);
    // The rows sit around the limit: 0x1140 + 64 passes 0x1168 and delivers 0x28 = 40 bytes, a
    // read at the limit delivers an empty data reply, and one that starts a byte behind it is
    // whole.
    struct {
        std::uint32_t Address;
        int Count, Delivered;
    } rows[] = {{0x1100, 64, 64}, {0x1140, 64, 40}, {0x1167, 2, 1}, {0x1168, 64, 0}, {0x1169, 4, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Address);
        const TFrame reply = Ask(device, R::Read(row.Address, row.Count));
        EXPECT_EQ(reply.Code, ReplyData);
        EXPECT_EQ(reply.Payload.size(), row.Delivered);
    }
    // The reads that delivered 40, 1 and 0 bytes count; the two whole ones do not.
    EXPECT_EQ(device.Faults().ShortReads, 3);
}

TEST(Faults, SummaryNamesTheSeedAndEveryCount)
{
    TFaultOptions faults;
    faults.Seed = 77;
    faults.Drop = 1;
    TDeviceModel device(WithFaults(faults));
    device.Feed(R::Authenticate() + R::Authenticate());
    const QString summary = device.FaultSummary();
    EXPECT_FALSE(summary.contains(QLatin1Char('\n')));
    EXPECT_TRUE(summary.contains(QStringLiteral("seed 77"))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("dropped 2"))) << summary.toStdString();
    // The names come from the counters' own table, so a field added there is checked without a
    // change here.
    for (const auto& field : TFaultCounts::Fields())
        EXPECT_TRUE(summary.contains(QLatin1String(field.Name))) << field.Name;
}

TEST(Faults, ADoubledReplyComesTwiceAndAForeignFrameBehindItAnswersNothing)
{
    // Each at its rate, drawn apart: the host receives the reply, then its copy, then the frame of
    // a code no command's reply carries.
    TFaultOptions faults;
    faults.Seed = 13;
    faults.Doubled = 0.3;
    faults.Foreign = 0.3;
    TDeviceModel device = LoggedIn(faults);
    // The test only reads, so the memory stays as it is and one expected frame holds for all
    // rounds.
    const QByteArray reply = BuildFrame(ReplyStart, ReplyData, device.Memory().left(4));
    const TFaultCounts atLogin = device.Faults();
    qint64 copies = 0, foreign = 0;
    for (int i = 0; i < kRequests; ++i) {
        QByteArray sent;
        for (const TDeviceOutput& out : device.Feed(R::Read(0, 4)))
            sent += out.Bytes;
        const R::TReplies r = R::Split(sent);
        ASSERT_FALSE(r.Frames.empty());
        ASSERT_TRUE(r.Text.isEmpty());
        EXPECT_EQ(BuildFrame(ReplyStart, r.Frames[0].Code, r.Frames[0].Payload), reply);
        // A second frame alone does not prove a copy, as it may be the foreign one; the code tells
        // them apart.
        const bool twice = r.Frames.size() >= 2 && r.Frames[1].Code == ReplyData;
        copies += twice;
        if (twice) {
            EXPECT_EQ(BuildFrame(ReplyStart, r.Frames[1].Code, r.Frames[1].Payload), reply);
        }
        const bool other = r.Frames.back().Code == 'F';
        foreign += other;
        // The two flags add as 0 or 1, giving one frame for a plain reply, two for either fault
        // and three for both. Anything unexpected breaks the sum.
        EXPECT_EQ(r.Frames.size(), 1u + twice + other);
    }
    EXPECT_EQ(copies, device.Faults().Doubled - atLogin.Doubled);
    EXPECT_EQ(foreign, device.Faults().Foreign - atLogin.Foreign);
    ExpectRate(copies, kRequests, 0.3);
    ExpectRate(foreign, kRequests, 0.3);
}

TEST(Faults, ASlowStretchComesAtTheEndOfEveryPeriod)
{
    // The slow time comes on top of the usual delay, 10 + 300 = 310. Request n is slow when n % 5
    // is 3 or 4, the last two of each five.
    TDeviceModel device = LoggedIn({.DelayMs = 10, .SlowEvery = 5, .SlowFor = 2, .SlowMs = 300});
    QList<int> delays;
    for (int i = 0; i < 9; ++i)
        delays << device.Feed(R::Read(0, 2)).at(0).DelayMs;
    // The login was request 0: requests 3, 4, 8 and 9 are the slow ones.
    EXPECT_EQ(delays, (QList<int>{10, 10, 310, 310, 10, 10, 10, 310, 310}));
    // The login, as request 0, is not slow, so the total needs no snapshot.
    EXPECT_EQ(device.Faults().Slowed, 4);
}

TEST(Faults, ADoubledRequestIsCarriedOutAgainRightBehindTheNextOne)
{
    TFaultOptions faults;
    faults.DoubleRequest = 1;
    TDeviceModel device = LoggedIn(faults);
    const std::size_t before = device.Log().Requests().size();
    device.Feed(R::Read(0x100, 4));
    device.Feed(R::Read(0x200, 4));
    const auto& log = device.Log().Requests();
    // The login's copy came behind the first read, the first read's behind the second.
    ASSERT_EQ(log.size(), before + 4);
    EXPECT_EQ(log[before].Address, 0x100u);
    EXPECT_EQ(log[before + 1].Command, 19);
    EXPECT_EQ(log[before + 2].Address, 0x200u);
    EXPECT_EQ(log[before + 3].Address, 0x100u);
    EXPECT_EQ(device.Faults().DoubledRequests, 3);
}

TEST(Faults, AHeldReplyGoesOutWhenTheNextRequestArrivesInFrontOfItsReply)
{
    TFaultOptions faults;
    faults.Seed = 3;
    faults.HoldReply = 0.5;
    TDeviceModel device = LoggedIn(faults);
    qint64 held = 0;
    QByteArray pending;
    for (int i = 0; i < 200; ++i) {
        QByteArray sent;
        for (const TDeviceOutput& out : device.Feed(R::Read(std::uint32_t(i * 4), 4)))
            sent += out.Bytes;
        const R::TReplies r = R::Split(sent);
        // What comes is the reply held back, if any, then this one's unless it is held in turn.
        QList<QByteArray> expected;
        if (!pending.isEmpty())
            expected << std::exchange(pending, QByteArray());
        const QByteArray own = BuildFrame(ReplyStart, ReplyData, device.Memory().mid(i * 4, 4));
        if (r.Frames.size() == std::size_t(expected.size()))
            pending = own, ++held;
        else
            expected << own;
        ASSERT_EQ(r.Frames.size(), std::size_t(expected.size())) << i;
        for (std::size_t k = 0; k < r.Frames.size(); ++k)
            EXPECT_EQ(BuildFrame(ReplyStart, r.Frames[k].Code, r.Frames[k].Payload), expected[qsizetype(k)]) << i;
    }
    EXPECT_GT(held, 0);
}

TEST(Faults, ARequestThatLostBytesIsNotCarriedOut)
{
    TFaultOptions faults;
    faults.LoseRequestBytes = 1;
    TDeviceModel device = LoggedIn(faults);
    EXPECT_FALSE(device.Authenticated()) << "the login itself lost bytes";
    const std::size_t heard = device.Log().Requests().size();
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(device.Feed(R::Erase(0x1000)).empty());
    EXPECT_EQ(device.Log().Requests().size(), heard) << "no whole request reached the device";
    EXPECT_EQ(device.Faults().LostRequestBytes, 51);
}

TEST(Faults, ADamagedRequestPassesItsChecksAndIsCarriedOutInAnotherForm)
{
    TFaultOptions faults;
    faults.Seed = 5;
    faults.DamageRequest = 1;
    TDeviceOptions options = WithFaults(faults);
    options.Password = QString();  // whatever the damaged login brings is wrong: log in afterwards
    TDeviceModel device(options);
    int other = 0;
    for (int i = 0; i < 200; ++i) {
        const std::size_t before = device.Log().Requests().size();
        device.Feed(R::Write(0x1000, QByteArray::fromHex("0011")));
        ASSERT_EQ(device.Log().Requests().size(), before + 1) << "its checks still pass";
        const TRequestRecord& r = device.Log().Requests().back();
        other += r.Command != 10 || r.Address != 0x1000u || r.Length != 2;
    }
    EXPECT_EQ(device.Faults().DamagedRequests, 200);
    EXPECT_GT(other, 150) << "most damage changes the command, the address or the length";
}
