#pragma once
// The device's command set, one request each (reads and writes in chunks, block CRCs in blocks):
// authenticate, set the clock, read, write, erase, block CRC and restart. A request that fails
// raises the step's message with its address and the text of the code it left in LastResult.
#include "DeviceMemory.h"
#include "HexText.h"
#include "Errors.h"
#include "Zelk.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The text of any result code, for messages and the status bar.
QString ErrorText(int code);
// The engineer password as the device expects it: packed decimal digits, 3 bytes.
QByteArray PasswordBytes(const QString& text);

// A step whose outcome a line fault can explain while the device did what it was asked (a CRC that
// differs, a reply too short) is done again, up to this many more times, before the job fails.
constexpr int MaxStepsAgain = 2;
// Whether a failed step's code is one of those: the device's own error codes, a silent device and
// a cancel end the job at once.
bool LineFaultResult(int code);

class TZelkCommands {
public:
    static constexpr int ChunkSize = DeviceMemory::ChunkSize;
    static constexpr int CrcBlockSize = DeviceMemory::CrcBlockSize;

    TZelkCommands(TZelk& link, int& lastResult);

    void Authenticate(const QByteArray& password);
    // PasswordBytes and Authenticate, with the password bytes wiped afterwards.
    void LogIn(const QString& password);
    void SetDeviceClock();
    // One read request of asked bytes; the reply's data into reply (room for ChunkSize bytes) and
    // their count as it came: more than asked when the reply was another request's.
    int ReadChunk(int address, int asked, std::uint8_t* reply);
    int ReadBlock(int address, int count, std::uint8_t* destination);
    int ReadExact(int address, int count, std::uint8_t* destination);
    // A read that got fewer bytes than it must have: -4 and the read message with its first address.
    [[noreturn]] void FailShortRead(int address);
    void WriteBlock(int address, int length, const std::uint8_t* source);
    void EraseSector(int address);
    // The device's CRC-16 of one block of at most 4096 bytes.
    int DeviceCrc(int address, int length);
    // The same; nothing when the device answers that the block lies past its memory (error 21).
    std::optional<int> DeviceCrcWithin(int address, int length);
    void VerifyBlocks(int address, int length, const std::uint8_t* data);
    void RestartDevice();
    // Runs step; when it fails for a line fault (LineFaultResult), settles the line, counts the
    // step in counter, runs again() and the step once more, up to MaxStepsAgain more times.
    template <typename Step, typename Again>
    void RepeatOnLineFault(int address, quint64& counter, Step step, Again again)
    {
        for (int done = 0;; ++done) {
            try {
                step();
                return;
            } catch (const EZelkError&) {
                if (done >= MaxStepsAgain || !LineFaultResult(FLastResult))
                    throw;
            }
            ++counter;
            SettleLine(address);
            again();
        }
    }

    // Brings the line back in step before the step at address is done again (TZelk::SettleLine);
    // raises the verify message naming that address when the device does not answer.
    void SettleLine(int address);

    // The local date and time the clock command sends; tests fix it.
    void SetClock(std::function<QDateTime()> clock) { FClock = std::move(clock); }
    // Called after each answered read, write, erase and block CRC request: the write's progress
    // within a piece follows it.
    void SetRequestDone(std::function<void()> done) { FRequestDone = std::move(done); }

    TZelk& Link() { return FLink; }
    int& LastResult() { return FLastResult; }

    // Whether this job has seen the line fault: attempts sent again, replies nobody waited for,
    // resyncs, blocks read again. Reads guard themselves more closely on such a line.
    bool LineShowedFaults() const;

    // A read reply shorter than asked is the device's own answer only when its block CRC over
    // exactly the bytes delivered agrees; otherwise it may be a late copy of another reply.
    bool ShortReplyConfirmed(int address, const std::uint8_t* data, int got);

private:
    void RequestDone();

    TZelk& FLink;
    int& FLastResult;
    std::function<QDateTime()> FClock = [] { return QDateTime::currentDateTime(); };
    std::function<void()> FRequestDone;
};
