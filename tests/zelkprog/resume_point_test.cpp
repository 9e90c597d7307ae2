// Finding in the journal where a write can go on, and the journal fields that tell it.
#include "Errors.h"
#include "Journal.h"
#include "ResumePoint.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

// A journal line of a write of image "aa" to 0x1000, 0x3000 bytes, or of what more changes.
QByteArray Line(int exit, const char* verifiedUpTo, QJsonObject more = {})
{
    // The address is hex text while the size is a JSON number, so a case that overrides either
    // through more has to keep its type.
    QJsonObject line{{"command", "write"}, {"sha256", "aa"}, {"address", "001000"}, {"size", 0x3000},
                     {"exit", exit}, {"time", "t"}, {"port", "/dev/ttyUSB0"}};
    // A null pointer leaves the key out altogether; it does not write an empty string.
    if (verifiedUpTo)
        line.insert("verifiedUpTo", verifiedUpTo);
    // insert() replaces a key that is already there, so more can change the fields above as well
    // as add new ones. It has to run last for that.
    for (auto it = more.begin(); it != more.end(); ++it)
        line.insert(it.key(), it.value());
    // The compact form holds no line breaks, so one object is one journal line and the results can
    // be joined with + into a longer journal.
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

struct TResumeCase {
    const char* Name;
    QByteArray Journal;
    std::optional<int> VerifiedUpTo;  // none: refused
};

// GoogleTest finds this overload by the argument's type and names a failing case with it instead
// of dumping the struct's bytes.
void PrintTo(const TResumeCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ResumePointTest : public ::testing::TestWithParam<TResumeCase> {};

} // namespace

TEST_P(ResumePointTest, LastWriteOfTheImageDecides)
{
    const TResumeCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.jsonl"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.Journal);
    // Closed here so that the text is in the file before FindResumePoint opens the same path
    // itself.
    file.close();
    if (c.VerifiedUpTo) {
        EXPECT_EQ(FindResumePoint(path, "aa", 0x1000, 0x3000, "/dev/ttyUSB0").VerifiedUpTo, *c.VerifiedUpTo);
    } else {
        EXPECT_THROW(FindResumePoint(path, "aa", 0x1000, 0x3000, "/dev/ttyUSB0"), EZelkError);
    }
}

// The range asked for runs from 0x1000 up to, but not including, 0x4000. An exit of 0 after a cut
// run refuses the resume, while a dry run's 0 does not count. A verifiedUpTo of 0x5000 lies beyond
// the end, so the answer falls back to 0x1000 instead of a refusal.
INSTANTIATE_TEST_SUITE_P(
    Journals, ResumePointTest,
    ::testing::Values(
        TResumeCase{"unfinished", Line(1, "003000"), 0x3000},
        TResumeCase{"the last one counts", Line(1, "002000") + Line(3, "003000"), 0x3000},
        TResumeCase{"finished since", Line(1, "003000") + Line(0, "004000"), std::nullopt},
        TResumeCase{"a dry run is no write", Line(1, "003000") + Line(0, nullptr, {{"dryRun", QJsonObject{}}}), 0x3000},
        TResumeCase{"torn and foreign lines are passed over", Line(1, "002000") + "{\"command\":\"wri\n" + "plain text\n",
                    0x2000},
        TResumeCase{"another address", Line(1, "003000", {{"address", "002000"}}), std::nullopt},
        TResumeCase{"another size", Line(1, "003000", {{"size", 0x2000}}), std::nullopt},
        TResumeCase{"another image", Line(1, "003000", {{"sha256", "bb"}}), std::nullopt},
        TResumeCase{"a read of the range", Line(1, "003000", {{"command", "read"}}), std::nullopt},
        TResumeCase{"no verifiedUpTo: from the start", Line(1, nullptr), 0x1000},
        TResumeCase{"verifiedUpTo past the range: from the start", Line(1, "005000"), 0x1000},
        TResumeCase{"empty journal", "", std::nullopt}));

TEST(ResumePoint, ARecoveryRecordStillThereIsPutBackFirst)
{
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("sector.rec"));
    const QString journal = dir.filePath(QStringLiteral("runs.jsonl"));
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Line(1, "002000", {{"recoveryRecord", record}}));
    file.close();
    EXPECT_EQ(FindResumePoint(journal, "aa", 0x1000, 0x3000, "/dev/ttyUSB1").VerifiedUpTo, 0x2000) << "the record is gone: put back";
    // The file's existence is what counts: it is created empty, and the same call that has just
    // succeeded must now be refused.
    QFile kept(record);
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    try {
        FindResumePoint(journal, "aa", 0x1000, 0x3000, "/dev/ttyUSB1");
        ADD_FAILURE() << "resumed over an erased sector";
    } catch (const EZelkError& e) {
        // The command names the port given to this call, ttyUSB1, not the ttyUSB0 of the journal
        // line, so it fits a device that came back under another name.
        EXPECT_TRUE(e.Message().contains(QStringLiteral("zelkprog recover --port /dev/ttyUSB1 \"%1\"").arg(record)))
            << e.Message().toStdString();
    }
}

TEST(JournalLine, TellsWhatAWriteDidToTheDevice)
{
    TJobReport r;
    r.Options.Command = TCliCommand::Write;
    r.Options.Address = 0x1000;
    // ChangedTo is one past the last changed byte. The journal gives the last byte itself, so
    // 0x4000 is expected as 003FFF, while verifiedUpTo stays exclusive and 0x3000 becomes 003000.
    r.Outcome = TWriteOutcome{.VerifiedUpTo = 0x3000, .ChangedFrom = 0x3000, .ChangedTo = 0x4000};
    r.Resume = TResumeReport{.VerifiedUpTo = 0x2000, .From = 0x1000, .MismatchAt = 0x1000};
    QJsonObject o = QJsonDocument::fromJson(JournalLine(r)).object();
    EXPECT_EQ(o["verifiedUpTo"].toString(), "003000");
    EXPECT_EQ(o["changed"].toObject(), (QJsonObject{{"from", "003000"}, {"to", "003FFF"}}));
    // The default of true makes a missing or non-boolean field fail here.
    EXPECT_FALSE(o["restarted"].toBool(true));
    EXPECT_EQ(o["resume"].toObject(), (QJsonObject{{"verifiedUpTo", "002000"}, {"from", "001000"}, {"mismatchAt", "001000"}}));

    r.Outcome = TWriteOutcome{.VerifiedUpTo = 0x5000, .Restarted = true};
    r.Resume.reset();
    o = QJsonDocument::fromJson(JournalLine(r)).object();
    EXPECT_TRUE(o["changed"].isNull());
    EXPECT_TRUE(o["restarted"].toBool());
    EXPECT_FALSE(o.contains("resume"));
}

TEST(ResumePoint, TornLineIsPassedOverAndSaidOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("runs.jsonl"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A killed run's torn line, ended by the next run's append.
    file.write("{\"command\":\"write\",\"sha\n" + Line(1, "002000") + "not json either\n");
    file.close();
    const TResumePoint point = FindResumePoint(path, "aa", 0x1000, 0x3000, "/dev/ttyUSB0");
    EXPECT_EQ(point.VerifiedUpTo, 0x2000);
    EXPECT_EQ(point.Notice,
              QStringLiteral("journal \"%1\": 2 line(s) that are no JSON object passed over, the first at line 1").arg(path));
}
