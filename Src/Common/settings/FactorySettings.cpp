/*
 * Picks the factory.ini in force: the first candidate that is an existing file, otherwise the one
 * compiled in as a resource. The lookup and the reading of the password are repeated at each call,
 * so nothing is cached between calls.
 */
#include "FactorySettings.h"

#include "IniFile.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {
const QString FileName = QStringLiteral("zelkeeprom/factory.ini");
}

QString SystemFactorySettingsFile()
{
    return QStringLiteral(ZELK_SYSCONFDIR "/") + FileName;
}

QString FactorySettingsFile(const QString& systemFile)
{
    const QStringList candidates = {
        qEnvironmentVariable("ZELK_FACTORY_SETTINGS"),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u'/' + FileName,
        systemFile,
    };
    // A folder of that name is passed over like a missing file.
    for (const QString& file : candidates)
        if (!file.isEmpty() && QFileInfo(file).isFile())
            return QFileInfo(file).canonicalFilePath();
    return QStringLiteral(":/") + FileName;
}

QString FactorySettingsFile()
{
    return FactorySettingsFile(SystemFactorySettingsFile());
}

QString FactoryPassword()
{
    return TIniFile(FactorySettingsFile()).ReadString(QStringLiteral("Eeprom"), QStringLiteral("Password"), QString());
}
