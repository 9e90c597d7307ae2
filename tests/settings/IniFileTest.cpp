// The settings file reader and writer on real files: names without regard to case, defaults,
// numbers, and writes that change one line and leave every other byte of the file alone.
#include "Errors.h"
#include "FileTestSupport.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

namespace {

// A file as people leave it: comments, blank lines, spaces, a stray line, a key outside any
// section, a section in two parts, a key twice.
const QByteArray HandEditedText =
    "; settings of the programmer\n"
    "Orphan=outside\n"
    "\n"
    "[ComPort]\n"
    "Port = /dev/ttyUSB0\n"
    "  BaudRate=115200   \n"
    "this line is no setting\n"
    "\n"
    "# comment before the next section\n"
    "[ Eeprom ]\n"
    "Address=\n"
    "Size=001000\n"
    "Size=002000\n"
    "[General]\n"
    "DebugLevel=0x10\n"
    "[comport]\n"
    "Parity=Even\n"
    "; last line, a comment\n";

// Runs `TIniFile` against real files in a temporary folder that each test gets for itself. A test
// lays down a file or starts without one, reads or writes through the object, and compares the
// values or the whole file byte for byte. Writes stay in memory until `UpdateFile`, so tests that
// look at the disk call it first. The parameterized suites put rows of keys, numbers and edits
// through the same steps, mostly over the shared hand-edited text.
class IniFileTest : public ::testing::Test {
protected:
    QString Path(const QString& name = QStringLiteral("ZelkEeprom.ini")) const { return FDir.filePath(name); }

    // Writes the text afresh on each call and returns the path, so it can be passed straight to a
    // `TIniFile` constructor.
    QString HandEdited()
    {
        WriteFileBytes(Path(), HandEditedText);
        return Path();
    }

    // The message of a failure to read the file.
    static QString OpenFailure(const QString& fileName)
    {
        // The constructor itself reads the file, so building the object is enough to provoke the
        // error. If nothing is thrown, the failure is recorded and the empty string returned makes
        // the caller's comparison fail as well.
        try {
            TIniFile ini(fileName);
        } catch (const EZelkError& e) {
            return e.Message();
        }
        ADD_FAILURE() << "reading " << fileName.toStdString() << " did not fail";
        return QString();
    }

    QTemporaryDir FDir;
};

TEST_F(IniFileTest, MissingFileIsEmptyAndStaysUnwritten)
{
    // A file that does not exist is no error: the constructor must not throw, and lookups behave
    // as on an empty file.
    const TIniFile ini(Path());
    EXPECT_EQ(ini.FileName(), Path());
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("ComPort")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("ComPort"), QStringLiteral("Port")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("ComPort"), QStringLiteral("Port"), QStringLiteral("COM1")), QStringLiteral("COM1"));
    EXPECT_FALSE(QFile::exists(Path()));
}

struct TReadRow {
    const char* Section;
    const char* Key;
    const char* Expected; // nullptr: the key is absent and the default comes back
};

// GoogleTest finds this overload through the namespace of its argument and uses it to name the row
// in a failure; without it the row would be printed as raw bytes.
void PrintTo(const TReadRow& row, std::ostream* out)
{
    *out << row.Section << '/' << row.Key;
}

class IniRead : public IniFileTest, public ::testing::WithParamInterface<TReadRow> {};

TEST_P(IniRead, FindsKeysLikeTheProgramDoes)
{
    const TReadRow row = GetParam();
    const TIniFile ini(HandEdited());
    const QString section = QString::fromUtf8(row.Section);
    const QString key = QString::fromUtf8(row.Key);
    const QString def = QStringLiteral("<default>");
    // One field drives both checks. For `Address` it is an empty string, not null, so the key must
    // exist and `<default>` must not come back; for `Password` it is null, and both answers turn
    // round.
    EXPECT_EQ(ini.ValueExists(section, key), row.Expected != nullptr);
    EXPECT_EQ(ini.ReadString(section, key, def), row.Expected ? QString::fromUtf8(row.Expected) : def);
}

INSTANTIATE_TEST_SUITE_P(Keys, IniRead,
    ::testing::Values(
        TReadRow{"ComPort", "Port", "/dev/ttyUSB0"},    // spaces around '=' are no part of the value
        TReadRow{"COMPORT", "port", "/dev/ttyUSB0"},    // names without regard to case
        TReadRow{"ComPort", "BaudRate", "115200"},
        TReadRow{"ComPort", "Parity", "Even"},          // the second part of the section
        TReadRow{"Eeprom", "Address", ""},              // present and empty: not the default
        TReadRow{"Eeprom", "Size", "001000"},           // a key twice: the first counts
        TReadRow{"Eeprom", "Password", nullptr},
        TReadRow{"ComPort", "this line is no setting", nullptr},
        TReadRow{"ComPort", "Orphan", nullptr},         // before any section: in none
        TReadRow{"Missing", "Port", nullptr}));

TEST_F(IniFileTest, KnowsItsSections)
{
    // The text has `[ Eeprom ]` with spaces inside the brackets, so finding `eeprom` needs them
    // trimmed as well as the case ignored.
    const TIniFile ini(HandEdited());
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("eeprom")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("GENERAL")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Missing")));
}

struct TIntegerRow {
    const char* Text; // nullptr: no key at all
    int Expected;
};

// Streaming a null `const char*` is undefined, so the row without a key gets a word of its own.
void PrintTo(const TIntegerRow& row, std::ostream* out)
{
    *out << '"' << (row.Text ? row.Text : "(absent)") << '"';
}

class IniInteger : public IniFileTest, public ::testing::WithParamInterface<TIntegerRow> {};

TEST_P(IniInteger, ReadsDecimalOrHexOrGivesTheDefault)
{
    const TIntegerRow row = GetParam();
    // No `UpdateFile` here: `ReadInteger` has to see the text just set in memory, and the disk
    // stays out of it.
    TIniFile ini(Path());
    if (row.Text)
        ini.WriteString(QStringLiteral("General"), QStringLiteral("DebugLevel"), QString::fromUtf8(row.Text));
    // The default is a number that no row's text spells, even in part: `12abc` read as far as it
    // goes would give 12, and `0x-5` would give -5, so neither can pass for the default.
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("General"), QStringLiteral("DebugLevel"), -7), row.Expected);
}

// A leading zero does not mean octal, so `010` is 10 and not 8. `0x80000000` is 2147483648, one
// above `INT_MAX`, and must give the default instead of wrapping to a negative number. `0x0x5`
// guards against a parser that strips the prefix and then accepts a second one.
INSTANTIATE_TEST_SUITE_P(Texts, IniInteger,
    ::testing::Values(
        TIntegerRow{"16", 16}, TIntegerRow{"0x10", 16}, TIntegerRow{"0X1f", 31}, TIntegerRow{"010", 10},
        TIntegerRow{"-5", -5}, TIntegerRow{" 3 ", 3}, TIntegerRow{"0x7FFFFFFF", INT_MAX},
        TIntegerRow{nullptr, -7}, TIntegerRow{"", -7}, TIntegerRow{"abc", -7}, TIntegerRow{"12abc", -7},
        TIntegerRow{"0x", -7}, TIntegerRow{"0x-5", -7}, TIntegerRow{"0x0x5", -7}, TIntegerRow{"0x80000000", -7},
        TIntegerRow{"99999999999", -7}, TIntegerRow{"1e3", -7}));

// An edit and its effect on the hand-edited text. `Before` must occur exactly once there, so
// `Size=` alone would not do: the key stands twice, and the value is needed to tell the lines
// apart.
struct TWriteRow {
    const char* Section;
    const char* Key;
    const char* Value;
    const char* Before; // the one place of the file that the write changes...
    const char* After;  // ...and what it becomes; every other byte stays
};

void PrintTo(const TWriteRow& row, std::ostream* out)
{
    *out << row.Section << '/' << row.Key << '=' << row.Value;
}

class IniWrite : public IniFileTest, public ::testing::WithParamInterface<TWriteRow> {};

TEST_P(IniWrite, ChangesOneLineAndLeavesTheRest)
{
    const TWriteRow row = GetParam();
    TIniFile ini(HandEdited());
    ini.WriteString(QString::fromUtf8(row.Section), QString::fromUtf8(row.Key), QString::fromUtf8(row.Value));
    ini.UpdateFile();
    QByteArray expected = HandEditedText;
    // `replace` below changes every occurrence, so a `Before` found twice would spoil the expected
    // bytes without a word.
    ASSERT_EQ(expected.count(row.Before), 1);
    expected.replace(row.Before, row.After);
    EXPECT_EQ(ReadFileBytes(Path()), expected);
}

// In the first row the file's spelling `BaudRate` survives although the caller wrote `BAUDRATE`,
// while the spaces around the old line go. `Parity` is changed where it stands, in the second part
// of its section, but the new `StopBits` goes to the first part, ahead of the stray line. A new
// section lands at the end of the file behind a blank line.
INSTANTIATE_TEST_SUITE_P(Keys, IniWrite,
    ::testing::Values(
        TWriteRow{"comport", "BAUDRATE", "9600", "  BaudRate=115200   \n", "BaudRate=9600\n"},
        TWriteRow{"Eeprom", "Size", "000100", "Size=001000\n", "Size=000100\n"}, // the first of the two
        TWriteRow{"ComPort", "Parity", "None", "Parity=Even\n", "Parity=None\n"},
        TWriteRow{"Eeprom", "Address", "", "Address=\n", "Address=\n"},
        // A new key goes after the last key of the section's first part, in front of the blank
        // line and the comment that belong to the next section.
        TWriteRow{"ComPort", "StopBits", "1", "  BaudRate=115200   \n", "  BaudRate=115200   \nStopBits=1\n"},
        TWriteRow{"Eeprom", "Password", "x", "Size=002000\n", "Size=002000\nPassword=x\n"},
        TWriteRow{"Extra", "Key", "v", "; last line, a comment\n", "; last line, a comment\n\n[Extra]\nKey=v\n"}));

TEST_F(IniFileTest, NewFileHoldsSectionsAndKeysInTheOrderOfFirstWrites)
{
    TIniFile ini(Path());
    ini.WriteString(QStringLiteral("ComPort"), QStringLiteral("Port"), QStringLiteral("/dev/ttyS0"));
    ini.WriteString(QStringLiteral("ComPort"), QStringLiteral("BaudRate"), QStringLiteral("19200"));
    ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Eeprom"), QString());
    ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Address"), QStringLiteral("000000"));
    // Written after the `Eeprom` keys, yet it must join the section that is already there, behind
    // `BaudRate`.
    ini.WriteString(QStringLiteral("ComPort"), QStringLiteral("Parity"), QStringLiteral("None"));
    // Differs from the first write in case alone, so it replaces that value: the key keeps its
    // place and its spelling, and no second section appears.
    ini.WriteString(QStringLiteral("comport"), QStringLiteral("port"), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("ComPort"), QStringLiteral("Port"), QString()), QStringLiteral("/dev/ttyUSB1"));
    EXPECT_FALSE(QFile::exists(Path())); // nothing is written before UpdateFile
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(Path()),
        QByteArray("[ComPort]\nPort=/dev/ttyUSB1\nBaudRate=19200\nParity=None\n\n"
                   "[Eeprom]\nEeprom=\nAddress=000000\n"));
    const TIniFile again(Path());
    // An empty value has to survive the file as `Eeprom=`: the key is still present after reading
    // back, and the read gives the empty string instead of the default `x`.
    EXPECT_TRUE(again.ValueExists(QStringLiteral("Eeprom"), QStringLiteral("Eeprom")));
    EXPECT_EQ(again.ReadString(QStringLiteral("Eeprom"), QStringLiteral("Eeprom"), QStringLiteral("x")), QString());
}

TEST_F(IniFileTest, KeepsNonAsciiTextAsUtf8)
{
    const QString image = QStringLiteral("/home/инженер/прошивки/Зелк 1.bin");
    TIniFile ini(Path());
    ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Eeprom"), image);
    ini.UpdateFile();
    // The whole file is compared, so a byte order mark added for the sake of the Cyrillic text
    // would fail here.
    EXPECT_EQ(ReadFileBytes(Path()), "[Eeprom]\nEeprom=" + image.toUtf8() + "\n");
    EXPECT_EQ(TIniFile(Path()).ReadString(QStringLiteral("EEPROM"), QStringLiteral("eeprom"), QString()), image);
}

TEST_F(IniFileTest, KeepsByteOrderMarkAndCrLfLines)
{
    // With the mark left in front of `[ComPort]` the first line would be no section header and
    // `Port` would belong to no section. A carriage return left on the value would make it differ
    // from `COM1`.
    WriteFileBytes(Path(), "\xEF\xBB\xBF[ComPort]\r\nPort=COM1\r\n; note\r\n");
    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("ComPort"), QStringLiteral("Port"), QString()), QStringLiteral("COM1"));
    ini.WriteString(QStringLiteral("ComPort"), QStringLiteral("Port"), QStringLiteral("/dev/ttyS1"));
    ini.WriteString(QStringLiteral("ComPort"), QStringLiteral("Parity"), QStringLiteral("None"));
    ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Size"), QStringLiteral("001000"));
    ini.UpdateFile();
    // Lines the writer adds take the file's own CR LF, the blank line before the new section
    // included. `Parity` follows `Port`, ahead of the comment.
    EXPECT_EQ(ReadFileBytes(Path()),
        QByteArray("\xEF\xBB\xBF[ComPort]\r\nPort=/dev/ttyS1\r\nParity=None\r\n; note\r\n\r\n[Eeprom]\r\nSize=001000\r\n"));
}

TEST_F(IniFileTest, BinaryJunkIsIgnoredAndKeptByteForByte)
{
    QByteArray junk(4096, Qt::Uninitialized);
    // The fixed seed gives the same junk on each run, so a failure can be repeated.
    QRandomGenerator random(20240601);
    for (char& c : junk)
        c = char(random.bounded(256));
    // A line feed inside the junk would start new lines, and one of those could happen to look
    // like a section or a key.
    junk.replace('\n', '\0'); // one long line of junk, NUL bytes included
    const QByteArray text = junk + "\n[Eeprom]\nSize=000400\n" + junk + "\n";
    WriteFileBytes(Path(), text);

    TIniFile ini(Path());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Eeprom"), QStringLiteral("Size"), QString()), QStringLiteral("000400"));
    ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Size"), QStringLiteral("000800"));
    ini.UpdateFile();
    QByteArray expected = text;
    expected.replace("Size=000400", "Size=000800");
    // Random bytes are not valid UTF-8, and a round trip through `QString` would replace the bad
    // ones. Untouched lines must therefore be kept as bytes, on both sides of the changed setting.
    EXPECT_EQ(ReadFileBytes(Path()), expected);
}

// Once saved, the part after the break would be a line of its own and could be read back as
// another setting or a section. A lone carriage return is refused like a line feed.
TEST_F(IniFileTest, RefusesAValueWithALineBreak)
{
    TIniFile ini(HandEdited());
    for (const char* value : {"a\nb", "a\rb"}) {
        try {
            ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Eeprom"), QString::fromUtf8(value));
            ADD_FAILURE() << "the line break was taken";
        } catch (const EZelkError& e) {
            EXPECT_TRUE(e.Message().contains(Path())) << e.what();
        }
    }
    // The refused values must have left nothing pending: saving now still gives the original text.
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(Path()), HandEditedText);
}

TEST_F(IniFileTest, UnreadableFileNamesTheFileAndTheReason)
{
    const QString folder = Path(QStringLiteral("folder.ini"));
    // A folder under the file's name fails to open for any user, root included, so this half of
    // the test runs everywhere.
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString message = OpenFailure(folder);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(folder))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("directory"))) << message.toStdString();

    const QString locked = HandEdited();
    // Takes away all permission bits, the owner's too. `HandEdited` has to come first, as it could
    // not write the file afterwards.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    ASSERT_TRUE(SetFolderMode(FDir.path(), true));
    const TPermissionsApply permissions;
    // Root can read a file whatever its bits say, so the open would succeed and `OpenFailure`
    // would report a false alarm. The folder checks above have already run by then.
    if (!permissions.Active())
        GTEST_SKIP() << "running as root without the right to give up the override of permission bits";
    EXPECT_EQ(OpenFailure(locked), QStringLiteral("Cannot open file \"%1\". Permission denied").arg(locked));
}

TEST_F(IniFileTest, FailedUpdateNamesTheFileAndKeepsTheOldOne)
{
    TIniFile ini(HandEdited());
    ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Eeprom"), QString(0x4000, QLatin1Char('x')));
    try {
        const TFileSizeLimit limit(0x1000);
        ini.UpdateFile();
        ADD_FAILURE() << "the update did not fail";
    } catch (const EZelkError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot write file \"%1\". File too large. It keeps its old contents").arg(Path()));
    }
    EXPECT_EQ(ReadFileBytes(Path()), HandEditedText);
    EXPECT_EQ(FolderEntries(FDir.path()), QStringList{QStringLiteral("ZelkEeprom.ini")});

    TIniFile lost(Path(QStringLiteral("gone/ZelkEeprom.ini")));
    lost.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Size"), QStringLiteral("001000"));
    try {
        lost.UpdateFile();
        ADD_FAILURE() << "the update did not fail";
    } catch (const EZelkError& e) {
        EXPECT_TRUE(e.Message().contains(lost.FileName())) << e.what();
    }
}

} // namespace
