#include "UnitsService.h"

#include <exception>

TUnitsService::TUnitsService(const TUnitSource& source) : FSource(source), FContext(new QObject)
{
    FThread.setObjectName(QStringLiteral("units"));
    FContext->moveToThread(&FThread);
    FThread.start();
    try {
        OnThread([this] { FDatabase = std::make_unique<TUnitsDatabase>(FSource); });
    } catch (...) {
        FThread.quit();
        FThread.wait();
        delete FContext;
        throw;
    }
}

TUnitsService::~TUnitsService()
{
    try {
        OnThread([this] { FDatabase.reset(); });
    } catch (...) {
    }
    FThread.quit();
    FThread.wait();
    delete FContext;
}

void TUnitsService::OnThread(const std::function<void()>& work)
{
    ZELK_ASSERT(QThread::currentThread() != &FThread);
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        FContext,
        [&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void TUnitsService::Run(const std::function<void(TUnitsDatabase&)>& work, bool retry)
{
    OnThread([&] {
        for (int attempt = 0;; ++attempt) {
            try {
                if (!FDatabase)
                    FDatabase = std::make_unique<TUnitsDatabase>(FSource);
                work(*FDatabase);
                return;
            } catch (const EZelkError&) {
                // Whatever went wrong, the next piece of work starts from a connection of its own.
                FDatabase.reset();
                if (!retry || attempt > 0)
                    throw;
            }
        }
    });
}
