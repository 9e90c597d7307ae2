#pragma once
// One connection to the units database for the whole process, on a thread of its own: Qt SQL ties
// a connection to the thread that made it, and a connection per board costs a server its login
// and a new backend each time. Jobs on any thread hand their work over and wait for it. A
// connection that failed is dropped, so the next piece of work connects anew (a server that went
// away and came back).
#include "UnitsDatabase.h"

#include <QThread>

#include <functional>
#include <memory>

class TUnitsService {
public:
    // Connects on the service's thread; throws what the database's connection throws.
    explicit TUnitsService(const TUnitSource& source);
    ~TUnitsService();
    TUnitsService(const TUnitsService&) = delete;
    TUnitsService& operator=(const TUnitsService&) = delete;

    // Runs work with the connection on the service's thread and waits for it; what work throws is
    // thrown here. retry: once more on a new connection when it failed (only for work that may run
    // twice, as a history row may).
    void Run(const std::function<void(TUnitsDatabase&)>& work, bool retry = false);

    const QString& Shown() const { return FSource.Text; }

private:
    void OnThread(const std::function<void()>& work);

    TUnitSource FSource;
    QThread FThread;
    QObject* FContext;
    std::unique_ptr<TUnitsDatabase> FDatabase;  // made, used and destroyed on FThread
};
