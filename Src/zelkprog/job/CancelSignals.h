#pragma once
// SIGINT and SIGTERM as the window's Cancel button: while an object of this class lives, either
// signal makes OnCancel run on the main thread from the event loop, which runs inside every wait
// of the device link. A second signal ends the program at once, as it would without us.
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class TCancelSignals {
public:
    TCancelSignals();
    TCancelSignals(const TCancelSignals&) = delete;
    TCancelSignals& operator=(const TCancelSignals&) = delete;
    ~TCancelSignals();

    // True from the first signal on, whether or not the event loop has run since.
    bool Requested() const;

    // What a cancel does: runs once, at once when a signal has already come, else the first time
    // the event loop sees one.
    void Arm(std::function<void()> onCancel);

private:
    void Drain();
    void Fire();

    std::function<void()> FOnCancel;
    bool FFired = false;

    int FPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> FNotifier;
};
