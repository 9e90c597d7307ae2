#pragma once
// SIGINT, SIGTERM and SIGHUP as the window's Cancel button: while an object of this class lives,
// any of them makes OnCancel run on the main thread from the event loop, which runs inside every
// wait of the device link. A closed terminal or a dropped SSH session (SIGHUP) cancels as Ctrl-C
// does, so the run is recorded. Signals within two seconds of the first are the same request (an
// impatient second Ctrl-C); one that comes later, while the cancel has still not finished, ends
// the program at once, as it would without us. A signal the program was started with ignored
// (nohup) stays ignored.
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
