#include "RangeProgress.h"

#include <algorithm>

void TRangeProgress::SetRanges(const std::vector<TAddressRange>& ranges)
{
    FRanges = ranges;
    FBytesBefore.clear();
    qint64 bytes = 0;
    for (const TAddressRange& range : FRanges) {
        FBytesBefore.push_back(bytes);
        bytes += range.To - range.From;
    }
}

int TRangeProgress::Counted(int position) const
{
    if (FRanges.empty())
        return position;
    const auto after = std::upper_bound(FRanges.begin(), FRanges.end(), position,
                                        [](int p, const TAddressRange& r) { return p < r.From; });
    if (after == FRanges.begin())
        return FRanges.front().From;
    const auto i = std::prev(after) - FRanges.begin();
    const TAddressRange& range = FRanges[i];
    const qint64 inside = std::min(position - range.From, range.To - range.From);
    return static_cast<int>(FRanges.front().From + FBytesBefore[i] + inside);
}
