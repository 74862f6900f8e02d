#include "SheenLight.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace sheen_light
{
namespace
{
struct Tap
{
    int first, second;
    uint32_t weight; // of second, 0..256
    bool inside;
};

/** For each target column (or row), the two sheen pixels its centre falls between. */
std::vector<Tap> tapsFor (int targetSize, float start, float length, int sourceSize)
{
    std::vector<Tap> taps ((size_t) targetSize);
    const auto step = (float) sourceSize / length;

    for (int i = 0; i < targetSize; ++i)
    {
        const auto centre = (float) i + 0.5f;
        auto& t = taps[(size_t) i];
        t.inside = centre >= start && centre < start + length;
        const auto at = juce::jlimit (0.0f, (float) (sourceSize - 1), (centre - start) * step - 0.5f);
        t.first = juce::jmin ((int) at, sourceSize - 1);
        t.second = juce::jmin (t.first + 1, sourceSize - 1);
        t.weight = (uint32_t) juce::roundToInt ((at - (float) t.first) * 256.0f);
    }

    return taps;
}

/** a towards b by w / 256, all four premultiplied channels at once. */
inline uint32_t mix (uint32_t a, uint32_t b, uint32_t w) noexcept
{
    const auto keep = 256u - w;
    const auto rb = (((a & 0x00ff00ffu) * keep + (b & 0x00ff00ffu) * w) >> 8) & 0x00ff00ffu;
    const auto ag = (((a >> 8) & 0x00ff00ffu) * keep + ((b >> 8) & 0x00ff00ffu) * w) & 0xff00ff00u;
    return rb | ag;
}

/** White at alpha k laid over p with the framework's premultiplied blend. */
inline uint32_t addWhite (uint32_t p, uint32_t k) noexcept
{
    const auto keep = 256u - k;
    const auto spread = k * 0x00010001u;
    const auto rb = (((p & 0x00ff00ffu) * keep) >> 8 & 0x00ff00ffu) + spread;
    const auto ag = (((p >> 8) & 0x00ff00ffu) * keep >> 8 & 0x00ff00ffu) + spread;
    return rb | (ag << 8);
}

#if defined (__SSE2__)
/** mix() on four pixels of a and b at once, w holding each pixel's weight in its four 16-bit lanes. */
inline __m128i mixFour (__m128i a, __m128i b, __m128i w01, __m128i w23) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);
    // Each channel's a * (256 - w) + b * w stays within 16 bits (at most 255 * 256).
    const auto lo = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (a, zero), _mm_sub_epi16 (full, w01)),
                                                   _mm_mullo_epi16 (_mm_unpacklo_epi8 (b, zero), w01)),
                                    8);
    const auto hi = _mm_srli_epi16 (_mm_add_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (a, zero), _mm_sub_epi16 (full, w23)),
                                                   _mm_mullo_epi16 (_mm_unpackhi_epi8 (b, zero), w23)),
                                    8);
    return _mm_packus_epi16 (lo, hi);
}

/** addWhite() on four pixels, k holding each pixel's k twice (k | k << 16). */
inline __m128i addWhiteFour (__m128i p, __m128i k) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);
    const auto k01 = _mm_unpacklo_epi32 (k, k), k23 = _mm_unpackhi_epi32 (k, k);
    const auto lo = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (p, zero), _mm_sub_epi16 (full, k01)), 8), k01);
    const auto hi = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (p, zero), _mm_sub_epi16 (full, k23)), 8), k23);
    return _mm_packus_epi16 (lo, hi);
}
#endif
} // namespace

void compose (const juce::Image& sheen, juce::Rectangle<float> area, const juce::Image& grain, float grainScale, float grainOpacity,
              juce::Image& target)
{
    jassert (target.getFormat() == juce::Image::ARGB && sheen.getFormat() == juce::Image::ARGB);

    const juce::Image::BitmapData to (target, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData from (sheen, juce::Image::BitmapData::readOnly);
    auto columns = tapsFor (to.width, area.getX(), area.getWidth(), from.width);

    // Columns outside the area mix the zeros kept after the blended row: no branch per pixel.
    for (auto& c : columns)
        if (! c.inside)
            c = { from.width, from.width + 1, 0u, false };
    const auto rows = tapsFor (to.height, area.getY(), area.getHeight(), from.height);

    const bool grained = grain.isValid() && grain.getFormat() == juce::Image::SingleChannel && grainOpacity > 0.0f;
    const juce::Image::BitmapData grainData (grained ? grain : sheen, juce::Image::BitmapData::readOnly);
    // The framework's tiled fill at this opacity: its alpha level plus one, scaled by 256.
    const auto grainLevel = (uint32_t) juce::roundToInt (grainOpacity * 255.0f) + 1u;
    std::vector<int> grainColumns (grained ? (size_t) to.width : 0u);

    for (size_t x = 0; x < grainColumns.size(); ++x)
        grainColumns[x] = ((int) (((float) x + 0.5f) / grainScale) % grainData.width) * grainData.pixelStride;

    // Each column's weight in the four 16-bit lanes of its pixel. A weight of 0 takes the
    // first pixel alone, so the pair read from first on needs no clamp at the row's end.
    std::vector<uint16_t> columnWeights ((size_t) to.width * 4);

    for (size_t x = 0; x < columns.size(); ++x)
        std::fill_n (columnWeights.begin() + (std::ptrdiff_t) x * 4, 4, (uint16_t) columns[x].weight);

    // Rows first: each target row mixes its two sheen rows once, then every pixel mixes two
    // neighbours of that one row.
    std::vector<uint32_t> blended ((size_t) from.width + 2, 0u);

    for (int y = 0; y < to.height; ++y)
    {
        auto* out = reinterpret_cast<uint32_t*> (to.getLinePointer (y));
        const auto& r = rows[(size_t) y];
        // The grain's alpha k at a pixel of this row; no grain (k = 0) leaves a pixel as it is.
        const auto* g = grained ? grainData.getLinePointer ((int) (((float) y + 0.5f) / grainScale) % grainData.height) : nullptr;
        const auto grainAt = [&] (int x) { return ((uint32_t) g[grainColumns[(size_t) x]] * grainLevel) >> 8; };

        if (! r.inside)
        {
            std::fill (out, out + to.width, 0u);

            if (grained)
                for (int x = 0; x < to.width; ++x)
                    out[x] = addWhite (0u, grainAt (x));

            continue;
        }

        const auto* top = reinterpret_cast<const uint32_t*> (from.getLinePointer (r.first));
        const auto* bottom = reinterpret_cast<const uint32_t*> (from.getLinePointer (r.second));
        int x = 0;

       #if defined (__SSE2__)
        const auto rowWeight = _mm_set1_epi16 ((short) r.weight);
        const auto level = _mm_set1_epi32 ((int) grainLevel);

        for (; x + 4 <= from.width; x += 4)
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (blended.data() + x),
                              mixFour (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (top + x)),
                                       _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bottom + x)), rowWeight, rowWeight));
       #endif

        for (; x < from.width; ++x)
            blended[(size_t) x] = mix (top[x], bottom[x], r.weight);

        x = 0;

       #if defined (__SSE2__)
        const auto* pairs = blended.data();

        for (; x + 4 <= to.width; x += 4)
        {
            const auto* c = columns.data() + x;
            auto pair = [pairs] (const Tap& t) { return _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pairs + t.first)); };
            // first0 second0 first1 second1, then first0 first1 second0 second1.
            const auto p01 = _mm_shuffle_epi32 (_mm_unpacklo_epi64 (pair (c[0]), pair (c[1])), _MM_SHUFFLE (3, 1, 2, 0));
            const auto p23 = _mm_shuffle_epi32 (_mm_unpacklo_epi64 (pair (c[2]), pair (c[3])), _MM_SHUFFLE (3, 1, 2, 0));
            const auto* w = reinterpret_cast<const __m128i*> (columnWeights.data() + (size_t) x * 4);
            auto mixed = mixFour (_mm_unpacklo_epi64 (p01, p23), _mm_unpackhi_epi64 (p01, p23), _mm_loadu_si128 (w), _mm_loadu_si128 (w + 1));

            if (grained)
            {
                // Each pixel's k twice, as the four-pixel blend takes it (g times the level fits in 16 bits).
                const auto* gc = grainColumns.data() + x;
                const auto k = _mm_srli_epi32 (_mm_mullo_epi16 (_mm_setr_epi32 (g[gc[0]], g[gc[1]], g[gc[2]], g[gc[3]]), level), 8);
                mixed = addWhiteFour (mixed, _mm_or_si128 (k, _mm_slli_epi32 (k, 16)));
            }

            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + x), mixed);
        }
       #endif

        for (; x < to.width; ++x)
        {
            const auto& c = columns[(size_t) x];
            const auto p = mix (blended[(size_t) c.first], blended[(size_t) c.first + 1], c.weight);
            out[x] = grained ? addWhite (p, grainAt (x)) : p;
        }
    }
}

void fillRadial (const juce::ColourGradient& gradient, juce::Image& target)
{
    jassert (gradient.isRadial && target.getFormat() == juce::Image::ARGB);

    // As the framework's renderer takes it: pixel centres at half a pixel, and the
    // distance to the second point (in float) as the table's last entry.
    auto g = gradient;
    g.multiplyOpacity (1.0f);
    g.point1 += juce::Point<float> (-0.5f, -0.5f);
    g.point2 += juce::Point<float> (-0.5f, -0.5f);
    juce::HeapBlock<juce::PixelARGB> table;
    const int last = g.createLookupTable ({}, table) - 1;
    const auto diff = g.point1 - g.point2;
    const double maxDist = diff.x * diff.x + diff.y * diff.y;
    const double invScale = last / std::sqrt (maxDist);
    const double gx1 = g.point1.x, gy1 = g.point1.y;
    const auto* colours = table.get();

    const juce::Image::BitmapData to (target, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < to.height; ++y)
    {
        auto* out = reinterpret_cast<uint32_t*> (to.getLinePointer (y));
        const double dy = ((double) y - gy1) * ((double) y - gy1);
        int x = 0;

       #if defined (__SSE2__)
        // The same double arithmetic as the framework's, and its rounding to nearest even.
        const auto offset = _mm_set1_pd (gx1), rowDistance = _mm_set1_pd (dy), limit = _mm_set1_pd (maxDist);
        const auto scale = _mm_set1_pd (invScale);
        const auto lastIndex = _mm_set1_epi32 (last);

        for (; x + 2 <= to.width; x += 2)
        {
            const auto dx = _mm_sub_pd (_mm_set_pd ((double) (x + 1), (double) x), offset);
            const auto d = _mm_add_pd (_mm_mul_pd (dx, dx), rowDistance);
            const auto index = _mm_cvtpd_epi32 (_mm_mul_pd (_mm_sqrt_pd (d), scale));
            const auto beyond = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_cmpge_pd (d, limit)), _MM_SHUFFLE (3, 3, 2, 0));
            const auto chosen = _mm_or_si128 (_mm_and_si128 (beyond, lastIndex), _mm_andnot_si128 (beyond, index));
            out[x] = colours[_mm_cvtsi128_si32 (chosen)].getNativeARGB();
            out[x + 1] = colours[_mm_cvtsi128_si32 (_mm_srli_si128 (chosen, 4))].getNativeARGB();
        }
       #endif

        for (; x < to.width; ++x)
        {
            const double dx = (double) x - gx1;
            const double d = dx * dx + dy;
            out[x] = colours[d >= maxDist ? last : juce::roundToInt (std::sqrt (d) * invScale)].getNativeARGB();
        }
    }
}
} // namespace sheen_light
