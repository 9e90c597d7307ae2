#include "PortIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QString StableNameOf(const QString& target, const QString& byIdFolder)
{
    if (target.isEmpty())
        return QString();
    const QDir folder(byIdFolder);
    for (const QString& name : folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString link = folder.filePath(name);
        if (QFileInfo(link).canonicalFilePath() == target)
            return link;
    }
    return QString();
}

// A name as the adapter gives it: the record's escaped form (\x20 for a space), else its plain
// form, whose spaces the device manager turned into underscores.
QString Readable(const QHash<QByteArray, QByteArray>& property, const QByteArray& key)
{
    const QByteArray encoded = property.value(key + "_ENC");
    if (encoded.isEmpty())
        return QString::fromUtf8(property.value(key)).replace(u'_', u' ');
    QByteArray plain;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        bool hex = false;
        const int byte = encoded.mid(i + 2, 2).toInt(&hex, 16);
        if (encoded.mid(i, 2) == "\\x" && hex && i + 4 <= encoded.size()) {
            plain += char(byte);
            i += 3;
        } else {
            plain += encoded[i];
        }
    }
    return QString::fromUtf8(plain).trimmed();
}

} // namespace

QList<TPortDetails> DevicesBehind(const QStringList& ports, const QString& deviceDatabase)
{
    QList<TPortDetails> devices;
    for (const QString& port : ports) {
        const QString device = QFileInfo(port).canonicalFilePath();
        struct stat node {};
        if (device.isEmpty() || stat(QFile::encodeName(device).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
            continue;
        // The device manager's record of the character device: "E:KEY=value" lines.
        QFile record(QStringLiteral("%1/c%2:%3").arg(deviceDatabase).arg(major(node.st_rdev)).arg(minor(node.st_rdev)));
        if (!record.open(QIODevice::ReadOnly))
            continue;
        QHash<QByteArray, QByteArray> property;
        for (const QByteArray& line : record.readAll().split('\n'))
            if (const qsizetype equals = line.indexOf('='); line.startsWith("E:") && equals > 2)
                property.insert(line.mid(2, equals - 2), line.mid(equals + 1));
        TPortDetails d;
        d.Port = device;
        d.Description = Readable(property, "ID_MODEL");
        d.Manufacturer = Readable(property, "ID_VENDOR");
        d.SerialNumber = QString::fromUtf8(property.value("ID_SERIAL_SHORT"));
        if (property.contains("ID_VENDOR_ID") && property.contains("ID_MODEL_ID"))
            d.VendorProduct = QString::fromUtf8(property.value("ID_VENDOR_ID") + ':' + property.value("ID_MODEL_ID")).toLower();
        devices << d;
    }
    return devices;
}

QList<TPortDetails> DescribePorts(const QStringList& ports, const QList<TPortDetails>& known, const QString& byIdFolder)
{
    QList<TPortDetails> list;
    for (const QString& port : ports) {
        // A by-id name or a link of the user's own leads to the device the system lists.
        const QString target = QFileInfo(port).canonicalFilePath();
        TPortDetails d;
        for (const TPortDetails& k : known)
            if (k.Port == port || (!target.isEmpty() && QFileInfo(k.Port).canonicalFilePath() == target)) {
                d = k;
                break;
            }
        d.Port = port;
        d.StableName = StableNameOf(target, byIdFolder);
        list << d;
    }
    return list;
}

QList<TPortDetails> DescribePorts(const QStringList& ports, const QString& byIdFolder, const QString& deviceDatabase)
{
    return DescribePorts(ports, DevicesBehind(ports, deviceDatabase), byIdFolder);
}
