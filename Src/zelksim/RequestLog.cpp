/*
 * Appends each request to a list and raises its command's counter in the same call, so Count can
 * look up the map while Of scans the list.
 */
#include "RequestLog.h"

void TRequestLog::Add(const TRequestRecord& record)
{
    FRequests.push_back(record);
    ++FCounts[record.Command];
}

void TRequestLog::AddViolation(int request, const QString& what)
{
    FViolations.push_back({request, what});
}

int TRequestLog::Count(std::uint8_t command) const
{
    // A command never heard has no entry and counts as 0.
    const auto it = FCounts.find(command);
    return it == FCounts.end() ? 0 : it->second;
}

std::vector<TRequestRecord> TRequestLog::Of(std::uint8_t command) const
{
    std::vector<TRequestRecord> records;
    for (const auto& r : FRequests)
        if (r.Command == command)
            records.push_back(r);
    return records;
}
