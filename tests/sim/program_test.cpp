// The zelksim program end to end: a real pseudo-terminal, hosts that open it as a serial
// port, signals, and the files it leaves behind.
#include "FileTestSupport.h"
#include "SerialHost.h"
#include "SimProcess.h"
#include "SimRequests.h"
#include "crc16.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace ZelkDevice;
namespace R = SimRequests;

namespace {
// Runs the simulator as a process of its own and talks to it through its terminal. A test starts
// TSimProcess with options, opens the port it names with TSerialHost or a plain descriptor, and
// sends frames built by SimRequests. Stop then signals the process and gives its exit code. Stats
// and the memory dump are read only after Stop, since they are what the run leaves behind.
// ExpectAck judges the common reply; Waiting and WaitFor watch a descriptor without reading from
// it.
void ExpectAck(const R::TReplies& replies)
{
    // A failed ASSERT leaves only this helper, which keeps Frames[0] from being read when there is
    // none; the calling test goes on.
    ASSERT_EQ(replies.Frames.size(), 1u);
    EXPECT_EQ(replies.Frames[0].Code, ReplyAck);
}

// Bytes waiting unread on a descriptor of the device's line.
int Waiting(int fd)
{
    int count = 0;
    // FIONREAD gives the count without taking the bytes, so they stay unread for the next look.
    ioctl(fd, FIONREAD, &count);
    return count;
}

// Waits, with a bound, until Waiting(fd) satisfies the condition.
template <typename Condition>
bool WaitFor(int fd, Condition condition)
{
    const QDeadlineTimer deadline(5000);
    while (!condition(Waiting(fd))) {
        if (deadline.hasExpired())
            return false;
        pollfd p{fd, POLLIN, 0};
        // Sleeps until input comes, but 10 ms at most, so that a condition that new input does not
        // announce is looked at again too.
        poll(&p, 1, 10);
    }
    return true;
}
} // namespace

TEST(SimProgram, APortThatQSerialPortUsesForEveryCommand)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({"--memory", "10000"})) << sim.Error().toStdString();
    EXPECT_TRUE(sim.PortPath().startsWith(QLatin1String("/dev/pts/"))) << sim.PortPath().toStdString();
    TSerialHost host(sim.PortPath());
    ASSERT_TRUE(host.Open()) << host.Port().errorString().toStdString();

    ExpectAck(host.Exchange(R::Authenticate()));
    ExpectAck(host.Exchange(R::Request(CmdSetClock, QByteArray::fromHex("09050E070A0318"))));
    // A write can only clear bits, so the sector is erased to 0xFF first; otherwise the read below
    // might not give back the data as sent.
    ExpectAck(host.Exchange(R::Erase(0x1000)));
    const QByteArray data = QByteArray::fromHex("0001020304050607");
    ExpectAck(host.Exchange(R::Write(0x1000, data)));
    R::TReplies read = host.Exchange(R::Read(0x1000, 8));
    ASSERT_EQ(read.Frames.size(), 1u);
    EXPECT_EQ(read.Frames[0].Payload, data);
    R::TReplies crc = host.Exchange(R::BlockCrc(0x1000, 8));
    ASSERT_EQ(crc.Frames.size(), 1u);
    EXPECT_EQ(crc.Frames[0].Payload, R::Crc(Crc16(reinterpret_cast<const std::uint8_t*>(data.constData()), 8)));
    ExpectAck(host.Exchange(R::Restart()));
    host.Close();

    EXPECT_EQ(sim.Stop(), 0) << sim.StdErr().toStdString();
    const auto stats = sim.Stats();
    ASSERT_TRUE(stats);
    // Seven exchanges were made: login, clock, erase, write, read, block CRC and restart. A
    // request sent twice would show here.
    EXPECT_EQ(stats->Log.Requests().size(), 7u);
    EXPECT_TRUE(stats->Log.Violations().empty());
    EXPECT_EQ(stats->Log.Of(CmdWrite).at(0), (TRequestRecord{CmdWrite, 0x1000, 8, 0}));
    EXPECT_TRUE(sim.StdErr().contains("zelksim faults (seed ")) << sim.StdErr().toStdString();
}

TEST(SimProgram, TheLinkNamesTheDeviceWhileItRuns)
{
    TSimProcess sim;
    const QString link = sim.FilePath(QStringLiteral("ttyZELK0"));
    ASSERT_TRUE(sim.Start({"--link", link})) << sim.Error().toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), sim.PortPath());
    TSerialHost host(link);
    ASSERT_TRUE(host.Open());
    ExpectAck(host.Exchange(R::Authenticate()));
    host.Close();
    EXPECT_EQ(sim.Stop(), 0);
    // exists follows the link, so it is also false for a link left dangling; only isSymLink shows
    // that the link itself is gone.
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(SimProgram, ALinkDoesNotReplaceAFileInItsWay)
{
    TSimProcess sim;
    const QString path = sim.FilePath(QStringLiteral("precious"));
    WriteFileBytes(path, "keep me");
    EXPECT_FALSE(sim.Start({"--link", path}));
    // The program ends by itself with 1, while options it cannot accept end it with 2.
    EXPECT_EQ(sim.WaitForExit(), 1);
    EXPECT_EQ(ReadFile(path), "keep me");
}

TEST(SimProgram, ImageGoesInAndTheDumpComesOutOnSigint)
{
    TSimProcess sim;
    QByteArray image;
    for (int i = 0; i < 0x1800; ++i)
        image.append(char(0xF0 | (i & 0x0F)));
    WriteFileBytes(sim.FilePath(QStringLiteral("in.bin")), image);
    // The memory size is hex: 0x2000 bytes, of which the image fills the first 0x1800.
    ASSERT_TRUE(sim.Start({"--memory", "2000", "--image", sim.FilePath(QStringLiteral("in.bin")), "--dump",
                           sim.FilePath(QStringLiteral("out.bin"))}));
    TSerialHost host(sim.PortPath());
    ASSERT_TRUE(host.Open());
    ExpectAck(host.Exchange(R::Authenticate()));
    ExpectAck(host.Exchange(R::Write(0x10, QByteArray::fromHex("3F3F"))));
    EXPECT_EQ(sim.Stop(SIGINT), 0);

    // The 0x800 bytes past the image read as erased. The write went over bytes that were not
    // erased, so old and new are ANDed: 0xF0 with 0x3F gives 0x30, and 0xF1 gives 0x31.
    QByteArray expected = image + QByteArray(0x800, char(0xFF));
    expected[0x10] = char(0xF0 & 0x3F);
    expected[0x11] = char(0xF1 & 0x3F);
    EXPECT_EQ(ReadFile(sim.FilePath(QStringLiteral("out.bin"))), expected);
}

TEST(SimProgram, AHostCanCloseAndReopenThePort)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start());
    TSerialHost host(sim.PortPath());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(host.Open()) << host.Port().errorString().toStdString();
        ExpectAck(host.Exchange(R::Authenticate()));
        host.Close();
    }
    EXPECT_EQ(sim.Stop(), 0);
    EXPECT_EQ(sim.Stats()->Log.Count(CmdAuthenticate), 3);
}

TEST(SimProgram, WhatAHostLeftUnreadIsGoneForTheNextHost)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start());
    const QByteArray path = sim.PortPath().toLocal8Bit();
    // A plain descriptor, because QSerialPort would fetch the replies into its own buffer and
    // leave none waiting on the line. O_NOCTTY keeps the terminal from becoming the controlling
    // one of the test process.
    const int first = open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(first, 0);
    const QByteArray login = R::Authenticate();
    ASSERT_EQ(write(first, login.constData(), size_t(login.size())), login.size());
    // The reply to this is 21 bytes: 16 of data and the same 5 of framing that make up a bare
    // acknowledgement.
    const QByteArray read = R::Read(0, 16);
    ASSERT_EQ(write(first, read.constData(), size_t(read.size())), read.size());
    // Both replies wait unread when the first host lets go.
    ASSERT_TRUE(WaitFor(first, [](int n) { return n >= 5 + 21; }));
    close(first);

    const int second = open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(second, 0);
    // The leftovers may go a moment after the port is opened again, so this waits for zero instead
    // of looking once.
    EXPECT_TRUE(WaitFor(second, [](int n) { return n == 0; }));
    close(second);

    TSerialHost host(sim.PortPath());
    ASSERT_TRUE(host.Open());
    // The raw bytes are compared with the one frame expected. A leftover byte in front would shift
    // them and show at once.
    const QByteArray ack = BuildFrame(ReplyStart, ReplyAck, {});
    host.Port().write(R::Restart());
    EXPECT_EQ(host.Receive(ack.size()).toHex(), ack.toHex());
    host.Close();
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimProgram, UnplugAfterPullsTheCableButTheDeviceWaitsForItsSignal)
{
    TSimProcess sim;
    const QString link = sim.FilePath(QStringLiteral("ttyZELK0"));
    ASSERT_TRUE(sim.Start({"--unplug-after", "2", "--link", link}));
    TSerialHost host(sim.PortPath());
    ASSERT_TRUE(host.Open());
    ExpectAck(host.Exchange(R::Authenticate()));
    ExpectAck(host.Exchange(R::Authenticate()));
    // The spy is in place before the third request, as the error may already be raised during that
    // exchange.
    QSignalSpy errors(&host.Port(), &QSerialPort::errorOccurred);
    EXPECT_TRUE(host.Exchange(R::Authenticate(), 2000).Frames.empty());
    // The port reports the loss as a real one does: reads end in an error, the device is gone.
    EXPECT_TRUE(errors.count() > 0 || errors.wait(5000));
    EXPECT_NE(host.Port().error(), QSerialPort::NoError);
    EXPECT_FALSE(QFileInfo::exists(sim.PortPath()));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    host.Close();
    EXPECT_TRUE(sim.Running());
    EXPECT_EQ(sim.Stop(), 0);
    // The two answered logins are logged; the third, sent when the cable was out, is not.
    EXPECT_EQ(sim.Stats()->Log.Requests().size(), 2u);
    EXPECT_EQ(sim.Stats()->Faults.Unplugged, 1);
}

TEST(SimProgram, TheSameSeedPlaysTheSameFaultsOnTheLine)
{
    // The lambda returns a value, and ASSERT macros need a function returning void, so the checks
    // in it are EXPECT.
    auto line = [](const char* seed) {
        TSimProcess sim;
        EXPECT_TRUE(sim.Start({"--seed", seed, "--corrupt", "0.5"}));
        TSerialHost host(sim.PortPath());
        EXPECT_TRUE(host.Open());
        QByteArray received;
        for (int i = 0; i < 40; ++i) {
            host.Port().write(R::Authenticate());
            // Read as raw bytes, since a damaged reply may not parse as a frame. Corruption keeps
            // the length, so 40 replies of 5 bytes make 200 whatever was hit.
            received += host.Receive(5);
        }
        host.Close();
        EXPECT_EQ(sim.Stop(), 0);
        EXPECT_EQ(received.size(), 40 * 5);
        return std::make_pair(received, sim.Stats()->Faults.Corrupted);
    };
    const auto first = line("9");
    // At a rate of 0.5 some replies must be hit and some spared, or comparing the two seeds would
    // say little.
    EXPECT_GT(first.second, 0);
    EXPECT_LT(first.second, 40);
    EXPECT_EQ(line("9"), first);
    EXPECT_NE(line("10").first, first.first);
}

TEST(SimProgram, APacedLineStillCarriesEveryReply)
{
    TSimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "115200", "--chatter"}));
    TSerialHost host(sim.PortPath());
    ASSERT_TRUE(host.Open());
    ExpectAck(host.Exchange(R::Authenticate()));
    const R::TReplies erase = host.Exchange(R::Erase(0));
    ExpectAck(erase);
    // The chatter text travels on the same line as the frame, and the exchange has to keep the two
    // apart.
    EXPECT_EQ(erase.Text, "Sector 000000 erased\r\n");
    const R::TReplies read = host.Exchange(R::Read(0, 64));
    ASSERT_EQ(read.Frames.size(), 1u);
    EXPECT_EQ(read.Frames[0].Payload, QByteArray(64, char(0xFF)));
    host.Close();
    EXPECT_EQ(sim.Stop(), 0);
}

TEST(SimProgram, HelpAndBadOptions)
{
    QProcess help;
    help.start(TSimProcess::Program(), {"--help"});
    ASSERT_TRUE(help.waitForFinished(10000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("--unplug-after"));

    QProcess bad;
    bad.start(TSimProcess::Program(), {"--drop", "2"});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(bad.readAllStandardError().contains("--drop"));
}
