/*
 * Makes the files, byte patterns and failure conditions that file tests need. A test writes its
 * files first, then creates a scoped object to give up a right, limit file sizes or change the
 * environment; the destructor puts the former state back. That state belongs to the thread or the
 * whole process, not to the object, so objects of one kind must end in the reverse order of their
 * creation.
 */
#include "FileTestSupport.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <unistd.h>

void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << '"' << bytes.toPercentEncoding(" =[];#").toStdString() << "\" (" << bytes.size() << " bytes)";
}

void WriteFileBytes(const QString& fileName, const QByteArray& data)
{
    QFile file(fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.errorString().toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QByteArray ReadFileBytes(const QString& fileName)
{
    QFile file(fileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << fileName.toStdString();
    return file.readAll();
}

QByteArray PatternBytes(qsizetype size, int seed)
{
    // Adding i / 251 keeps 256-byte blocks from being alike: with seed 0, byte 0 is 0 and byte 256
    // is (1792 + 1) & 0xFF = 1, so a shifted or repeated block shows.
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251 + seed) & 0xFF);
    return data;
}

QStringList FolderEntries(const QString& folder)
{
    // Hidden entries are listed too, so that a temporary file left behind by a save is seen.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool SetFolderMode(const QString& folder, bool ownerMayWrite)
{
    // Group bits too: setfsuid leaves the file system group root, the group of the folder.
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    if (ownerMayWrite)
        mode |= QFileDevice::WriteOwner;
    return QFile::setPermissions(folder, mode);
}

TPermissionsApply::TPermissionsApply()
{
    // Permission bits already bind an ordinary user, so there is no override to give up.
    if (geteuid() != 0)
        return;
    const uid_t nobody = 65534;
    FOldUid = static_cast<uid_t>(setfsuid(nobody));
    FSwitched = true;
    // setfsuid reports no error; asking again tells whether the change took.
    FActive = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == nobody;
}

TPermissionsApply::~TPermissionsApply()
{
    if (FSwitched)
        setfsuid(FOldUid);
}

TFileSizeLimit::TFileSizeLimit(rlim_t bytes)
{
    // Past the limit the system sends SIGXFSZ, which would end the test run; ignored, the write fails.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit limit = FOld;
    // The hard limit stays as it was, so the destructor can raise the soft one again without
    // special rights.
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TFileSizeLimit::~TFileSizeLimit()
{
    // The limit goes first, while SIGXFSZ is still ignored.
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

// FWasSet keeps an empty value apart from an absent variable, so that the destructor restores the
// right one.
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
