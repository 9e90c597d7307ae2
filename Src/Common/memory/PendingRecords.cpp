#include "PendingRecords.h"

#include "DeviceMemory.h"
#include "DeviceNode.h"
#include "Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The record files in the folder, by name; none when the folder is not there.
QStringList RecordFilesIn(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        // A folder that cannot be there holds no record; making it fails with its own reason.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        throw ERecordsUnweighed(QStringLiteral("The recovery folder \"%1\" cannot be listed: %2. Nothing is erased while the "
                                               "records in it cannot be weighed: make it the user's own again (chmod 700 \"%1\")")
                                    .arg(folder, SystemReason(errno)),
                                false);
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const QString name = QFile::decodeName(entry->d_name);
        if (name.endsWith(QLatin1String(".zelkrec")))
            names << name;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throw ERecordsUnweighed(QStringLiteral("The recovery folder \"%1\" cannot be listed: %2. Nothing is erased while the "
                                               "records in it cannot be weighed")
                                    .arg(folder, SystemReason(error)),
                                false);
    names.sort();
    return names;
}

// Whether a record that cannot be taken could be the device's: by the port its text names, when
// that much of it reads, else by its file name. A name of no record's pattern could be anyone's.
bool MayBeTheDevices(const QString& path, const QString& port)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QString named = QJsonDocument::fromJson(file.readLine(64 * 1024)).object().value(QStringLiteral("port")).toString();
        if (!named.isEmpty() && NameSameDevice(named, port))
            return true;
    }
    const std::optional<QString> part = RecordNamePartOf(QFileInfo(path).fileName());
    if (!part)
        return true;
    const QString canonical = QFileInfo(port).canonicalFilePath();
    return *part == RecordNamePart(port) || (!canonical.isEmpty() && *part == RecordNamePart(canonical));
}

} // namespace

ERecordsUnweighed::ERecordsUnweighed(QString message, bool damaged) : EZelkError(std::move(message)), FDamaged(damaged) {}

std::vector<TPendingRecord> PendingRecordsOf(const QString& port)
{
    const QString folder = RecoveryFolder();
    CheckRecoveryFolder(folder);
    std::vector<TPendingRecord> found;
    QStringList refused;
    bool allDamaged = true;
    for (const QString& name : RecordFilesIn(folder)) {
        const QString path = folder + u'/' + name;
        try {
            TRecoveryRecord record = LoadRecoveryRecord(path);
            const bool samePort = NameSameDevice(record.Port, port);
            // A board cut on one fixture may come back on another: its record follows it there.
            if (samePort || !record.Fingerprint.empty())
                found.push_back({path, std::move(record), !samePort});
        } catch (const EZelkError& e) {
            // A record of the device that cannot be weighed may keep the only copy of a sector's bytes.
            if (!MayBeTheDevices(path, port))
                continue;
            allDamaged = allDamaged && dynamic_cast<const EDamagedRecord*>(&e);
            refused << QStringLiteral("%1. Nothing is erased while it cannot be weighed; to give up the bytes it keeps: "
                                      "zelkprog recover --discard \"%2\"")
                           .arg(e.Message(), path);
        }
    }
    if (!refused.isEmpty())
        throw ERecordsUnweighed(refused.join(QStringLiteral("\r\n")), allDamaged);
    // Newest first: a record made by a write that itself met an older one's sector half-erased
    // holds less; once it is put back, the older one fits what is left.
    std::stable_sort(found.begin(), found.end(),
                     [](const TPendingRecord& a, const TPendingRecord& b) { return a.Record.Time > b.Record.Time; });
    return found;
}

TRecordFit FitOf(const TRecoveryRecord& record, const std::uint8_t* sector, int from, int to)
{
    constexpr int SectorSize = DeviceMemory::SectorSize;
    const auto* kept = reinterpret_cast<const std::uint8_t*>(record.Contents.constData());
    // The record's own write's range in the sector: its bytes there were that write's to change.
    const int rangeFrom = std::clamp(record.RangeFrom - record.Sector, 0, SectorSize);
    // For sector 0x1000, a range of 0x1F00 to 0x2100 becomes the offsets 0xF00 to 0x1000.
    const int rangeTo = std::clamp(record.RangeTo - record.Sector, 0, SectorSize);
    bool cut = true;
    bool erased = false;
    bool aroundHeld = true;
    for (int i = 0; i < SectorSize; ++i) {
        // A 0xFF that the record holds too is a match, not a sign of an erase.
        if ((i >= from && i < to) || sector[i] == kept[i])
            continue;
        if (sector[i] == 0xFF)
            erased = true;
        else
            cut = false;
        if (i < rangeFrom || i >= rangeTo)
            aroundHeld = false;
    }
    // A sector equal to the record leaves cut true but erased false, so it counts as Held.
    if (cut && erased)
        return TRecordFit::CutRewrite;
    return aroundHeld ? TRecordFit::Held : TRecordFit::Differs;
}
