#pragma once
// The commands of the units database: units create and list, and history.
#include "JobOptions.h"

// Exit status as for a job: 0 done, 1 the database failed, 2 bad usage (a series that exists).
int RunUnits(const TJobOptions& options);
int RunHistory(const TJobOptions& options);
