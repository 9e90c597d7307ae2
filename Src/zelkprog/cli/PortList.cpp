#include "PortList.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

QString StableNameOf(const QString& port, const QString& byIdFolder)
{
    const QString target = QFileInfo(port).canonicalFilePath();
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

QList<TPortDetails> DescribePorts(const QStringList& ports, const QString& byIdFolder)
{
    const QList<QSerialPortInfo> known = QSerialPortInfo::availablePorts();
    QList<TPortDetails> list;
    for (const QString& port : ports) {
        TPortDetails d;
        d.Port = port;
        for (const QSerialPortInfo& info : known) {
            if (info.systemLocation() != port)
                continue;
            d.Description = info.description();
            d.Manufacturer = info.manufacturer();
            d.SerialNumber = info.serialNumber();
            if (info.hasVendorIdentifier() && info.hasProductIdentifier())
                d.VendorProduct = QStringLiteral("%1:%2")
                                      .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                      .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
        }
        d.StableName = StableNameOf(port, byIdFolder);
        list << d;
    }
    return list;
}

QString FormatPortLine(const TPortDetails& d)
{
    QStringList fields{d.Port, d.Description, d.Manufacturer, d.SerialNumber, d.VendorProduct, d.StableName};
    for (QString& field : fields) {
        // A tab or line break inside a field would shift the columns scripts cut.
        field = field.simplified();
        if (field.isEmpty())
            field = QStringLiteral("-");
    }
    return fields.join(u'\t');
}
