#include "MemoryGuard.h"

#include "DeviceMemory.h"
#include "Errors.h"

#include <QStringList>

#include <algorithm>

TMemoryGuard::TMemoryGuard(TZelkCommands& commands) : FCommands(commands)
{
}

void TMemoryGuard::TakeBefore(const std::vector<TAddressRange>& ranges)
{
    constexpr int SectorSize = DeviceMemory::SectorSize;
    FParts.clear();
    for (int sector = 0; sector < DeviceMemory::AddressSpace; sector += SectorSize) {
        // The sector's parts that no range covers, in address order.
        std::vector<TPart> parts;
        int from = sector;
        for (const TAddressRange& r : ranges) {
            if (r.To <= from || r.From >= sector + SectorSize)
                continue;
            if (r.From > from)
                parts.push_back({from, r.From});
            from = std::max(from, r.To);
        }
        if (from < sector + SectorSize)
            parts.push_back({from, sector + SectorSize});
        // The device tells where its memory ends: a block past it is refused. A sector the write
        // covers whole is asked nonetheless, as only the device knows whether it is there.
        if (parts.empty() && !FCommands.DeviceCrcWithin(sector, SectorSize))
            return;
        for (TPart& part : parts) {
            const std::optional<int> crc = FCommands.DeviceCrcWithin(part.From, part.To - part.From);
            if (!crc)
                return;
            part.Crc = *crc;
            FParts.push_back(part);
        }
    }
}

void TMemoryGuard::CheckAfter()
{
    QStringList changed;
    for (const TPart& part : FParts)
        if (FCommands.DeviceCrc(part.From, part.To - part.From) != part.Crc)
            changed << QStringLiteral("0x%1..0x%2").arg(AddressText(part.From), AddressText(part.To - 1));
    if (changed.isEmpty())
        return;
    FCommands.LastResult() = ResultCrcMismatch;
    throw EZelkError(QStringLiteral("Память устройства вне записываемого диапазона изменилась во время записи: %1\r\n%2")
                         .arg(changed.join(QStringLiteral(", ")), ErrorText(ResultCrcMismatch)));
}
