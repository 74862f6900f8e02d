#include "FeedbackStep.h"
#include "BilinearSampling.h"
#include "PixelRows.h"

#include <cstdlib>
#include <cstring>

#if defined (__x86_64__) || defined (__i386__)
 #include <immintrin.h>
 #define FEEDBACK_STEP_WIDE 1
#endif

namespace feedback_step
{
namespace
{
/** A sample laid onto a cleared pixel through cover (1..256, 256 for a full pixel), then faded. */
inline uint32_t finished (uint32_t sample, uint32_t cover, uint32_t fade16) noexcept
{
    return pixel_rows::fadedKeepingColour (cover < 256 ? bilinear::scaled (sample, cover) : sample, fade16);
}

/** Per alpha a, pixel_rows::fadedKeepingColour's kept alpha times fadeReciprocals[a]: the
    factor every channel of a pixel of that alpha is scaled by, for one fade. */
struct FadeFactors
{
    explicit FadeFactors (uint32_t fade16) noexcept
    {
        for (uint32_t a = 0; a < 256; ++a)
            of[a] = ((a * fade16) >> 16) * pixel_rows::fadeReciprocals.of[a];
    }

    uint32_t of[256];
};

#if FEEDBACK_STEP_WIDE
/** Whether spans take eight pixels at a time. BRINDLEX_NO_WIDE_VECTORS keeps to one, so that
    the tests reach that path anywhere. */
bool stepIsWide() noexcept
{
    static const bool wide = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0
               && std::getenv ("BRINDLEX_NO_WIDE_VECTORS") == nullptr;
    }();
    return wide;
}

#define FEEDBACK_STEP_AVX2 __attribute__ ((target ("avx2,fma")))

/** One stepper's eight calls at once on eight lanes, each lane a call apart: m + 8r is
    m + b + aN with b in 0..N-1, so every lane carries a times, and once more where m + b > 0. */
struct EightCalls
{
    __m256i addN, addM, wrap;

    FEEDBACK_STEP_AVX2 explicit EightCalls (const bilinear::Stepper& s) noexcept
    {
        const auto eight = 8 * s.getRemainder();
        addN = _mm256_set1_epi32 (8 * s.getStep() + eight / s.getNumSteps());
        addM = _mm256_set1_epi32 (eight % s.getNumSteps());
        wrap = _mm256_set1_epi32 (s.getNumSteps());
    }

    FEEDBACK_STEP_AVX2 void advance (__m256i& n, __m256i& m) const noexcept
    {
        n = _mm256_add_epi32 (n, addN);
        m = _mm256_add_epi32 (m, addM);
        const auto carry = _mm256_cmpgt_epi32 (m, _mm256_setzero_si256());
        m = _mm256_sub_epi32 (m, _mm256_and_si256 (carry, wrap));
        n = _mm256_sub_epi32 (n, carry);
    }
};

/** Byte k of each 32-bit lane as a float. */
template <int k>
FEEDBACK_STEP_AVX2 inline __m256 channelOf (__m256i pixels) noexcept
{
    constexpr char z = -128; // a shuffle index that gives 0
    const auto pick = _mm256_setr_epi8 (k, z, z, z, k + 4, z, z, z, k + 8, z, z, z, k + 12, z, z, z,
                                        k, z, z, z, k + 4, z, z, z, k + 8, z, z, z, k + 12, z, z, z);
    return _mm256_cvtepi32_ps (_mm256_shuffle_epi8 (pixels, pick));
}

/** Channel k of the bilinear samples. The renderer's weights, products and sums are whole
    numbers below 2^24, which floats hold exactly, so this is its rounding to the bit. */
template <int k>
FEEDBACK_STEP_AVX2 inline __m256i averaged (const __m256i (&p)[4], const __m256 (&w)[4]) noexcept
{
    auto sum = _mm256_fmadd_ps (w[0], channelOf<k> (p[0]), _mm256_set1_ps (32768.0f));
    sum = _mm256_fmadd_ps (w[1], channelOf<k> (p[1]), sum);
    sum = _mm256_fmadd_ps (w[2], channelOf<k> (p[2]), sum);
    sum = _mm256_fmadd_ps (w[3], channelOf<k> (p[3]), sum);
    return _mm256_cvttps_epi32 (_mm256_mul_ps (sum, _mm256_set1_ps (1.0f / 65536.0f)));
}

/** pixel_rows::fadedKeepingColour's channel: every product stays below 2^32. */
FEEDBACK_STEP_AVX2 inline __m256i fadedChannel (__m256i c, __m256i factor) noexcept
{
    return _mm256_srli_epi32 (_mm256_add_epi32 (_mm256_mullo_epi32 (c, factor), _mm256_set1_epi32 (1 << 23)), 24);
}

/** The pixels at along and along + 1 of a row from its first, along 0..8 in each lane (8 only
    where last is set, and anyLast says whether it is anywhere). */
FEEDBACK_STEP_AVX2 inline void pairsOfRow (const int* row, __m256i along, __m256i alongLess1, __m256i last, bool anyLast, __m256i& left,
                                           __m256i& right) noexcept
{
    const auto w0 = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (row));
    const auto w1 = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (row + 1));
    left = _mm256_permutevar8x32_epi32 (w0, along);
    right = _mm256_permutevar8x32_epi32 (w1, along);

    if (anyLast)
    {
        const auto w2 = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (row + 2));
        left = _mm256_blendv_epi8 (left, _mm256_permutevar8x32_epi32 (w1, alongLess1), last);
        right = _mm256_blendv_epi8 (right, _mm256_permutevar8x32_epi32 (w2, alongLess1), last);
    }
}

/** A span of count pixels eight at a time, from the steppers' positions on: the renderer's
    bilinear bytes where a pixel's four neighbours lie inside the source, its edge rules
    one pixel at a time elsewhere. The eight lanes each run the steppers' recurrence, so the
    positions are the renderer's to the last bit. */
FEEDBACK_STEP_AVX2 void wideSpan (uint32_t* out, const juce::Image::BitmapData& from, bilinear::Stepper& across, bilinear::Stepper& down,
                                  int count, uint32_t cover, uint32_t fade16, const FadeFactors& factors) noexcept
{
    alignas (32) int hx[8], hy[8], mx[8], my[8];

    for (int k = 0; k < 8; ++k)
    {
        mx[k] = across.getModulo();
        my[k] = down.getModulo();
        hx[k] = across.next();
        hy[k] = down.next();
    }

    auto nx = _mm256_load_si256 (reinterpret_cast<const __m256i*> (hx)), ny = _mm256_load_si256 (reinterpret_cast<const __m256i*> (hy));
    auto modX = _mm256_load_si256 (reinterpret_cast<const __m256i*> (mx)), modY = _mm256_load_si256 (reinterpret_cast<const __m256i*> (my));
    const EightCalls stepX (across), stepY (down);

    const auto* base = reinterpret_cast<const long long*> (from.data);
    const auto* below = reinterpret_cast<const long long*> (from.data + from.lineStride);
    const auto maxX = _mm256_set1_epi32 (from.width - 1), maxY = _mm256_set1_epi32 (from.height - 1);
    const auto minusOne = _mm256_set1_epi32 (-1), zero = _mm256_setzero_si256(), one = _mm256_set1_epi32 (1), eight = _mm256_set1_epi32 (8);
    const auto strideV = _mm256_set1_epi32 (from.lineStride / 4);
    const auto low = _mm256_set1_epi32 (255);
    const auto full = _mm256_set1_ps (256.0f);
    const auto coverV = _mm256_set1_epi32 ((int) cover);
    const auto fadeV = _mm256_set1_epi32 ((int) fade16);
    // Each pixel and its right-hand neighbour come as one 64-bit load; the lanes of a pair
    // of such loads split into pixels 0 1 4 5 2 3 6 7, and the result goes back in order.
    const auto pairOrder = _mm256_setr_epi32 (0, 1, 4, 5, 2, 3, 6, 7);
    const auto* factorOf = reinterpret_cast<const int*> (factors.of);
    int i = 0;

    for (; i + 8 <= count; i += 8)
    {
        const auto lx = _mm256_srai_epi32 (nx, 8), ly = _mm256_srai_epi32 (ny, 8);
        const auto inside = _mm256_and_si256 (_mm256_and_si256 (_mm256_cmpgt_epi32 (lx, minusOne), _mm256_cmpgt_epi32 (maxX, lx)),
                                              _mm256_and_si256 (_mm256_cmpgt_epi32 (ly, minusOne), _mm256_cmpgt_epi32 (maxY, ly)));

        if (_mm256_movemask_ps (_mm256_castsi256_ps (inside)) != 0xff)
        {
            _mm256_store_si256 (reinterpret_cast<__m256i*> (hx), nx);
            _mm256_store_si256 (reinterpret_cast<__m256i*> (hy), ny);

            for (int k = 0; k < 8; ++k)
                out[i + k] = finished (bilinear::sample (from, hx[k], hy[k]), cover, fade16);
        }
        else
        {
            __m256i p[4];
            __m256 fx, fy;
            // The samples run one way along the span: the first and the last hold the least.
            const auto xMin = juce::jmin (_mm256_cvtsi256_si32 (lx), _mm256_extract_epi32 (lx, 7));
            const auto yMin = juce::jmin (_mm256_cvtsi256_si32 (ly), _mm256_extract_epi32 (ly, 7));
            const auto along = _mm256_sub_epi32 (lx, _mm256_set1_epi32 (xMin)), rows = _mm256_sub_epi32 (ly, _mm256_set1_epi32 (yMin));
            const auto outside = _mm256_or_si256 (_mm256_or_si256 (_mm256_cmpgt_epi32 (along, eight), _mm256_cmpgt_epi32 (zero, along)),
                                                  _mm256_or_si256 (_mm256_cmpgt_epi32 (rows, one), _mm256_cmpgt_epi32 (zero, rows)));
            // Where the eight samples lie within two rows and ten pixels (the pad's turns and
            // zooms, mostly), they come from plain loads of those rows.
            const bool windowed = xMin + 10 <= from.width && _mm256_testz_si256 (outside, outside) != 0;

            if (windowed)
            {
                const auto last = _mm256_cmpeq_epi32 (along, eight), lower = _mm256_cmpeq_epi32 (rows, one);
                const bool anyLast = _mm256_testz_si256 (last, last) == 0, twoRows = _mm256_testz_si256 (lower, lower) == 0;
                const auto alongLess1 = _mm256_sub_epi32 (along, one);
                const auto* r0 = reinterpret_cast<const int*> (from.data + (size_t) yMin * (size_t) from.lineStride) + xMin;
                const auto* r1 = reinterpret_cast<const int*> (reinterpret_cast<const uint8_t*> (r0) + from.lineStride);
                __m256i b[2];
                pairsOfRow (r0, along, alongLess1, last, anyLast, p[0], p[1]);
                pairsOfRow (r1, along, alongLess1, last, anyLast, b[0], b[1]);

                if (twoRows)
                {
                    __m256i c[2];
                    pairsOfRow (reinterpret_cast<const int*> (reinterpret_cast<const uint8_t*> (r1) + from.lineStride), along, alongLess1, last, anyLast, c[0], c[1]);
                    p[0] = _mm256_blendv_epi8 (p[0], b[0], lower);
                    p[1] = _mm256_blendv_epi8 (p[1], b[1], lower);
                    b[0] = _mm256_blendv_epi8 (b[0], c[0], lower);
                    b[1] = _mm256_blendv_epi8 (b[1], c[1], lower);
                }

                p[2] = b[0];
                p[3] = b[1];
                fx = _mm256_cvtepi32_ps (_mm256_and_si256 (nx, low));
                fy = _mm256_cvtepi32_ps (_mm256_and_si256 (ny, low));
            }
            else
            {
                const auto index = _mm256_add_epi32 (_mm256_mullo_epi32 (ly, strideV), lx);
                const auto first = _mm256_castsi256_si128 (index), last = _mm256_extracti128_si256 (index, 1);
                const auto top0 = _mm256_castsi256_ps (_mm256_i32gather_epi64 (base, first, 4));
                const auto top1 = _mm256_castsi256_ps (_mm256_i32gather_epi64 (base, last, 4));
                const auto bottom0 = _mm256_castsi256_ps (_mm256_i32gather_epi64 (below, first, 4));
                const auto bottom1 = _mm256_castsi256_ps (_mm256_i32gather_epi64 (below, last, 4));
                p[0] = _mm256_castps_si256 (_mm256_shuffle_ps (top0, top1, 0x88));
                p[1] = _mm256_castps_si256 (_mm256_shuffle_ps (top0, top1, 0xdd));
                p[2] = _mm256_castps_si256 (_mm256_shuffle_ps (bottom0, bottom1, 0x88));
                p[3] = _mm256_castps_si256 (_mm256_shuffle_ps (bottom0, bottom1, 0xdd));
                fx = _mm256_cvtepi32_ps (_mm256_permutevar8x32_epi32 (_mm256_and_si256 (nx, low), pairOrder));
                fy = _mm256_cvtepi32_ps (_mm256_permutevar8x32_epi32 (_mm256_and_si256 (ny, low), pairOrder));
            }

            const auto gx = _mm256_sub_ps (full, fx), gy = _mm256_sub_ps (full, fy);
            const __m256 w[4] { _mm256_mul_ps (gx, gy), _mm256_mul_ps (fx, gy), _mm256_mul_ps (gx, fy), _mm256_mul_ps (fx, fy) };

            __m256i c[4] { averaged<0> (p, w), averaged<1> (p, w), averaged<2> (p, w), averaged<3> (p, w) };

            if (cover < 256)
                for (auto& channel : c)
                    channel = _mm256_srli_epi32 (_mm256_mullo_epi32 (channel, coverV), 8);

            const auto kept = _mm256_srli_epi32 (_mm256_mullo_epi32 (c[3], fadeV), 16);
            const auto factor = _mm256_i32gather_epi32 (factorOf, c[3], 4);
            const auto result = _mm256_or_si256 (_mm256_or_si256 (_mm256_slli_epi32 (kept, 24), _mm256_slli_epi32 (fadedChannel (c[2], factor), 16)),
                                                 _mm256_or_si256 (_mm256_slli_epi32 (fadedChannel (c[1], factor), 8), fadedChannel (c[0], factor)));
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (out + i), windowed ? result : _mm256_permute4x64_epi64 (result, 0xd8));
        }

        stepX.advance (nx, modX);
        stepY.advance (ny, modY);
    }

    _mm256_store_si256 (reinterpret_cast<__m256i*> (hx), nx);
    _mm256_store_si256 (reinterpret_cast<__m256i*> (hy), ny);

    for (int k = 0; i < count; ++i, ++k)
        out[i] = finished (bilinear::sample (from, hx[k], hy[k]), cover, fade16);
}

#undef FEEDBACK_STEP_AVX2
#endif

/** The edge table's callback: each run of pixels it covers gets the renderer's samples laid
    onto the cleared target through the run's cover, faded as it goes; what no run covers is
    cleared on the way, each pixel written once. */
class Spans
{
public:
    Spans (const juce::Image::BitmapData& destination, const juce::Image::BitmapData& source, const juce::AffineTransform& transform,
           uint32_t fade) noexcept
        : to (destination), from (source), inverse (transform.inverted()), fade16 (fade), factors (fade)
    {
    }

    void setEdgeTableYPos (int y) noexcept
    {
        finishRowsBefore (y);
        currentY = y;
        row = reinterpret_cast<uint32_t*> (to.getLinePointer (y));
        clearedTo = 0;
    }

    /** Clears whatever the runs left of the last row and the rows below it. */
    void finish() noexcept { finishRowsBefore (to.height); }

    void handleEdgeTablePixel (int x, int level) noexcept { span (x, 1, (uint32_t) level); }
    void handleEdgeTablePixelFull (int x) noexcept { span (x, 1, 256); }

    // A run's level 254 or more is drawn as full, a single pixel's is not.
    void handleEdgeTableLine (int x, int width, int level) noexcept { span (x, width, level < 0xfe ? (uint32_t) level : 256u); }
    void handleEdgeTableLineFull (int x, int width) noexcept { span (x, width, 256); }

private:
    void clear (int y, int x0, int x1) noexcept
    {
        if (x1 > x0)
            std::memset (to.getLinePointer (y) + (size_t) x0 * sizeof (uint32_t), 0, (size_t) (x1 - x0) * sizeof (uint32_t));
    }

    void finishRowsBefore (int y) noexcept
    {
        if (row != nullptr)
            clear (currentY, clearedTo, to.width);

        for (int r = row != nullptr ? currentY + 1 : 0; r < y; ++r)
            clear (r, 0, to.width);

        row = nullptr;
    }

    void span (int x, int count, uint32_t cover) noexcept
    {
        clear (currentY, clearedTo, x);
        clearedTo = x + count;

        // The positions as the renderer works them out at the start of each run it draws.
        auto x1 = (float) x + 0.5f, y1 = (float) currentY + 0.5f;
        auto x2 = x1 + (float) count, y2 = y1;
        inverse.transformPoints (x1, y1, x2, y2);
        bilinear::Stepper across ((int) (x1 * 256.0f), (int) (x2 * 256.0f), count, -128);
        bilinear::Stepper down ((int) (y1 * 256.0f), (int) (y2 * 256.0f), count, -128);
        auto* out = row + x;

#if FEEDBACK_STEP_WIDE
        if (count >= 16 && stepIsWide())
        {
            wideSpan (out, from, across, down, count, cover, fade16, factors);
            return;
        }
#endif

        for (int i = 0; i < count; ++i)
        {
            const auto hx = across.next();
            out[i] = finished (bilinear::sample (from, hx, down.next()), cover, fade16);
        }
    }

    const juce::Image::BitmapData& to;
    const juce::Image::BitmapData& from;
    const juce::AffineTransform inverse;
    const uint32_t fade16;
    const FadeFactors factors;
    int currentY = 0, clearedTo = 0;
    uint32_t* row = nullptr;
};

/** The renderer's test for a transform it draws as a plain shifted copy. */
bool isAllButAShift (const juce::AffineTransform& t) noexcept
{
    constexpr float tolerance = 0.002f;
    return std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance
           && std::abs (t.mat11 - 1.0f) < tolerance;
}
} // namespace

void layFadedThroughRenderer (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform, uint32_t fade16)
{
    target.clear (target.getBounds());
    juce::Graphics (target).drawImageTransformed (source, transform);

    const juce::Image::BitmapData pixels (target, juce::Image::BitmapData::readWrite);

    if (pixels.pixelFormat != juce::Image::ARGB)
        return;

    for (int y = 0; y < pixels.height; ++y)
    {
        auto* row = reinterpret_cast<uint32_t*> (pixels.getLinePointer (y));
        pixel_rows::fadedKeepingColour (row, row, pixels.width, fade16);
    }
}

void layFaded (juce::Image& target, const juce::Image& source, const juce::AffineTransform& transform, uint32_t fade16)
{
    if (! target.isValid() || ! source.isValid() || target.getFormat() != juce::Image::ARGB || source.getFormat() != juce::Image::ARGB
        || isAllButAShift (transform) || target.getPixelData() == source.getPixelData())
    {
        layFadedThroughRenderer (target, source, transform, fade16);
        return;
    }

    const juce::Image::BitmapData to (target, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    Spans spans (to, from, transform, fade16);

    if (! transform.isSingularity())
    {
        // The region the renderer fills: the target's bounds clipped to the moved source's outline.
        juce::Path outline;
        outline.addRectangle (source.getBounds());
        juce::EdgeTable covered (juce::RectangleList<int> (target.getBounds()));
        covered.clipToEdgeTable (juce::EdgeTable (covered.getMaximumBounds(), outline, transform));

        if (! covered.isEmpty())
            covered.iterate (spans);
    }

    spans.finish();
}
} // namespace feedback_step
