#pragma once

#include <cstdint>

/** Row kernels on premultiplied ARGB pixels for the graphs' per-frame passes. Each
    channel is worked as (c * k) >> 8 with k in 0..256, so the vector and plain paths
    give the same bytes. */
namespace pixel_rows
{
/** dst = src * alpha over dst * fade, per channel; alpha and fade in 0..256. */
void blendScaledOver (uint32_t* dst, const uint32_t* src, int n, uint32_t alpha, uint32_t fade) noexcept;

/** out = (over laid on in) scaled by the mask's rule: 0 clears, 255 keeps, k scales by
    (k + 1) / 256. in may be out. */
void overThenMask (uint32_t* out, const uint32_t* in, const uint32_t* over, const uint8_t* mask, int n) noexcept;

/** dst = src laid over dst, per channel src + (dst * (256 - src alpha)) >> 8 clamped to 255:
    the framework's own blend of an image onto an image, byte for byte. */
void over (uint32_t* dst, const uint32_t* src, int n) noexcept;

/** dst = (src scaled by the mask's rule) laid over dst: a masked copy of src drawn with the
    framework's blend, byte for byte, without making the copy. */
void maskedOver (uint32_t* dst, const uint32_t* src, const uint8_t* mask, int n) noexcept;
/** dst = src faded: each pixel's alpha times fade16 / 65536 rounded down, so that a picture
    faded again and again goes even at a fade near 1, and its colour channels scaled in the
    same proportion rounded to nearest, so that it keeps its colour while it fades. (Rounding
    every channel down, as the framework's fade does, takes a dim channel to 0 long before
    the alpha: a picture faded step after step turns black.) fade16 in 0..65535; dst may be src. */
void fadedKeepingColour (uint32_t* dst, const uint32_t* src, int n, uint32_t fade16) noexcept;

/** 2^24 / a rounded, for a in 1..255 (0 for 0): the proportion a kept alpha makes of a. */
struct FadeReciprocals
{
    uint32_t of[256] {};

    constexpr FadeReciprocals()
    {
        for (uint32_t a = 1; a < 256; ++a)
            of[a] = ((1u << 24) + a / 2) / a;
    }
};

inline constexpr FadeReciprocals fadeReciprocals;

/** One pixel of fadedKeepingColour. */
inline uint32_t fadedKeepingColour (uint32_t s, uint32_t fade16) noexcept
{
    const auto alpha = s >> 24;
    const auto kept = (alpha * fade16) >> 16;

    if (kept == 0)
        return 0;

    // Each channel times kept / alpha, rounded: no channel passes the alpha it belongs to.
    const auto proportion = (uint64_t) kept * fadeReciprocals.of[alpha];
    auto channel = [&] (int shift) { return (uint32_t) ((((s >> shift) & 0xffu) * proportion + (1u << 23)) >> 24) << shift; };
    return (kept << 24) | channel (16) | channel (8) | channel (0);
}
} // namespace pixel_rows
