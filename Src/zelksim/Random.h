#pragma once
// The virtual device's own random source: xoshiro256** seeded through splitmix64, so that a
// fault run replays byte for byte from its seed on every machine and library.
#include <array>
#include <cstdint>

class TRandom {
public:
    explicit TRandom(std::uint64_t seed);

    std::uint64_t Next();
    // Uniform in [0, bound); bound > 0.
    std::uint64_t Below(std::uint64_t bound);
    // True with probability p (0 never, 1 always).
    bool Chance(double p);

private:
    std::array<std::uint64_t, 4> FState;
};
