#include "PortList.h"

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
