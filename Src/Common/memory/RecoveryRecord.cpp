#include "RecoveryRecord.h"

#include "DeviceMemory.h"
#include "Errors.h"
#include "FileAccess.h"
#include "FileCalls.h"
#include "StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SectorSize = DeviceMemory::SectorSize;
constexpr int AddressSpace = DeviceMemory::AddressSpace;
const QString Format = QStringLiteral("zelkeeprom-recovery-1");
// A record is a few kilobytes; anything much larger is no record of ours.
constexpr qint64 SizeLimit = 64 * 1024;

QString SystemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::optional<int> HexField(const QJsonObject& o, const char* name)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{6,7}$"));
    const QString text = o.value(QLatin1String(name)).toString();
    if (!hex.match(text).hasMatch())
        return std::nullopt;
    return text.toInt(nullptr, 16);
}

// "001000:ABCD 003000:1234": each sector's address and its CRC.
QString FingerprintText(const std::vector<TSectorCrc>& fingerprint)
{
    QStringList parts;
    for (const TSectorCrc& s : fingerprint)
        parts << QStringLiteral("%1:%2").arg(AddressText(s.Sector)).arg(s.Crc, 4, 16, QLatin1Char('0')).toUpper();
    return parts.join(u' ');
}

std::optional<std::vector<TSectorCrc>> FingerprintOf(const QString& text)
{
    static const QRegularExpression part(QStringLiteral("^([0-9A-F]{6}):([0-9A-F]{4})$"));
    std::vector<TSectorCrc> fingerprint;
    for (const QString& item : text.split(u' ', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = part.match(item);
        if (!match.hasMatch())
            return std::nullopt;
        const int sector = match.captured(1).toInt(nullptr, 16);
        if (sector % SectorSize != 0)
            return std::nullopt;
        fingerprint.push_back({sector, match.captured(2).toInt(nullptr, 16)});
    }
    return fingerprint;
}

QByteArray Checksum(const QByteArray& body)
{
    return "sha256 " + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
}

const QRegularExpression& FileNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{8}-[0-9]{6}-[0-9]{3}-(.+)-[0-9A-F]{6}\\.zelkrec$"));
    return pattern;
}

// A name that says what the record is, unique per port, sector and millisecond.
QString FileName(const TRecoveryRecord& r)
{
    return QStringLiteral("%1-%2-%3.zelkrec")
        .arg(r.Time.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), RecordNamePart(r.Port), AddressText(r.Sector));
}

void MakeFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return;
    // Ours and the folder above, private to the user as the state folder is meant to be.
    const QString ours = QFileInfo(folder).path();
    if (!QDir().mkpath(folder))
        throw EZelkError(QStringLiteral("Cannot create folder \"%1\"").arg(folder));
    QFile::setPermissions(ours, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

QString RecordNamePart(const QString& port)
{
    QString part = port.startsWith(QLatin1String("/dev/")) ? port.mid(5) : port;
    part.replace(u'/', u'-');
    part.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return part;
}

std::optional<QString> RecordNamePartOf(const QString& fileName)
{
    const QRegularExpressionMatch match = FileNamePattern().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QString RecoveryFolder()
{
    return UserStateFolder() + QStringLiteral("/zelkeeprom/recovery");
}

QString SaveRecoveryRecord(const TRecoveryRecord& r, const QString& replacing, THeldFile* held)
{
    ZELK_ASSERT(r.Contents.size() == SectorSize && r.Sector % SectorSize == 0);
    const QString folder = RecoveryFolder();
    MakeFolder(folder);
    CheckRecoveryFolder(folder);
    const QString path = replacing.isEmpty() ? folder + u'/' + FileName(r) : replacing;

    QJsonObject o{
        {QStringLiteral("format"), Format},
        {QStringLiteral("port"), r.Port},
        {QStringLiteral("rangeFrom"), AddressText(r.RangeFrom)},
        {QStringLiteral("rangeTo"), AddressText(r.RangeTo)},
        {QStringLiteral("sector"), AddressText(r.Sector)},
        {QStringLiteral("time"), r.Time.toString(Qt::ISODateWithMs)},
        {QStringLiteral("contents"), QString::fromLatin1(r.Contents.toBase64())},
    };
    if (!r.Fingerprint.empty())
        o.insert(QStringLiteral("fingerprint"), FingerprintText(r.Fingerprint));
    if (!r.Unit.isEmpty())
        o.insert(QStringLiteral("unit"), r.Unit);
    const QByteArray body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    const QByteArray text = body + '\n' + Checksum(body) + '\n';

    // Where the last sync fails, the record may or may not be on the disk: the erase it guards is
    // not sent. A new one goes again; one built on a pending record stays, as it holds at least
    // what the pending one did.
    // What saves of records left when their run was killed: no record is ever saved under its name again.
    RemoveSaveLeftovers(folder, [](const QString& target) { return target.endsWith(QLatin1String(".zelkrec")); });
    try {
        SaveFileAtomically(path, text, 0600, held);
    } catch (const EZelkError&) {
        if (replacing.isEmpty())
            FileCalls().Unlink(QFile::encodeName(path).constData());
        throw;
    }
    return path;
}

TRecoveryRecord LoadRecoveryRecord(const QString& path)
{
    QFile file(path);
    OpenFileForReading(file);
    const QByteArray text = ReadFromFile(file, SizeLimit + 1);
    const auto damaged = [&path](const char* what) {
        return EDamagedRecord(QStringLiteral("\"%1\" is no intact recovery record: %2").arg(path, QLatin1String(what)));
    };
    const qsizetype split = text.indexOf('\n');
    if (text.size() > SizeLimit || split < 0 || !text.endsWith('\n'))
        throw damaged("it is not made of its two lines");
    const QByteArray body = text.left(split);
    if (text.mid(split + 1).chopped(1) != Checksum(body))
        throw damaged("its checksum does not match");

    const QJsonObject o = QJsonDocument::fromJson(body).object();
    TRecoveryRecord r;
    r.Port = o.value(QStringLiteral("port")).toString();
    const std::optional<int> from = HexField(o, "rangeFrom");
    const std::optional<int> to = HexField(o, "rangeTo");
    const std::optional<int> sector = HexField(o, "sector");
    r.Time = QDateTime::fromString(o.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    r.Contents = QByteArray::fromBase64(o.value(QStringLiteral("contents")).toString().toLatin1());
    if (o.value(QStringLiteral("format")).toString() != Format || !from || !to || !sector || !r.Time.isValid()
        || *sector % SectorSize != 0 || *sector >= AddressSpace || *from >= *to || *to > AddressSpace
        || r.Contents.size() != SectorSize)
        throw damaged("a field is missing or out of range");
    // Records made before boards were told apart have no fingerprint, and are weighed by their port.
    const std::optional<std::vector<TSectorCrc>> fingerprint = FingerprintOf(o.value(QStringLiteral("fingerprint")).toString());
    if (!fingerprint || !(o.value(QStringLiteral("unit")).isUndefined() || o.value(QStringLiteral("unit")).isString()))
        throw damaged("a field is missing or out of range");
    r.Fingerprint = *fingerprint;
    r.Unit = o.value(QStringLiteral("unit")).toString();
    // A write keeps a record only of a sector it erases for a piece of it.
    if (*from >= *sector + SectorSize || *to <= *sector || (*from <= *sector && *to >= *sector + SectorSize))
        throw damaged("its sector does not lie in part in its range");
    r.RangeFrom = *from;
    r.RangeTo = *to;
    r.Sector = *sector;
    return r;
}

void CheckRecoveryFolder(const QString& folder)
{
    struct stat info {};
    // A folder that cannot be there holds no record either; making it fails with its own reason.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
        throw EZelkError(QStringLiteral("The recovery folder \"%1\" is not the user's own folder with mode 0700: "
                                        "a record in it could have been put there by someone else")
                             .arg(folder));
}

void RemoveRecoveryRecord(const QString& path)
{
    if (FileCalls().Unlink(QFile::encodeName(path).constData()) != 0) {
        if (errno == ENOENT)
            return;
        throw EZelkError(QStringLiteral("Cannot remove file \"%1\". %2").arg(path, SystemReason()));
    }
    // A removed record that comes back after a power cut would be weighed again by the next write.
    if (!SyncFolderOf(path))
        throw EZelkError(QStringLiteral("Removed file \"%1\", but its folder cannot be synced: %2. After a power cut the "
                                        "record may be back")
                             .arg(path, SystemReason()));
}

std::optional<TRecoveryRecord> DiscardRecoveryRecord(const QString& path)
{
    std::optional<TRecoveryRecord> record;
    try {
        record = LoadRecoveryRecord(path);
    } catch (const EZelkError& e) {
        // A record that cannot be weighed goes only from where records are kept, under a record's name.
        struct stat info {};
        const QFileInfo file(path);
        if (file.absoluteDir().canonicalPath() != QDir(RecoveryFolder()).canonicalPath()
            || !RecordNamePartOf(file.fileName()) || ::lstat(QFile::encodeName(path).constData(), &info) != 0
            || !S_ISREG(info.st_mode))
            throw;
    }
    RemoveRecoveryRecord(path);
    return record;
}
