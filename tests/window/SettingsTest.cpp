// The settings file: read while the window is created, written at the start of every operation.
#include "FactorySettings.h"
#include "FieldRules.h"
#include "Protect.h"
#include "WindowFixture.h"
#include "Zelk.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

class SettingsTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ListNotAPort();
    }

    void WriteIni(const char* text) { WriteFileBytes(IniPath(), QByteArray(text)); }

    // Chooses a 4096-byte image, the port that is none and a baud rate, and presses "Write to device":
    // the settings are written, then opening the port fails.
    void StartOperation(const QString& baud = QStringLiteral("57600"))
    {
        const QString image = FilePath(QStringLiteral("image.bin"));
        WriteFileBytes(image, PatternBytes(4096));
        ImageChoices.push_back(image);
        Window->btnSelectEeprom->click();
        ASSERT_NO_FATAL_FAILURE(ChooseNotAPort(baud));
        Errors.clear();
        Window->btnUpload->click();
        ASSERT_EQ(Errors.size(), 1);
        EXPECT_TRUE(Errors[0].startsWith(QStringLiteral("COM Port Error: Unable to open com port"))) << Errors[0].toStdString();
        Errors.clear();
    }

    // The file's sections and keys in their order: "[Section]" or "Key".
    QStringList IniOutline() const
    {
        QStringList outline;
        // A line without "=" comes through whole, so a comment such as "; kept" shows up in the
        // outline as well; blank lines do not.
        for (const QString& line : IniText().split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts))
            outline << (line.startsWith(u'[') ? line : line.section(u'=', 0, 0));
        return outline;
    }

    QString IniValue(const QString& key) const
    {
        // The anchor and the "=" keep "Port" from matching inside "[ComPort]". Sections are not
        // looked at, so the first line with the key counts, and an absent key gives the same empty
        // text as an empty value.
        const QRegularExpression pattern(QStringLiteral("^%1=(.*?)\r?$").arg(key), QRegularExpression::MultilineOption);
        return pattern.match(IniText()).captured(1);
    }
};

TEST_F(SettingsTest, FirstOperationCreatesTheFileInTheOrderOfFirstWrites)
{
    // The first start offers the factory password. A password in the field is stored; a field the
    // user emptied is not, so that the next start offers the factory password instead of an empty one.
    const QString factory = FilePath(QStringLiteral("factory.ini"));
    WriteFileBytes(factory, "[Eeprom]\nPassword=271828\n");
    const TEnvironmentVariable named("ZELK_FACTORY_SETTINGS", QFile::encodeName(factory).constData());
    // In the second row the field keeps 271828, which is stored and read back; in the third
    // nothing is stored and the same 271828 comes from the factory file again.
    const struct {
        const char* Typed; // nullptr: the field as it started
        const char* NextStart;
    } rows[] = {{"1357", "1357"}, {nullptr, "271828"}, {"", "271828"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Typed ? row.Typed : "as it started");
        // The row before has left a settings file, and with it this would no longer be a first
        // start.
        QFile::remove(IniPath());
        OpenWindow();
        EXPECT_FALSE(QFile::exists(IniPath()));
        EXPECT_EQ(Window->edPassword->text(), QStringLiteral("271828")) << "no settings file: the factory password";
        if (row.Typed)
            Window->edPassword->setText(QLatin1String(row.Typed));
        StartOperation();
        QStringList outline = {"[ComPort]", "Port", "BaudRate", "StopBits", "DataBits", "Parity", "FlowControl",
                               "[Eeprom]", "Eeprom", "Address", "Size"};
        // Goes by the field and not by the row: the untouched field holds the factory password and
        // is stored too.
        if (!Window->edPassword->text().isEmpty())
            outline << QStringLiteral("Password");
        EXPECT_EQ(IniOutline(), outline);
        EXPECT_EQ(IniValue(QStringLiteral("Port")), NotAPort);
        EXPECT_EQ(IniValue(QStringLiteral("BaudRate")), QStringLiteral("57600"));
        EXPECT_EQ(IniValue(QStringLiteral("Eeprom")), FilePath(QStringLiteral("image.bin")));
        EXPECT_EQ(IniValue(QStringLiteral("Address")), QStringLiteral("000000"));
        // The image's 4096 bytes are 0x1000, written as six hexadecimal digits.
        EXPECT_EQ(IniValue(QStringLiteral("Size")), QStringLiteral("001000"));
        EXPECT_EQ(Window->lblStatus->text(), QStringLiteral("Неизвестная ошибка"));
        CloseWindow();
        EXPECT_EQ(OpenWindow().edPassword->text(), QLatin1String(row.NextStart));
        CloseWindow();
    }
}

TEST_F(SettingsTest, FactoryPasswordComesFromANamedOrTheUsersFileElseFromTheProgram)
{
    // A system-wide file could supply a password where the rows below expect the compiled-in one.
    if (QFileInfo::exists(SystemFactorySettingsFile()))
        GTEST_SKIP() << "this machine has the plant's factory settings installed";
    // The user's data folder of the test's own.
    const QString installed = FilePath(QStringLiteral("home/zelkeeprom/factory.ini"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installed).path()));
    const TEnvironmentVariable dataHome("XDG_DATA_HOME", FilePath(QStringLiteral("home")).toLocal8Bit().constData());
    const QString named = FilePath(QStringLiteral("named.ini"));
    // A named file that is missing falls back to the compiled-in password, but one that is there
    // without a password gives an empty field. That is why Named tells nullptr (no name) from ""
    // (a name without a file).
    const struct {
        const char* Case;
        const char* Installed; // the text of the file in the user's data folder, or none
        const char* Named;     // the text of the file ZELK_FACTORY_SETTINGS names, or none
        const char* Password;
    } rows[] = {
        {"compiled in", nullptr, nullptr, "5831"},
        {"the user's", "[Eeprom]\nPassword=271828\n", nullptr, "271828"},
        {"named over the user's", "[Eeprom]\nPassword=271828\n", "[Eeprom]\nPassword=314159\n", "314159"},
        {"named but missing", nullptr, "", "5831"},
        {"named without a password", nullptr, "[Eeprom]\n", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        // Without this the named file of the third row would still be there for the fourth, which
        // needs it missing.
        QFile::remove(installed);
        QFile::remove(named);
        if (row.Installed)
            WriteFileBytes(installed, row.Installed);
        if (row.Named && *row.Named)
            WriteFileBytes(named, row.Named);
        const TEnvironmentVariable factory("ZELK_FACTORY_SETTINGS", row.Named ? named.toLocal8Bit().constData() : nullptr);
        // Here the settings file exists and just lacks the key, so the factory password is not
        // tied to a missing file.
        WriteIni("[Eeprom]\nAddress=001000\n");
        EXPECT_EQ(OpenWindow().edPassword->text(), QLatin1String(row.Password));
        StartOperation();
        // An empty field writes no Password key, as in the last row.
        EXPECT_EQ(IniText().contains(QStringLiteral("Password=")), *row.Password != 0);
        CloseWindow();
    }
}

TEST_F(SettingsTest, ChoicesSurviveTheNextStartEvenWhenTheCurrentFolderMoved)
{
    OpenWindow();
    // Five digits for a field of six: the open last position counts as 0, so it comes back as
    // 00ABC0 and not as 000ABC.
    Window->meAddress->setText(QStringLiteral("00abc"));
    Window->edPassword->setText(QStringLiteral("135790"));
    // The settings file stays where the program started.
    QDir(FilePath(QString())).mkdir(QStringLiteral("elsewhere"));
    QDir::setCurrent(FilePath(QStringLiteral("elsewhere")));
    StartOperation(QStringLiteral("115200"));
    EXPECT_FALSE(QFile::exists(FilePath(QStringLiteral("elsewhere/ZelkEeprom.ini"))));
    EXPECT_FALSE(IniText().contains(QStringLiteral("135790"))) << "the password is never stored in clear";
    EXPECT_TRUE(TPasswordVault::IsProtected(IniValue(QStringLiteral("Password"))));
    CloseWindow();

    // The second start has to happen in the first folder again, where the settings file is.
    QDir::setCurrent(FilePath(QString()));
    TfrmMain& w = OpenWindow();
    EXPECT_EQ(w.cbPort->currentText(), NotAPort);
    EXPECT_EQ(w.cbBaudrate->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(w.Link->ComPort->BaudRate, br115200);
    EXPECT_EQ(w.cbEeprom->currentText(), FilePath(QStringLiteral("image.bin")));
    // The image itself is loaded again at the start, so the write button is enabled without
    // choosing the file anew.
    EXPECT_EQ(w.Image, PatternBytes(4096));
    EXPECT_TRUE(w.btnUpload->isEnabled());
    EXPECT_EQ(HexFieldText(w.meAddress), QStringLiteral("00ABC0"));
    EXPECT_EQ(HexFieldText(w.meSize), QStringLiteral("001000"));
    EXPECT_EQ(w.edPassword->text(), QStringLiteral("135790"));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
}

TEST_F(SettingsTest, WriteKeepsEveryOtherLineAndNeverWritesTheDebugLevel)
{
    WriteIni("; kept\n[General]\nDebugLevel=0x10\nOther=1\n\n[Eeprom]\nAddress=001000\nSize=001000\n");
    TfrmMain& w = OpenWindow();
    EXPECT_EQ(w.Link->DebugLevel, 16);
    StartOperation();
    const QString text = IniText();
    // The level is used as 16 but its line must keep the text 0x10, which a rewrite from the
    // number would lose.
    EXPECT_TRUE(text.startsWith(QStringLiteral("; kept\n[General]\nDebugLevel=0x10\nOther=1\n\n[Eeprom]\nAddress=001000\n")))
        << text.toStdString();
    // New keys go to the end of their own section and a new section to the end of the file.
    // Password is among them because the file had none and the field took the factory password.
    EXPECT_EQ(IniOutline(), QStringList({"; kept", "[General]", "DebugLevel", "Other", "[Eeprom]", "Address", "Size",
                                         "Eeprom", "Password", "[ComPort]", "Port", "BaudRate", "StopBits", "DataBits",
                                         "Parity", "FlowControl"}));
}

TEST_F(SettingsTest, DebugLevelIsReadInDecimalOrHexadecimal)
{
    // The prefix is accepted in either case, 0X1f being 1 * 16 + 15 = 31. Unreadable text, an
    // empty value and an absent key all give 0.
    const struct {
        const char* Line;
        int Level;
    } rows[] = {{"DebugLevel=0x10", 16}, {"DebugLevel=0X1f", 31}, {"DebugLevel=7", 7}, {"DebugLevel=abc", 0},
                {"DebugLevel=", 0},       {"Other=1", 0}};
    for (const auto& row : rows) {
        WriteIni(QByteArray("[General]\n").append(row.Line).append('\n').constData());
        EXPECT_EQ(OpenWindow().Link->DebugLevel, row.Level) << row.Line;
        CloseWindow();
    }
}

TEST_F(SettingsTest, BaudRateListSelectsOnlyTheRatesItHolds)
{
    // A known rate that the list lacks, such as 110, still reaches the port component and just
    // leaves the list without a selection. An unknown word gives 9600, unlike a missing section,
    // which gives 19200.
    const struct {
        const char* Stored;
        TBaudRate Rate;
        const char* Selected; // empty: no selection
    } rows[] = {
        {"57600", br57600, "57600"}, {"1200", br1200, "1200"},   {"115200", br115200, "115200"},
        {"110", br110, ""},          {"300", br300, ""},         {"600", br600, ""},
        {"128000", br128000, ""},    {"256000", br256000, ""},   {"Custom", brCustom, ""},
        {"fast", br9600, "9600"},
    };
    for (const auto& row : rows) {
        WriteIni(QByteArray("[ComPort]\nBaudRate=").append(row.Stored).append('\n').constData());
        TfrmMain& w = OpenWindow();
        EXPECT_EQ(w.Link->ComPort->BaudRate, row.Rate) << row.Stored;
        EXPECT_EQ(w.cbBaudrate->currentText(), QLatin1String(row.Selected)) << row.Stored;
        // The index tells a list without a selection from one that selects an item with an empty
        // text.
        EXPECT_EQ(w.cbBaudrate->currentIndex() < 0, *row.Selected == 0) << row.Stored;
        CloseWindow();
    }
}

TEST_F(SettingsTest, PortListSelectsTheStoredPortIgnoringCase)
{
    // In the second row the component keeps the stored upper-case spelling while the list selects
    // the path as it is listed. A port that is gone stays set in the component with nothing
    // selected.
    const struct {
        QString File;
        QString Port;     // the component's port afterwards; empty: the first listed
        QString Selected; // empty: the first listed
        bool Selection;
    } rows[] = {
        {"[ComPort]\nPort=" + NotAPort + "\n", NotAPort, NotAPort, true},
        {"[ComPort]\nPort=" + NotAPort.toUpper() + "\n", NotAPort.toUpper(), NotAPort, true},
        {"[ComPort]\nPort=/dev/zelk-gone\n", "/dev/zelk-gone", "", false},
        {"[Eeprom]\n", "", "", true}, // without the section: the first port of the list at 19200 baud
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.File.toStdString());
        WriteFileBytes(IniPath(), row.File.toUtf8());
        TfrmMain& w = OpenWindow();
        ASSERT_GT(w.cbPort->count(), 0);
        // Read from each window, because the machine's own ports may be listed before NotAPort.
        const QString first = w.cbPort->itemText(0);
        EXPECT_EQ(w.Link->ComPort->Port, !row.Port.isEmpty() ? row.Port : first);
        EXPECT_EQ(w.cbPort->currentIndex() >= 0, row.Selection);
        if (row.Selection) {
            EXPECT_EQ(w.cbPort->currentText(), !row.Selected.isEmpty() ? row.Selected : first);
        }
        CloseWindow();
    }
    WriteIni("[Eeprom]\n");
    EXPECT_EQ(OpenWindow().cbBaudrate->currentText(), QStringLiteral("19200"));
}

TEST_F(SettingsTest, FieldsTakeStoredTextsAndDefaultsOnlyForAbsentKeys)
{
    WriteFileBytes(FilePath(QStringLiteral("long.bin")), PatternBytes(0x2000));
    // These are 28 bytes, more than the 0x10 its row asks for, so it is not for being too short
    // that the file is left out.
    WriteFileBytes(FilePath(QStringLiteral("text.bin")), ":02020000AA55FD\n:00000001FF\n");
    // Short hexadecimal texts fill from the left: abc becomes ABC000 and 1000 becomes 100000.
    // Letters drop out of the password, 12ab34 giving 1234. The default size 0x200000 is far above
    // the 0x2000 bytes of long.bin, which is therefore loaded only in the row with the size
    // 001000.
    const struct {
        const char* File;
        const char* Address;
        const char* Size;
        const char* Image;
        const char* Password;
    } rows[] = {
        {"[Eeprom]\n", "000000", "200000", "", "5831"},
        {"[Eeprom]\nAddress=\nPassword=\n", "000000", "200000", "", ""},
        {"[Eeprom]\nAddress=abc\nSize=1000\n", "ABC000", "100000", "", "5831"},
        {"[Eeprom]\nPassword=12ab34\n", "000000", "200000", "", "1234"},
        {"[Eeprom]\nEeprom=missing.bin\n", "000000", "200000", "", "5831"},
        {"[Eeprom]\nEeprom=long.bin\n", "000000", "200000", "", "5831"}, // shorter than the size
        {"[Eeprom]\nEeprom=long.bin\nSize=001000\n", "000000", "001000", "long.bin", "5831"},
        {"[Eeprom]\nEeprom=text.bin\nSize=000010\n", "000000", "000010", "", "5831"}, // Intel HEX text
    };
    for (const auto& row : rows) {
        WriteIni(row.File);
        TfrmMain& w = OpenWindow();
        EXPECT_EQ(HexFieldText(w.meAddress), QLatin1String(row.Address)) << row.File;
        EXPECT_EQ(HexFieldText(w.meSize), QLatin1String(row.Size)) << row.File;
        EXPECT_EQ(w.cbEeprom->currentText(), QLatin1String(row.Image)) << row.File;
        EXPECT_EQ(w.btnUpload->isEnabled(), *row.Image != 0) << row.File;
        // Size also cuts the image: 0x1000 of the file's 0x2000 bytes are taken.
        EXPECT_EQ(w.Image, *row.Image ? PatternBytes(0x1000) : QByteArray()) << row.File;
        EXPECT_EQ(w.edPassword->text(), QLatin1String(row.Password)) << row.File;
        // An image that can't be used at the start is left out without an error box.
        EXPECT_TRUE(Errors.isEmpty()) << row.File;
        CloseWindow();
    }
}

// Run once with the key file and once inside a keyring session (ZELK_KEYSTORE=secret-service).
class PasswordStoreTest : public SettingsTest {};

TEST_F(PasswordStoreTest, PlainPasswordIsUsedAndStoredProtectedOnTheNextWrite)
{
    // A password in clear, as someone editing the file by hand would put it.
    WriteIni("[Eeprom]\nPassword=246801\n");
    TfrmMain& w = OpenWindow();
    EXPECT_EQ(w.edPassword->text(), QStringLiteral("246801"));
    StartOperation();
    const QString stored = IniValue(QStringLiteral("Password"));
    EXPECT_TRUE(TPasswordVault::IsProtected(stored)) << stored.toStdString();
    EXPECT_FALSE(IniText().contains(QStringLiteral("246801")));
    CloseWindow();
    EXPECT_EQ(OpenWindow().edPassword->text(), QStringLiteral("246801"));

    const QString keyFile = QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
                                .filePath(QStringLiteral("password.key"));
    const bool keyring = qEnvironmentVariable("ZELK_KEYSTORE") == QLatin1String("secret-service");
    // The key is in exactly one place: the file must exist without the keyring and must not exist
    // with it.
    EXPECT_EQ(QFile::exists(keyFile), !keyring);
    if (!keyring) {
        // Qt reports the owner's rights a second time as those of the current user. Comparing for
        // equality rules out any right for the group or others.
        EXPECT_EQ(QFile::permissions(keyFile), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
}

TEST_F(PasswordStoreTest, ValueThatCannotBeOpenedGivesAnEmptyPassword)
{
    OpenWindow();
    Window->edPassword->setText(QStringLiteral("975310"));
    StartOperation();
    // The bytes are taken now and written back after the change of user, so the protected value
    // stays the same and only the key store differs.
    const QByteArray file = ReadFileBytes(IniPath());
    CloseWindow();

    // Another user's file: a store without that key.
    const TEnvironmentVariable otherUser("XDG_CONFIG_HOME", FilePath(QStringLiteral("other")).toLocal8Bit().constData());
    // Forced to the file store, since in a keyring session the key could still be found whatever
    // XDG_CONFIG_HOME says.
    const TEnvironmentVariable otherStore("ZELK_KEYSTORE", "file");
    WriteFileBytes(IniPath(), file);
    // Empty and not the factory password: the key is in the file, and the default is for an absent
    // one.
    EXPECT_EQ(OpenWindow().edPassword->text(), QString());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
}

} // namespace
