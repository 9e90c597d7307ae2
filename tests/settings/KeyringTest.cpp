// The password key in the Secret Service. Runs inside a private D-Bus session with an unlocked
// GNOME Keyring (tests/support/with-keyring.sh) and skips itself where no keyring could be started.
#include "FileTestSupport.h"
#include "Protect.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class KeyringTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so no test here reaches for a
    // keyring that is absent.
    void SetUp() override
    {
        if (!SecretServiceAvailable())
            GTEST_SKIP() << "no Secret Service on a session bus (run through tests/support/with-keyring.sh)";
    }
};

TEST_F(KeyringTest, RoundTripKeepsTheKeyInTheKeyring)
{
    const QString stored = TPasswordVault(CreateSecretServiceKeyStore()).Protect(QStringLiteral("5831"));
    EXPECT_TRUE(TPasswordVault::IsProtected(stored));
    EXPECT_EQ(CreateSecretServiceKeyStore()->LoadKey().size(), 32);
    // A second vault with a store of its own stands for the next program start: it shares no
    // memory with the first, so the key has to come from the keyring.
    TPasswordVault nextRun(CreateSecretServiceKeyStore());
    EXPECT_EQ(nextRun.Unprotect(stored), QStringLiteral("5831"));
    EXPECT_EQ(nextRun.Unprotect(nextRun.Protect(QStringLiteral("123456"))), QStringLiteral("123456"));
}

TEST_F(KeyringTest, SessionWithAKeyringIsPreferredToTheKeyFile)
{
    QStandardPaths::setTestModeEnabled(true);
    const QString keyFile =
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral("password.key"));
    // A null Choice leaves the variable unset. KeyFile tells whether password.key must appear, and
    // so which store supplied the key.
    const struct {
        const char* Choice;
        bool KeyFile;
    } rows[] = {{nullptr, false}, {"secret-service", false}, {"file", true}};
    for (const auto& row : rows) {
        // A file left by an earlier row would make the check for its existence meaningless.
        QFile::remove(keyFile);
        const TEnvironmentVariable choice("ZELK_KEYSTORE", row.Choice);
        TPasswordVault vault;
        const QString stored = vault.Protect(QStringLiteral("5831"));
        EXPECT_EQ(QFile::exists(keyFile), row.KeyFile) << (row.Choice ? row.Choice : "(unset)");
        // The value opens with the keyring's key unless the row chose the file. Then another key
        // sealed it and the result is empty.
        EXPECT_EQ(TPasswordVault(CreateSecretServiceKeyStore()).Unprotect(stored),
            row.KeyFile ? QString() : QStringLiteral("5831"));
    }
    QFile::remove(keyFile);
}

TEST_F(KeyringTest, KeyringValueCannotBeOpenedWithAKeyFile)
{
    const QString stored = TPasswordVault(CreateSecretServiceKeyStore()).Protect(QStringLiteral("5831"));
    QTemporaryDir dir;
    TPasswordVault fileVault(CreateKeyFileStore(dir.path()));
    // This gives the file store a key of its own. Without it the empty result could come from a
    // missing key instead of a wrong one.
    fileVault.Protect(QStringLiteral("0000"));
    EXPECT_EQ(fileVault.Unprotect(stored), QString());
}

} // namespace
