// The traffic log: time-stamped device text lines and, with a debug level, frame dumps.
#include "Errors.h"
#include "FailureOf.h"
#include "FileTestSupport.h"
#include "LinkFixture.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

namespace {

class LogTest : public LinkFixture {
protected:
    // The byte count is read before the delivery, then qWaitFor runs the event loop until it
    // grows, for at most five seconds. An empty chunk would not raise the count and would time
    // out. A failed ASSERT_TRUE leaves this helper, not the test that called it.
    void Receive(const QByteArray& chunk)
    {
        const quint64 before = Link->Stats.BytesReceived;
        Line->Deliver(chunk);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Link->Stats.BytesReceived > before; }, 5000));
    }

    QByteArray RawLog() const
    {
        return ReadFile(DirPath() + "/ZelkEeprom.log");
    }
};

} // namespace

TEST_F(LogTest, LineCarriesALocalTimeStamp)
{
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    Link->LogLine("hello");
    const QByteArray raw = RawLog();
    static const QRegularExpression layout("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})  hello\r\n$");
    const auto match = layout.match(QString::fromLatin1(raw));
    ASSERT_TRUE(match.hasMatch()) << raw.constData();
    // The text carries no zone, so fromString takes it as local time; a stamp written in UTC would
    // miss the bounds wherever local time differs from it.
    const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd HH:mm:ss.zzz");
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, QDateTime::currentDateTime());
}

TEST_F(LogTest, DeviceTextIsLoggedAtEveryLevelFramesOnlyWithDebug)
{
    // The answer is delivered from inside the write, with a text line and the reply frame in one
    // chunk.
    Line->OnWrite = [this](const QByteArray&) { Line->Deliver("ready\r\n" + ReplyFrame('1')); };
    int result = 0;
    ASSERT_TRUE(Link->Command(16, '1', nullptr, 0, result));
    EXPECT_EQ(LogTexts(), QByteArrayList{"ready\r"});

    Link->DebugLevel = 1;
    ASSERT_TRUE(Link->Command(16, '1', nullptr, 0, result));
    const QByteArrayList lines = LogTexts();
    // One line is left from the first command; the second adds the sent frame, the raw chunk and
    // the text line found in it.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[1], "> CE 01 36 10 9D");
    EXPECT_EQ(lines[2], "< " + ("ready\r\n" + ReplyFrame('1')).toHex(' ').toUpper());
    EXPECT_EQ(lines[3], "ready\r");
}

TEST_F(LogTest, IncompleteTextLineIsFlushedBeforeAFrameLine)
{
    Link->DebugLevel = 1;
    Receive("first part");
    // The first chunk left "part" unscanned, as the last four bytes could still begin a frame, and
    // "first " as pending text. The dump of this chunk must stand on its own line, so "first " is
    // written out before it. The line feed then completes "part" + "rest", while "abcd" stays back
    // in its turn.
    Receive("rest\nabcd");
    const QByteArrayList expected = {
        "< " + QByteArray("first part").toHex(' ').toUpper(),
        "first ",
        "< " + QByteArray("rest\nabcd").toHex(' ').toUpper(),
        "partrest",
    };
    EXPECT_EQ(LogTexts(), expected);
}

TEST_F(LogTest, AuthenticationPayloadNeverAppearsInClear)
{
    Link->DebugLevel = 1;
    const std::uint8_t password[] = {0x58, 0x31, 0xFF};
    Link->SendFrame(19, '1', password, 3);
    Link->SendFrame(9, '1', password, 3);
    const QByteArrayList lines = LogTexts();
    ASSERT_EQ(lines.size(), 2);
    // Start, length, header check and command stay readable. The four masked bytes are the three
    // of the payload and the closing check byte.
    EXPECT_EQ(lines[0], "> " + Line->Written[0].left(4).toHex(' ').toUpper() + " ** ** ** **");
    // The same payload under command 9 is dumped in full: the masking goes by the command, not by
    // the content.
    EXPECT_EQ(lines[1], "> " + Line->Written[1].toHex(' ').toUpper());
}

TEST_F(LogTest, LongChunkIsOneLine)
{
    QByteArray chunk(300, 'x');
    Link->LogBytes("< ", reinterpret_cast<const std::uint8_t*>(chunk.constData()), 300);
    Link->LogBytes("< ", nullptr, 0);
    const QByteArrayList lines = LogTexts();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "< " + chunk.toHex(' ').toUpper());
    EXPECT_EQ(lines[1], "< ");
}

TEST_F(LogTest, FileIsAppendedAcrossRunsAndFollowsTheCurrentDirectory)
{
    Link->LogLine("first run");
    TZelk later(nullptr, std::make_unique<TFakeComBackend>());
    later.LogFileName = Link->LogFileName;
    later.LogLine("second run");
    EXPECT_EQ(LogTexts(), (QByteArrayList{"first run", "second run"}));

    ASSERT_TRUE(QDir(DirPath()).mkdir("elsewhere"));
    // The log name is relative, so the next write resolves it against the new directory and the
    // first file keeps its two lines.
    QDir::setCurrent(DirPath() + "/elsewhere");
    later.LogLine("moved");
    EXPECT_EQ(LogTexts().size(), 2);
    EXPECT_TRUE(QFile::exists(DirPath() + "/elsewhere/ZelkEeprom.log"));
}

TEST_F(LogTest, LogFailureStopsTheFrameBeforeItIsSent)
{
    // Without a debug level the request would not be logged, and the empty file name would not get
    // in its way.
    Link->DebugLevel = 1;
    Link->LogFileName.clear();
    int result = 7;
    const QString message = FailureOf([&] { Link->Command(16, '1', nullptr, 0, result); });
    EXPECT_TRUE(message.startsWith("Ошибка записи журнала обмена")) << message.toStdString();
    EXPECT_TRUE(Line->Written.isEmpty());
    EXPECT_EQ(result, -1) << "a request that could not go out is no success";
}
