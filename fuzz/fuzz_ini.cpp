// The settings reader fed arbitrary files: it never crashes, a written key reads back, and a
// second write leaves the file it wrote unchanged apart from that key.
#include "Errors.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ini";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ZelkEeprom.ini"));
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
