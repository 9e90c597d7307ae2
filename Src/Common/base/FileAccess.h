#pragma once
// Opening and replacing files with messages that name the file and the system's reason.
#include <QByteArray>
#include <QFile>
#include <QString>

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
// before work is spent on its new contents; creates and changes nothing. Throws EZelkError
// "Cannot create file ...".
void CheckFileReplaceable(const QString& fileName);

// Replaces the file's contents with data as a whole: the data goes to a temporary file in the same
// folder that is renamed over the target only once it is complete, so a failure at any point
// (a full disk, a crash) leaves the old file as it was.
// Throws EZelkError "Cannot create file "<name>". <reason>" or "Cannot write file "<name>". <reason>".
void SaveFileAtomically(const QString& fileName, const QByteArray& data);
