#pragma once
// The job's FILE: a file, or "-" for a standard stream (a write or verify takes the image from
// standard input, a read gives its data to standard output). Its messages name it, since the
// command line has no field that shows which file was meant.
#include "CommandLine.h"

#include <QByteArray>
#include <QString>

// FILE "-".
bool IsStandardStream(const QString& file);

// The image of a write or verify, with the window's rules for its size; size as LoadImageFile
// takes and gives it. Throws EZelkError.
QByteArray LoadJobImage(const TJobOptions& options, int& size);
// Makes sure a read's data can be given to FILE at the end, before the device is asked.
void CheckJobTarget(const TJobOptions& options);
// Gives a read's data to FILE: replaces the file as a whole, or writes it all to standard output.
void SaveJobImage(const TJobOptions& options, const QByteArray& data);
