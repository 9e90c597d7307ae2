#include "StationPlan.h"

#include "DeviceNode.h"
#include "Errors.h"
#include "FileAccess.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

const QString PortField = QStringLiteral("{port}");

// A ports file is a short list a person keeps; anything this long is the wrong file.
constexpr qint64 PortsFileLimit = 1 << 20;

QStringList PortsOfFile(const QString& fileName)
{
    QFile file(fileName);
    OpenFileForReading(file);
    QStringList ports;
    for (const QString& line : QString::fromUtf8(ReadFromFile(file, PortsFileLimit)).split(u'\n')) {
        const QString port = line.trimmed();
        if (!port.isEmpty() && !port.startsWith(u'#'))
            ports << port;
    }
    if (ports.isEmpty())
        throw EZelkError(QStringLiteral("No port in \"%1\": one port a line is wanted").arg(fileName));
    return ports;
}

// ZelkEeprom.log becomes ZelkEeprom-ttyUSB3.log; a name without an extension gains it at its end.
QString WithPortName(const QString& fileName, const QString& base)
{
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot > slash + 1)
        return fileName.left(dot) + u'-' + base + fileName.mid(dot);
    return fileName + u'-' + base;
}

// Two devices writing one file would garble it, or one device's data would replace another's.
void CheckOwnFiles(const QList<TJobOptions>& jobs, QString TJobOptions::*file, const QString& what)
{
    QHash<QString, QString> owners;
    for (const TJobOptions& job : jobs) {
        const QString path = QFileInfo(job.*file).absoluteFilePath();
        const auto owner = owners.constFind(path);
        if (owner != owners.cend())
            throw EZelkError(QStringLiteral("The devices on %1 and %2 would share the %3 \"%4\"")
                                 .arg(*owner, job.Port, what, job.*file));
        owners.insert(path, job.Port);
    }
}

} // namespace

void CheckOneNamePerDevice(const QStringList& ports)
{
    QSet<QString> seen;
    QHash<QString, QString> byDevice;  // a device, as its node says, and the first name given of it
    for (const QString& port : ports) {
        if (seen.contains(port))
            throw EZelkError(QStringLiteral("The port %1 is given twice").arg(port));
        seen.insert(port);
        // A port that leads nowhere now fails when it is opened, with the system's reason.
        const std::optional<TDeviceNode> node = DeviceNodeOf(port);
        if (!node)
            continue;
        const QString key = QStringLiteral("%1:%2").arg(quint64(node->Device)).arg(quint64(node->Inode));
        const auto first = byDevice.constFind(key);
        if (first != byDevice.cend())
            throw EZelkError(QStringLiteral("The ports %1 and %2 name one device: two jobs would drive it at once").arg(*first, port));
        byDevice.insert(key, port);
    }
}

QString PortBaseName(const QString& port)
{
    return port.section(u'/', -1);
}

QList<TJobOptions> DeviceJobs(const TJobOptions& o)
{
    QStringList ports = o.Ports;
    if (!o.PortsFile.isEmpty())
        ports += PortsOfFile(o.PortsFile);
    CheckOneNamePerDevice(ports);
    const bool several = ports.size() > 1;
    // Standard output takes one device's data; standard input is read once and its image serves all.
    if (several && o.Command == TCliCommand::Read && o.File == QLatin1String("-"))
        throw EZelkError(QStringLiteral("FILE - serves one device; several ports need a file"));
    // A journal line names an image and a range, not a device: which of several devices a run
    // stopped on cannot be told, and one plan on standard output serves one device.
    if (several && (o.Resume || o.DryRun))
        throw EZelkError(QStringLiteral("%1 serves one device; several ports are refused it")
                             .arg(o.Resume ? QStringLiteral("--resume") : QStringLiteral("--dry-run")));
    if (several && o.Command == TCliCommand::Read && !o.File.contains(PortField))
        throw EZelkError(QStringLiteral("A read of several devices needs {port} in the file name, so that each "
                                        "device's memory goes to its own file (out-{port}.bin)"));

    QList<TJobOptions> jobs;
    for (const QString& port : ports) {
        const QString base = PortBaseName(port);
        TJobOptions job = o;
        job.Port = port;
        job.File.replace(PortField, base);
        if (o.LogFile.contains(PortField))
            job.LogFile.replace(PortField, base);
        else if (several)
            job.LogFile = WithPortName(o.LogFile, base);
        jobs << job;
    }
    if (several) {
        if (o.Command == TCliCommand::Read)
            CheckOwnFiles(jobs, &TJobOptions::File, QStringLiteral("file"));
        CheckOwnFiles(jobs, &TJobOptions::LogFile, QStringLiteral("traffic log"));
    }
    return jobs;
}
