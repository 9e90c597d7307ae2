#pragma once
// A datagram socket standing in for the system log (/dev/log): it takes a message when the test
// reads one, and can be made to read no more, as a stalled log does.
#include <QByteArray>
#include <QString>

class TLogSocket {
public:
    explicit TLogSocket(const QString& path);
    ~TLogSocket();
    TLogSocket(const TLogSocket&) = delete;
    TLogSocket& operator=(const TLogSocket&) = delete;

    bool Bound() const { return FBound; }
    const QByteArray& Path() const { return FPath; }

    // The next message, or an empty one when none comes within the bound.
    QByteArray Receive(int timeoutMs = 10000) const;
    // Fills the socket's queue to the brim; nothing here takes from it until Receive.
    bool Stall() const;

private:
    QByteArray FPath;
    int FFd = -1;
    bool FBound = false;
};
