#pragma once
// Helpers of the file tests: real files in a temporary folder, and ways to make file access fail
// that also work when the tests run as root.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <ostream>
#include <sys/resource.h>
#include <sys/types.h>

// Lets GoogleTest show texts and byte arrays readably in its failure messages.
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QByteArray& bytes, std::ostream* out);

// Writes the file whole and gives its bytes back; the test fails where that cannot be done.
QByteArray WriteFileBytes(const QString& fileName, const QByteArray& data);
// The file's bytes; the test fails where there is no such file.
QByteArray ReadFileBytes(const QString& fileName);
// The file's bytes, none where there is no such file (yet).
QByteArray ReadFile(const QString& fileName);
// size bytes of a pattern that differs from byte to byte, so a shifted or short copy shows.
QByteArray PatternBytes(qsizetype size, int seed = 0);
// The files in a folder, to show that a failed write left no temporary file behind.
QStringList FolderEntries(const QString& folder);
// The files in a folder, as paths, by name.
QStringList FilePathsIn(const QString& folder);

// What a folder holds: every regular file below it (links and special files, which may block a
// reader, left out), by its path relative to the folder, with its bytes.
using TFolderContents = QMap<QString, QByteArray>;
TFolderContents FolderContents(const QString& folder);
// The paths added, removed or changed from before to after, to show that a failure lost nothing
// and left nothing behind.
QStringList ChangedPaths(const TFolderContents& before, const TFolderContents& after);

// Lets every user look inside the folder (r-x for group and others), writable by its owner or by no one.
bool SetFolderMode(const QString& folder, bool ownerMayWrite);

// Makes permission bits count for this thread while it lives. Root is exempt from them through the
// capabilities that override them, which leave the thread's effective set meanwhile; it stays who it
// is, so its own pseudo-terminals, port locks, logs and settings stay usable, while a file or folder
// whose mode refuses its owner (0000, 0555) refuses it too. Active() is false where that is not possible.
class TPermissionsApply {
public:
    TPermissionsApply();
    ~TPermissionsApply();
    TPermissionsApply(const TPermissionsApply&) = delete;
    TPermissionsApply& operator=(const TPermissionsApply&) = delete;
    bool Active() const { return FActive; }

private:
    bool FActive = true;
    bool FChanged = false;
    unsigned FOldEffective = 0;
};

// The same for a child process for its whole run (the capabilities leave its bounding set, so
// root's program does not get them back): for QProcess::setChildProcessModifier, system calls only.
void DropPermissionOverrideInChild();

// Limits the size of files this process may write while it lives (RLIMIT_FSIZE), so that a write
// fails half-way with "File too large", for root as for anyone.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FOld {};
    void (*FOldHandler)(int) = nullptr;
};

// Sets or removes an environment variable while it lives.
class TEnvironmentVariable {
public:
    TEnvironmentVariable(const char* name, const char* value); // nullptr removes it
    ~TEnvironmentVariable();
    TEnvironmentVariable(const TEnvironmentVariable&) = delete;
    TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

private:
    const char* FName;
    bool FWasSet;
    QByteArray FOld;
};
