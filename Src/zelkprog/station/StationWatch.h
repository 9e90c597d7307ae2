#pragma once
// Watch mode: a bench where boards are plugged one after another. The folder of port names
// (/dev/serial/by-id on a bench) is watched through the system's file notification, and read
// again every second for what a notification misses. A port that appears, as a new name or as a
// name that now leads to another device, gets one job, run as a station's device is, and never two
// jobs at once on one device; the ports there at the start are left alone unless the journal tells
// their job was cut or never recorded, and a board that stays plugged is not served again.
#include "DeviceJob.h"
#include "JobOptions.h"

class TCancelSignals;
class TJournal;

// Watches until SIGINT or SIGTERM, which cancels the jobs in progress. image: the job prepared
// once for all boards (image, password), of which each board's job takes a copy. ExitCancelled when
// a job was cut, else ExitFailed when any board failed, else ExitSuccess.
int RunWatch(const TJobOptions& options, const TPreparedJob& image, TCancelSignals& cancel, TJournal& journal);
