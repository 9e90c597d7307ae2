#pragma once
// One device's job: what can be had without the device (image, password, traffic log name), and
// the conversation with the device on one port, as the window holds it: the link, LastResult and
// Image, with the programmer on top.
#include "CommandLine.h"
#include "ProgressDisplay.h"
#include "RangeProgress.h"
#include "Zelk.h"
#include "ZelkProgrammer.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct TPreparedJob {
    // A write's or verify's: Image[0] belongs at Start, and Ranges are the stretches of it that go
    // to the device (one for a raw file; an image text's regions, with the gaps between them held
    // in Image but never sent).
    QByteArray Image;
    int Start = 0;
    std::vector<TAddressRange> Ranges;
    int Size = 0;        // bytes the job covers: the ranges' together, or the read's as asked
    QByteArray Sha256;   // a write's or verify's: of the file's bytes that were taken
    QString Password;
    QString LogFileName;  // as the link wants it: relative to the current directory
};

// Loads and checks everything the job needs before its port opens; throws EZelkError when the
// job cannot run.
TPreparedJob PrepareJob(const TJobOptions& options);

// SHA-256 in hexadecimal, as the journal keeps it.
QByteArray Sha256Hex(const QByteArray& data);

class TDeviceJob {
public:
    TDeviceJob(const TJobOptions& options, TPreparedJob& prepared, TProgressDisplay& view);

    // What the window's Cancel does: the code and a closed port; the operation fails at its next request.
    void Cancel();

    // Opens the port, authenticates, runs the command and closes the port again, however it ends.
    void Run();

    TZelk Link{nullptr};
    int LastResult = -1;

private:
    const TJobOptions& FOptions;
    TPreparedJob& FPrepared;
    TProgressDisplay& FView;
    TRangeProgress FProgress{FView};

public:
    QByteArray Image;
    TZelkProgrammer Programmer{Link, LastResult, Image, FProgress};
};
