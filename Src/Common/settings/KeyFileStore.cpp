// The key in a file of the user's configuration folder, for sessions without a Secret Service.
#include "KeyStore.h"

#include "Errors.h"
#include "FileAccess.h"
#include "WriteAll.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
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
        // One byte more than a key is asked for, so that a file that is too long shows a wrong
        // size instead of passing as its first 32 bytes.
        QByteArray key = ReadFromFile(file, crypto_secretbox_KEYBYTES + 1);
        if (key.size() != crypto_secretbox_KEYBYTES) {
            sodium_memzero(key.data(), key.size());
            throw EZelkError(QStringLiteral("The password key file \"%1\" is damaged").arg(FFileName));
        }
        return key;
    }

    // mkstemp creates the temporary file with mode 0600 before it holds the key; link() gives it
    // its name only when it is complete and never replaces a key that is already there.
    void StoreKey(const QByteArray& key) override
    {
        if (FDirectory.isEmpty() || !QDir().mkpath(FDirectory))
            throw Failure(QStringLiteral("Cannot create the folder"));
        // The temporary file stands beside the final one because link() cannot cross file systems.
        QByteArray temporary = QFile::encodeName(FFileName) + ".XXXXXX";
        const int fd = ::mkstemp(temporary.data());
        if (fd < 0)
            throw Failure(qt_error_string(errno));
        // fsync comes before link, so the final name is not given to data still on its way to the
        // disk.
        const bool written = WriteAll(fd, key) && ::fsync(fd) == 0;
        // Saved at once, since close and unlink below may overwrite errno.
        const int writeError = errno;
        ::close(fd);
        // EEXIST counts as success: another run stored its key first, and that one stays.
        const bool linked = written && (::link(temporary.constData(), QFile::encodeName(FFileName).constData()) == 0 || errno == EEXIST);
        const int linkError = errno;
        ::unlink(temporary.constData());
        if (!linked)
            throw Failure(qt_error_string(written ? linkError : writeError));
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
