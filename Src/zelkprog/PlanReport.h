#pragma once
// A dry run's plan as the user reads it, and as one JSON object for scripts: per piece what the
// write will do, the requests and bytes on the line, and the time it will take.
#include "JobReport.h"

#include <QByteArray>
#include <QString>

// How many pieces the plan skips, programs in place and rewrites.
TWriteStats PlanCounts(const TDryRunReport& plan);
// report.DryRun must be set.
QString FormatPlan(const TJobReport& report);
QByteArray PlanJson(const TJobReport& report);
