#include "StationPlan.h"

#include "DeviceNode.h"
#include "Errors.h"
#include "FileAccess.h"
#include "JobFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <unistd.h>

namespace {

const QString PortField = QStringLiteral("{port}");

// A ports file is a short list a person keeps; anything this long is the wrong file.
constexpr qint64 PortsFileLimit = 1 << 20;

// "-": standard input, for a list another program makes.
QByteArray PortsFileContents(const QString& fileName)
{
    QFile file(fileName);
    if (!IsStandardStream(fileName)) {
        OpenFileForReading(file);
    } else {
        if (isatty(STDIN_FILENO))
            throw EZelkError(QStringLiteral("--ports-file -: standard input is a terminal; pipe the ports in or name their file"));
        file.setFileName(QStringLiteral("standard input"));
        if (!file.open(STDIN_FILENO, QIODevice::ReadOnly))
            throw EZelkError(QStringLiteral("Cannot open file \"standard input\". %1").arg(file.errorString()));
    }
    return ReadFromFile(file, PortsFileLimit);
}

QStringList PortsOfFile(const QString& fileName)
{
    QStringList ports;
    for (const QString& line : QString::fromUtf8(PortsFileContents(fileName)).split(u'\n')) {
        // A comment runs from '#' to the line's end, after a port too.
        const QString port = line.section(u'#', 0, 0).trimmed();
        if (!port.isEmpty())
            ports << port;
    }
    if (ports.isEmpty())
        throw EZelkError(QStringLiteral("No port in \"%1\": one port a line is wanted")
                             .arg(IsStandardStream(fileName) ? QStringLiteral("standard input") : fileName));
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

TJobOptions JobOfPort(const TJobOptions& o, const QString& port, bool several)
{
    const QString base = PortBaseName(port);
    TJobOptions job = o;
    job.Port = port;
    job.File.replace(PortField, base);
    if (o.LogFile.contains(PortField))
        job.LogFile.replace(PortField, base);
    else if (several)
        job.LogFile = WithPortName(o.LogFile, base);
    return job;
}

} // namespace

TJobOptions WatchedDeviceJob(const TJobOptions& options, const QString& port)
{
    return JobOfPort(options, port, true);
}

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
    // Each standard stream serves one purpose.
    const bool imageIn = IsStandardStream(o.File) && o.Command != TCliCommand::Read;
    if (imageIn && IsStandardStream(o.PortsFile))
        throw EZelkError(QStringLiteral("Standard input cannot bring both the image (FILE -) and the ports (--ports-file -)"));
    if (IsStandardStream(o.JournalFile)) {
        if (IsStandardStream(o.File) && o.Command == TCliCommand::Read)
            throw EZelkError(QStringLiteral("Standard output cannot take both the data read (FILE -) and the journal (--journal -)"));
        if (o.DryRun)
            throw EZelkError(QStringLiteral("Standard output cannot take both the plan (--dry-run) and the journal (--journal -)"));
        if (o.Resume)
            throw EZelkError(QStringLiteral("--resume reads the journal of the earlier run: it needs a journal file, not -"));
    }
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
    for (const QString& port : ports)
        jobs << JobOfPort(o, port, several);
    if (several) {
        if (o.Command == TCliCommand::Read)
            CheckOwnFiles(jobs, &TJobOptions::File, QStringLiteral("file"));
        CheckOwnFiles(jobs, &TJobOptions::LogFile, QStringLiteral("traffic log"));
    }
    return jobs;
}
