// A write cut by a pulled cable inside its third sector, told honestly, and resumed on the
// device that holds what the cut left; a dry run's plan against what the write then does.
#include "CliFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ZelkDevice;

namespace {

// Four whole sectors from 0x1000 on a device of random memory.
constexpr int RangeStart = 0x1000;
// The range ends before 0x5000, so the sectors start at 0x1000, 0x2000, 0x3000 and 0x4000.
constexpr int Size = 0x4000;
// Login, clock and two sectors of erase, 64 writes and a CRC each are answered; then the third
// sector's erase and ten of its writes; the eleventh write never reaches the device.
constexpr int AnsweredBeforeTheCut = 2 + 2 * 66 + 1 + 10;

// An empty journal gives an empty object, so a test fails on the fields it checks instead of
// calling last() on an empty list.
QJsonObject LastLine(const QByteArray& journal)
{
    const QList<QJsonObject> lines = JournalLines(journal);
    return lines.isEmpty() ? QJsonObject() : lines.last();
}

// The tests cut a write, start the simulated device again from a chosen memory dump and run the
// tool once more. The journal runs.jsonl stays in place between the runs and is what links them.
class CliResumeTest : public CliFixture {
protected:
    // The port path is asked for at each call, so StartSim() comes first. The extra options go
    // before image.bin, which stays the last argument.
    QStringList Write(const QStringList& more = {})
    {
        return QStringList{QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--address"),
                           QStringLiteral("1000"), QStringLiteral("--journal"), QStringLiteral("runs.jsonl")}
               + more + QStringList{QStringLiteral("image.bin")};
    }

    // The first run, cut; afterwards the device's memory as the cut left it is in after-cut.bin.
    TCliRun CutRun()
    {
        // The memory is larger than the range: 0x0000..0x0FFF below it and 0x5000..0x7FFF above it
        // show whether a write strays outside.
        Memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x8000));
        Image = WriteFile(QStringLiteral("image.bin"), RandomBytes(Size));
        // The count comes to 2 + 132 + 1 + 10 = 145 answered requests. It depends on the exact
        // order and number of requests a write sends, so a change there moves the cut to another
        // place.
        StartSim({QStringLiteral("--memory"), QStringLiteral("8000"), QStringLiteral("--image"), Path(QStringLiteral("memory.bin")),
                  QStringLiteral("--dump"), Path(QStringLiteral("after-cut.bin")), QStringLiteral("--unplug-after"),
                  QString::number(AnsweredBeforeTheCut)});
        const TCliRun run = Run(Write());
        // The device is stopped before the run is handed back, because the tests go on to read its
        // dump.
        StopSimAndTakeRequests();
        return run;
    }

    // A device that holds dump: the same one after the cable is back, or another.
    void Replug(const QByteArray& dump)
    {
        // The dump is copied to a file of its own, so after-cut.bin stays as the cut left it and
        // can be plugged in again later.
        WriteFile(QStringLiteral("device.bin"), dump);
        StartSim({QStringLiteral("--memory"), QStringLiteral("8000"), QStringLiteral("--image"), Path(QStringLiteral("device.bin")),
                  QStringLiteral("--dump"), Path(QStringLiteral("after-resume.bin"))});
    }

    QByteArray Expected() const
    {
        // replace() works on this copy and puts in as many bytes as it takes out, so the size
        // stays 0x8000 and Memory stays unchanged.
        QByteArray expected = Memory;
        return expected.replace(RangeStart, Size, Image);
    }

    // What the device held before the first write, and the image to be written. A test that does
    // not go through CutRun() has to set what it uses itself.
    QByteArray Memory;
    QByteArray Image;
};

// The requests of whole sectors written one after another.
std::vector<int> Sectors(int count)
{
    // One sector makes 1 erase, 64 writes and 1 CRC, which is 66 requests; a sector of 0x1000
    // bytes in 64 writes is 64 bytes a write. Sectors(2) therefore holds 132 commands.
    std::vector<int> commands;
    for (int s = 0; s < count; ++s) {
        commands.push_back(CmdErase);
        commands.insert(commands.end(), 64, CmdWrite);
        commands.push_back(CmdBlockCrc);
    }
    return commands;
}

} // namespace

TEST_F(CliResumeTest, CutWriteSaysWhatTheDeviceHolds)
{
    const TCliRun run = CutRun();
    ASSERT_EQ(run.Exit, 1) << run.Err.constData();
    EXPECT_FALSE(run.Err.contains("wrote 0 bytes")) << run.Err.constData();
    // 8192 is the two sectors whose CRC was answered. The ten writes that reached the third sector
    // are not counted, since nothing verified them.
    EXPECT_TRUE(run.Err.contains("programmed and verified 8192 bytes in ")) << run.Err.constData();
    // The text shows the last byte of a range, so an end of 0x3000 reads 0x002FFF here, while the
    // journal's verifiedUpTo below gives 003000.
    EXPECT_TRUE(run.Err.contains("verified 0x001000..0x002FFF of 0x001000..0x004FFF\n")) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains("left changed: 0x003000..0x003FFF (erased or written, not verified); the device was not "
                                 "restarted\n"))
        << run.Err.constData();

    const QJsonObject line = LastLine(ReadFile(Path(QStringLiteral("runs.jsonl"))));
    EXPECT_EQ(line["exit"].toInt(), 1);
    EXPECT_EQ(line["verifiedUpTo"].toString(), "003000");
    EXPECT_EQ(line["changed"].toObject()["from"].toString(), "003000");
    EXPECT_EQ(line["changed"].toObject()["to"].toString(), "003FFF");
    // Reading with a default of true makes a missing field fail the check too.
    EXPECT_FALSE(line["restarted"].toBool(true));
    EXPECT_EQ(line["bytes"].toInt(), 0x2000);

    // What the summary claims holds on the device: the verified sectors hold the image, the
    // changed one is erased and partly written, the rest is as it was.
    const QByteArray dump = ReadFile(Path(QStringLiteral("after-cut.bin")));
    EXPECT_EQ(dump.mid(0x1000, 0x2000), Image.left(0x2000));
    EXPECT_NE(dump.mid(0x3000, 0x1000), Memory.mid(0x3000, 0x1000));
    // The fourth sector lies inside the range but was not reached, so it is compared together with
    // the memory above the range.
    EXPECT_EQ(dump.mid(0x4000), Memory.mid(0x4000));
}

TEST_F(CliResumeTest, ResumeWritesOnlyFromTheCutOn)
{
    ASSERT_EQ(CutRun().Exit, 1);
    Replug(ReadFile(Path(QStringLiteral("after-cut.bin"))));

    const TCliRun run = Run(Write({QStringLiteral("--resume")}));
    ASSERT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains("resumed from 0x003000: the device's CRCs confirmed 0x001000..0x002FFF\n")) << run.Err.constData();
    // The two verified sectors are checked by CRC right after the login and before the clock is
    // set. Then the two remaining sectors are written and the device restarted, 4 + 132 + 1 = 137
    // requests in all.
    std::vector<int> expected{CmdAuthenticate, CmdBlockCrc, CmdBlockCrc, CmdSetClock};
    const std::vector<int> sectors = Sectors(2);
    expected.insert(expected.end(), sectors.begin(), sectors.end());
    expected.push_back(CmdRestart);
    // The device has to be stopped here, before its dump is read below. In the list, index 0 is
    // the login, 1 and 2 are the CRCs, 3 is the clock and 4 the first erase.
    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    EXPECT_EQ(Commands(requests), expected);
    EXPECT_EQ(requests[1].Address, 0x1000u);
    EXPECT_EQ(requests[2].Address, 0x2000u);
    EXPECT_EQ(requests[4].Address, 0x3000u) << "the first erase is the cut sector's";
    // Comparing inside EXPECT_TRUE keeps a failure from printing two buffers of 0x8000 bytes.
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("after-resume.bin"))) == Expected());

    const QJsonObject line = LastLine(ReadFile(Path(QStringLiteral("runs.jsonl"))));
    EXPECT_EQ(line["exit"].toInt(), 0);
    // Both CRCs matched, so the run starts exactly where the earlier one had verified to. After a
    // mismatch the two fields differ.
    EXPECT_EQ(line["resume"].toObject()["from"].toString(), "003000");
    EXPECT_EQ(line["resume"].toObject()["verifiedUpTo"].toString(), "003000");
    EXPECT_TRUE(line["resume"].toObject()["mismatchAt"].isNull());
    EXPECT_EQ(line["verifiedUpTo"].toString(), "005000");
    EXPECT_TRUE(line["restarted"].toBool());

    // The run finished: there is nothing left to resume.
    StartSim();
    // The journal's last write of this image now has exit 0, so the same command is refused with
    // exit 2 before a request goes out.
    const TCliRun again = Run(Write({QStringLiteral("--resume")}));
    EXPECT_EQ(again.Exit, 2) << again.Err.constData();
    EXPECT_TRUE(again.Err.contains("finished")) << again.Err.constData();
    EXPECT_TRUE(StopSimAndTakeRequests().empty());
}

TEST_F(CliResumeTest, AResumeCutWhileItConfirmsKeepsWhatTheFirstRunVerified)
{
    ASSERT_EQ(CutRun().Exit, 1);
    // The login and the first sector's CRC are answered, the cable goes before the second's.
    WriteFile(QStringLiteral("device.bin"), ReadFile(Path(QStringLiteral("after-cut.bin"))));
    // No dump is asked for here, since the test goes on from after-cut.bin. With two requests
    // answered, the cut falls among the CRC checks, before the clock is set or a sector erased.
    StartSim({QStringLiteral("--memory"), QStringLiteral("8000"), QStringLiteral("--image"), Path(QStringLiteral("device.bin")),
              QStringLiteral("--unplug-after"), QStringLiteral("2")});
    const TCliRun cut = Run(Write({QStringLiteral("--resume")}));
    ASSERT_EQ(cut.Exit, 1) << cut.Err.constData();
    EXPECT_TRUE(cut.Err.contains("nothing left changed; the device was not restarted")) << cut.Err.constData();
    StopSimAndTakeRequests();
    const QJsonObject line = LastLine(ReadFile(Path(QStringLiteral("runs.jsonl"))));
    // If this line said 001000 or 002000, the next resume, which goes by the last write in the
    // journal, would repeat sectors that are already good.
    EXPECT_EQ(line["verifiedUpTo"].toString(), "003000") << "the device still holds what the first run verified";
    EXPECT_TRUE(line["changed"].isNull());

    // The cut resume erased and wrote nothing, so the device still holds what after-cut.bin shows.
    Replug(ReadFile(Path(QStringLiteral("after-cut.bin"))));
    const TCliRun run = Run(Write({QStringLiteral("--resume")}));
    ASSERT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains("resumed from 0x003000")) << run.Err.constData();
    StopSimAndTakeRequests();
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("after-resume.bin"))) == Expected());
}

TEST_F(CliResumeTest, AConfirmedSectorThatChangedMeansTheWholeRange)
{
    ASSERT_EQ(CutRun().Exit, 1);
    QByteArray dump = ReadFile(Path(QStringLiteral("after-cut.bin")));
    // Inverting the bits guarantees a different byte whatever the random image put there. 0x2345
    // lies in the second verified sector, so the first CRC still matches and the second does not.
    dump[0x2345] = char(~dump[0x2345]);
    Replug(dump);

    const TCliRun run = Run(Write({QStringLiteral("--resume")}));
    ASSERT_EQ(run.Exit, 0) << run.Err.constData();
    EXPECT_TRUE(run.Err.contains("does not hold what the earlier run verified at 0x002000")) << run.Err.constData();
    std::vector<int> expected{CmdAuthenticate, CmdBlockCrc, CmdBlockCrc, CmdSetClock};
    // All four sectors are expected, not just those from the mismatch on: the first sector is
    // written again although its CRC agreed. That makes 4 + 264 + 1 = 269 requests.
    const std::vector<int> sectors = Sectors(4);
    expected.insert(expected.end(), sectors.begin(), sectors.end());
    expected.push_back(CmdRestart);
    EXPECT_EQ(Commands(StopSimAndTakeRequests()), expected);
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("after-resume.bin"))) == Expected());
    const QJsonObject resume = LastLine(ReadFile(Path(QStringLiteral("runs.jsonl"))))["resume"].toObject();
    // mismatchAt is the start of the sector that differs, not the changed byte, and from is the
    // start of the range.
    EXPECT_EQ(resume["mismatchAt"].toString(), "002000");
    EXPECT_EQ(resume["from"].toString(), "001000");
}

TEST_F(CliResumeTest, ASectorLeftErasedIsPutBackBeforeTheResume)
{
    // 0x1400..0x33FF over random memory: the first piece keeps the sector's first 0x400 bytes; the
    // cable goes after its erase and ten of its writes.
    const QByteArray memory = WriteFile(QStringLiteral("memory.bin"), RandomBytes(0x5000));
    Image = WriteFile(QStringLiteral("image.bin"), RandomBytes(0x2000));
    // The port is left out here, because the device is started three times and each start is asked
    // for its path anew.
    const QStringList write{QStringLiteral("write"), QStringLiteral("--address"), QStringLiteral("1400"),
                            QStringLiteral("--journal"), QStringLiteral("runs.jsonl"), QStringLiteral("image.bin")};
    // Puts the port in right after the command word: "recover", record becomes "recover",
    // "--port", path, record.
    const auto on = [this](const QStringList& args) { return QStringList{args.first(), QStringLiteral("--port"), Sim.PortPath()} + args.mid(1); };
    // Thirty requests are answered, the last ten of them writes of 64 bytes. That is 0x280 bytes,
    // less than the 0x400 to be kept, so the erased sector cannot have them all back yet.
    StartSim({QStringLiteral("--image"), Path(QStringLiteral("memory.bin")), QStringLiteral("--dump"), Path(QStringLiteral("cut.bin")),
              QStringLiteral("--unplug-after"), QString::number(2 + 16 + 1 + 1 + 10)});
    ASSERT_EQ(Run(on(write)).Exit, 1);
    StopSimAndTakeRequests();
    const QString record = LastLine(ReadFile(Path(QStringLiteral("runs.jsonl"))))["recoveryRecord"].toString();
    // The path is needed for the recover command below, so the test stops here without it.
    ASSERT_FALSE(record.isEmpty());

    StartSim({QStringLiteral("--image"), Path(QStringLiteral("cut.bin")), QStringLiteral("--dump"), Path(QStringLiteral("recovered.bin"))});
    // Resuming now would go on over an erased sector whose kept bytes exist in the record alone.
    // The tool refuses with exit 2 and names the command that puts them back.
    const TCliRun refused = Run(on(write + QStringList{QStringLiteral("--resume")}));
    EXPECT_EQ(refused.Exit, 2) << refused.Err.constData();
    EXPECT_TRUE(refused.Err.contains(QStringLiteral("zelkprog recover --port %1 \"%2\"").arg(Sim.PortPath(), record).toUtf8()))
        << refused.Err.constData();
    // The recovery uses the same simulated device that refused the resume, so its port path is
    // still the one the message gave.
    ASSERT_EQ(Run(on({QStringLiteral("recover"), record})).Exit, 0);
    StopSimAndTakeRequests();

    StartSim({QStringLiteral("--image"), Path(QStringLiteral("recovered.bin")), QStringLiteral("--dump"), Path(QStringLiteral("resumed.bin"))});
    // This is the command that was refused above; the recover run in between is what makes it
    // acceptable.
    const TCliRun resumed = Run(on(write + QStringList{QStringLiteral("--resume")}));
    EXPECT_EQ(resumed.Exit, 0) << resumed.Err.constData();
    StopSimAndTakeRequests();
    // 0x1000..0x13FF shares the first sector with the range but is not part of the image, so it
    // must still hold the original memory.
    QByteArray intended = memory;
    intended.replace(0x1400, 0x2000, Image);
    // This device was started without a memory size, so the comparison covers the 0x5000 bytes
    // that were given to it.
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("resumed.bin"))).left(0x5000) == intended) << "a byte outside the range was lost";
}

TEST_F(CliResumeTest, WithoutAMatchingLineNothingIsSent)
{
    Image = WriteFile(QStringLiteral("image.bin"), RandomBytes(Size));
    // Command, address and size agree with the run below, and exit 1 marks it as unfinished, so
    // the image's hash is what makes this line foreign.
    const QByteArray other = QJsonDocument(QJsonObject{{"command", "write"}, {"sha256", "00"}, {"address", "001000"},
                                                        {"size", Size}, {"exit", 1}, {"verifiedUpTo", "002000"}})
                                 .toJson(QJsonDocument::Compact);
    struct TCase {
        const char* Name;
        QByteArray Journal;  // null: no journal file
        const char* Says;
    };
    const TCase cases[] = {
        {"no journal file", {}, "cannot be read"},
        {"another image's run", "not json\n" + other + "\n", "holds no write of this image"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts without the journal of the one before. In the first round there is
        // nothing to remove, which is why the result is not checked.
        QFile::remove(Path(QStringLiteral("runs.jsonl")));
        // isNull() and not isEmpty(): an empty but non-null text would still create a journal
        // file.
        if (!c.Journal.isNull())
            WriteFile(QStringLiteral("runs.jsonl"), c.Journal);
        StartSim();
        const TCliRun run = Run(Write({QStringLiteral("--resume")}));
        EXPECT_EQ(run.Exit, 2) << run.Err.constData();
        EXPECT_TRUE(run.Err.contains(c.Says)) << run.Err.constData();
        EXPECT_TRUE(StopSimAndTakeRequests().empty()) << "the port is not even opened";
    }
}

TEST_F(CliResumeTest, DryRunPlansWhatTheWriteThenDoes)
{
    // 0x1800..0x37FF: a piece the device already holds, a whole sector, and a piece over an
    // erased sector.
    Memory = RandomBytes(0x8000);
    // Erased flash reads 0xFF and can be programmed without another erase, which is what lets the
    // last piece, 0x3000..0x37FF, go in place.
    Memory.replace(0x3000, 0x1000, QByteArray(0x1000, '\xFF'));
    WriteFile(QStringLiteral("memory.bin"), Memory);
    Image = RandomBytes(0x2000);
    // The image's first 0x800 bytes are made equal to what the device holds at 0x1800, so the
    // piece up to 0x1FFF has nothing to write.
    Image.replace(0, 0x800, Memory.mid(0x1800, 0x800));
    WriteFile(QStringLiteral("image.bin"), Image);
    StartSim({QStringLiteral("--memory"), QStringLiteral("8000"), QStringLiteral("--image"), Path(QStringLiteral("memory.bin")),
              QStringLiteral("--dump"), Path(QStringLiteral("after.bin"))});
    // Both runs share these arguments, so the plan and the write differ in nothing but the dry run
    // and its output form.
    const QStringList common{QStringLiteral("write"), QStringLiteral("--port"), Sim.PortPath(), QStringLiteral("--address"),
                             QStringLiteral("1800"), QStringLiteral("--baud"), QStringLiteral("115200"),
                             QStringLiteral("--journal"), QStringLiteral("runs.jsonl")};

    const TCliRun plan = Run(common + QStringList{QStringLiteral("--dry-run"), QStringLiteral("--json"), QStringLiteral("image.bin")});
    ASSERT_EQ(plan.Exit, 0) << plan.Err.constData();
    QJsonParseError error;
    const QJsonObject p = QJsonDocument::fromJson(plan.Out, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << plan.Out.constData();
    QStringList actions;
    for (const QJsonValue& piece : p["pieces"].toArray())
        actions << piece.toObject()["action"].toString();
    // In address order: 0x1800..0x1FFF is identical, 0x2000..0x2FFF is a whole sector to erase and
    // write, and 0x3000..0x37FF falls on erased memory.
    EXPECT_EQ(actions, (QStringList{"skip", "rewrite", "inPlace"}));
    EXPECT_GE(p["estimatedSeconds"].toDouble(), p["wireSeconds"].toDouble());
    EXPECT_GT(p["wireSeconds"].toDouble(), 0);

    // Read before the write appends its own line, so that the last line in this copy is the
    // plan's.
    const QByteArray journalAfterPlan = ReadFile(Path(QStringLiteral("runs.jsonl")));
    const TCliRun write = Run(common + QStringList{QStringLiteral("image.bin")});
    ASSERT_EQ(write.Exit, 0) << write.Err.constData();
    EXPECT_TRUE(write.Err.contains("pieces: 1 skipped as identical, 1 programmed in place, 1 erased and rewritten"))
        << write.Err.constData();

    const std::vector<TRequestRecord> requests = StopSimAndTakeRequests();
    // Each run logs in once at its start. Searching from the second request passes over the dry
    // run's login and finds the write's, which splits the list between the two runs.
    const auto firstWrite = std::find_if(requests.begin() + 1, requests.end(),
                                         [](const TRequestRecord& r) { return r.Command == CmdAuthenticate; });
    ASSERT_NE(firstWrite, requests.end());
    const std::vector<TRequestRecord> planned(requests.begin(), firstWrite);
    for (const TRequestRecord& r : planned)
        EXPECT_TRUE(r.Command == CmdAuthenticate || r.Command == CmdRead) << "the dry run sent command " << int(r.Command);
    // Two pieces of 2048 bytes at 64 bytes a read make 64 reads. The whole sector in the middle is
    // planned without reading it.
    EXPECT_EQ(CountOf(planned, CmdRead), 2 * 2048 / 64) << "the compare reads of the two small pieces";
    EXPECT_EQ(qint64(requests.end() - firstWrite), p["requests"].toInteger()) << "the plan counts the write's requests";
    EXPECT_EQ(LastLine(journalAfterPlan)["dryRun"].toObject()["requests"].toInteger(), p["requests"].toInteger());
    QByteArray expected = Memory;
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("after.bin"))) == expected.replace(0x1800, 0x2000, Image));
}
