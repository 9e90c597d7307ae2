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

// Writes the image so that a failure half-way keeps the old file; a target that is no regular
// file (CheckSaveTarget) is refused. Throws EZelkError with the system's reason.
void SaveImageFile(const QString& fileName, const QByteArray& image);
