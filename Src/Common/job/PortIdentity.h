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
// Where the device manager (udev) keeps what it learnt of each device.
inline const QString DeviceDatabaseFolder = QStringLiteral("/run/udev/data");

// What the device manager knows of the devices the ports lead to, those ports alone (Port is the
// device path; no StableName). Nothing of the system's other ports is read.
QList<TPortDetails> DevicesBehind(const QStringList& ports, const QString& deviceDatabase = DeviceDatabaseFolder);

// The ports in their order, each with what known says of the device it leads to (a port may be a
// link, a by-id name included); unknown fields stay empty.
QList<TPortDetails> DescribePorts(const QStringList& ports, const QList<TPortDetails>& known,
                                  const QString& byIdFolder = SerialByIdFolder);
// As above, with what the device manager knows of them now.
QList<TPortDetails> DescribePorts(const QStringList& ports, const QString& byIdFolder = SerialByIdFolder,
                                  const QString& deviceDatabase = DeviceDatabaseFolder);
