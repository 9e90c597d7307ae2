/*
 * Writes, reads and compares real files for tests, and sets up conditions under which file access
 * fails. A test can take FolderContents before and after an operation and hand both maps to
 * ChangedPaths. The classes change the state of a thread or the process in their constructor and
 * put it back in their destructor, so nested objects have to end in reverse order, as locals of a
 * scope do.
 */
#include "FileTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The size counts raw bytes, not the encoded text: the two bytes 41 00 (hex) print as "A%00" (2
// bytes).
void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toPercentEncoding(" =[];#").toStdString() << "\" (" << bytes.size() << " bytes)";
}

QByteArray WriteFileBytes(const QString& fileName, const QByteArray& data)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << fileName.toStdString() << ": " << file.errorString().toStdString();
    else
        EXPECT_EQ(file.write(data), data.size()) << fileName.toStdString();
    return data;
}

QByteArray ReadFileBytes(const QString& fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    return file.readAll();
}

QByteArray ReadFile(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray PatternBytes(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // Multiplying by 7 alone would repeat after 256 bytes; i / 251 shifts the pattern: with seed
    // 0, byte 0 is 0, but byte 256 is 1792 + 1, which masks to 1.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251 + seed) & 0xFF);
    return data;
}

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList FilePathsIn(const QString& folder)
{
    const QDir dir(folder);
    QStringList paths;
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

TFolderContents FolderContents(const QString& folder)
{
    TFolderContents contents;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // An unreadable file still gets its key, with no bytes, so ChangedPaths does not take it
        // for removed.
        contents.insert(root.relativeFilePath(path), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return contents;
}

QStringList ChangedPaths(const TFolderContents& before, const TFolderContents& after)
{
    QStringList changed;
    for (auto it = before.begin(); it != before.end(); ++it)
        if (!after.contains(it.key()) || after.value(it.key()) != it.value())
            changed << it.key();
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            changed << it.key();
    return changed;
}

bool SetFolderMode(const QString& folder, bool ownerMayWrite)
{
    // Everyone may look inside: any user, and root without its override of the permission bits.
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (ownerMayWrite)
        mode |= QFileDevice::WriteOwner;
    return QFile::setPermissions(folder, mode);
}

namespace {
constexpr unsigned PermissionOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The calling thread's capabilities; both overrides are among the first 32.
bool ThreadCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetThreadCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}
} // namespace

TPermissionsApply::TPermissionsApply()
{
    __user_cap_data_struct data[2] {};
    if (!ThreadCapabilities(data)) {
        FActive = false;
        return;
    }
    FOldEffective = data[0].effective;
    // A user without the overrides is bound by the mode already: FActive stays true and FChanged
    // false, so the destructor has nothing to restore.
    if (!(FOldEffective & PermissionOverride))
        return;
    // Just the effective set shrinks; the permitted set keeps both bits, which is what lets the
    // destructor raise them again.
    data[0].effective &= ~PermissionOverride;
    FChanged = FActive = SetThreadCapabilities(data);
}

TPermissionsApply::~TPermissionsApply()
{
    __user_cap_data_struct data[2] {};
    // Capabilities belong to a thread, so this must run on the thread that constructed the object.
    if (FChanged && ThreadCapabilities(data)) {
        data[0].effective = FOldEffective;
        SetThreadCapabilities(data);
    }
}

void DropPermissionOverrideInChild()
{
    // Fails harmlessly for a user who never had them.
    prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
    prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes)
{
    // Past the limit the system sends SIGXFSZ, which would end the test run; ignored, the write fails.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // privilege.
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TFileSizeLimit::~TFileSizeLimit()
{
    // The limit goes first: with the old handler back while the limit still held, a write in
    // another thread could end the process.
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

// FOld is empty both for an unset and for an empty variable, hence FWasSet. FName keeps the
// pointer, so the name must outlive the object.
TEnvironmentVariable::TEnvironmentVariable(const char* name, const char* value)
    : FName(name), FWasSet(qEnvironmentVariableIsSet(name)), FOld(qgetenv(name))
{
    if (value)
        qputenv(name, value);
    else
        qunsetenv(name);
}

TEnvironmentVariable::~TEnvironmentVariable()
{
    if (FWasSet)
        qputenv(FName, FOld);
    else
        qunsetenv(FName);
}
