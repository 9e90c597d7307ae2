/*
 * Keeps one list of reply codes, oldest first: Owe appends to it, Pay takes out a single entry,
 * and Follow and AnsweredBy can empty it.
 */
#include "OwedReplies.h"

#include "DeviceCommands.h"

#include <algorithm>

bool TOwedReplies::Follow(quint64 opening)
{
    if (opening == FOpening)
        return false;
    FOpening = opening;
    FOwed.clear();
    return true;
}

void TOwedReplies::Owe(int replies, std::uint8_t code)
{
    for (int i = 0; i < replies; ++i)
        FOwed.append(code);
}

bool TOwedReplies::Pay(std::uint8_t code)
{
    // With Data, Crc owed, an Error removes Data and a Crc the second entry.
    const auto owed = code == DeviceReply::Error ? FOwed.begin() : std::find(FOwed.begin(), FOwed.end(), code);
    if (owed == FOwed.end())
        return false;
    FOwed.erase(owed);
    return true;
}

void TOwedReplies::AnsweredBy(std::uint8_t code)
{
    if (code != DeviceReply::Error && !FOwed.contains(code))
        FOwed.clear();
}

bool TOwedReplies::OwesData() const
{
    return FOwed.contains(DeviceReply::Data) || FOwed.contains(DeviceReply::Crc);
}
