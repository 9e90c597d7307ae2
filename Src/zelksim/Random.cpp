/*
 * Expands one seed into four state words, then draws numbers from them. Below and Chance both take
 * theirs from Next, so the order and number of calls decide all later results.
 */
#include "Random.h"

namespace {
std::uint64_t SplitMix64(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}
} // namespace

TRandom::TRandom(std::uint64_t seed)
{
    // SplitMix64 advances seed at each call, so the words differ and cannot all be zero, a state
    // Next would never leave.
    for (auto& word : FState)
        word = SplitMix64(seed);
}

std::uint64_t TRandom::Next()
{
    const std::uint64_t result = Rotl(FState[1] * 5, 7) * 9;
    const std::uint64_t t = FState[1] << 17;
    FState[2] ^= FState[0];
    FState[3] ^= FState[1];
    FState[1] ^= FState[2];
    FState[0] ^= FState[3];
    FState[2] ^= t;
    FState[3] = Rotl(FState[3], 45);
    return result;
}

std::uint64_t TRandom::Below(std::uint64_t bound)
{
    // Rejection keeps every value equally likely, whatever the bound.
    const std::uint64_t limit = ~std::uint64_t(0) - (~std::uint64_t(0) % bound);
    // For bound 10 limit is 18446744073709551610, so the top six values are drawn again.
    std::uint64_t x;
    do
        x = Next();
    while (x >= limit);
    return x % bound;
}

bool TRandom::Chance(double p)
{
    // The certain cases return without a draw and leave the sequence where it was.
    if (p <= 0)
        return false;
    if (p >= 1)
        return true;
    // 53 random bits give a uniform double in [0, 1).
    return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}
