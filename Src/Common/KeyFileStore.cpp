// The key in a file of the user's configuration folder, for sessions without a Secret Service.
#include "KeyStore.h"

#include "Errors.h"
#include "FileAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <sodium.h>
#include <unistd.h>

namespace {

class TKeyFileStore : public IKeyStore {
public:
    explicit TKeyFileStore(const QString& directory)
        : FDirectory(directory), FFileName(QDir(directory).filePath(QStringLiteral("password.key")))
    {
    }

    QByteArray LoadKey() override
    {
        QFile file(FFileName);
        if (!file.exists())
            return QByteArray();
        OpenFileForReading(file);
        QByteArray key = ReadFromFile(file, crypto_secretbox_KEYBYTES + 1);
        if (key.size() != crypto_secretbox_KEYBYTES) {
            sodium_memzero(key.data(), key.size());
            throw EZelkError(QStringLiteral("The password key file \"%1\" is damaged").arg(FFileName));
        }
        return key;
    }

    // The key is written to a temporary file, which is created with mode 0600 and only then
    // holds the key, and moved to its name without replacing a key that is already there.
    void StoreKey(const QByteArray& key) override
    {
        if (FDirectory.isEmpty() || !QDir().mkpath(FDirectory))
            throw Failure(QStringLiteral("Cannot create the folder"));
        QTemporaryFile file(FFileName + QStringLiteral(".XXXXXX"));
        if (!file.open())
            throw Failure(file.errorString());
        if (file.write(key) != key.size() || !file.flush() || ::fsync(file.handle()) != 0)
            throw Failure(file.errorString());
        if (!file.rename(FFileName) && !QFile::exists(FFileName))
            throw Failure(file.errorString());
    }

private:
    EZelkError Failure(const QString& reason) const
    {
        return EZelkError(QStringLiteral("Cannot create the password key file \"%1\". %2").arg(FFileName, reason));
    }

    QString FDirectory;
    QString FFileName;
};

} // namespace

std::unique_ptr<IKeyStore> CreateKeyFileStore(const QString& directory)
{
    return std::make_unique<TKeyFileStore>(directory);
}
