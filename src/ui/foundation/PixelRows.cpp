/*
 * Blends rows of premultiplied pixels, with channel products cut down by a shift of 8 bits. Four
 * of the row functions run an SSE2 loop on four pixels at a time and then a plain loop, both
 * moving the same index, so the plain loop takes the last 0 to 3 pixels, or the whole row without
 * SSE2. The plain image blend can first go through an AVX2 loop on eight. The paths must round
 * alike, or a seam would show where one hands over to the next.
 */
#include "PixelRows.h"

#include <cstdlib>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
 #define PIXEL_ROWS_WIDE 1
#endif

namespace pixel_rows
{
namespace
{
/** (c * k) >> 8 for the four channels of a pixel, k in 0..256. */
inline uint32_t scale (uint32_t p, uint32_t k) noexcept
{
    // Two channels share one multiplication, each in its own 16-bit half: 255 * 256 = 65280 still
    // fits, so nothing carries into the neighbour. Alpha and green are shifted down first and
    // their product stays where it is, already in their place. A channel of 200 with k = 128 gives
    // 25600 >> 8 = 100.
    return ((((p & 0x00ff00ffu) * k) >> 8) & 0x00ff00ffu) | ((((p >> 8) & 0x00ff00ffu) * k) & 0xff00ff00u);
}

// The sum is not clamped, so it relies on premultiplied pixels, whose channels do not pass their
// alpha. With a scaled alpha of 128 and fade 256, keep is 128, a full dst channel gives 127, and
// 128 + 127 is just 255.
inline uint32_t blendOne (uint32_t dst, uint32_t pixel, uint32_t alpha, uint32_t fade) noexcept
{
    const auto src = scale (pixel, alpha);
    const auto keep = ((256u - (src >> 24)) * fade) >> 8;
    return src + scale (dst, keep);
}

// The blend comes first and the mask scales its result, so a mask of 0 clears what was in d too. A
// mask of 127 scales by 128 / 256, one of 255 by 256 / 256.
inline uint32_t overMaskOne (uint32_t d, uint32_t s, uint32_t k) noexcept
{
    const auto p = s + scale (d, 256u - (s >> 24));
    return scale (p, k == 0 ? 0u : k + 1);
}

/** The framework's clamp of two 9-bit channel sums held in the low bytes of 16-bit halves. */
inline uint32_t clampPair (uint32_t x) noexcept
{
    // A sum over 255 has bit 8 set: 300 leaves 1 there, 0x100 - 1 is 0xff, and the OR fills the
    // low byte to 255. A sum of 200 leaves 0, and the 0x100 it brings in is masked away.
    return (x | (0x01000100u - ((x >> 8) & 0x00ff00ffu))) & 0x00ff00ffu;
}

// Works the channels in two pairs with spare bits above each, so a source channel brighter than
// its alpha is clamped as the vector pack does, not carried into the next channel.
inline uint32_t overOne (uint32_t d, uint32_t s) noexcept
{
    const auto keep = 256u - (s >> 24);
    const auto rb = (s & 0x00ff00ffu) + ((((d & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    const auto ag = ((s >> 8) & 0x00ff00ffu) + (((((d >> 8) & 0x00ff00ffu) * keep) >> 8) & 0x00ff00ffu);
    return clampPair (rb) | (clampPair (ag) << 8);
}

#if defined (__SSE2__)
/** Each pixel's alpha in all four of its 16-bit lanes. */
inline __m128i spreadAlpha (__m128i v) noexcept
{
    return _mm_shufflehi_epi16 (_mm_shufflelo_epi16 (v, _MM_SHUFFLE (3, 3, 3, 3)), _MM_SHUFFLE (3, 3, 3, 3));
}

// Keeps the low 16 bits of each product, which is exact for a channel up to 255 and k up to 256.
// The shift must be a logical one, as products pass 32767.
inline __m128i scale16 (__m128i v, __m128i k) noexcept
{
    return _mm_srli_epi16 (_mm_mullo_epi16 (v, k), 8);
}

/** Four mask bytes as the mask's factors (k + 1, or 0 for k = 0), each in the four lanes
    of its pixel: the first two pixels' in lo, the last two's in hi. */
inline void spreadMask (int32_t maskBytes, __m128i& lo, __m128i& hi) noexcept
{
    const auto zero = _mm_setzero_si128();
    const auto one = _mm_set1_epi16 (1);
    auto m = _mm_cvtsi32_si128 (maskBytes);
    // Two doublings turn each mask byte into four copies, one for each channel of its pixel.
    m = _mm_unpacklo_epi8 (m, m);
    m = _mm_unpacklo_epi16 (m, m);
    lo = _mm_unpacklo_epi8 (m, zero);
    hi = _mm_unpackhi_epi8 (m, zero);
    // The comparison gives -1 in lanes that are 0, which cancels the one: 0 stays 0, 127 becomes
    // 128 and 255 becomes 256.
    lo = _mm_add_epi16 (lo, _mm_add_epi16 (one, _mm_cmpeq_epi16 (lo, zero)));
    hi = _mm_add_epi16 (hi, _mm_add_epi16 (one, _mm_cmpeq_epi16 (hi, zero)));
}
#endif
} // namespace

void blendScaledOver (uint32_t* dst, const uint32_t* src, int n, uint32_t alpha, uint32_t fade) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto a = _mm_set1_epi16 ((short) alpha);
    const auto f = _mm_set1_epi16 ((short) fade);
    const auto full = _mm_set1_epi16 (256);
    const bool fades = fade < 256; // 256 * 256 would not fit a lane

    for (; i + 4 <= n; i += 4)
    {
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dst + i));
        auto sLo = scale16 (_mm_unpacklo_epi8 (s, zero), a);
        auto sHi = scale16 (_mm_unpackhi_epi8 (s, zero), a);
        auto keepLo = _mm_sub_epi16 (full, spreadAlpha (sLo));
        auto keepHi = _mm_sub_epi16 (full, spreadAlpha (sHi));

        // Without a fade the step can be left out, since keep * 256 >> 8 is keep. It has to be:
        // where the scaled alpha is 0, keep is 256 and the product would wrap to 0, wiping out
        // dst.
        if (fades)
        {
            keepLo = scale16 (keepLo, f);
            keepHi = scale16 (keepHi, f);
        }

        const auto lo = _mm_add_epi16 (sLo, scale16 (_mm_unpacklo_epi8 (d, zero), keepLo));
        const auto hi = _mm_add_epi16 (sHi, scale16 (_mm_unpackhi_epi8 (d, zero), keepHi));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), _mm_packus_epi16 (lo, hi));
    }
#endif

    for (; i < n; ++i)
        dst[i] = blendOne (dst[i], src[i], alpha, fade);
}

void overThenMask (uint32_t* out, const uint32_t* in, const uint32_t* over, const uint8_t* mask, int n) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);

    for (; i + 4 <= n; i += 4)
    {
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (over + i));
        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (in + i));
        int32_t maskBytes;
        // Copied because the mask may start at any address, which need not suit a 32-bit read.
        std::memcpy (&maskBytes, mask + i, sizeof (maskBytes));
        __m128i mLo, mHi;
        spreadMask (maskBytes, mLo, mHi);

        const auto sLo = _mm_unpacklo_epi8 (s, zero);
        const auto sHi = _mm_unpackhi_epi8 (s, zero);
        const auto pLo = _mm_add_epi16 (sLo, scale16 (_mm_unpacklo_epi8 (d, zero), _mm_sub_epi16 (full, spreadAlpha (sLo))));
        const auto pHi = _mm_add_epi16 (sHi, scale16 (_mm_unpackhi_epi8 (d, zero), _mm_sub_epi16 (full, spreadAlpha (sHi))));
        // The mask is applied while the sums are still 16 bits wide. Both inputs were loaded
        // before this store, which is what lets in and out be the same row.
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_packus_epi16 (scale16 (pLo, mLo), scale16 (pHi, mHi)));
    }
#endif

    for (; i < n; ++i)
        out[i] = overMaskOne (in[i], over[i], mask[i]);
}

#if PIXEL_ROWS_WIDE
namespace
{
/** Whether over takes eight pixels at a time. BRINDLEX_NO_WIDE_VECTORS keeps to four, so
    that the tests reach that path anywhere. */
bool overIsWide() noexcept
{
    // Worked out at the first call and kept, so the variable must be set before then. Its mere
    // presence counts, whatever its value.
    static const bool wide = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && std::getenv ("BRINDLEX_NO_WIDE_VECTORS") == nullptr;
    }();
    return wide;
}

/** over's blend eight pixels at a time, the same bytes as the four-pixel one; how many it did. */
__attribute__ ((target ("avx2"))) int overEight (uint32_t* dst, const uint32_t* src, int n) noexcept
{
    // The target attribute allows AVX2 instructions in this function alone, so it may be called
    // only once overIsWide has said yes.
    const auto zero = _mm256_setzero_si256();
    const auto ones = _mm256_set1_epi8 (-1);
    const auto full = _mm256_set1_epi16 (256);
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        const auto s = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (src + i));

        // The mask has one bit for each byte, and alpha is the highest byte of its pixel, hence
        // every fourth bit. At alpha 255 keep is 1 and d * 1 >> 8 is 0, so copying gives the same
        // bytes as blending.
        if (((uint32_t) _mm256_movemask_epi8 (_mm256_cmpeq_epi8 (s, ones)) & 0x88888888u) == 0x88888888u)
        {
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dst + i), s);
            continue;
        }

        // The whole pixel must be 0, not just its alpha: a colour with alpha 0 would still be
        // added.
        if ((uint32_t) _mm256_movemask_epi8 (_mm256_cmpeq_epi8 (s, zero)) == 0xffffffffu)
            continue;

        // The unpacks, shuffles and pack work within each 128-bit half, so each half is
        // the four-pixel kernel on its own pixels.
        const auto d = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (dst + i));
        const auto sLo = _mm256_unpacklo_epi8 (s, zero);
        const auto sHi = _mm256_unpackhi_epi8 (s, zero);
        const auto aLo = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (sLo, 0xff), 0xff);
        const auto aHi = _mm256_shufflehi_epi16 (_mm256_shufflelo_epi16 (sHi, 0xff), 0xff);
        const auto lo = _mm256_add_epi16 (sLo, _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpacklo_epi8 (d, zero), _mm256_sub_epi16 (full, aLo)), 8));
        const auto hi = _mm256_add_epi16 (sHi, _mm256_srli_epi16 (_mm256_mullo_epi16 (_mm256_unpackhi_epi8 (d, zero), _mm256_sub_epi16 (full, aHi)), 8));
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dst + i), _mm256_packus_epi16 (lo, hi));
    }

    // A multiple of eight, from which the caller goes on: a row of 15 is done as 8, then 4, then 3
    // single pixels.
    return i;
}
} // namespace
#endif

void over (uint32_t* dst, const uint32_t* src, int n) noexcept
{
    int i = 0;

#if PIXEL_ROWS_WIDE
    // An editor's light is laid over every pixel of it at each repaint.
    if (overIsWide())
        i = overEight (dst, src, n);
#endif

#if defined (__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto ones = _mm_set1_epi8 (-1);
    const auto full = _mm_set1_epi16 (256);

    for (; i + 4 <= n; i += 4)
    {
        const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));

        // Most of a kept frame is opaque (copied) or empty (nothing to add).
        const auto alphaBits = _mm_movemask_epi8 (_mm_cmpeq_epi8 (s, ones)) & 0x8888;

        if (alphaBits == 0x8888)
        {
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), s);
            continue;
        }

        if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, zero)) == 0xffff)
            continue;

        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dst + i));
        const auto sLo = _mm_unpacklo_epi8 (s, zero);
        const auto sHi = _mm_unpackhi_epi8 (s, zero);
        const auto lo = _mm_add_epi16 (sLo, scale16 (_mm_unpacklo_epi8 (d, zero), _mm_sub_epi16 (full, spreadAlpha (sLo))));
        const auto hi = _mm_add_epi16 (sHi, scale16 (_mm_unpackhi_epi8 (d, zero), _mm_sub_epi16 (full, spreadAlpha (sHi))));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), _mm_packus_epi16 (lo, hi));
    }
#endif

    for (; i < n; ++i)
        dst[i] = overOne (dst[i], src[i]);
}

void maskedOver (uint32_t* dst, const uint32_t* src, const uint8_t* mask, int n) noexcept
{
    int i = 0;

#if defined (__SSE2__)
    const auto zero = _mm_setzero_si128();
    const auto full = _mm_set1_epi16 (256);
    const auto ones = _mm_set1_epi8 (-1);

    for (; i + 4 <= n; i += 4)
    {
        int32_t maskBytes;
        std::memcpy (&maskBytes, mask + i, sizeof (maskBytes));

        if (maskBytes == 0)
            continue; // all four cleared: nothing to lay over

        auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (src + i));
        // All four mask bytes are 255, a factor of 256 that changes nothing. Only then do the
        // source's own alphas decide the shortcuts below, as a partial mask would make opaque
        // pixels translucent.
        const bool keepAll = maskBytes == -1;

        if (keepAll)
        {
            // The opaque middle of a frame is copied as it is.
            if ((_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, ones)) & 0x8888) == 0x8888)
            {
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), s);
                continue;
            }

            if (_mm_movemask_epi8 (_mm_cmpeq_epi8 (s, zero)) == 0xffff)
                continue;
        }

        auto sLo = _mm_unpacklo_epi8 (s, zero);
        auto sHi = _mm_unpackhi_epi8 (s, zero);

        if (! keepAll)
        {
            __m128i mLo, mHi;
            spreadMask (maskBytes, mLo, mHi);
            // Alpha is scaled with the colours, and the dst share below is taken from the scaled
            // alpha: 255 under a mask of 127 becomes 127 and leaves dst 129 / 256.
            sLo = scale16 (sLo, mLo);
            sHi = scale16 (sHi, mHi);
        }

        const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dst + i));
        const auto lo = _mm_add_epi16 (sLo, scale16 (_mm_unpacklo_epi8 (d, zero), _mm_sub_epi16 (full, spreadAlpha (sLo))));
        const auto hi = _mm_add_epi16 (sHi, scale16 (_mm_unpackhi_epi8 (d, zero), _mm_sub_epi16 (full, spreadAlpha (sHi))));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (dst + i), _mm_packus_epi16 (lo, hi));
    }
#endif

    // A masked-out pixel leaves dst as it was, unlike in overThenMask, where it is cleared.
    for (; i < n; ++i)
        if (mask[i] != 0)
            dst[i] = overOne (dst[i], scale (src[i], mask[i] == 255 ? 256u : mask[i] + 1u));
}

void fadedKeepingColour (uint32_t* dst, const uint32_t* src, int n, uint32_t fade16) noexcept
{
    // Calls the one-pixel overload from the header. Each pixel is read before it is written, so a
    // row can be faded in place.
    for (int i = 0; i < n; ++i)
        dst[i] = fadedKeepingColour (src[i], fade16);
}
} // namespace pixel_rows
