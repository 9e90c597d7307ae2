#pragma once
// What `zelkprog ports --long` tells of each port: what the system knows of the adapter behind it,
// and the name under /dev/serial/by-id that stays with the adapter whichever socket it is plugged
// into, where ttyUSB numbers follow the order of plugging.
#include <QList>
#include <QString>
#include <QStringList>

struct TPortDetails {
    QString Port;
    QString Description;
    QString Manufacturer;
    QString SerialNumber;
    QString VendorProduct;  // "0403:6001", hexadecimal
    QString StableName;     // the link in the by-id folder that leads to the port
};

// The ports in their order, each with what is known; unknown fields stay empty.
QList<TPortDetails> DescribePorts(const QStringList& ports, const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));

// One line a port, the fields separated by tabs, "-" for an unknown one.
QString FormatPortLine(const TPortDetails& details);
