#pragma once
// The closing summary on standard error: data moved, time, the effective rate and its share of what
// the line can carry at the job's baud rate, the link's counters and, for a write, how its pieces
// were handled, how far the range is verified and, after a failure or cancel, what was left changed.
#include "JobReport.h"

#include <QString>

QString FormatSummary(const TJobReport& report);

// What a write did with a record an earlier one left, as a line with its line end.
QString RecordLine(const TRecordAction& action);
