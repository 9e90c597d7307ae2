#pragma once
// The stats file the virtual device writes at exit, and its reader for tests.
//
// Plain text, one record a line, fields separated by one space, numbers decimal except the
// six-digit hexadecimal address:
//   zelksim-stats 1
//   requests <total>
//   violations <total>
//   passed-over <bytes that started no request frame>
//   overlapping <requests, not repeats, heard while replies were still to be sent>
//   count <command> <requests>          one line per command heard, ascending
//   fault <name> <times played>         dropped, corrupted, noise, false-starts, delayed, late,
//                                       short-reads, lying-writes, partial-writes, unanswered,
//                                       unplugged, doubled, foreign, slowed
//   req <command> <address> <length> <result>   one line per request, in order
//   violation <request index from 0> <what>
#include "FaultInjector.h"
#include "RequestLog.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct TDeviceStats {
    TRequestLog Log;
    TFaultCounts Faults;
};

QByteArray FormatDeviceStats(const TRequestLog& log, const TFaultCounts& faults);
// Replaces the file as a whole; false with error set when it cannot be written.
bool WriteDeviceStats(const QString& path, const TRequestLog& log, const TFaultCounts& faults, QString& error);
// Nothing when the text is not a stats file or contradicts itself.
std::optional<TDeviceStats> ParseDeviceStats(const QByteArray& text);
