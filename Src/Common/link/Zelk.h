#pragma once
// The device link: one conversation with the device over its serial port. It frames requests,
// waits for their replies (sending again when nothing comes), picks reply frames out of the
// received byte stream, and writes the traffic log.
#include "ComPort.h"
#include "OwedReplies.h"
#include "PasswordEcho.h"
#include "ReplyTimer.h"
#include "ResultCode.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

// What one job cost on the line; the front ends show it, the link only counts.
struct TLinkStats {
    quint64 Requests = 0;      // exchanges started
    quint64 Retries = 0;       // attempts sent again after a silent second
    quint64 ErrorReplies = 0;  // replies carrying the device's error code
    quint64 Timeouts = 0;      // exchanges that got no reply at all
    quint64 NoiseBytes = 0;    // received bytes that belonged to no frame
    quint64 BytesSent = 0;
    quint64 BytesReceived = 0;
    quint64 StrayReplies = 0;  // late replies to repeated attempts, dropped once their exchange was over
    quint64 Resyncs = 0;       // requests sent only to be sure no late reply is still on its way
    // Steps the memory operations did again after a CRC differed or a reply came short.
    quint64 BlocksReread = 0;         // read blocks read again
    quint64 SectorsReprogrammed = 0;  // sectors erased, written and checked again
};

// Total length of a frame whose length byte is n.
std::uint8_t FrameLength(std::uint8_t n);

// The text of a link result code; empty for codes that have none.
QString ResultText(int code);

class TZelk : public QObject {
public:
    static constexpr std::uint8_t RequestStart = 0xCE;
    static constexpr std::uint8_t ReplyStart = 0xCB;
    static constexpr int MaxPayload = 68;
    static constexpr int MaxReplyBody = 65;

    explicit TZelk(QObject* owner, std::unique_ptr<IComBackend> backend = nullptr);
    ~TZelk() override;

    TComPort* ComPort;
    QByteArray RxBuffer;
    QByteArray Reply;
    bool Waiting = false;
    std::uint8_t ExpectedCode = 0;
    QByteArray PendingText;
    QString LogFileName;
    int DebugLevel = 0;

    // Attempts per request and the wait for each; tests of silent devices shorten them.
    int AttemptCount = 5;
    int AttemptWaitMs = 1000;
    // How long the event loop may go without a pass while a wait stays on the port alone (a
    // signal's cancel, the station's messages); 0: a pass at the start of every wait, as a window
    // needs for a click or a repaint to go in at once.
    int EventPassMs = 10;
    TLinkStats Stats;

    void ComPortRxChar(QObject* sender, int count);
    void ParseInput(const QByteArray& chunk, bool final);
    void ConsumeInput(int count, bool asText);

    bool Exchange(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen,
                  std::uint8_t* replyData, std::uint8_t& replyLen, int& resultCode);
    bool Command(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen,
                 int& resultCode);
    void SendFrame(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen);
    void WriteBytes(const std::uint8_t* data, int len);

    void LogLine(const QByteArray& text);
    void LogBytes(const char* prefix, const std::uint8_t* data, int count);
    void FlushText();

    // How many times so far the link could not account for the replies by their own arrival:
    // replies owed by repeated attempts outlived the wait for them, or a reply came that no
    // request was waiting for (one sent twice). A decision that only a run of replies backs (a
    // compare read) is taken when this has not moved while they came.
    quint64 Doubts() const { return FDoubts; }
    // Of those, the replies dropped that no request was owed and that had begun to arrive before
    // their request went out: something sent a reply twice, and the reply taken just before may
    // have been the copy.
    quint64 UnowedReplies() const { return FUnowed; }
    // Takes in what the port already holds, then tells whether the replies since Doubts() gave
    // mark can be trusted: nothing happened meanwhile that could have shifted one of them.
    bool RepliesTrustedSince(quint64 mark);

    // The user's cancel (a button, a signal), from a handler that runs inside a wait: the wait
    // ends at once and nothing more is sent while the port stays open as it is now; the exchange
    // fails with ResultCancelled unless its caller's code was set meanwhile. The next opening of
    // the port starts afresh.
    void Cancel();
    bool Cancelled() const;

    // The caller doubts a reply it was given (a block's CRC differs after a line fault): the line
    // is brought back in step by a resync whose reply shows that nothing more is on the way.
    // False, with the code as an exchange leaves it, when the device does not answer.
    bool SettleLine(int& resultCode);

private:
    // The attempts of one request, as the exchange makes them; leaves the replies its repeats
    // still owe in FOwed.
    bool Transfer(std::uint8_t cmd, std::uint8_t replyCode, const std::uint8_t* payload, std::uint8_t payloadLen,
                  std::uint8_t* replyData, std::uint8_t& replyLen, int& resultCode);
    // Before a request: settles every reply earlier attempts still owe, by waiting as long as the
    // device's replies take, then by a resync, then by waiting as long as the longest reply the
    // line has shown. False when that cannot be done: the request must not go out.
    bool SettleOwedReplies();
    // A harmless request whose reply code no owed reply carries; false when it got no reply, or
    // when both codes it could use are owed.
    bool Resync();
    // One resync expecting replyCode, a read's or a block CRC's.
    bool Resync(std::uint8_t replyCode);
    // Everything the port has delivered up to now came before the next request: takes it in
    // and drops its whole frames, which answer none of what is sent from here on.
    void TakeInReceived();
    void Scan(bool final);
    // How many more received bytes the capture needs before it can take a reply.
    int BytesAwaited() const;
    void DropFrame(const QByteArray& frame, bool early);
    // Every wait of the link: lets the event loop run until done or the deadline.
    template <typename Done>
    void WaitUntil(Done done, const QDeadlineTimer& deadline);

    // How long a wait stays on the port alone.
    static constexpr int QuickReplyMs = 20;
    qint64 FEventPassNs = 0;       // when the event loop is due a pass (the monotonic clock); at once at first

    TOwedReplies FOwed;            // what attempts already answered may still bring
    TReplyTimer FTimer;            // the wait the device's replies have called for
    quint64 FDoubts = 0;
    quint64 FUnowed = 0;
    qint64 FSentAt = 0;            // the received bytes before the running request went out
    qint64 FLastSentNs = 0;        // when the last frame went out (the monotonic clock)
    bool FCancelled = false;
    quint64 FCancelledOpen = 0;    // the opening of the port the cancel ended

    // Where the password lies in the received bytes, counted from the first byte the receive
    // buffer ever took in; the log masks it there.
    TPasswordEcho FEcho;
    qint64 FReceivedTotal = 0;
    qint64 FReceivedTaken = 0;
};
