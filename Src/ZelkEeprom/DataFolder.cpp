#include "DataFolder.h"

#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

QString UserDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/zelkeeprom");
}

void EnterUserDataFolder()
{
    const QString folder = UserDataFolder();
    auto failure = [&](int error) {
        return EZelkError(QStringLiteral("Cannot use the folder \"%1\" for the settings. %2")
                              .arg(folder, qt_error_string(error)));
    };
    QDir().mkpath(QFileInfo(folder).path());
    // The settings hold the stored password and the log the device's traffic: the folder is the user's alone.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw failure(errno);
    errno = 0;
    if (!QDir::setCurrent(folder))
        throw failure(errno ? errno : ENOTDIR);
}
