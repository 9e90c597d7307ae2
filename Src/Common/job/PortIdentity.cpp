#include "PortIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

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

} // namespace

QList<TPortDetails> SystemPorts()
{
    QList<TPortDetails> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        TPortDetails d;
        d.Port = info.systemLocation();
        d.Description = info.description();
        d.Manufacturer = info.manufacturer();
        d.SerialNumber = info.serialNumber();
        if (info.hasVendorIdentifier() && info.hasProductIdentifier())
            d.VendorProduct = QStringLiteral("%1:%2")
                                  .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                  .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        ports << d;
    }
    return ports;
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

QList<TPortDetails> DescribePorts(const QStringList& ports, const QString& byIdFolder)
{
    return DescribePorts(ports, SystemPorts(), byIdFolder);
}
