// The journal: one well-formed JSON line per run, appended whole or not at all.
#include "Errors.h"
#include "FileCalls.h"
#include "FileTestSupport.h"
#include "Journal.h"
#include "JournalLines.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/resource.h>

namespace {

// The successful write that the JournalLine tests start from. It is returned by value, so a test
// can change its own copy; Device is left unset here, and a test that needs an adapter fills it
// in.
TJobReport WriteReport()
{
    TJobReport r;
    r.Options.Command = TCliCommand::Write;
    r.Options.Port = QStringLiteral("/dev/ttyUSB0");
    r.Options.Baud = br57600;
    // The journal shows addresses as six upper-case hexadecimal digits, so this one is expected
    // back as "001A00".
    r.Options.Address = 0x1A00;
    r.Options.File = QStringLiteral("образ.bin");
    // A fixed offset of 3 * 3600 = 10800 seconds ends the expected time in "+03:00" whatever time
    // zone the test machine is set to.
    r.Started = QDateTime(QDate(2024, 3, 10), QTime(14, 5, 9, 123), QTimeZone(3 * 3600));
    r.Size = 4096;
    r.BytesDone = 4096;
    r.Sha256 = "ab12";
    r.ResultCode = 0;
    r.ResultText = QStringLiteral("Операция выполнена успешно");
    r.ExitStatus = ExitSuccess;
    r.Seconds = 1.25;
    r.Link = {.Requests = 70, .Retries = 2, .ErrorReplies = 1, .Timeouts = 0, .NoiseBytes = 5,
              .BytesSent = 5000, .BytesReceived = 600, .StrayReplies = 3, .Resyncs = 1, .BlocksReread = 2, .SectorsReprogrammed = 4};
    // Pieces is optional. It is set here, so the line carries a "pieces" object; the read test
    // resets it to see the key disappear.
    r.Pieces = TWriteStats{.Skipped = 0, .InPlace = 1, .Rewritten = 0};
    return r;
}

} // namespace

// Every line names the unit, the station and the program that served it; what the system does
// not know of the adapter is null.
TEST(JournalLine, NamesTheUnitTheHostAndTheVersion)
{
    TJobReport known = WriteReport();
    known.Device = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
                    QStringLiteral("A9K2"), QStringLiteral("0403:6001"),
                    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2-if00-port0")};
    const QJsonObject o = QJsonDocument::fromJson(JournalLine(known)).object();
    const QJsonObject device = o["device"].toObject();
    EXPECT_EQ(device["byId"].toString(), "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2-if00-port0");
    EXPECT_EQ(device["serialNumber"].toString(), "A9K2");
    EXPECT_EQ(device["vidPid"].toString(), "0403:6001");
    EXPECT_EQ(device["description"].toString(), "FT232R USB UART");
    EXPECT_EQ(device["manufacturer"].toString(), "FTDI");
    EXPECT_EQ(o["host"].toString(), QSysInfo::machineHostName());
    // Without this check, an empty host name on both sides would satisfy the comparison above.
    EXPECT_FALSE(o["host"].toString().isEmpty());
    EXPECT_EQ(o["version"].toString(), ZELK_VERSION);

    // Only the port is known, as for a pseudo-terminal with no USB adapter behind it.
    TJobReport unknown = WriteReport();
    unknown.Device.Port = QStringLiteral("/dev/pts/3");
    const QJsonObject none = QJsonDocument::fromJson(JournalLine(unknown)).object()["device"].toObject();
    // Each key must be present and null. A string check would not do: toString() gives an empty
    // string for null and for a missing key alike, and a reader of the journal could not tell
    // "unknown" from "not recorded".
    for (const char* field : {"byId", "serialNumber", "vidPid", "description", "manufacturer"}) {
        EXPECT_TRUE(none.contains(QLatin1String(field))) << field;
        EXPECT_TRUE(none[QLatin1String(field)].isNull()) << field;
    }
}

TEST(JournalLine, HoldsTheRunAsOneJsonLine)
{
    const QByteArray line = JournalLine(WriteReport());
    // Together these two checks put the only newline at the very end. A newline inside the object
    // would split one run over two lines for anything that reads the journal line by line.
    ASSERT_TRUE(line.endsWith('\n'));
    EXPECT_EQ(line.count('\n'), 1);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
    // Parsing stops the test on failure, since every lookup in an empty object would then fail and
    // bury the real cause; the raw line is printed instead.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line.constData();
    EXPECT_EQ(o["time"].toString(), "2024-03-10T14:05:09.123+03:00");
    EXPECT_EQ(o["command"].toString(), "write");
    EXPECT_EQ(o["port"].toString(), "/dev/ttyUSB0");
    EXPECT_EQ(o["baud"].toInt(), 57600);
    EXPECT_EQ(o["address"].toString(), "001A00");
    EXPECT_EQ(o["size"].toInt(), 4096);
    EXPECT_EQ(o["bytes"].toInt(), 4096);
    EXPECT_EQ(o["file"].toString(), QStringLiteral("образ.bin"));
    EXPECT_EQ(o["sha256"].toString(), "ab12");
    EXPECT_EQ(o["result"].toInt(), 0);
    EXPECT_EQ(o["resultText"].toString(), QStringLiteral("Операция выполнена успешно"));
    EXPECT_EQ(o["exit"].toInt(), 0);
    EXPECT_DOUBLE_EQ(o["seconds"].toDouble(), 1.25);
    const QJsonObject link = o["link"].toObject();
    EXPECT_EQ(link["requests"].toInt(), 70);
    EXPECT_EQ(link["retries"].toInt(), 2);
    EXPECT_EQ(link["errorReplies"].toInt(), 1);
    EXPECT_EQ(link["noiseBytes"].toInt(), 5);
    EXPECT_EQ(link["bytesSent"].toInt(), 5000);
    EXPECT_EQ(link["bytesReceived"].toInt(), 600);
    EXPECT_EQ(link["strayReplies"].toInt(), 3);
    EXPECT_EQ(link["resyncs"].toInt(), 1);
    EXPECT_EQ(link["blocksReread"].toInt(), 2);
    EXPECT_EQ(link["sectorsReprogrammed"].toInt(), 4);
    EXPECT_EQ(o["pieces"].toObject()["inPlace"].toInt(), 1);
}

TEST(JournalLine, NoImageGivesNullHashAndAReadHasNoPieces)
{
    TJobReport r = WriteReport();
    r.Options.Command = TCliCommand::Read;
    r.Sha256.clear();
    r.Pieces.reset();
    const QJsonObject o = QJsonDocument::fromJson(JournalLine(r)).object();
    // isNull() is false for a missing key, so this asks for "sha256" to be there with the value
    // null, while "pieces" must be left out altogether.
    EXPECT_TRUE(o["sha256"].isNull());
    EXPECT_FALSE(o.contains("pieces"));
}

TEST(Journal, AppendsBehindWhatIsThere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.jsonl"));
    {
        // The inner scope closes the file, which flushes QFile's buffer, before the journal opens
        // the same path.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier\n");
    }
    // A new TJournal for each pass acts as a separate run of the program. Opening must neither
    // truncate the file nor write at its start, so both the foreign first line and run 0 have to
    // survive run 1.
    for (int run = 0; run < 2; ++run) {
        TJournal journal;
        journal.Open(path);
        journal.Append("{\"run\":" + QByteArray::number(run) + "}\n");
    }
    EXPECT_EQ(ReadFile(path), "earlier\n{\"run\":0}\n{\"run\":1}\n");
}

TEST(Journal, OpenRefusesWhatCannotHoldIt)
{
    QTemporaryDir dir;
    TJournal journal;
    EXPECT_THROW(journal.Open(dir.path()), EZelkError) << "a folder";
    // Open does not create missing parent folders.
    EXPECT_THROW(journal.Open(dir.filePath(QStringLiteral("missing/runs.jsonl"))), EZelkError);
    // /dev/null can be opened and takes every write, so only a look at the file's type can reject
    // it; a journal kept there would be lost silently.
    EXPECT_THROW(journal.Open(QStringLiteral("/dev/null")), EZelkError) << "not a regular file";
    EXPECT_FALSE(journal.IsOpen());
}

TEST(Journal, OpenJudgesWhatItOpenedNotWhatItFollowed)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere.jsonl"));
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("someone else's file\n");
    }
    const QString link = dir.filePath(QStringLiteral("runs.jsonl"));
    // The target is an ordinary writable file, so the link itself is the only ground for refusal.
    ASSERT_TRUE(QFile::link(target, link));
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A pipe with a reader opens at once; what was opened is then seen to be no file.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    // With O_NONBLOCK the read end opens without waiting for a writer. It must stay open until the
    // rows are done, or opening the pipe for writing would block or fail before its type could be
    // judged.
    ASSERT_GE(reader, 0);
    const struct {
        const char* Case;
        QString Path;
        QString Reason;
    } rows[] = {
        {"a link to a file", link, QStringLiteral("It is a symbolic link, not a regular file")},
        {"a named pipe with a reader", fifo, QStringLiteral("Not a regular file")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        TJournal journal;
        // The exception is caught by hand because its exact message matters: each row must be
        // refused for its own reason, not by some other failure.
        try {
            journal.Open(row.Path);
            ADD_FAILURE() << "opened";
        } catch (const EZelkError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot write journal \"%1\". %2").arg(row.Path, row.Reason));
        }
        EXPECT_FALSE(journal.IsOpen());
    }
    ::close(reader);
    EXPECT_EQ(ReadFile(target), "someone else's file\n");
}

TEST(Journal, TornLineIsTakenBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.jsonl"));
    TJournal journal;
    journal.Open(path);
    journal.Append("{\"run\":0}\n");
    // A file size limit just past the first line lets only part of the second one out.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    // The first line takes 10 bytes, so a limit of 15 lets 5 bytes of the second out before
    // writing fails. With SIGXFSZ ignored that failure is an error code, not the death of the test
    // process. Only the soft limit is lowered, so it can be raised again without privileges.
    tight.rlim_cur = 15;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    EXPECT_THROW(journal.Append("{\"run\":1,\"padding\":\"xxxxxxxxxxxx\"}\n"), EZelkError);
    // The limit is lifted before the signal handler comes back, so no write can meet the tight
    // limit with the default, fatal action in place. Both belong to the whole process and would
    // otherwise reach later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadFile(path), "{\"run\":0}\n");
}

TEST(Journal, LineAfterATornOneStandsOnItsOwnAndEveryReaderPassesOverTheTornOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.jsonl"));
    // A run killed while it appended: its line has no end.
    WriteFileBytes(path, "{\"run\":0}\n{\"run\":1,\"pa");
    TJournal journal;
    journal.Open(path);
    // The file ends in the middle of a line, so this append has to put a newline ahead of its own
    // text. The next one finds a complete line and must add none, or an empty line would appear
    // between runs 2 and 3.
    journal.Append("{\"run\":2}\n");
    journal.Append("{\"run\":3}\n");
    EXPECT_EQ(ReadFile(path), "{\"run\":0}\n{\"run\":1,\"pa\n{\"run\":2}\n{\"run\":3}\n");
    const TJournalLines read = ParseJournalLines(ReadFile(path));
    ASSERT_EQ(read.Lines.size(), 3);
    EXPECT_EQ(read.Lines[1]["run"].toInt(), 2);
    EXPECT_EQ(read.Unparsed, 1);
    EXPECT_EQ(read.Notice(path),
              QStringLiteral("journal \"%1\": 1 line(s) that are no JSON object passed over, the first at line 2").arg(path));
    EXPECT_EQ(ParseJournalLines("{\"run\":0}\n\n").Notice(path), QString()) << "an empty line is no line";
}

TEST(Journal, EachLineIsOnTheDiskBeforeItsAppendReturns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.jsonl"));
    TJournal journal;
    journal.Open(path);
    std::vector<std::string> calls;
    int syncError = 0;
    // A copy of the real calls, taken before any is replaced: the replacements forward to it, and
    // going through FileCalls() instead would make them call themselves.
    const TFileCalls system = FileCalls();
    // The replacements hold references to this test's locals but sit in a table that outlives it.
    // Being declared after those locals, the guard runs before they are destroyed, also when the
    // test leaves early.
    const auto restore = qScopeGuard([&] { FileCalls() = system; });
    FileCalls().Write = [&](int fd, const void* data, size_t size) {
        calls.push_back("write");
        return system.Write(fd, data, size);
    };
    FileCalls().DataSync = [&](int fd) {
        // On Linux the /proc/self/fd link names the file behind a descriptor, which proves that
        // the journal itself is synced and not some other file.
        calls.push_back("sync " + QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd)).toStdString());
        if (syncError == 0)
            return system.DataSync(fd);
        // Fails the way the system call does, with -1 and the cause in errno, from which the
        // message takes "Input/output error".
        errno = syncError;
        return -1;
    };
    journal.Append("{\"run\":0}\n");
    // One write for the whole line, then one sync. Open ran before the calls were replaced, so
    // nothing of it is in the list.
    EXPECT_EQ(calls, (std::vector<std::string>{"write", "sync " + path.toStdString()}));
    // The replacement captured this variable by reference, so the change takes effect at the next
    // sync. The write still succeeds, and the error has to say that the line is written but may
    // not last.
    syncError = EIO;
    try {
        journal.Append("{\"run\":1}\n");
        ADD_FAILURE() << "a line that cannot be synced was taken as kept";
    } catch (const EZelkError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot write journal \"%1\". Its line of this run was written but cannot be "
                                              "synced to the disk: Input/output error. It may not survive a power cut")
                                   .arg(path));
    }
}
