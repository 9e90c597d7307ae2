#pragma once
// The zelksim command line: device options, program options, their checks.
#include "DeviceOptions.h"

#include <QString>
#include <QStringList>

struct TSimSettings {
    TDeviceOptions Device;   // the image file, when named, is already loaded into Device.Image
    QString LinkPath;        // symbolic link to the pseudo-terminal, empty for none
    QString DumpFile;        // the whole memory at exit
    QString StatsFile;       // request counts and log at exit
    int Baud = 0;            // pace the line at this rate; 0 as fast as it goes
};

enum class TSimCommand { Run, Help, Version, Fail };

// arguments[0] is the program's name. Run: settings are filled. Help and Version: message is
// the text to print. Fail: message says what is wrong. Without --seed a fresh seed is drawn.
TSimCommand ParseSimCommandLine(const QStringList& arguments, TSimSettings& settings, QString& message);
