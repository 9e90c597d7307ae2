#pragma once
// A dry run's plan as the user reads it, and as one JSON object for scripts: per piece what the
// write will do, the requests and bytes on the line, and the time it will take.
#include "JobReport.h"

#include <QByteArray>
#include <QString>

// The time a dry run's plan takes at the job's baud rate: its bytes on the wire and the device's
// reply latency for each request.
double EstimatedSeconds(const TDryRunReport& plan, int baud);
// report.DryRun must be set.
QString FormatPlan(const TJobReport& report);
QByteArray PlanJson(const TJobReport& report);
