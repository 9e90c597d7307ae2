#include "JobReport.h"

namespace {

// A serial character is a start bit, eight data bits and a stop bit.
constexpr int BitsPerCharacter = 10;

} // namespace

double WireSeconds(qint64 bytes, int baud)
{
    return baud > 0 ? double(bytes) * BitsPerCharacter / baud : 0;
}

TWriteStats PlanCounts(const TDryRunReport& plan)
{
    TWriteStats counts;
    for (const TPiecePlan& piece : plan.Pieces) {
        switch (piece.Action) {
        case TPieceAction::Skip: ++counts.Skipped; break;
        case TPieceAction::InPlace: ++counts.InPlace; break;
        case TPieceAction::Rewrite: ++counts.Rewritten; break;
        }
    }
    return counts;
}
