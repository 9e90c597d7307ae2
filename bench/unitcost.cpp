// What a board's unit number costs in the units database, as a stamped write spends it: a
// connection of its own (a job opens one on its thread), the reservation, and the mark once the
// board has passed, while the run's history connection stays open as zelkprog's does. Usage:
// unitcost SOURCE COUNT. Prints the mean milliseconds per board and of the reservation alone.
#include "UnitsDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: unitcost SOURCE COUNT\n");
        return 2;
    }
    const TUnitSource source = ParseUnitSource(QString::fromLocal8Bit(argv[1]));
    const int count = QByteArray(argv[2]).toInt();
    try {
        TUnitsDatabase history(source);
        history.CreateSeries(QStringLiteral("bench"), 1, 1000000000, TStampFormat::LittleEndian);
        const TUnitIdentity unit{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("usb-FTDI_FT232R_BENCH-if00-port0"),
                                 QStringLiteral("BENCH"), QByteArray(64, 'a')};
        qint64 boardNs = 0;
        qint64 reserveNs = 0;
        for (int i = 0; i < count; ++i) {
            QElapsedTimer board;
            board.start();
            TUnitsDatabase units(source);
            QElapsedTimer reserve;
            reserve.start();
            const qint64 number = units.Reserve(QStringLiteral("bench"), false, unit.Port);
            reserveNs += reserve.nsecsElapsed();
            units.MarkUsed(QStringLiteral("bench"), number, unit);
            boardNs += board.nsecsElapsed();
        }
        std::printf("%.3f %.3f\n", boardNs / 1e6 / count, reserveNs / 1e6 / count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unitcost: %s\n", e.what());
        return 1;
    }
    return 0;
}
