// Writes of random images over random old memory, from random start addresses and of random
// sizes: the memory always ends holding the image in the range and what it held outside it.
#include "ProgrammerFixture.h"

#include <QtGlobal>

namespace {

constexpr int RangeEnd = 0x4000;  // four sectors keep every round small
// One sector more on the device: the byte after an odd piece at 0x3FFF is there to read back.
constexpr int MemorySize = RangeEnd + 0x1000;
constexpr int Rounds = 60;

enum TImageKind { ikRandom, ikClearsOnly, ikSame, ikMixed, ikKinds };

// Each byte of the image drawn against the old byte at its address.
QByteArray ImageOver(QRandomGenerator& random, const QByteArray& old, TImageKind kind)
{
    QByteArray image = old;
    for (char& c : image) {
        const int pick = kind == ikMixed ? int(random.bounded(3)) : int(kind);
        if (pick == ikRandom)
            c = char(random.bounded(256));
        else if (pick == ikClearsOnly)
            c = char(c & random.bounded(256));
    }
    return image;
}

class WritePropertyTest : public ProgrammerFixture {};

} // namespace

TEST_F(WritePropertyTest, MemoryHoldsTheImageInTheRangeAndNothingNewOutside)
{
    const quint32 seed = qEnvironmentVariableIsSet("ZELK_PROPERTY_SEED")
        ? quint32(qEnvironmentVariableIntValue("ZELK_PROPERTY_SEED"))
        : 20240310u;
    QRandomGenerator random(seed);
    for (int round = 0; round < Rounds; ++round) {
        TDeviceOptions options;
        options.MemorySize = MemorySize;
        options.Image = RandomBytes(random, MemorySize);
        // Some sectors erased, so that pieces over erased memory come up too.
        for (int sector = 0; sector < MemorySize; sector += TZelkProgrammer::SectorSize) {
            if (random.bounded(3) == 0)
                options.Image.replace(sector, TZelkProgrammer::SectorSize, QByteArray(TZelkProgrammer::SectorSize, '\xFF'));
        }
        const int start = int(random.bounded(RangeEnd));
        // Mostly pieces of a sector or two, now and then the rest of the four sectors.
        const int room = RangeEnd - start;
        const int size = int(random.bounded(std::min(room, random.bounded(4) == 0 ? room : 6000) + 1));
        const auto kind = TImageKind(random.bounded(int(ikKinds)));
        SCOPED_TRACE(QStringLiteral("seed %1 (ZELK_PROPERTY_SEED), round %2: start 0x%3, size 0x%4, image kind %5")
                         .arg(seed)
                         .arg(round)
                         .arg(start, 0, 16)
                         .arg(size, 0, 16)
                         .arg(kind)
                         .toStdString());

        StartDevice(options);
        View.Progress.clear();
        // The image may be longer than the range; only `size` bytes of it belong there.
        Image = ImageOver(random, options.Image.mid(start, size), kind) + RandomBytes(random, int(random.bounded(3)));
        ASSERT_NO_THROW(Programmer->WriteImage(start, size));

        QByteArray expected = options.Image;
        expected.replace(start, size, Image.left(size));
        ASSERT_TRUE(Device().Memory() == expected);
        ASSERT_EQ(LastResult, 0);
        ASSERT_EQ(View.Progress.isEmpty() ? start : View.Progress.last(), start + size);
        const TWriteStats& stats = Programmer->WriteStats;
        ASSERT_EQ(stats.Skipped + stats.InPlace + stats.Rewritten, View.Progress.size()) << "every piece is counted once";
    }
}
