// The parts of a station: which ports, the files each device's job gets (so that no two devices
// share a traffic log or a read's target), the lines that show the devices and the closing table.
#include "Errors.h"
#include "StationDevice.h"
#include "StationDisplay.h"
#include "StationPlan.h"
#include "StationRunner.h"
#include "WatchRestart.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Ports is filled here, not Port; DeviceJobs() gives each job its own Port. The log file keeps its
// default unless a test sets it.
TJobOptions Options(TCliCommand command, const QStringList& ports, const char* file)
{
    TJobOptions o;
    o.Command = command;
    o.Ports = ports;
    o.File = QString::fromUtf8(file);
    return o;
}

// A file in dir with the text; its path.
QString WriteText(const QTemporaryDir& dir, const char* name, const char* text)
{
    // The file closes when this object is destroyed on return, so the caller finds the whole text
    // under the path it gets.
    QFile file(dir.filePath(QLatin1String(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
}

} // namespace

TEST(DeviceJobs, EachDeviceGetsItsOwnLogAndFile)
{
    // With several ports, a log name without {port} gets the port's base name before its
    // extension: ZelkEeprom.log becomes ZelkEeprom-ttyUSB3.log. Without an extension it goes at
    // the end, so my.logs/run becomes my.logs/run-ttyS0. A single port leaves the names alone
    // unless they hold {port}.
    const struct {
        const char* Name;
        TCliCommand Command;
        QStringList Ports;
        const char* File;
        const char* Log;  // nullptr: the default
        QStringList Files;
        QStringList Logs;
    } rows[] = {
        {"one port stays as it was", TCliCommand::Write, {"/dev/ttyUSB0"}, "image.bin", nullptr, {"image.bin"},
         {"ZelkEeprom.log"}},
        {"one port with a pattern", TCliCommand::Read, {"/dev/ttyUSB0"}, "out-{port}.bin", "t-{port}.log",
         {"out-ttyUSB0.bin"}, {"t-ttyUSB0.log"}},
        {"default log gains the base name", TCliCommand::Write, {"/dev/ttyUSB3", "/dev/serial/by-id/usb-FTDI_A1-if00"},
         "image.bin", nullptr, {"image.bin", "image.bin"},
         {"ZelkEeprom-ttyUSB3.log", "ZelkEeprom-usb-FTDI_A1-if00.log"}},
        {"a log without a pattern gains it too", TCliCommand::Verify, {"/dev/ttyS0", "/dev/ttyS1"}, "image.bin",
         "logs/run", {"image.bin", "image.bin"}, {"logs/run-ttyS0", "logs/run-ttyS1"}},
        {"a dot in a folder is no extension", TCliCommand::Verify, {"/dev/ttyS0", "/dev/ttyS1"}, "image.bin",
         "my.logs/run", {"image.bin", "image.bin"}, {"my.logs/run-ttyS0", "my.logs/run-ttyS1"}},
        {"every field replaced", TCliCommand::Read, {"/dev/ttyACM0", "/dev/ttyACM1"}, "{port}/out-{port}.bin",
         "{port}.log", {"ttyACM0/out-ttyACM0.bin", "ttyACM1/out-ttyACM1.bin"}, {"ttyACM0.log", "ttyACM1.log"}},
        {"standard input's image for all", TCliCommand::Write, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "-", nullptr,
         {"-", "-"}, {"ZelkEeprom-ttyUSB0.log", "ZelkEeprom-ttyUSB1.log"}},
        {"an image per device", TCliCommand::Write, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "unit-{port}.bin", nullptr,
         {"unit-ttyUSB0.bin", "unit-ttyUSB1.bin"}, {"ZelkEeprom-ttyUSB0.log", "ZelkEeprom-ttyUSB1.log"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TJobOptions o = Options(row.Command, row.Ports, row.File);
        // A null log leaves the option's own default in place, which is what the default log rows
        // are about.
        if (row.Log)
            o.LogFile = QString::fromUtf8(row.Log);
        const QList<TJobOptions> jobs = DeviceJobs(o);
        // The loop below indexes the expected lists by job, so a wrong number of jobs has to end
        // the test first.
        ASSERT_EQ(jobs.size(), row.Ports.size());
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].Port, row.Ports[i]);
            EXPECT_EQ(jobs[i].File, row.Files[i]);
            EXPECT_EQ(jobs[i].LogFile, row.Logs[i]);
        }
    }
}

TEST(DeviceJobs, PortsFileAddsItsLinesAfterThePortsGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TJobOptions o = Options(TCliCommand::Write, {QStringLiteral("/dev/ttyUSB0")}, "image.bin");
    o.PortsFile = WriteText(dir, "station.txt",
                            "# bed 2\n/dev/ttyUSB1\n\n  /dev/ttyUSB2  \r\n/dev/ttyUSB3  # left, by the window\n"
                            "/dev/ttyUSB4# no space\n   # indented\n/dev/ttyUSB5");
    QStringList ports;
    for (const TJobOptions& job : DeviceJobs(o))
        ports << job.Port;
    // A # starts a comment even without a space before it, so "/dev/ttyUSB4# no space" gives
    // /dev/ttyUSB4. Blanks and a carriage return around a name are dropped, empty lines are
    // skipped, and the last line counts without a line end. The port from the options stays first.
    EXPECT_EQ(ports, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4", "/dev/ttyUSB5"}));
}

TEST(DeviceJobs, RefusesWhatWouldMixDevicesUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file can be read but names no port, which is a different complaint from a file that is
    // missing.
    const QString empty = WriteText(dir, "empty.txt", "# no station yet\n\n");
    // Different ports can still collide: /dev/a/tty0 and /dev/b/tty0 both have the base name tty0,
    // so out-{port}.bin would give out-tty0.bin twice, and the second device would overwrite the
    // first one's data.
    const struct {
        const char* Name;
        TCliCommand Command;
        QStringList Ports;
        const char* File;
        const char* Log;
        QString PortsFile;
        const char* Complaint;
        // These come last and have defaults, so the rows that need no such option can leave them
        // out.
        bool Resume = false;
        bool DryRun = false;
        const char* Journal = nullptr;
    } rows[] = {
        {"a port twice", TCliCommand::Write, {"/dev/ttyUSB0", "/dev/ttyUSB0"}, "image.bin", nullptr, {}, "given twice"},
        {"read into one file", TCliCommand::Read, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "out.bin", nullptr, {}, "{port}"},
        {"read targets of one base name", TCliCommand::Read, {"/dev/a/tty0", "/dev/b/tty0"}, "out-{port}.bin", nullptr,
         {}, "would share the file"},
        {"logs of one base name", TCliCommand::Write, {"/dev/a/tty0", "/dev/b/tty0"}, "image.bin", nullptr, {},
         "would share the traffic log"},
        {"a log pattern without the port", TCliCommand::Write, {"/dev/a/tty0", "/dev/b/tty0"}, "image.bin",
         "x-{port}.log", {}, "would share the traffic log"},
        {"standard output for several", TCliCommand::Read, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "-", nullptr, {},
         "FILE - serves one device"},
        {"an empty ports file", TCliCommand::Write, {}, "image.bin", nullptr, empty, "No port in"},
        {"a missing ports file", TCliCommand::Write, {}, "image.bin", nullptr, dir.filePath(QStringLiteral("none")),
         "none"},
        {"resume of several", TCliCommand::Write, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "image.bin", nullptr, {},
         "--resume serves one device", true},
        {"dry run of several", TCliCommand::Write, {"/dev/ttyUSB0", "/dev/ttyUSB1"}, "image.bin", nullptr, {},
         "--dry-run serves one device", false, true},
        {"image and ports from standard input", TCliCommand::Verify, {}, "-", nullptr, QStringLiteral("-"),
         "cannot bring both the image"},
        {"plan and journal on standard output", TCliCommand::Write, {"/dev/ttyUSB0"}, "image.bin", nullptr, {},
         "cannot take both the plan", false, true, "-"},
        {"resume from a journal on standard output", TCliCommand::Write, {"/dev/ttyUSB0"}, "image.bin", nullptr, {},
         "needs a journal file", true, false, "-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        TJobOptions o = Options(row.Command, row.Ports, row.File);
        if (row.Log)
            o.LogFile = QString::fromUtf8(row.Log);
        o.PortsFile = row.PortsFile;
        o.Resume = row.Resume;
        o.DryRun = row.DryRun;
        if (row.Journal)
            o.JournalFile = QString::fromUtf8(row.Journal);
        // EXPECT_THROW would not show the message, and the message is what tells that the row was
        // refused for its own reason and not for another one.
        try {
            DeviceJobs(o);
            ADD_FAILURE() << "accepted";
        } catch (const EZelkError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(row.Complaint))) << e.Message().toStdString();
        }
    }
}

namespace {

// The exit status defaults to failed, so a report of success has to pass ExitSuccess itself; the
// result text has no say in it.
TJobReport Report(const char* port, const char* result, double seconds, int retries, const char* reason = "",
                  int exitStatus = ExitFailed)
{
    TJobReport r;
    r.Options.Port = QString::fromUtf8(port);
    r.ResultText = QString::fromUtf8(result);
    r.Reason = QString::fromUtf8(reason);
    r.ExitStatus = exitStatus;
    r.Seconds = seconds;
    r.Link.Retries = retries;
    return r;
}

// The display's text as it went to the stream.
class TCapturedStream {
public:
    // open_memstream() keeps the addresses of the two fields and fills them in when the stream is
    // flushed or closed. The object therefore has to stay where it was created.
    TCapturedStream() : Stream(open_memstream(&FBuffer, &FLength)) {}
    // The stream is closed before the buffer is freed, because closing still writes to it. After
    // Take() the stream is null and freeing is all that is left.
    ~TCapturedStream()
    {
        if (Stream)
            std::fclose(Stream);
        std::free(FBuffer);
    }
    // Closing brings the buffer and its length up to date, so it comes before they are read. Call
    // it once and after the last drawing: the stream is gone afterwards.
    QString Take()
    {
        std::fclose(Stream);
        Stream = nullptr;
        return QString::fromUtf8(FBuffer, qsizetype(FLength));
    }
    // Null once Take() has closed it, which keeps the destructor from closing it a second time.
    std::FILE* Stream;

private:
    // Allocated by the C library on behalf of the stream, so it is released with free() and not
    // with delete.
    char* FBuffer = nullptr;
    size_t FLength = 0;
};

std::vector<std::unique_ptr<TStationDevice>> Devices(const QStringList& ports, const QElapsedTimer& clock)
{
    std::vector<std::unique_ptr<TStationDevice>> devices;
    for (const QString& port : ports) {
        // The port list stays empty and Port is set directly, because each device stands for one
        // job that DeviceJobs() would already have split off. The prepared job is empty, as these
        // tests only display devices.
        TJobOptions o = Options(TCliCommand::Write, {}, "image.bin");
        o.Port = port;
        devices.push_back(std::make_unique<TStationDevice>(o, TPreparedJob{}, clock));
    }
    return devices;
}

// 26 characters but nearly twice as many bytes in UTF-8, so a table that padded by bytes would
// come out crooked in the tests below.
const char* const Success = "Операция выполнена успешно";

} // namespace

TEST(FormatStationTable, OneRowPerDeviceInTheOrderGivenWithTheReasonOfAFailure)
{
    TJobReport written = Report("/dev/ttyUSB0", Success, 7.014, 3, "", ExitSuccess);
    // Shown as 2/5/9: skipped, programmed in place, rewritten. A report without Pieces gets a dash
    // instead.
    written.Pieces = TWriteStats{.Skipped = 2, .InPlace = 5, .Rewritten = 9};
    // This report has both a result text and a reason, and the table shows the reason. The next
    // one has an empty reason and falls back on its result text.
    const TJobReport silent = Report("/dev/ttyUSB10", "Устройство не ответило вовремя", 5.0, 4, "no reply");
    const TJobReport refused = Report("/dev/ttyUSB11", "Неверный пароль", 0.2, 0);
    // The columns are as wide as their longest entry, here the 14 characters of /dev/ttyUSB10.
    // Text is aligned to the left and numbers to the right, and 7.014 seconds are given as 7.01.
    EXPECT_EQ(FormatStationTable({written, silent, refused}).toStdString(),
              "port           result                      seconds  repeats  pieces\n"
              "/dev/ttyUSB0   Операция выполнена успешно     7.01        3   2/5/9\n"
              "/dev/ttyUSB10  no reply                       5.00        4       -\n"
              "/dev/ttyUSB11  Неверный пароль                0.20        0       -\n");
}

TEST(FormatStationTable, EachBoardsUnitNumberWhereAnyHasOne)
{
    TJobReport stamped = Report("/dev/ttyUSB0", Success, 7.014, 0, "", ExitSuccess);
    // One numbered board is enough for the column to appear. The refused board has no number and
    // gets a dash, so that its row stays aligned.
    stamped.Number = 100041;
    const TJobReport refused = Report("/dev/ttyUSB1", "", 0.2, 0, "series exhausted");
    EXPECT_EQ(FormatStationTable({stamped, refused}).toStdString(),
              "port          number  result                      seconds  repeats  pieces\n"
              "/dev/ttyUSB0  100041  Операция выполнена успешно     7.01        0       -\n"
              "/dev/ttyUSB1       -  series exhausted               0.20        0       -\n");
    const TStationTally tally{1, 0, 0, {}};
    // The number also has to appear in the lines printed when a single board ends, not just in the
    // closing table.
    EXPECT_TRUE(FormatBoardLine(stamped, ExitSuccess, tally).contains(QStringLiteral("number 100041")))
        << FormatBoardLine(stamped, ExitSuccess, tally).toStdString();
    EXPECT_TRUE(FormatEndedLine(stamped.Options.Port, 12, stamped, ExitSuccess).contains(QStringLiteral("number 100041")));
}

TEST(FormatStationTable, StepsDoneAgainStandWithTheRepeats)
{
    TJobReport written = Report("/dev/ttyUSB0", Success, 7.014, 3, "", ExitSuccess);
    // One block read again and one sector programmed again make the "2 again" in brackets. They
    // stand beside the 3 repeats and are not added to them.
    written.Link.BlocksReread = 1;
    written.Link.SectorsReprogrammed = 1;
    EXPECT_TRUE(FormatStationTable({written}).contains(QStringLiteral("3 (2 again)"))) << FormatStationTable({written}).toStdString();
}

TEST(FormatStationTable, FitsEightyColumnsWithByIdNamesAndShowsTheSerialNumber)
{
    std::vector<TJobReport> reports;
    for (int i = 0; i < 3; ++i) {
        TJobReport r = Report("", Success, 14.31, 0, "", ExitSuccess);
        // Each name is 62 characters long and differs from the others in one digit, so beside a
        // result of 26 characters it cannot fit 80 columns uncut.
        r.Options.Port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2%1XYZ-if00-port0").arg(i);
        r.Device.SerialNumber = QStringLiteral("A9K2%1XYZ").arg(i);
        r.Pieces = TWriteStats{.Skipped = 0, .InPlace = 0, .Rewritten = 32};
        reports.push_back(r);
    }
    reports[1].ExitStatus = ExitFailed;
    reports[1].Reason = QStringLiteral("cable pulled");
    // A width of 0 stands for no given width; the lines must then still stay below 80 characters.
    for (const int width : {0, 80, 60, 40}) {
        SCOPED_TRACE(width);
        const QString table = FormatStationTable(reports, width);
        const QStringList lines = table.trimmed().split(u'\n');
        // The heading and three devices. The rows are indexed below, so a wrong count stops the
        // test here.
        ASSERT_EQ(lines.size(), 4) << table.toStdString();
        // Strictly less than the width: the last column stays free.
        for (const QString& line : lines)
            EXPECT_LT(line.size(), width == 0 ? 80 : width) << line.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("port"))) << table.toStdString();
        // The name keeps its start and its end; the serial number names the unit whatever was cut.
        EXPECT_TRUE(lines[2].startsWith(QStringLiteral("usb-"))) << table.toStdString();
        EXPECT_TRUE(lines[2].contains(QStringLiteral("A9K21XYZ"))) << table.toStdString();
        // At 40 columns the reason may be cut, so it is asked for from 60 on; the serial number
        // above is required at each width.
        if (width == 0 || width >= 60) {
            EXPECT_TRUE(lines[2].contains(QStringLiteral("cable pulled"))) << table.toStdString();
        }
    }
    // The port's end, the serial number and the result stand side by side, so the name was cut in
    // the middle and not at its end.
    EXPECT_TRUE(FormatStationTable(reports, 80).contains(QStringLiteral("port0  A9K20XYZ  Операция")))
        << FormatStationTable(reports, 80).toStdString();
}

TEST(ShortenMiddle, KeepsTheStartAndMoreOfTheEnd)
{
    // The ellipsis counts as one character of the width. At 16 that leaves 15, split into 3 from
    // the start and 12 from the end; at 5 it leaves 4, split into 1 and 3. At width 1 there is no
    // room for both, and the first character stands alone. Text that fits is returned unchanged.
    const struct {
        const char* Text;
        int Width;
        const char* Shortened;
    } rows[] = {
        {"/dev/ttyUSB0", 12, "/dev/ttyUSB0"},
        {"/dev/ttyUSB0", 20, "/dev/ttyUSB0"},
        {"/dev/serial/by-id/usb-FTDI_A9K2-if00", 16, "/de…DI_A9K2-if00"},
        {"abcdef", 5, "a…def"},
        {"abcdef", 1, "a"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ShortenMiddle(QString::fromUtf8(row.Text), row.Width).toStdString(), row.Shortened) << row.Text;
}

TEST(PortInWidth, GivesUpTheFolderBeforeTheMiddleOfTheName)
{
    // Exactly 12 characters fit a width of 12, so the folder stays. At 8 the whole path is too
    // long but the 7 characters of ttyUSB0 fit. The by-id name has 44 characters even without its
    // folder, so it is also cut in the middle: 6 + 1 + 21 = 28.
    EXPECT_EQ(PortInWidth(QStringLiteral("/dev/ttyUSB0"), 12).toStdString(), "/dev/ttyUSB0");
    EXPECT_EQ(PortInWidth(QStringLiteral("/dev/ttyUSB0"), 8).toStdString(), "ttyUSB0");
    EXPECT_EQ(PortInWidth(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A9K2XYZ1-if00-port0"), 28).toStdString(),
              "usb-FT…T_A9K2XYZ1-if00-port0");
}

TEST(FormatStationTable, ARunTheJournalCouldNotHoldSaysSo)
{
    TJobReport r;
    r.Options.Port = QStringLiteral("/dev/ttyUSB0");
    r.ResultText = QStringLiteral("Операция выполнена успешно");
    r.ExitStatus = ExitSuccess;
    // The device itself passed, so the exit status stays a success; this flag alone makes the
    // table replace the result text with "done" and the note about the journal.
    r.Unrecorded = true;
    // The table fits 80 columns: the device's success is its state, the missing record the news.
    EXPECT_TRUE(FormatStationTable({r}).contains(QStringLiteral("/dev/ttyUSB0  done (not recorded in the journal)")))
        << FormatStationTable({r}).toStdString();
}

TEST(StationDisplay, RedrawsEveryLineInPlaceOnATerminalAndEachOnceElsewhere)
{
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
        QElapsedTimer clock;
        clock.start();
        const auto devices = Devices({QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB10")}, clock);
        TCapturedStream out;
        // The size is passed in, so the drawing does not depend on the terminal the tests happen
        // to run in.
        TStationDisplay display(out.Stream, terminal, false, devices, {80, 24});
        EXPECT_EQ(display.Live(), terminal);
        display.Redraw();
        // Begin() takes the start address and the number of bytes, while ShowProgress() takes an
        // address: 0x1000 + 50 is 50 of 200 bytes, or 25%.
        devices[0]->Progress.Begin(0x1000, 200);
        devices[0]->Progress.ShowProgress(0x1000 + 50);
        display.Redraw();
        // The report is filled in before Ended(), since the line drawn there takes its state and
        // its size from it.
        devices[1]->Report.ExitStatus = ExitFailed;
        devices[1]->Report.Size = 300;
        display.Ended(1);
        const QString text = out.Take();

        if (terminal) {
            // Each round climbs back over the two lines drawn before it.
            EXPECT_EQ(text.count(QStringLiteral("\x1b[2A")), 2) << text.toStdString();
            EXPECT_EQ(text.count(u'\n'), 6) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("/dev/ttyUSB0   waiting     0%  0 / 0 bytes  - B/s  -:-- left")))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("/dev/ttyUSB0   writing    25%  50 / 200 bytes"))) << text.toStdString();
            // Each line ends by erasing what an older, longer line may have left on its right, and
            // the drawing ends by erasing everything below it.
            EXPECT_TRUE(text.endsWith(QStringLiteral("/dev/ttyUSB10  failed      0%  0 / 300 bytes  - B/s  -:-- left\x1b[K\n\x1b[J")))
                << text.toStdString();
        } else {
            // Without a terminal Redraw() writes nothing. The ended device's line is the whole
            // output, without escape sequences, so a log file stays readable.
            EXPECT_EQ(text, QStringLiteral("/dev/ttyUSB10  failed      0%  0 / 300 bytes  - B/s  -:-- left\n"));
        }
    }
}

// With more devices than rows the failed and running devices come first and the rest is one
// count line, so the drawing never grows past the screen; every line fits its width.
TEST(StationDisplay, FoldsWhatDoesNotFitIntoOneCountLine)
{
    QElapsedTimer clock;
    clock.start();
    QStringList ports;
    // The number is padded with zeros to three digits, so the names run from A000 to A031 and have
    // the same length.
    for (int i = 0; i < 32; ++i)
        ports << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A%1-if00-port0").arg(i, 3, 10, QLatin1Char('0'));
    const auto devices = Devices(ports, clock);
    // Five devices from the middle of the list are running; shown in the order given, 10 to 14
    // would be out of sight on the 10-row screen.
    for (int i = 10; i < 15; ++i) {
        devices[std::size_t(i)]->Progress.Begin(0, 1000);
        devices[std::size_t(i)]->Progress.ShowProgress(400);
    }
    for (const TTerminalSize size : {TTerminalSize{80, 24}, TTerminalSize{40, 10}}) {
        SCOPED_TRACE(size.Columns);
        TCapturedStream out;
        TStationDisplay display(out.Stream, true, false, devices, size);
        // This first drawing makes Ended() below draw over an earlier one, so the folding is also
        // tested together with the climb.
        display.Redraw();
        // The last device fails: the first to go out of sight in the order given.
        devices[31]->Report.ExitStatus = ExitFailed;
        devices[31]->Report.Size = 1000;
        display.Ended(31);
        const QString text = out.Take();
        // The last drawing: what follows the last climb, up to the erase below it.
        QString last = text.split(QStringLiteral("\x1b[J"), Qt::SkipEmptyParts).constLast();
        // The climb stands at the start of the drawing and would otherwise count as part of its
        // first line.
        last.remove(QRegularExpression(QStringLiteral("^\x1b\\[\\d+A")));
        const QStringList lines = last.split(u'\n', Qt::SkipEmptyParts);
        // One row stays free for the cursor after the last line end: 23 lines on 24 rows, 9 on 10.
        // A drawing that filled the screen would scroll it, and the next climb would miss its
        // first line.
        ASSERT_EQ(lines.size(), size.Rows - 1) << text.toStdString();
        for (const QString& line : lines) {
            // The erase sequence and the carriage return take up no column, so they are removed
            // before the width is checked.
            const QString shown = QString(line).remove(QStringLiteral("\x1b[K")).remove(u'\r');
            EXPECT_LT(shown.size(), size.Columns) << shown.toStdString();
        }
        // Device 31 is last in the list but has failed, so it moves to the top, ahead of the five
        // running ones.
        EXPECT_TRUE(lines[0].contains(QStringLiteral("A031"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("failed"))) << lines[0].toStdString();
        for (int k = 1; k <= 5; ++k)
            EXPECT_TRUE(lines[k].contains(QStringLiteral("writing"))) << lines[k].toStdString();
        // The last line is the count, which leaves Rows - 2 lines for devices: 22 of 32 are shown
        // on 24 rows and 10 are counted, while on 10 rows 8 are shown and 24 counted.
        EXPECT_TRUE(lines[size.Rows - 2].startsWith(QStringLiteral("\r… %1 more: ").arg(32 - (size.Rows - 2))))
            << lines[size.Rows - 2].toStdString();
        // The devices are shared by both sizes, so the failure is taken back; otherwise the second
        // round would start with it.
        devices[31]->Report = TJobReport{};
    }
}

// A watch's fixture serves many boards: --failed-ports lists it once, while its last board did not pass.
TEST(StationTally, ListsEachPortOnceWhileItsLastDeviceDidNotPass)
{
    TStationTally tally;
    // Port a fails and is then cancelled, and stays listed once. Port b fails and then passes, so
    // it leaves the list. Port c passes and then fails, so it enters it.
    for (const auto& [port, status] : std::initializer_list<std::pair<const char*, int>>{
             {"a", ExitFailed}, {"b", ExitFailed}, {"a", ExitCancelled}, {"b", ExitSuccess}, {"c", ExitSuccess}, {"c", ExitFailed}})
        tally.Add(QLatin1String(port), status);
    EXPECT_EQ(tally.NotPassed, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // The counts are of jobs, not of ports: 2 + 3 + 1 are the six added above, and b's earlier
    // failure still counts although b is no longer listed.
    EXPECT_EQ(tally.Passed, 2);
    EXPECT_EQ(tally.Failed, 3);
    EXPECT_EQ(tally.Cancelled, 1);
}

// Which board in place a watch started again serves: the one whose last job was cut, or that
// has no job recorded since it was plugged.
TEST(WatchRestart, ServesTheBoardInPlaceWhoseJobWasCutOrNeverRecorded)
{
    // The exit of 3 is the one the cases below treat as a cut. The line that is no JSON must be
    // passed over, and c's time carries another offset from UTC than the others.
    const QByteArray journal = R"({"port":"/by-id/a","time":"2027-01-02T10:00:00.000+00:00","exit":0}
not a line of the journal
{"port":"/by-id/b","time":"2027-01-02T10:00:05.000+00:00","exit":3}
{"port":"/by-id/a","time":"2027-01-02T10:01:00.000+00:00","exit":1}
{"port":"/by-id/c","time":"2027-01-02T10:00:00.000+01:00","exit":0}
)";
    const QHash<QString, TLastRun> last = LastRunsByPort(journal);
    ASSERT_EQ(last.size(), 3);
    EXPECT_EQ(last.value(QStringLiteral("/by-id/a")).Exit, 1) << "the last line of a port counts";
    const qint64 tenOClock = QDateTime::fromString(QStringLiteral("2027-01-02T10:00:00.000Z"), Qt::ISODateWithMs).toMSecsSinceEpoch();
    // 10:00 at an offset of +01:00 is 09:00 UTC, one hour before the moment compared with.
    // Ignoring the offset would make c's pass look as if it came after the plugging.
    EXPECT_EQ(last.value(QStringLiteral("/by-id/c")).Started.toMSecsSinceEpoch(), tenOClock - 3600 * 1000);
    const struct {
        const char* Case;
        const char* Port;
        // When the board was plugged in, in milliseconds since the epoch; 0 means that the time is
        // not known.
        qint64 AppearedMs;
        // Empty means that the board is left alone. A failure at 10:01 on a board plugged at 10:00
        // is a finished job and gives no reason, a cut gives one even when the plugging time is
        // unknown, and c's pass at 09:00 belongs to an earlier plugging.
        const char* Reason;
    } rows[] = {
        {"a failure since it was plugged", "/by-id/a", tenOClock, ""},
        {"a cut since it was plugged", "/by-id/b", tenOClock, "its last job was cut"},
        {"a cut, the time of plugging unknown", "/by-id/b", 0, "its last job was cut"},
        {"a pass before it was plugged", "/by-id/c", tenOClock, "no job of it is recorded since it was plugged"},
        {"no line of its name", "/by-id/d", tenOClock, "no job of it is recorded since it was plugged"},
        {"no line, the time of plugging unknown", "/by-id/d", 0, ""},
    };
    for (const auto& row : rows) {
        const auto found = last.constFind(QLatin1String(row.Port));
        // A port without a line is passed as a null pointer. Otherwise the pointer leads into the
        // hash, which is const here and outlives the call.
        EXPECT_EQ(ServeInPlaceReason(found == last.cend() ? nullptr : &*found, row.AppearedMs), QLatin1String(row.Reason)) << row.Case;
    }
}
