/*
 * Looks up the recovery records of a device by port and judges a record against the sector as the
 * device holds it. The lookup goes by port alone, so its result can hold records of several
 * sectors. FitOf compares byte by byte and needs Contents to be a full sector, which
 * LoadRecoveryRecord ensures.
 */
#include "PendingRecords.h"

#include "DeviceMemory.h"
#include "DeviceNode.h"
#include "Errors.h"

#include <QDir>

#include <algorithm>

std::vector<TPendingRecord> PendingRecordsOf(const QString& port)
{
    const QString folder = RecoveryFolder();
    CheckRecoveryFolder(folder);
    std::vector<TPendingRecord> found;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.zelkrec")}, QDir::Files, QDir::Name)) {
        const QString path = folder + u'/' + name;
        try {
            TRecoveryRecord record = LoadRecoveryRecord(path);
            if (NameSameDevice(record.Port, port))
                found.push_back({path, std::move(record)});
        } catch (const EZelkError&) {
            // A damaged file holds nothing a write could use; zelkprog recover names what is wrong with it.
        }
    }
    // Records of equal time keep the name order of the listing.
    std::stable_sort(found.begin(), found.end(),
                     [](const TPendingRecord& a, const TPendingRecord& b) { return a.Record.Time > b.Record.Time; });
    return found;
}

TRecordFit FitOf(const TRecoveryRecord& record, const std::uint8_t* sector, int from, int to)
{
    constexpr int SectorSize = DeviceMemory::SectorSize;
    const auto* kept = reinterpret_cast<const std::uint8_t*>(record.Contents.constData());
    // The record's own write's range in the sector: its bytes there were that write's to change.
    const int rangeFrom = std::clamp(record.RangeFrom - record.Sector, 0, SectorSize);
    // For sector 0x1000, a range of 0x1F00 to 0x2100 becomes the offsets 0xF00 to 0x1000.
    const int rangeTo = std::clamp(record.RangeTo - record.Sector, 0, SectorSize);
    bool cut = true;
    bool erased = false;
    bool aroundHeld = true;
    for (int i = 0; i < SectorSize; ++i) {
        // A 0xFF that the record holds too is a match, not a sign of an erase.
        if ((i >= from && i < to) || sector[i] == kept[i])
            continue;
        if (sector[i] == 0xFF)
            erased = true;
        else
            cut = false;
        if (i < rangeFrom || i >= rangeTo)
            aroundHeld = false;
    }
    // A sector equal to the record leaves cut true but erased false, so it counts as Held.
    if (cut && erased)
        return TRecordFit::CutRewrite;
    return aroundHeld ? TRecordFit::Held : TRecordFit::Differs;
}
