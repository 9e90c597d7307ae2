#pragma once
// The password in what comes back from the line: a half-duplex adapter (RS-485) hands every
// request back to the host before the device's reply, the authentication request with the
// password too. The link marks where it lies in the received stream, so that the traffic log
// shows it masked, in frame lines and in text lines alike.
#include <QByteArray>
#include <QList>

#include <cstdint>
#include <utility>

class TPasswordEcho {
public:
    TPasswordEcho() = default;
    TPasswordEcho(const TPasswordEcho&) = delete;
    TPasswordEcho& operator=(const TPasswordEcho&) = delete;
    ~TPasswordEcho();

    // Received bytes are searched for the password from now on.
    void Watch(const std::uint8_t* password, int length);
    // The password is no longer on the line; what was found stays marked.
    void Stop();

    // The chunk whose first byte is the stream's byte number at. Marks each copy of the password
    // with the check byte behind it, and a beginning of one at the chunk's end that the next
    // chunk may complete (shown masked too: the log line of this chunk cannot wait).
    void Scan(qint64 at, const QByteArray& chunk);
    bool Masked(qint64 position) const;
    // The bytes before this position are gone from the receive buffer.
    void Forget(qint64 before);

private:
    void Mark(qint64 from, qint64 to);

    QByteArray FPassword;
    QByteArray FTail;  // the last bytes scanned, one fewer than the password
    QList<std::pair<qint64, qint64>> FMarked;
};
