#pragma once
// The progress of a job over several stretches of memory, told as the bytes of the stretches
// done: the gaps between them count for nothing, so that the bytes done, the rate and the time
// left stay true for a file of several regions.
#include "ZelkProgrammer.h"

#include <vector>

class TRangeProgress final : public IProgrammerView {
public:
    explicit TRangeProgress(IProgrammerView& view) : FView(view) {}

    // The job's ranges in address order. The view is then told positions from the first range's
    // start on, one further for each byte of the ranges done.
    void SetRanges(const std::vector<TAddressRange>& ranges);

    void ShowProgress(int position) override { FView.ShowProgress(Counted(position)); }
    void ShowLineProgress(int position) override { FView.ShowLineProgress(Counted(position)); }
    void ShowShortfall(const QString& message) override { FView.ShowShortfall(message); }
    void SetSizeText(const QString& text) override { FView.SetSizeText(text); }

private:
    int Counted(int position) const;

    IProgrammerView& FView;
    std::vector<TAddressRange> FRanges;
    std::vector<qint64> FBytesBefore;  // of each range: the bytes of the ranges before it
};
