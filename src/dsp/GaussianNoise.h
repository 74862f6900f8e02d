#pragma once

#include <cstdint>

/** Standard normal noise for the audio thread: a 64-bit mixing generator feeds a
    128-layer ziggurat, so nearly every value costs one draw, a multiply and a
    compare; the rare wedge and tail draws are exact, so the values follow the
    normal distribution to the precision of the arithmetic. No allocation, no
    locks; one instance per thread. */
class GaussianNoise
{
public:
    explicit GaussianNoise (std::uint64_t seed) noexcept : state (seed) {}

    /** Standard normal values (mean 0, deviation 1). */
    void fill (float* destination, int n) noexcept;
    float next() noexcept;

private:
    static std::uint64_t mix (std::uint64_t& weyl) noexcept
    {
        // Each output mixes its own point of a Weyl sequence: the draws do not wait on each other.
        std::uint64_t z = (weyl += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint64_t nextBits() noexcept { return mix (state); }

    /** A value whose first draw fell outside its layer's rectangle. */
    double outsideRectangle (unsigned layer, double x) noexcept;
    double uniformAboveZero() noexcept;

    std::uint64_t state;
};
