#pragma once
// A station: several devices served at once, one thread each, one display and one journal for all.
#include "JobOptions.h"
#include "DeviceJob.h"

#include <QList>
#include <QStringList>

#include <vector>

class TCancelSignals;
class TStationDevice;
class TJournal;

// How the devices of a run ended, counted as each ends.
struct TStationTally {
    int Passed = 0;
    int Failed = 0;
    int Cancelled = 0;
    QStringList NotPassed;  // the ports whose last device failed or was cancelled, each once, in the order they ended

    // status: the device's exit status once its run is recorded.
    void Add(const QString& port, int status);
};

// Writes the ports of the devices that did not pass, one a line as --ports-file takes them, to
// file, replacing it whole; shows why when it cannot and returns false.
bool SaveFailedPorts(const QString& file, const QStringList& ports);

// What a device's end says beside its line: the data it did not get, the recovery records its
// write put back or found stale, its failure, and, when tellSuccess, its success once its run is
// recorded.
void TellDeviceEnd(const TStationDevice& device, int recorded, bool quiet, bool tellSuccess = true);

// Runs every device's job at once and waits for all; a signal cancels them all. Shows the
// devices' lines, the closing table and the count of passed and failed, and records each device's
// run in the journal as it ends. ExitSuccess only when every device succeeded, ExitCancelled after
// a signal, else ExitFailed.
int RunStation(const QList<TJobOptions>& devices, std::vector<TPreparedJob>& prepared, TCancelSignals& cancel,
               TJournal& journal);
