#include "FactorySettings.h"

#include "IniFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

QString FactorySettingsFile()
{
    const QString name = QStringLiteral("zelkeeprom/factory.ini");
    const QStringList candidates = {
        qEnvironmentVariable("ZELK_FACTORY_SETTINGS"),
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + name,
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, name),
    };
    for (const QString& file : candidates)
        if (!file.isEmpty() && QFileInfo(file).isFile())
            return QFileInfo(file).canonicalFilePath();
    return QStringLiteral(":/") + name;
}

QString FactoryPassword()
{
    return TIniFile(FactorySettingsFile()).ReadString(QStringLiteral("Eeprom"), QStringLiteral("Password"), QString());
}
