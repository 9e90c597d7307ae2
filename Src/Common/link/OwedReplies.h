#pragma once
// The replies the device may still send for attempts of earlier requests, each under the code it
// will carry, oldest first. Reply frames carry no address: a late one taken for a later request's
// own shifts every reply after it, so the link keeps count of them and lets only a frame of an
// owed code (or an error reply) pay for one.
#include <QList>
#include <QtGlobal>

#include <cstdint>

class TOwedReplies {
public:
    // The port opened again: what the line owed the last conversation is gone with it. True when
    // opening is another than the one followed so far.
    bool Follow(quint64 opening);
    void Owe(int replies, std::uint8_t code);
    // A frame that is not the awaited reply pays for an owed reply of its code, if there is one;
    // an error reply can answer any request and pays for the oldest.
    bool Pay(std::uint8_t code);
    // A reply of a code that no owed one carries came in answer: the device answers in order, so
    // the owed ones all came before it, or never will.
    void AnsweredBy(std::uint8_t code);
    bool Owes(std::uint8_t code) const { return FOwed.contains(code); }
    // Owed replies that carry data (a read's, a block CRC's).
    bool OwesData() const;
    bool IsEmpty() const { return FOwed.isEmpty(); }
    int Count() const { return int(FOwed.size()); }

private:
    QList<std::uint8_t> FOwed;
    quint64 FOpening = 0;
};
