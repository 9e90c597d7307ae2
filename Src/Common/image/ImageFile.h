#pragma once
// Image files: raw bytes, no header; byte i belongs at device address start + i.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

// Largest image file that may be chosen: 2048 KB.
constexpr int MaxImageFileSize = 0x200000;

// How a message writes a size: the window in decimal bytes, the command line in the notation the
// user typed the size in.
using TSizeText = std::function<QString(qint64 bytes)>;
QString DecimalBytes(qint64 bytes);

// Opens the image file named by file for reading; a missing name or file gets the window's message.
void OpenImageFile(QFile& file);

// Loads the image. checkSize true: the file must hold at least size bytes and only the first size
// bytes are loaded. checkSize false: size becomes the file's size, which must be 1..MaxImageFileSize.
// On failure size stays as it was and EZelkError carries the message the user is shown.
QByteArray LoadImageFile(const QString& fileName, bool checkSize, int& size, const TSizeText& sizeText = DecimalBytes);

// The same rules for an image that came from a stream (a pipe): bytes are all it held, or at
// least one more than MaxImageFileSize, or (checkSize) at least size.
QByteArray TakeImage(const QByteArray& bytes, bool checkSize, int& size, const TSizeText& sizeText = DecimalBytes);

// Writes the image so that a failure half-way keeps the old file; a target that is no regular
// file (CheckSaveTarget) is refused. Throws EZelkError with the system's reason.
void SaveImageFile(const QString& fileName, const QByteArray& image);
