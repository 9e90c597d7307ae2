#pragma once
// The job's FILE: a file, or "-" for a standard stream (a write or verify takes the image from
// standard input, a read gives its data to standard output). Its messages name it, since the
// command line has no field that shows which file was meant.
#include "DeviceJob.h"
#include "JobOptions.h"
#include "ImageLoad.h"

#include <QByteArray>
#include <QString>

// FILE "-".
bool IsStandardStream(const QString& file);
// Whether standard output carries the job's data or its journal lines, so that no text may go there.
bool StandardOutputTaken(const TJobOptions& o);

// The image of a write or verify, in its format (--format, else the one FILE's name gives), with
// the window's rules for a raw image's size. Unless --format says so, a raw file or stream that
// starts as an image text, whole or broken, is refused. Throws EZelkError naming the file.
TLoadedImage LoadJobImage(const TJobOptions& options);
// Makes sure a read's data can be given to FILE at the end, before the device is asked.
void CheckJobTarget(const TJobOptions& options);
// Gives a read's data, read from --address on, to FILE in its format: replaces the file as a
// whole, or writes it all to standard output. Returns the bytes given.
QByteArray SaveJobImage(const TJobOptions& options, const QByteArray& data);

// The command line's files and password: FILE or a standard stream, and the password's sources
// (--password-file, ZELK_PASSWORD, the factory settings).
IJobFiles& CommandLineFiles();
// PrepareJob with the command line's files and password.
TPreparedJob PrepareJob(const TJobOptions& options, const TPreparedJob* sameImage = nullptr, TUnitsService* units = nullptr);
