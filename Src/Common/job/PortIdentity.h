#pragma once
// Who a port is: what the system knows of the adapter behind it, and the name under
// /dev/serial/by-id that stays with the adapter whichever socket it is plugged into, where ttyUSB
// numbers follow the order of plugging. The journal names the unit by it; `ports --long` lists it.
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

inline const QString SerialByIdFolder = QStringLiteral("/dev/serial/by-id");

// What the system knows of the ports it has now (Port is the device path; no StableName).
QList<TPortDetails> SystemPorts();

// The ports in their order, each with what known says of the device it leads to (a port may be a
// link, a by-id name included); unknown fields stay empty.
QList<TPortDetails> DescribePorts(const QStringList& ports, const QList<TPortDetails>& known,
                                  const QString& byIdFolder = SerialByIdFolder);
// As above, with what the system knows now.
QList<TPortDetails> DescribePorts(const QStringList& ports, const QString& byIdFolder = SerialByIdFolder);
