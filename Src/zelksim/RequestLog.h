#pragma once
// What the virtual device heard: every request in order, the count per command, the requests
// that broke a rule of the protocol, and the bytes that started no request frame.
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

struct TRequestRecord {
    std::uint8_t Command = 0;
    std::uint32_t Address = 0; // read, write, erase, block CRC; else 0
    int Length = 0;            // read: count asked; write: data bytes; block CRC: block length; else 0
    int Result = 0;            // 0 answered as asked, else the error code replied; -1 not answered
    bool operator==(const TRequestRecord&) const = default;
};

struct TViolation {
    int Request = 0; // index into Requests()
    QString What;
    bool operator==(const TViolation&) const = default;
};

class TRequestLog {
public:
    void Add(const TRequestRecord& record);
    // Request number `request` broke a rule that the program never breaks.
    void AddViolation(int request, const QString& what);
    void AddPassedOver(qint64 bytes) { FPassedOver += bytes; }
    // A request other than the last one came while the device still had replies to send.
    void AddOverlapping(qint64 requests = 1) { FOverlapping += requests; }

    const std::vector<TRequestRecord>& Requests() const { return FRequests; }
    int Count(std::uint8_t command) const;
    const std::map<int, int>& Counts() const { return FCounts; }
    const std::vector<TViolation>& Violations() const { return FViolations; }
    qint64 PassedOver() const { return FPassedOver; }
    qint64 Overlapping() const { return FOverlapping; }

    // The requests of one command, in order.
    std::vector<TRequestRecord> Of(std::uint8_t command) const;

private:
    std::vector<TRequestRecord> FRequests;
    std::map<int, int> FCounts;
    std::vector<TViolation> FViolations;
    qint64 FPassedOver = 0;
    qint64 FOverlapping = 0;
};
