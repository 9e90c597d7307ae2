// The parts of a station: which ports, the files each device's job gets (so that no two devices
// share a traffic log or a read's target), the lines that show the devices and the closing table.
#include "Errors.h"
#include "StationDevice.h"
#include "StationDisplay.h"
#include "StationPlan.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// This fills Ports, the list from which DeviceJobs makes one job per device. Port, the single one
// a job works on, stays unset until DeviceJobs or the test sets it.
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
    QFile file(dir.filePath(QLatin1String(name)));
    // EXPECT is used because a failing ASSERT returns without a value, which a function that
    // returns a string cannot do. The file is closed, and its text written out, when the QFile
    // goes out of scope.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return file.fileName();
}

} // namespace

TEST(DeviceJobs, EachDeviceGetsItsOwnLogAndFile)
{
    const struct {
        const char* Name;
        TCliCommand Command;
        QStringList Ports;
        const char* File;
        // A null leaves LogFile at the default, which the first row shows to be ZelkEeprom.log.
        const char* Log;  // nullptr: the default
        // Files and Logs run parallel to Ports, one entry for each device. The {port} field stands
        // for the part of the port after its last slash, so /dev/serial/by-id/usb-FTDI_A1-if00
        // gives usb-FTDI_A1-if00.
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
        // With several ports and no {port} in the log's name, the base name goes in before the
        // extension, or at the end if there is none: ZelkEeprom.log becomes ZelkEeprom-ttyUSB3.log
        // and my.logs/run becomes my.logs/run-ttyS0. A single port leaves the name unchanged.
        if (row.Log)
            o.LogFile = QString::fromUtf8(row.Log);
        const QList<TJobOptions> jobs = DeviceJobs(o);
        // The test stops on a wrong count, because the loop below uses the job's index on the
        // row's lists too.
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
    // A # starts a comment wherever it stands, with or without a space before it. Blank lines and
    // lines with only a comment give no port, spaces and the \r of a Windows line end are
    // stripped, and the last line counts without a newline.
    o.PortsFile = WriteText(dir, "station.txt",
                            "# bed 2\n/dev/ttyUSB1\n\n  /dev/ttyUSB2  \r\n/dev/ttyUSB3  # left, by the window\n"
                            "/dev/ttyUSB4# no space\n   # indented\n/dev/ttyUSB5");
    QStringList ports;
    for (const TJobOptions& job : DeviceJobs(o))
        ports << job.Port;
    // The port given directly comes first and the file's ports follow in their order, so the table
    // and the display can keep the order of the station.
    EXPECT_EQ(ports, (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4", "/dev/ttyUSB5"}));
}

TEST(DeviceJobs, RefusesWhatWouldMixDevicesUp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file exists and can be read but holds no port, which has to be refused with another
    // message than the missing file below.
    const QString empty = WriteText(dir, "empty.txt", "# no station yet\n\n");
    const struct {
        const char* Name;
        TCliCommand Command;
        // Distinct ports can still clash: /dev/a/tty0 and /dev/b/tty0 both have the base name
        // tty0, so out-{port}.bin would become out-tty0.bin for both. The check therefore has to
        // compare the finished names, not the ports or the presence of {port}.
        QStringList Ports;
        const char* File;
        const char* Log;
        QString PortsFile;
        // A part of the expected message, so that a row passes only if it is refused for its own
        // reason and not for some other one.
        const char* Complaint;
        // The defaults let most rows end at the complaint; only those about resuming, planning or
        // the journal spell out the rest.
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
        try {
            DeviceJobs(o);
            // This is reached only if DeviceJobs returned. It does not throw, so the handler below
            // cannot mistake it for a refusal.
            ADD_FAILURE() << "accepted";
        } catch (const EZelkError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(row.Complaint))) << e.Message().toStdString();
        }
    }
}

TEST(FormatStationTable, OneRowPerDeviceInTheOrderGiven)
{
    TJobReport written;
    written.Options.Port = QStringLiteral("/dev/ttyUSB0");
    written.ResultText = QStringLiteral("Операция выполнена успешно");
    written.Seconds = 7.014;
    written.Link.Retries = 3;
    // The counts are set for this report alone. The other device has no Pieces, and its three
    // columns show a dash, which keeps a run without counts apart from one that counted zero.
    written.Pieces = TWriteStats{.Skipped = 2, .InPlace = 5, .Rewritten = 9};
    TJobReport silent;
    silent.Options.Port = QStringLiteral("/dev/ttyUSB10");
    silent.ResultText = QStringLiteral("Устройство не ответило вовремя");
    silent.Seconds = 5.0;
    silent.Link.Retries = 4;
    // Each column is as wide as its longest entry, counted in characters: the Cyrillic results
    // take two bytes a letter in UTF-8, and padding by bytes would push the numbers out of line.
    // Text is aligned left and numbers right, and 7.014 seconds is shown as 7.01.
    EXPECT_EQ(FormatStationTable({written, silent}),
              QStringLiteral("port           result                          seconds  repeats  skipped  in place  rewritten\n"
                             "/dev/ttyUSB0   Операция выполнена успешно         7.01        3        2         5          9\n"
                             "/dev/ttyUSB10  Устройство не ответило вовремя     5.00        4        -         -          -\n"));
}

TEST(FormatStationTable, ARunTheJournalCouldNotHoldSaysSo)
{
    TJobReport r;
    r.Options.Port = QStringLiteral("/dev/ttyUSB0");
    r.ResultText = QStringLiteral("Операция выполнена успешно");
    // The note is added to the result and does not replace it: the device's job succeeded, and
    // only its record is lacking.
    r.Unrecorded = true;
    EXPECT_TRUE(FormatStationTable({r}).contains(QStringLiteral("/dev/ttyUSB0  Операция выполнена успешно (not recorded in the journal)")))
        << FormatStationTable({r}).toStdString();
}

TEST(StationDisplay, RedrawsEveryLineInPlaceOnATerminalAndEachOnceElsewhere)
{
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "not a terminal");
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<TStationDevice>> devices;
        // The names differ in length by one character, so the expected lines also show the shorter
        // one padded to the width of the longer.
        for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB10"}) {
            TJobOptions o = Options(TCliCommand::Write, {}, "image.bin");
            o.Port = QString::fromLatin1(port);
            devices.push_back(std::make_unique<TStationDevice>(o, TPreparedJob{}, clock));
        }
        char* buffer = nullptr;
        size_t length = 0;
        // The stream writes to memory that grows as needed. Buffer and length are only dependable
        // after a flush or close, which is why the text is taken after fclose; the buffer then
        // belongs to the caller and is freed once it has been copied.
        std::FILE* stream = open_memstream(&buffer, &length);
        ASSERT_NE(stream, nullptr);
        TStationDisplay display(stream, terminal, false, devices);
        EXPECT_EQ(display.Live(), terminal);
        display.Redraw();
        devices[0]->Progress.Begin(0x1000, 200);
        // Progress is given as an address, not as a count: 0x1000 + 50 in a range that begins at
        // 0x1000 is 50 of 200 bytes, or 25%.
        devices[0]->Progress.ShowProgress(0x1000 + 50);
        display.Redraw();
        // The report is filled in before Ended, which draws from it. This device never began its
        // progress, so the total of 300 in its closing line can only come from the report's Size.
        devices[1]->Report.ExitStatus = ExitFailed;
        devices[1]->Report.Size = 300;
        display.Ended(1);
        std::fclose(stream);
        const QString text = QString::fromUtf8(buffer, qsizetype(length));
        std::free(buffer);

        // There are three rounds, two from Redraw and one from Ended. The first has nothing above
        // it to climb over, so two cursor moves are expected, and three rounds of two lines make
        // six newlines.
        if (terminal) {
            // Each round climbs back over the two lines drawn before it.
            EXPECT_EQ(text.count(QStringLiteral("\x1b[2A")), 2) << text.toStdString();
            EXPECT_EQ(text.count(u'\n'), 6) << text.toStdString();
            // Before Begin the total is 0, and the line then shows 100% instead of dividing by
            // zero.
            EXPECT_TRUE(text.contains(QStringLiteral("/dev/ttyUSB0   0 / 0 bytes 100%  - B/s  -:-- left  waiting")));
            EXPECT_TRUE(text.contains(QStringLiteral("/dev/ttyUSB0   50 / 200 bytes  25%")));
            // The sequence before the newline erases the rest of the line, so that no end of a
            // longer earlier text stays visible behind a shorter new one.
            EXPECT_TRUE(text.endsWith(QStringLiteral("/dev/ttyUSB10  0 / 300 bytes   0%  - B/s  -:-- left  failed\x1b[K\n")))
                << text.toStdString();
        } else {
            // Away from a terminal the two Redraw calls write nothing and Ended writes the line of
            // its own device only, so the first device, still running, does not appear and a
            // captured log has no cursor codes in it.
            EXPECT_EQ(text, QStringLiteral("/dev/ttyUSB10  0 / 300 bytes   0%  - B/s  -:-- left  failed\n"));
        }
    }
}
