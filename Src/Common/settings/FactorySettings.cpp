/*
 * Finds one factory settings file and reads the password and memory size from it. The file is
 * looked up anew on each read, so a changed environment variable or a new file takes effect at
 * once.
 */
#include "FactorySettings.h"

#include "DeviceMemory.h"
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
    // The first existing file wins and is used alone: a key it lacks is not sought in later
    // candidates.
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

qint64 FactoryMemorySize()
{
    constexpr qint64 TwoMiB = 0x200000;
    bool ok = false;
    const qint64 size = TIniFile(FactorySettingsFile())
                            .ReadString(QStringLiteral("Eeprom"), QStringLiteral("MemorySize"), QString())
                            .toLongLong(&ok, 16);
    // The text is hexadecimal, so "100000" means 1 MiB; missing, unreadable or out-of-range values
    // give 2 MiB.
    return ok && size >= 1 && size <= DeviceMemory::AddressSpace ? size : TwoMiB;
}
