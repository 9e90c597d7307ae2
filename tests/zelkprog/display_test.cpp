// The station's display as an operator sees it: zelkprog's standard error on a pseudo-terminal of
// a given size, its bytes played on a small screen model. With 32 devices the drawing must stay
// on the screen (no scrolling), no line may pass the width, and the failed device must be seen.
#include "CliFixture.h"

#include "ZelkProgrammer.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

// What a terminal does with the bytes the display sends: the cursor, the rows scrolled away,
// the widest line, and the screen's text.
class TScreen {
public:
    TScreen(int columns, int rows) : FColumns(columns), FRows(rows), FText(std::size_t(rows)) {}

    void Play(const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\x1b' && i + 1 < text.size() && text[i + 1] == u'[') {
                qsizetype end = i + 2;
                while (end < text.size() && (text[end].isDigit() || text[end] == u';'))
                    ++end;
                const int n = std::max(1, text.mid(i + 2, end - i - 2).toInt());
                const QChar command = end < text.size() ? text[end] : QChar();
                if (command == u'A')
                    FRow = std::max(0, FRow - n);
                else if (command == u'K')
                    Line().truncate(FColumn);
                else if (command == u'J') {
                    Line().truncate(FColumn);
                    for (int r = FRow + 1; r < FRows; ++r)
                        FText[std::size_t(r)].clear();
                }
                i = end;
            } else if (c == u'\r') {
                FColumn = 0;
            } else if (c == u'\n') {
                if (FRow + 1 == FRows) {
                    ++Scrolled;
                    FText.erase(FText.begin());
                    FText.emplace_back();
                } else {
                    ++FRow;
                }
            } else {
                if (FColumn >= FColumns) {
                    ++Wrapped;
                    FColumn = 0;
                    ++FRow;
                }
                QString& line = Line();
                line = line.leftJustified(FColumn);
                line.replace(FColumn, 1, c);
                ++FColumn;
                Widest = std::max(Widest, FColumn);
            }
        }
    }

    QString Text() const { return QStringList(FText.begin(), FText.end()).join(u'\n'); }

    int Scrolled = 0;
    int Wrapped = 0;
    int Widest = 0;

private:
    QString& Line() { return FText[std::size_t(std::min(FRow, FRows - 1))]; }

    int FColumns;
    int FRows;
    int FRow = 0;
    int FColumn = 0;
    std::vector<QString> FText;
};

struct TDisplayCase {
    const char* Name;
    int Columns;
    int Rows;
    const char* Term;
};

void PrintTo(const TDisplayCase& c, std::ostream* os)
{
    *os << c.Name;
}

// zelkprog with its standard error on a pseudo-terminal of the size, as a terminal of the kind
// term shows it: the bytes it got, and the exit status.
class CliTerminalTest : public CliFixture {
protected:
    // Starts zelkprog with its standard error (and, with bothStreams, its standard output) on a new
    // pseudo-terminal of the size, as a terminal of the kind term; gives the terminal's side.
    int StartOnTerminal(QProcess& process, const QStringList& args, int columns, int rows, const char* term,
                        bool bothStreams = false)
    {
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        ChildSetup = [slave, bothStreams] {
            ::dup2(slave, STDERR_FILENO);
            if (bothStreams)
                ::dup2(slave, STDOUT_FILENO);
        };
        Environment.insert(QStringLiteral("TERM"), QLatin1String(term));
        Start(process, args);
        ::close(slave);
        return master;
    }
    // What the terminal has got, taken without waiting, as a terminal reads it while the program runs.
    static void Take(int master, QByteArray& shown)
    {
        pollfd wait{master, POLLIN, 0};
        char chunk[4096];
        while (::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN)) {
            const ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0)
                break;
            shown.append(chunk, n);
        }
    }
    // The rest once the program has ended, and the terminal closed.
    static void TakeRest(int master, QByteArray& shown)
    {
        char rest[4096];
        for (ssize_t n; (n = ::read(master, rest, sizeof rest)) > 0;)
            shown.append(rest, n);
        ::close(master);
    }

    // zelkprog run to its end on a terminal: the bytes it got, and the exit status.
    QByteArray RunOnTerminal(const QStringList& args, int columns, int rows, const char* term, int& exitCode,
                             bool bothStreams = false)
    {
        QProcess process;
        const int master = StartOnTerminal(process, args, columns, rows, term, bothStreams);
        QByteArray shown;
        const bool ended = QTest::qWaitFor([&] {
            Take(master, shown);
            return process.state() == QProcess::NotRunning;
        }, 120000);
        TakeRest(master, shown);
        EXPECT_TRUE(ended);
        exitCode = ended ? process.exitCode() : -1;
        return shown;
    }
};

class CliDisplayTest : public CliTerminalTest, public ::testing::WithParamInterface<TDisplayCase> {};

} // namespace

TEST_P(CliDisplayTest, ThirtyTwoDevicesFitTheTerminal)
{
    const TDisplayCase& c = GetParam();
    constexpr std::size_t Count = 32;
    std::array<TSimProcess, Count> sims;
    QStringList args{QStringLiteral("write"), QStringLiteral("image.bin")};
    for (std::size_t i = 0; i < Count; ++i) {
        // The first device refuses the password: the first to go out of sight in the order given.
        const QStringList options = i == 0 ? QStringList{QStringLiteral("--password"), QStringLiteral("1111")}
                                           : QStringList{QStringLiteral("--delay"), QStringLiteral("3")};
        ASSERT_TRUE(sims[i].Start(options)) << sims[i].Error().toStdString();
        args << QStringLiteral("--port") << sims[i].PortPath();
    }
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x3000));

    int exitCode = -1;
    const QByteArray shown = RunOnTerminal(args, c.Columns, c.Rows, c.Term, exitCode);
    EXPECT_EQ(exitCode, 1) << shown.constData();

    // The terminal's line discipline turns each line end into "\r\n"; the screen takes both.
    const QString raw = QString::fromUtf8(shown);
    const QString text = QString(raw).remove(u'\r');
    const qsizetype table = text.indexOf(QStringLiteral("port  "));
    ASSERT_GE(table, 0) << shown.constData();
    const qsizetype count = text.indexOf(QStringLiteral("31 passed, 1 failed\n"));
    ASSERT_GT(count, table) << shown.constData();
    if (QLatin1String(c.Term) == QLatin1String("dumb")) {
        EXPECT_FALSE(text.contains(u'\x1b')) << "escapes for a terminal that takes none";
        EXPECT_EQ(text.left(table).count(u'\n'), int(Count)) << "one line per device as it ends";
    } else {
        TScreen screen(c.Columns, c.Rows);
        screen.Play(raw.left(raw.indexOf(QStringLiteral("port  "))));
        EXPECT_EQ(screen.Scrolled, 0) << screen.Text().toStdString();
        EXPECT_EQ(screen.Wrapped, 0) << screen.Text().toStdString();
        EXPECT_LT(screen.Widest, c.Columns) << screen.Text().toStdString();
        // The last drawing: the failed device on top, the others done, the rest counted.
        const QStringList rows = screen.Text().split(u'\n');
        EXPECT_TRUE(rows[0].contains(QStringLiteral("failed"))) << screen.Text().toStdString();
        EXPECT_TRUE(rows[0].contains(sims[0].PortPath()) || rows[0].startsWith(sims[0].PortPath().section(u'/', -1) + u' '))
            << screen.Text().toStdString();
        EXPECT_TRUE(screen.Text().contains(QStringLiteral(" more: "))) << screen.Text().toStdString();
    }
    // The table and the count fit the width too.
    for (const QString& line : text.mid(table, count - table).split(u'\n'))
        EXPECT_LT(line.size(), c.Columns) << line.toStdString();
    // The failed device's row names its outcome, as far as the width lets it.
    const QString port = sims[0].PortPath();
    QString failedRow;
    for (const QString& line : text.mid(table, count - table).split(u'\n'))
        if (line.startsWith(port + u' ') || line.startsWith(port.section(u'/', -1) + u' '))
            failedRow = line;
    EXPECT_TRUE(failedRow.contains(ErrorText(27).left(8))) << text.mid(table).toStdString();
    for (TSimProcess& sim : sims)
        StopAndTakeRequests(sim);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CliDisplayTest,
    ::testing::Values(TDisplayCase{"at_80x24", 80, 24, "xterm"}, TDisplayCase{"at_40x24", 40, 24, "xterm"},
                      TDisplayCase{"dumb_terminal", 80, 24, "dumb"}),
    [](const ::testing::TestParamInfo<TDisplayCase>& row) { return std::string(row.param.Name); });

// With standard output on the display's terminal too, the table is the end: the failure's message
// comes before it and no success line after it, so at 80 x 24 with 32 boards only the table scrolls.
TEST_F(CliTerminalTest, OnTheDisplaysTerminalTheTableIsTheEnd)
{
    constexpr std::size_t Count = 32;
    std::array<TSimProcess, Count> sims;
    QStringList args{QStringLiteral("write"), QStringLiteral("image.bin")};
    for (std::size_t i = 0; i < Count; ++i) {
        const QStringList options = i == 0 ? QStringList{QStringLiteral("--password"), QStringLiteral("1111")} : QStringList{};
        ASSERT_TRUE(sims[i].Start(options)) << sims[i].Error().toStdString();
        args << QStringLiteral("--port") << sims[i].PortPath();
    }
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));
    int exitCode = -1;
    const QString text = QString::fromUtf8(RunOnTerminal(args, 80, 24, "xterm", exitCode, true)).remove(u'\r');
    EXPECT_EQ(exitCode, 1) << text.toStdString();
    const qsizetype table = text.indexOf(QStringLiteral("\nport  "));
    ASSERT_GE(table, 0) << text.toStdString();
    EXPECT_TRUE(text.left(table).contains(sims[0].PortPath() + QStringLiteral(": "))) << "the failure's message before the table";
    const QStringList after = text.mid(table + 1).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(after.size(), int(Count) + 2) << text.mid(table).toStdString();
    EXPECT_EQ(after.last(), QStringLiteral("31 passed, 1 failed"));
    for (const QString& line : after)
        EXPECT_FALSE(line.contains(QStringLiteral(": Операция"))) << line.toStdString();
    for (TSimProcess& sim : sims)
        StopAndTakeRequests(sim);
}

// One device's progress line is redrawn with the cursor escapes a terminal takes, and a dumb
// terminal gets none: the summary alone.
TEST_F(CliTerminalTest, OneDevicesProgressLineOnlyWhereTheTerminalTakesIt)
{
    StartSim({QStringLiteral("--delay"), QStringLiteral("2")});
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x2000));
    for (const char* term : {"xterm", "dumb"}) {
        SCOPED_TRACE(term);
        int exitCode = -1;
        const QByteArray shown =
            RunOnTerminal({QStringLiteral("write"), QStringLiteral("-p"), Sim.PortPath(), QStringLiteral("image.bin")}, 80, 24, term,
                          exitCode);
        EXPECT_EQ(exitCode, 0) << shown.constData();
        EXPECT_TRUE(shown.contains("programmed and verified 8192 bytes")) << shown.constData();
        if (QByteArray(term) == "dumb") {
            EXPECT_FALSE(shown.contains('\x1b')) << shown.constData();
        } else {
            EXPECT_TRUE(shown.contains(" bytes ")) << shown.constData();
            EXPECT_TRUE(shown.contains("\x1b[K")) << shown.constData();
        }
    }
    StopSimAndTakeRequests();
}

namespace {

class CliWatchDisplayTest : public CliTerminalTest, public ::testing::WithParamInterface<TDisplayCase> {};

// A by-id name as the system makes it for an adapter with the serial number.
QString ByIdName(const QString& serial)
{
    return QStringLiteral("usb-FTDI_FT232R_USB_UART_%1-if00-port0").arg(serial);
}

} // namespace

// Watch mode on a terminal is a station: the count on top, then one line per fixture in the
// order of their names, each keeping its adapter's serial number and telling how its last board
// ended; the failed board's line stays, with its reason, while the others end after it.
TEST_P(CliWatchDisplayTest, EachFixtureHasItsLine)
{
    const TDisplayCase& c = GetParam();
    ASSERT_TRUE(QDir(Dir.path()).mkdir(QStringLiteral("by-id")));
    // The first board refuses the password; the one there at the start is left alone.
    constexpr std::size_t Count = 5;
    std::array<TSimProcess, Count + 1> sims;
    for (std::size_t i = 0; i < sims.size(); ++i)
        ASSERT_TRUE(sims[i].Start(i == 0 ? QStringList{QStringLiteral("--password"), QStringLiteral("1111")} : QStringList{}))
            << sims[i].Error().toStdString();
    const auto serial = [](std::size_t i) { return i == Count ? QStringLiteral("THERE001") : QStringLiteral("A9K2XY%1").arg(i, 2, 10, QChar(u'0')); };
    const auto board = [&](std::size_t i) { return Path(QStringLiteral("by-id/") + ByIdName(serial(i))); };
    ASSERT_TRUE(QFile::link(sims[Count].PortPath(), board(Count)));
    WriteFile(QStringLiteral("image.bin"), RandomBytes(0x1000));

    QProcess watch;
    const int master = StartOnTerminal(watch, {QStringLiteral("write"), QStringLiteral("--watch"), Path(QStringLiteral("by-id")),
                                               QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")},
                                       c.Columns, c.Rows, c.Term);
    QByteArray shown;
    const auto journalLines = [&] { return ReadFile(Path(QStringLiteral("runs.jsonl"))).count('\n'); };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        Take(master, shown);
        return shown.contains("fixtures");
    }, 30000)) << shown.constData();
    for (std::size_t i = 0; i < Count; ++i) {
        ASSERT_TRUE(QFile::link(sims[i].PortPath(), board(i)));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            Take(master, shown);
            return journalLines() == qsizetype(i) + 1;
        }, 60000)) << i;
    }
    EXPECT_EQ(Interrupt(watch, SIGINT), 1);
    TakeRest(master, shown);

    const QString raw = QString::fromUtf8(shown);
    TScreen screen(c.Columns, c.Rows);
    screen.Play(raw);
    const QStringList rows = screen.Text().split(u'\n');
    // A fixture's row of the last drawing (the lines above it, the watch's messages, name the
    // fixture followed by a colon).
    const auto rowOf = [&](std::size_t i) {
        for (qsizetype r = rows.size() - 1; r >= 0; --r)
            if (rows[r].contains(serial(i) + QStringLiteral("-if00-port0 ")))
                return rows[r];
        return QString();
    };
    for (std::size_t i = 0; i <= Count; ++i)
        EXPECT_LT(rowOf(i).size(), c.Columns) << screen.Text().toStdString();
    // The failed board's line first where the fixtures are folded, else in the order of the names.
    const QString failed = rowOf(0);
    EXPECT_TRUE(failed.contains(QStringLiteral(" failed ")) && failed.contains(ErrorText(27).left(8))) << screen.Text().toStdString();
    const bool folded = c.Rows < int(Count) + 3;
    if (folded) {
        EXPECT_TRUE(screen.Text().contains(QStringLiteral(" more: "))) << screen.Text().toStdString();
    } else {
        EXPECT_TRUE(screen.Text().contains(QStringLiteral("4 passed, 1 failed, 0 running; 6 fixtures"))) << screen.Text().toStdString();
        for (std::size_t i = 1; i < Count; ++i)
            EXPECT_TRUE(rowOf(i).contains(QStringLiteral(" done "))) << screen.Text().toStdString();
        EXPECT_TRUE(rowOf(Count).contains(QStringLiteral("left alone"))) << screen.Text().toStdString();
        EXPECT_LT(rows.indexOf(failed), rows.indexOf(rowOf(1)));
        EXPECT_LT(rows.indexOf(rowOf(Count - 1)), rows.indexOf(rowOf(Count)));
    }
    // A wide terminal shows the whole name, its folder included.
    if (c.Columns >= 160) {
        EXPECT_TRUE(failed.startsWith(board(0) + u' ')) << failed.toStdString();
    }
    EXPECT_TRUE(StopAndTakeRequests(sims[Count]).empty()) << "the board there at the start was served";
    for (std::size_t i = 0; i < Count; ++i)
        EXPECT_EQ(CountOf(StopAndTakeRequests(sims[i]), ZelkDevice::CmdRestart), i == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CliWatchDisplayTest,
    ::testing::Values(TDisplayCase{"at_80x24", 80, 24, "xterm"}, TDisplayCase{"at_160x40", 160, 40, "xterm"},
                      TDisplayCase{"folded_at_80x6", 80, 6, "xterm"}),
    [](const ::testing::TestParamInfo<TDisplayCase>& row) { return std::string(row.param.Name); });
