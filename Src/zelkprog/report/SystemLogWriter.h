#pragma once
// The journal's copy in the system log, handed over by a thread of its own so that a log that
// stops reading never holds up the devices. Messages wait in a bounded queue; one that the log
// has not taken within a second of being queued is dropped and counted, and so is one that finds
// the queue full. The messages are those syslog(3) sends to /dev/log, written here because
// syslog(3) blocks for as long as the log does not read.
#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TSystemLogWriter {
public:
    // How long the log has to take a message, and how many may wait for it.
    static constexpr std::chrono::milliseconds SendWithin{1000};
    static constexpr std::size_t QueueLimit = 256;

    // tag: the program's name in every message; socketPath: where the system log listens.
    explicit TSystemLogWriter(QByteArray tag, QByteArray socketPath = "/dev/log");
    TSystemLogWriter(const TSystemLogWriter&) = delete;
    TSystemLogWriter& operator=(const TSystemLogWriter&) = delete;
    ~TSystemLogWriter();

    // Why the log could not be reached when this writer was made; empty when it could.
    QString Unreachable() const { return FUnreachable; }

    // Queues text at priority (LOG_INFO, LOG_ERR; facility user) and returns at once.
    void Send(int priority, const QByteArray& text);

    // Waits until every queued message is taken or dropped (a second past the last one queued at
    // the most) and gives the number dropped so far.
    int Finish();

private:
    struct TMessage {
        QByteArray Bytes;
        std::chrono::steady_clock::time_point Deadline;
    };
    void Run();
    bool Connect();
    bool Deliver(const TMessage& message);

    const QByteArray FTag;
    const QByteArray FSocketPath;
    QString FUnreachable;
    int FFd = -1;  // the writer thread's alone once it runs

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TMessage> FQueue;
    bool FFinishing = false;
    int FDropped = 0;
    std::thread FThread;
};
