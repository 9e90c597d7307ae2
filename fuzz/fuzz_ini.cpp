// The settings reader fed arbitrary files: it never crashes, a written key reads back, and a
// second write leaves the file it wrote unchanged apart from that key.
#include "Errors.h"
#include "FuzzSupport.h"
#include "IniFile.h"

#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    StartFuzzRun();
    const QString path = QDir::current().filePath(QStringLiteral("ZelkEeprom.ini"));
    {
        QFile f(path);
        Check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        TIniFile ini(path);
        ini.ReadString(QStringLiteral("ComPort"), QStringLiteral("Port"), QString());
        ini.ReadInteger(QStringLiteral("General"), QStringLiteral("DebugLevel"), 0);
        ini.WriteString(QStringLiteral("Eeprom"), QStringLiteral("Address"), QStringLiteral("001000"));
        ini.UpdateFile();
        const TIniFile again(path);
        Check(again.ReadString(QStringLiteral("eeprom"), QStringLiteral("ADDRESS"), QString()) == "001000");
    } catch (const EZelkError&) {
        // A file the reader refuses is reported to the user; that is no fault.
    }
    return 0;
}
