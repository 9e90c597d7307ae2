#pragma once
// Opening and replacing files with messages that name the file and the system's reason.
#include "HeldFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <sys/types.h>

// Opens an existing file for reading. Anything but a regular file (a directory, a pipe, a device)
// is refused before it is opened, so reading never blocks on a pipe without a writer.
// Throws EZelkError "Cannot open file "<name>". <reason>".
void OpenFileForReading(QFile& file);

// Reads up to maxSize bytes from an open file; throws EZelkError "Cannot read file "<name>". <reason>".
QByteArray ReadFromFile(QFile& file, qint64 maxSize);

// Refuses a target that a save must not replace: a symbolic link (dangling or not: the save would
// replace whatever it points to), a folder, a named pipe, a device or a socket, and a name longer
// than the system allows. Throws EZelkError "Cannot create file "<name>". <reason>".
void CheckSaveTarget(const QString& fileName);

// Makes sure the file can be replaced later (CheckSaveTarget, and its folder takes a new file),
// before work is spent on its new contents; leaves nothing behind. Throws EZelkError
// "Cannot create file ...".
void CheckFileReplaceable(const QString& fileName);

// Replaces the file's contents with data as a whole: the data goes to a new file made beside it
// (O_EXCL, so nothing that is already there is opened, a link least of all), is synced to the
// disk, and is renamed onto the name; then the folder is synced, so the new name is on the disk
// when this returns. A failure before the rename (a full disk, a size limit, a crash) leaves what
// stood at the name as it was and no temporary file behind; the temporary file of a run killed
// meanwhile is removed by the next save of the name. Whatever stands at the name when the rename
// comes, a link put there meanwhile included, is replaced, never followed. A new file gets mode
// (less the umask); an existing one keeps its permissions. Every call goes through FileCalls().
// Throws EZelkError: before the rename "Cannot create file ..." or "Cannot write file "<name>".
// <reason>. It keeps its old contents" (or "Nothing was saved under its name"); after it, when
// the folder cannot be synced, "File "<name>" holds the new data, but its folder cannot be synced:
// <reason>. Its entry may not survive a power cut". held: where given, the new file is held
// (THeldFile) from before it gets its name; the caller lets it go.
void SaveFileAtomically(const QString& fileName, const QByteArray& data, mode_t mode = 0666, THeldFile* held = nullptr);

// Removes the temporary files that saves into the folder left when their process was killed:
// those of the targets ofTarget takes (by name), whose writing process is gone.
void RemoveSaveLeftovers(const QString& folder, const std::function<bool(const QString& target)>& ofTarget);

// Syncs the folder that holds the file, so that an entry made or removed there is on the disk:
// a rename or an unlink is only durable once its folder is synced. False with errno set when not.
bool SyncFolderOf(const QString& fileName);
