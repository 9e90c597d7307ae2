#pragma once
// A station: several devices served at once, one thread each, one display and one journal for all.
#include "JobOptions.h"
#include "DeviceJob.h"

#include <QList>

#include <vector>

class TCancelSignals;
class TJournal;

// Runs every device's job at once and waits for all; a signal cancels them all. Shows the
// devices' lines and the closing table, and records each device's run in the journal as it ends.
// ExitSuccess only when every device succeeded, ExitCancelled after a signal, else ExitFailed.
int RunStation(const QList<TJobOptions>& devices, std::vector<TPreparedJob>& prepared, TCancelSignals& cancel,
               TJournal& journal);
