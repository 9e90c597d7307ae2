#pragma once
// What a device job shows while it runs: the programmer's view, and where the job's bytes begin.
#include "ZelkProgrammer.h"

class IJobView : public IProgrammerView {
public:
    // A job covering total bytes from the address start begins.
    virtual void Begin(int start, qint64 total) = 0;
    // Data bytes written, read or compared so far.
    virtual qint64 Done() const = 0;
    // On the command line the progress moves with every request, not only after each piece.
    void ShowLineProgress(int position) override { ShowProgress(position); }
};
