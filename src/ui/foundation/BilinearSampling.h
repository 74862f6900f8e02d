#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

/** The software renderer's filtering of a transformed image, pixel for pixel, for displays
    that keep a transformed copy up to date themselves instead of drawing it through the
    renderer every frame: its bilinear averages with 8-bit fractions and rounding, its
    sampling at the image's edges, and its stepping of source positions along a row.
    Premultiplied ARGB pixels as 32-bit words. */
namespace bilinear
{
/** Blue and red, and green and alpha, each pair 32 bits apart, so that weighted sums of
    up to 65536 x 255 stay in their lanes. */
inline uint64_t evenLanes (uint32_t p) noexcept { return (uint64_t) (p & 0xffu) | ((uint64_t) (p & 0xff0000u) << 16); }
inline uint64_t oddLanes (uint32_t p) noexcept { return (uint64_t) ((p >> 8) & 0xffu) | ((uint64_t) (p & 0xff000000u) << 8); }

inline uint32_t fromLanes (uint64_t even, uint64_t odd, int shift) noexcept
{
    return (uint32_t) ((even >> shift) & 0xffu) | (uint32_t) (((odd >> shift) & 0xffu) << 8)
           | (uint32_t) (((even >> (32 + shift)) & 0xffu) << 16) | (uint32_t) (((odd >> (32 + shift)) & 0xffu) << 24);
}

/** The framework's bilinear sample of four pixels with 8-bit fractions, rounding included. */
inline uint32_t average4 (uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) noexcept
{
    const uint64_t w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w11 = fx * fy, w01 = (256 - fx) * fy;
    constexpr uint64_t half = 0x0000800000008000ull;
    const auto even = half + w00 * evenLanes (p00) + w10 * evenLanes (p10) + w11 * evenLanes (p11) + w01 * evenLanes (p01);
    const auto odd = half + w00 * oddLanes (p00) + w10 * oddLanes (p10) + w11 * oddLanes (p11) + w01 * oddLanes (p01);
    return fromLanes (even, odd, 16);
}

/** average4 of the pixel pairs at row0 and row1 (each pixel and the one to its right). */
inline uint32_t average4At (const uint32_t* row0, const uint32_t* row1, uint32_t fx, uint32_t fy) noexcept
{
#if defined (__SSE2__)
    // Across with 16-bit pairs, then down in floats: every partial sum is a whole number
    // below 2^24, so the floats hold it exactly and the bytes are the framework's.
    const auto zero = _mm_setzero_si128();
    auto a = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (row0)), zero);
    auto b = _mm_unpacklo_epi8 (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (row1)), zero);
    a = _mm_unpacklo_epi16 (a, _mm_srli_si128 (a, 8)); // each channel of the left pixel beside the right one's
    b = _mm_unpacklo_epi16 (b, _mm_srli_si128 (b, 8));
    const auto wx = _mm_set1_epi32 ((int) ((fx << 16) | (256 - fx)));
    const auto top = _mm_cvtepi32_ps (_mm_madd_epi16 (a, wx));
    const auto bottom = _mm_cvtepi32_ps (_mm_madd_epi16 (b, wx));
    const auto sum = _mm_add_ps (_mm_add_ps (_mm_mul_ps (top, _mm_set1_ps ((float) (256 - fy))), _mm_mul_ps (bottom, _mm_set1_ps ((float) fy))),
                                 _mm_set1_ps (32768.0f));
    auto c = _mm_cvttps_epi32 (_mm_mul_ps (sum, _mm_set1_ps (1.0f / 65536.0f)));
    c = _mm_packs_epi32 (c, c);
    return (uint32_t) _mm_cvtsi128_si32 (_mm_packus_epi16 (c, c));
#else
    return average4 (row0[0], row0[1], row1[0], row1[1], fx, fy);
#endif
}

/** The same between two pixels along one axis, as at the framework's image edges. */
inline uint32_t average2 (uint32_t p0, uint32_t p1, uint32_t f) noexcept
{
    constexpr uint64_t half = 0x0000008000000080ull;
    const auto even = half + (256 - f) * evenLanes (p0) + (uint64_t) f * evenLanes (p1);
    const auto odd = half + (256 - f) * oddLanes (p0) + (uint64_t) f * oddLanes (p1);
    return fromLanes (even, odd, 8);
}

/** (c * k) >> 8 for the four channels of a pixel, k in 0..256: a sample laid over through
    a partly covered pixel. */
inline uint32_t scaled (uint32_t p, uint32_t k) noexcept
{
    return ((((p & 0x00ff00ffu) * k) >> 8) & 0x00ff00ffu) | ((((p >> 8) & 0x00ff00ffu) * k) & 0xff00ff00u);
}

/** One pixel of an image of at least 1 x 1 at source position (hx, hy) in 1/256 pixels, less
    half a pixel: four pixels inside, two along an edge, the nearest beyond a corner. */
inline uint32_t sample (const juce::Image::BitmapData& from, int hx, int hy) noexcept
{
    auto pixel = [&from] (int x, int y)
    { return reinterpret_cast<const uint32_t*> (from.getPixelPointer (x, y)); };
    const auto maxX = from.width - 1, maxY = from.height - 1;
    const auto lx = hx >> 8, ly = hy >> 8;
    const auto fx = (uint32_t) (hx & 255), fy = (uint32_t) (hy & 255);

    if (lx >= 0 && lx < maxX)
    {
        if (ly >= 0 && ly < maxY)
            return average4At (pixel (lx, ly), pixel (lx, ly + 1), fx, fy);

        const auto* p = pixel (lx, ly < 0 ? 0 : maxY);
        return average2 (p[0], p[1], fx);
    }

    if (ly >= 0 && ly < maxY)
    {
        const auto edgeX = lx < 0 ? 0 : maxX;
        return average2 (*pixel (edgeX, ly), *pixel (edgeX, ly + 1), fy);
    }

    return *pixel (juce::jlimit (0, maxX, lx), juce::jlimit (0, maxY, ly));
}

/** The renderer's whole-number stepping from n1 to n2 in a number of steps, offset by
    offsetInt: the source positions along a row of pixels. */
struct Stepper
{
    Stepper (int n1, int n2, int steps, int offsetInt) noexcept
        : n (n1 + offsetInt)
        , numSteps (steps)
        , step ((n2 - n1) / steps)
        , modulo ((n2 - n1) % steps)
        , remainder (modulo)
    {
        if (modulo <= 0)
        {
            modulo += numSteps;
            remainder += numSteps;
            --step;
        }

        modulo -= numSteps;
    }

    int next() noexcept
    {
        const auto value = n;
        modulo += remainder;
        n += step;

        if (modulo > 0)
        {
            modulo -= numSteps;
            ++n;
        }

        return value;
    }

    /** The state before the next call, and the constants of each call, for the wide paths
        that step several pixels' positions at once. */
    int getValue() const noexcept { return n; }
    int getModulo() const noexcept { return modulo; }
    int getStep() const noexcept { return step; }
    int getRemainder() const noexcept { return remainder; }
    int getNumSteps() const noexcept { return numSteps; }

private:
    int n, numSteps, step, modulo, remainder;
};

/** The source positions (1/256 pixel, less half a pixel) of a row of width pixels starting
    at pixel (x, y), under the inverse of the image-to-target transform, as the renderer
    steps them at medium or high quality: x positions into xs, y positions into ys. */
inline void rowPositions (const juce::AffineTransform& inverse, int x, int y, int width, int* xs, int* ys) noexcept
{
    auto x1 = (float) x + 0.5f, y1 = (float) y + 0.5f;
    auto x2 = x1 + (float) width, y2 = y1;
    inverse.transformPoints (x1, y1, x2, y2);
    Stepper across ((int) (x1 * 256.0f), (int) (x2 * 256.0f), width, -128);
    Stepper down ((int) (y1 * 256.0f), (int) (y2 * 256.0f), width, -128);

    for (int i = 0; i < width; ++i)
    {
        xs[i] = across.next();
        ys[i] = down.next();
    }
}
} // namespace bilinear
