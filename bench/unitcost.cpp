// What a board's unit number costs in the units database, as a stamped write spends it: the
// reservation before its erase and the mark once it has passed, each handed to the run's one
// connection (TUnitsService) from the board's own thread, while the run's history shares that
// connection. Usage: unitcost SOURCE COUNT. Prints the mean milliseconds per board and of the
// reservation alone.
#include "UnitsService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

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
    int status = 0;
    try {
        TUnitsService units(source);
        units.Run([](TUnitsDatabase& db) { db.CreateSeries(QStringLiteral("bench"), 1, 1000000000, TStampFormat::LittleEndian); });
        const TUnitIdentity unit{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("usb-FTDI_FT232R_BENCH-if00-port0"),
                                 QStringLiteral("BENCH"), QByteArray(64, 'a')};
        qint64 boardNs = 0;
        qint64 reserveNs = 0;
        // Each board on a thread of its own, as a station's are.
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<QThread> board(QThread::create([&] {
                try {
                    QElapsedTimer clock;
                    clock.start();
                    qint64 number = 0;
                    units.Run([&](TUnitsDatabase& db) { number = db.Reserve(QStringLiteral("bench"), false, unit.Port); });
                    reserveNs += clock.nsecsElapsed();
                    units.Run([&](TUnitsDatabase& db) { db.MarkUsed(QStringLiteral("bench"), number, unit); });
                    boardNs += clock.nsecsElapsed();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "unitcost: %s\n", e.what());
                    status = 1;
                }
            }));
            board->start();
            board->wait();
            if (status != 0)
                return status;
        }
        std::printf("%.3f %.3f\n", boardNs / 1e6 / count, reserveNs / 1e6 / count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unitcost: %s\n", e.what());
        return 1;
    }
    return 0;
}
