// The stored engineer password under a key file: round trips, nothing in clear, values that cannot
// be opened, the key file's mode, and one fetch of the key per run.
#include "Errors.h"
#include "FileTestSupport.h"
#include "KeyStore.h"
#include "Protect.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Counts the calls into a real store, to show that the vault keeps the key it fetched.
class TCountingStore : public IKeyStore {
public:
    // The counter belongs to the test and is held by reference, so it must outlive the store and
    // the vault that owns the store.
    TCountingStore(std::unique_ptr<IKeyStore> store, int& loads) : FStore(std::move(store)), FLoads(loads) {}
    QByteArray LoadKey() override
    {
        // Counting comes before the call is passed on, so a load that throws is counted too.
        ++FLoads;
        return FStore->LoadKey();
    }
    void StoreKey(const QByteArray& key) override { FStore->StoreKey(key); }

private:
    std::unique_ptr<IKeyStore> FStore;
    int& FLoads;
};

// A store that cannot be reached, like a keyring that refuses to open.
class TBrokenStore : public IKeyStore {
public:
    QByteArray LoadKey() override { throw EZelkError(QStringLiteral("store unreachable")); }
    void StoreKey(const QByteArray&) override { throw EZelkError(QStringLiteral("store unreachable")); }
};

class ProtectTest : public ::testing::Test {
protected:
    // Each call builds a new vault on the same folder and keeps nothing from the one before. Two
    // calls with one folder therefore act as two runs of the program that share nothing but the
    // key file.
    std::unique_ptr<TPasswordVault> Vault(const QTemporaryDir& dir) const
    {
        return std::make_unique<TPasswordVault>(CreateKeyFileStore(dir.path()));
    }
    QString KeyFile(const QTemporaryDir& dir) const { return QDir(dir.path()).filePath(QStringLiteral("password.key")); }

    // GoogleTest builds a new fixture for each test, so each starts with an empty folder and no
    // key.
    QTemporaryDir FDir;
};

struct TPasswordRow {
    const char* Name;
    const char* Password;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TPasswordRow. Without it a failing row is printed as raw bytes, mostly pointers.
void PrintTo(const TPasswordRow& row, std::ostream* out)
{
    *out << row.Name;
}

class ProtectRoundTrip : public ProtectTest, public ::testing::WithParamInterface<TPasswordRow> {};

TEST_P(ProtectRoundTrip, GivesThePasswordBackInThisRunAndTheNext)
{
    const QString password = QString::fromUtf8(GetParam().Password);
    const QString stored = Vault(FDir)->Protect(password);
    EXPECT_TRUE(TPasswordVault::IsProtected(stored)) << stored.toStdString();
    EXPECT_TRUE(stored.startsWith(QStringLiteral("enc1:")));
    const auto nextRun = Vault(FDir);
    EXPECT_EQ(nextRun->Unprotect(stored), password);
    // The second run must also seal with the key it found, not just open the older value.
    EXPECT_EQ(nextRun->Unprotect(nextRun->Protect(password)), password);
}

// The empty row matters because an empty password must still become a value with the enc1: mark.
// The last row has letters of two bytes each in UTF-8, so a conversion through Latin-1 would lose
// them.
INSTANTIATE_TEST_SUITE_P(Passwords, ProtectRoundTrip,
    ::testing::Values(TPasswordRow{"default", "5831"}, TPasswordRow{"zeros", "0000"}, TPasswordRow{"six digits", "123456"},
        TPasswordRow{"empty", ""}, TPasswordRow{"not ASCII", "пароль"}));

TEST_F(ProtectTest, NeitherValueNorKeyFileHoldsThePasswordInClear)
{
    const auto vault = Vault(FDir);
    const QString first = vault->Protect(QStringLiteral("583197"));
    const QString second = vault->Protect(QStringLiteral("583197"));
    EXPECT_NE(first, second); // a new nonce every time
    for (const QString& stored : {first, second}) {
        EXPECT_FALSE(stored.contains(QStringLiteral("583197")));
        // The mark enc1: takes five characters, so mid(5) leaves the base64 text alone. Decoding
        // it shows a password that was merely encoded, which the search in the text above would
        // miss.
        EXPECT_FALSE(QByteArray::fromBase64(stored.mid(5).toLatin1()).contains("583197"));
    }
    EXPECT_FALSE(ReadFileBytes(KeyFile(FDir)).contains("583197"));
}

TEST_F(ProtectTest, PlainValuesPassUnchanged)
{
    const auto vault = Vault(FDir);
    // The mark has to match exactly and at the very start: another digit, capitals or a leading
    // space make the text a plain value, which is handed back as it is.
    for (const char* plain : {"5831", "", "123456", "enc2:AAAA", "ENC1:AAAA", " enc1:AAAA"}) {
        EXPECT_FALSE(TPasswordVault::IsProtected(QString::fromUtf8(plain))) << plain;
        EXPECT_EQ(vault->Unprotect(QString::fromUtf8(plain)), QString::fromUtf8(plain));
    }
    EXPECT_FALSE(QFile::exists(KeyFile(FDir))) << "a plain value needs no key";
}

TEST_F(ProtectTest, ValueOfAnotherKeyGivesAnEmptyPassword)
{
    const QString stored = Vault(FDir)->Protect(QStringLiteral("5831"));
    QTemporaryDir otherUser;
    const auto other = Vault(otherUser);
    other->Protect(QStringLiteral("0000")); // the other user has a key of their own
    EXPECT_EQ(other->Unprotect(stored), QString());
}

// Opening a value looks for a key but does not make one, since a new key could not open an older
// value anyway. Creating the key is left to Protect.
TEST_F(ProtectTest, ValueWithoutAnyKeyGivesAnEmptyPasswordAndCreatesNoKey)
{
    const QString stored = Vault(FDir)->Protect(QStringLiteral("5831"));
    QTemporaryDir freshUser;
    EXPECT_EQ(Vault(freshUser)->Unprotect(stored), QString());
    EXPECT_FALSE(QFile::exists(KeyFile(freshUser)));
}

TEST_F(ProtectTest, DamagedValuesGiveAnEmptyPassword)
{
    const auto vault = Vault(FDir);
    const QString stored = vault->Protect(QStringLiteral("5831"));
    QString flipped = stored;
    // Index 10 lies behind the five characters of the mark, inside the base64 text. Swapping A and
    // B there ensures a real change and keeps the text valid base64, so the damage has to be
    // noticed in the decoded bytes.
    flipped[10] = flipped[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // The cases cover one changed character, a lost tail of four characters, no data, characters
    // outside base64, data of three bytes (AAAA), a doubled mark and letters outside ASCII. Each
    // must end in an empty password without an exception, since one thrown here would fail the
    // test.
    for (const QString& damaged : {flipped, stored.left(stored.size() - 4), QStringLiteral("enc1:"),
             QStringLiteral("enc1:!!!!"), QStringLiteral("enc1:AAAA"), QStringLiteral("enc1:") + stored,
             QStringLiteral("enc1:пароль")})
        EXPECT_EQ(vault->Unprotect(damaged), QString()) << damaged.toStdString();
}

TEST_F(ProtectTest, KeyFileIsCreatedForItsOwnerOnly)
{
    const mode_t oldMask = umask(0); // a key file made with open(0666) and chmod later would show here
    const auto vault = Vault(FDir);
    vault->Protect(QStringLiteral("5831"));
    // The mask belongs to the whole process, so it is put back before any check can leave the
    // test.
    umask(oldMask);
    struct stat info {};
    // A failed stat leaves the fields below without meaning, hence ASSERT.
    ASSERT_EQ(stat(QFile::encodeName(KeyFile(FDir)).constData(), &info), 0);
    // The mask 07777 drops the file type bits from st_mode and keeps the permissions with the
    // setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    // The exact listing also shows that no temporary file stays behind.
    EXPECT_EQ(FolderEntries(FDir.path()), QStringList{QStringLiteral("password.key")});
}

TEST_F(ProtectTest, KeyFileStoreNeverReplacesAKey)
{
    const auto store = CreateKeyFileStore(FDir.path());
    const QByteArray first(32, 'a');
    store->StoreKey(first);
    // The losing call returns without an exception and without effect. If it replaced the key,
    // values already sealed with the first one could no longer be opened.
    store->StoreKey(QByteArray(32, 'b')); // another run that raced to create the key
    EXPECT_EQ(store->LoadKey(), first);
    EXPECT_EQ(FolderEntries(FDir.path()), QStringList{QStringLiteral("password.key")});
}

TEST_F(ProtectTest, DamagedKeyFileStopsProtectionButNotStartUp)
{
    const QString stored = Vault(FDir)->Protect(QStringLiteral("5831"));
    // Five bytes stand where a key of 32 is expected. The vault that sealed the value is gone by
    // now, so the next one has to read this file.
    WriteFileBytes(KeyFile(FDir), "short");
    const auto vault = Vault(FDir);
    EXPECT_EQ(vault->Unprotect(stored), QString());
    // A plain EXPECT_THROW would not give access to the message, which must name the damaged file
    // so that the user can find it.
    try {
        vault->Protect(QStringLiteral("5831"));
        ADD_FAILURE() << "a damaged key was used or replaced";
    } catch (const EZelkError& e) {
        EXPECT_TRUE(e.Message().contains(KeyFile(FDir))) << e.what();
    }
    // The damaged file stays as it was: a new key written over it would end any chance of
    // restoring the old one.
    EXPECT_EQ(ReadFileBytes(KeyFile(FDir)), QByteArray("short"));
}

TEST_F(ProtectTest, UnreachableStoreWritesNoPassword)
{
    TPasswordVault vault(std::make_unique<TBrokenStore>());
    EXPECT_THROW(vault.Protect(QStringLiteral("5831")), EZelkError);
    // The 60 characters are valid base64 for 45 bytes. Opening turns the store's exception into an
    // empty password, while Protect above lets it through so that nothing is saved unsealed.
    EXPECT_EQ(vault.Unprotect(QStringLiteral("enc1:") + QString(60, QLatin1Char('A'))), QString());
    EXPECT_EQ(vault.Unprotect(QStringLiteral("5831")), QStringLiteral("5831"));
}

TEST_F(ProtectTest, KeyIsFetchedOncePerRun)
{
    const QString stored = Vault(FDir)->Protect(QStringLiteral("5831"));
    // Declared before the vault, so that it is destroyed after the store that refers to it.
    int loads = 0;
    TPasswordVault vault(std::make_unique<TCountingStore>(CreateKeyFileStore(FDir.path()), loads));
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(vault.Unprotect(stored), QStringLiteral("5831"));
        // Each round makes three calls that need the key, 60 in all, and the count must still be
        // one at the end.
        EXPECT_EQ(vault.Unprotect(vault.Protect(QString::number(i))), QString::number(i));
    }
    EXPECT_EQ(loads, 1);
}

// The default key file lies in the configuration folder; each test gives it a folder of its own,
// as the suite runs the tests of this program side by side.
TEST_F(ProtectTest, DefaultStoreIsTheKeyFileWithoutASessionBus)
{
    const TEnvironmentVariable config("XDG_CONFIG_HOME", QFile::encodeName(FDir.path()).constData());
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // This has to stop the test before the removals below: if the folder were not redirected, they
    // would delete the key file of the user who runs the tests.
    ASSERT_TRUE(folder.startsWith(FDir.path())) << qPrintable(folder);
    const QString keyFile = QDir(folder).filePath(QStringLiteral("password.key"));
    // The first pass asks for the file by name. The second leaves the choice open, and the vault
    // must arrive at the file by itself.
    for (const char* choice : {"file", static_cast<const char*>(nullptr)}) {
        QFile::remove(keyFile);
        const TEnvironmentVariable store("ZELK_KEYSTORE", choice);
        const TEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        // Clearing the bus address alone is not enough, because a session bus can also be found
        // through its socket in the runtime folder.
        const TEnvironmentVariable runtime("XDG_RUNTIME_DIR", nullptr);
        TPasswordVault vault;
        EXPECT_EQ(vault.Unprotect(vault.Protect(QStringLiteral("5831"))), QStringLiteral("5831"));
        EXPECT_TRUE(QFile::exists(keyFile)) << (choice ? choice : "(unset)");
    }
    QFile::remove(keyFile);
}

TEST_F(ProtectTest, NoBusIsLaunchedWhereTheSessionHasNoneAndTheKeyFileServes)
{
    const TEnvironmentVariable config("XDG_CONFIG_HOME", QFile::encodeName(FDir.path()).constData());
    const QString keyFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral("password.key"));
    QFile::remove(keyFile);
    const TEnvironmentVariable store("ZELK_KEYSTORE", nullptr);
    const TEnvironmentVariable runtime("XDG_RUNTIME_DIR", nullptr);
    {
        const TEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        // This comes before the first look for a service, as that look could otherwise start a bus
        // of its own.
        ForbidSessionBusLaunch();
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:") << "every attempt to reach a bus fails at once";
        EXPECT_FALSE(SecretServiceAvailable());
        TPasswordVault vault;
        EXPECT_EQ(vault.Unprotect(vault.Protect(QStringLiteral("5831"))), QStringLiteral("5831"));
        EXPECT_TRUE(QFile::exists(keyFile));
    }
    // A session with a bus keeps it.
    const TEnvironmentVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ForbidSessionBusLaunch();
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/bus");
    QFile::remove(keyFile);
}

} // namespace
