#pragma once
// What a front end gives a device's job that the job cannot find by itself: where its image comes
// from and where a read's data goes (a file the window's field names, or a file or standard stream
// of the command line), and the engineer password (the window's field, or the command line's
// sources).
#include "ImageLoad.h"
#include "JobOptions.h"

#include <QByteArray>
#include <QString>

class IJobFiles {
public:
    virtual ~IJobFiles() = default;
    // A write's or verify's image, by the image layer's rules. Throws EZelkError.
    virtual TLoadedImage LoadImage(const TJobOptions& options) = 0;
    // Makes sure a read's data can be given to its target at the end, before the device is asked.
    virtual void CheckTarget(const TJobOptions& options) = 0;
    // Gives a read's data to its target; returns the bytes given, which the report's hash is of.
    virtual QByteArray Save(const TJobOptions& options, const QByteArray& data) = 0;
    // The engineer password. Throws EZelkError when there is none to be had.
    virtual QString Password(const TJobOptions& options) = 0;
};
