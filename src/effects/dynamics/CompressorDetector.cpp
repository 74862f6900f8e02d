#include "CompressorDetector.h"

#include "dsp/VectorMaths.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
float hardReduction (int mode, float x, float t, float r) noexcept
{
    switch (mode)
    {
        case CompressorMode::compressDown: return x > t ? (x - t) * r : 0.0f;
        case CompressorMode::compressUp:   return x < t ? (x - t) * r : 0.0f;
        case CompressorMode::expandDown:   return x < t ? (t - x) * r : 0.0f;
        case CompressorMode::expandUp:     return x > t ? (t - x) * r : 0.0f;
        default:                           return 0.0f;
    }
}

constexpr int chunkLength = CompressorDetector::chunkLength;

// The curve runs four or eight levels at a time without library calls.
using namespace vector_maths;

/** The curve's settings, read once per call. */
struct CurveConstants
{
    float t, r, inner, toKnee, startLevel, endLevel, kneeStart;
};

CurveConstants curveConstants (float t, float r, const CompressorKnee& knee) noexcept
{
    const float w = knee.halfWidth;
    // Inside the knee while |x - t| < inner.
    return { t, r, w > 0.0f ? w - 0.1f : -1.0f, w > 0.0f ? 0.5f / w : 0.0f, knee.startLevel, knee.endLevel, t - w };
}

/** The gains of one vector of levels. Without a knee (Knee false) the bent part, which
    would never be chosen, is left out; the result is the same. */
template <int Mode, bool Knee, typename F>
[[gnu::always_inline]] inline void curveLanes (const float* envelopes, float* gains, const CurveConstants& c) noexcept
{
    using I = typename LaneTypes<F>::I;
    const F zero {}, one = zero + 1.0f;
    F e;
    std::memcpy (&e, envelopes, sizeof (e));
    F log2e;
    log2Lanes (e, log2e);
    const F x = e > 1.0e-5f ? 6.0205999133f * log2e : zero - 100.0f;
    const F beyond = (x - c.t) * c.r;
    F hard = zero;

    if constexpr (Mode == CompressorMode::compressDown)
        hard = x > c.t ? beyond : zero;
    else if constexpr (Mode == CompressorMode::compressUp)
        hard = x < c.t ? beyond : zero;
    else if constexpr (Mode == CompressorMode::expandDown)
        hard = x < c.t ? -beyond : zero;
    else if constexpr (Mode == CompressorMode::expandUp)
        hard = x > c.t ? -beyond : zero;

    F reduction = hard;

    if constexpr (Knee)
    {
        F l = (x - c.kneeStart) * c.toKnee;
        l = l < 0.0f ? zero : l;
        l = l > 1.0f ? one : l;
        const F bent = ((1.0f - l) * c.startLevel + l * c.t) * (1.0f - l) + ((1.0f - l) * c.t + l * c.endLevel) * l - x;
        const auto distance = (F) ((I) (x - c.t) & 0x7fffffff);
        reduction = distance < c.inner ? bent : hard;
    }

    // 2^(-reduction x 0.1660964) is 10^(-reduction / 20).
    F g;
    exp2Lanes (F (reduction * -0.1660964f), g);
    std::memcpy (gains, &g, sizeof (g));
}

template <int Mode, bool Knee>
void curveGainsNarrow (const float* envelopes, float* gains, int n, const CurveConstants& c) noexcept
{
    for (int i = 0; i < n; i += lanes)
        curveLanes<Mode, Knee, Floats> (envelopes + i, gains + i, c);
}

#if defined (__x86_64__) || defined (__i386__)
 #define CURVE_WIDE_TARGET __attribute__ ((target ("avx2")))
#else
 #define CURVE_WIDE_TARGET
#endif

/** Eight levels a step; each lane gives exactly the four-lane result (no fused
    multiply-adds: AVX2 alone). */
template <int Mode, bool Knee>
CURVE_WIDE_TARGET void curveGainsWide (const float* envelopes, float* gains, int n, const CurveConstants& c) noexcept
{
    int i = 0;

    for (; i + 2 * lanes <= n; i += 2 * lanes)
        curveLanes<Mode, Knee, Floats8> (envelopes + i, gains + i, c);

    if (i < n)
        curveLanes<Mode, Knee, Floats> (envelopes + i, gains + i, c);
}

/** n is a multiple of the lane count. */
template <int Mode>
void curveGains (const float* envelopes, float* gains, int n, float t, float r, const CompressorKnee& knee) noexcept
{
    const auto c = curveConstants (t, r, knee);
    const bool bent = knee.halfWidth > 0.0f;

    if (hasAvx2())
        bent ? curveGainsWide<Mode, true> (envelopes, gains, n, c) : curveGainsWide<Mode, false> (envelopes, gains, n, c);
    else
        bent ? curveGainsNarrow<Mode, true> (envelopes, gains, n, c) : curveGainsNarrow<Mode, false> (envelopes, gains, n, c);
}

/** Powers c, c^2, ... of a one-pole coefficient: a chunk's envelope after each sample. */
void fillPowers (CompressorDetector::Powers& p, float c) noexcept
{
    float x = c;

    for (auto& v : p)
    {
        v = x;
        x *= c;
    }
}

/** The envelope level past which the curve leaves the gain at 1: at or below it for the
    modes that act above the threshold, at or above it for the others (with a margin,
    so that the level in dB is certainly past the knee). */
float unityBound (int mode, float t, const CompressorKnee& knee) noexcept
{
    const float inner = knee.halfWidth > 0.1f ? knee.halfWidth - 0.1f : 0.0f;

    if (mode == CompressorMode::compressDown || mode == CompressorMode::expandUp)
    {
        const float edge = t - inner;
        const float bound = std::pow (10.0f, 0.05f * edge) * 0.9999f;
        return edge >= -100.0f ? juce::jmax (bound, 1.0e-5f) : bound;
    }

    return juce::jmax (std::pow (10.0f, 0.05f * (t + inner)) * 1.0001f, 1.0001e-5f);
}
} // namespace

float computeCompressorReduction (int mode, float x, float t, float r, float w, float y0, float y2) noexcept
{
    if (w > 0.0f && w - 0.1f > std::abs (x - t))
    {
        const float l = juce::jlimit (0.0f, 1.0f, (x - (t - w)) / (2.0f * w));
        const float b = ((1.0f - l) * y0 + l * t) * (1.0f - l) + ((1.0f - l) * t + l * y2) * l;
        return b - x;
    }

    return hardReduction (mode, x, t, r);
}

void compressorCurveGains (int mode, const float* envelopes, float* gains, int n, float threshold, float ratio,
                           const CompressorKnee& knee) noexcept
{
    auto run = [&] (const float* e, float* g, int m)
    {
        switch (mode)
        {
            case CompressorMode::compressDown: curveGains<CompressorMode::compressDown> (e, g, m, threshold, ratio, knee); break;
            case CompressorMode::compressUp:   curveGains<CompressorMode::compressUp> (e, g, m, threshold, ratio, knee); break;
            case CompressorMode::expandDown:   curveGains<CompressorMode::expandDown> (e, g, m, threshold, ratio, knee); break;
            case CompressorMode::expandUp:     curveGains<CompressorMode::expandUp> (e, g, m, threshold, ratio, knee); break;
            default:                           std::fill (g, g + m, 1.0f); break;
        }
    };

    const int whole = n - n % lanes;
    run (envelopes, gains, whole);

    if (whole < n)
    {
        float e[lanes] {}, g[lanes];
        std::copy (envelopes + whole, envelopes + n, e);
        run (e, g, lanes);
        std::copy (g, g + (n - whole), gains + whole);
    }
}

CompressorKnee compressorKnee (int mode, float threshold, float ratio, float knee) noexcept
{
    if (knee == 0.0f)
        return {};

    const float w = knee * 24.0f;
    return { w, (threshold - w) + hardReduction (mode, threshold - w, threshold, ratio),
             (threshold + w) + hardReduction (mode, threshold + w, threshold, ratio) };
}

double timeCoefficient (double milliseconds, double rate) noexcept
{
    if (! (milliseconds > 0.0) || ! (rate > 0.0))
        return 0.0;

    return std::exp (-1000.0 / (milliseconds * rate));
}

//==============================================================================
CompressorDetector::CompressorDetector()
    : gainHistoryQueue (new LockFreeQueue()), detectorQueue (new LockFreeQueue()), curveOutQueue (new LockFreeQueue())
{
    for (auto* q : { gainHistoryQueue.get(), detectorQueue.get(), curveOutQueue.get() })
        q->setSize (1000);

    for (auto& g : gains)
        g.assign (512, 1.0f);

    for (auto& w : windows)
        w.setSize (1024, getCapacity());

    sizeScratch();
}

void CompressorDetector::prepare (double rate, int maxBlock)
{
    const int length = juce::jmax (1, (int) (rate / 1000.0));

    for (auto& g : gains)
        if ((int) g.size() < maxBlock)
            g.resize ((size_t) maxBlock, 1.0f);

    for (auto& w : windows)
        if (w.getWindowLength() != length || w.getMaxBlock() != getCapacity())
            w.setSize (length, getCapacity());

    sizeScratch();
}

void CompressorDetector::sizeScratch()
{
    // Whole chunks, so that the curve always runs on full ones, and one more for a block
    // that starts inside a chunk.
    const auto count = (size_t) (getCapacity() + chunkLength - 1) / chunkLength + 1;
    envelopeTrack.resize (count * chunkLength, 0.0f);
    chunkLevels.resize (count, 0.0f);
}

void CompressorDetector::process (const float* const* detector, int numChannels, int n, const Settings& s) noexcept
{
    n = juce::jmin (n, getCapacity());

    const float attack = (float) timeCoefficient (s.attackMs, s.sharedRate);
    const float paramRelease = (float) timeCoefficient (s.releaseMs, s.sharedRate);
    Powers attackPowers, releasePowers;
    fillPowers (attackPowers, attack);
    const auto knee = compressorKnee (s.mode, s.threshold, s.ratio, s.knee);
    const bool linked = s.link > 0.0f && numChannels >= 2 && ! s.midSide;
    // Downward compression and upward expansion attack on a rising level, the other two
    // on a falling one; an unknown mode follows the level at once.
    const bool knownMode = s.mode >= CompressorMode::compressDown && s.mode <= CompressorMode::expandUp;
    const bool attackRising = s.mode == CompressorMode::compressDown || s.mode == CompressorMode::expandUp;
    // The level is read on a grid of chunks that runs on across blocks, so that the host's
    // block size does not decide where readings fall: a chunk that a block cuts goes on in
    // the next one with the level, coefficient and starting envelope it began with.
    const int firstPhase = chunkPhase;
    const int firstPiece = juce::jmin (n, (chunkLength - firstPhase) % chunkLength == 0 ? chunkLength : chunkLength - firstPhase);

    for (int c = 0; c < juce::jmin (2, numChannels); ++c)
    {
        float* g = gains[(size_t) c].data();
        const float* x = detector[c];
        auto& chunk = chunks[(size_t) c];
        auto& window = windows[(size_t) c];

        if (! s.autoRelease || ! (chunk.autoRelease > 0.0f))
            chunk.autoRelease = paramRelease;

        // A release read from the signal holds until the next reading of a sounding chunk.
        fillPowers (releasePowers, s.autoRelease ? chunk.autoRelease : paramRelease);

        // The linked input goes into the gain array, which is scratch until the gains replace it.
        const float* in = x;

        if (linked)
        {
            for (int i = 0; i < n; ++i)
                g[i] = s.link * juce::jmax (std::abs (detector[0][i]), std::abs (detector[1][i])) + (1.0f - s.link) * x[i];

            in = g;
        }

        window.beginBlock (in, n);

        // First the level and envelope of every chunk, which depend on the chunks before;
        // then the curve, which does not, so that the chunks' curves overlap in the pipeline.
        for (int start = 0, k = 0, phase = firstPhase; start < n; ++k)
        {
            const int m = k == 0 ? firstPiece : juce::jmin (chunkLength, n - start);

            if (phase == 0)
            {
                // A chunk's level is the window as of its first sample: known before the
                // rest of the chunk arrives, whatever block that comes in.
                const auto levels = window.levelsAt (start);
                const float rms = levels.rms, peak = levels.peak;
                float level = s.usePeak ? peak : rms;

                if (! std::isfinite (level))
                    level = 0.0f;

                if (s.autoRelease && rms > 0.0f && std::isfinite (peak / rms))
                {
                    const float v = juce::jlimit (0.005f, 5000.0f, 20.0f * peak / rms);
                    chunk.autoRelease = std::exp (-1000.0f / (v * (float) s.sharedRate));
                    fillPowers (releasePowers, chunk.autoRelease);
                }

                float env = envelopes[(size_t) c];

                if (! std::isfinite (env))
                    env = 0.0f;

                chunk.level = level;
                chunk.distance = env - level;

                // The level holds for the chunk, so the envelope approaches it from one side all
                // through the chunk: one coefficient, and every sample's envelope from the start.
                // Chosen by index rather than by a branch: which way the level went is
                // known late (after the window's square root) and changes often.
                const Powers* const choices[] { &releasePowers, &attackPowers };
                const bool attacking = attackRising ? level > env : level < env;

                if (! knownMode)
                    chunk.powers.fill (0.0f);
                else
                    chunk.powers = *choices[attacking ? 1 : 0];
            }

            float* track = envelopeTrack.data() + start;

            for (int i = 0; i < m; ++i)
                track[i] = chunk.level + chunk.powers[(size_t) (phase + i)] * chunk.distance;

            envelopes[(size_t) c] = track[m - 1];
            chunkLevels[(size_t) k] = chunk.level;
            start += m;
            phase = (phase + m) % chunkLength;
        }

        window.endBlock();

        switch (s.mode)
        {
            case CompressorMode::compressDown: shapeGains<CompressorMode::compressDown> (c, n, firstPiece, knee, s); break;
            case CompressorMode::compressUp:   shapeGains<CompressorMode::compressUp> (c, n, firstPiece, knee, s); break;
            case CompressorMode::expandDown:   shapeGains<CompressorMode::expandDown> (c, n, firstPiece, knee, s); break;
            case CompressorMode::expandUp:     shapeGains<CompressorMode::expandUp> (c, n, firstPiece, knee, s); break;
            default:                           std::fill (g, g + n, 1.0f); break;
        }

        if (c == 0)
        {
            detectorRoom = detectorQueue->getFreeSpace();
            curveRoom = curveOutQueue->getFreeSpace();

            updateDisplay (chunkLevels.data(), g, envelopeTrack.data(), n, firstPiece, s);
        }
    }

    chunkPhase = (firstPhase + n) % chunkLength;
}

template <int Mode>
void CompressorDetector::shapeGains (int c, int n, int firstPiece, const CompressorKnee& knee, const Settings& s) noexcept
{
    const float unity = unityBound (Mode, s.threshold, knee);
    float* g = gains[(size_t) c].data();

    // Whole chunks in a row that need the curve run through it in one call: each level's
    // gain is the same alone or in a run.
    int runStart = 0, runLength = 0;
    const auto flushRun = [&]
    {
        if (runLength > 0)
            curveGains<Mode> (envelopeTrack.data() + runStart, g + runStart, runLength, s.threshold, s.ratio, knee);

        runLength = 0;
    };

    // Pieces follow the chunks, through which the envelope moves one way.
    for (int start = 0, m = firstPiece; start < n; start += m, m = juce::jmin (chunkLength, n - start))
    {
        const float* track = envelopeTrack.data() + start;

        // A chunk whose envelope stays where the curve is flat keeps unity gain; the rest runs
        // the curve on every lane of the chunk, so that the loop has a fixed length. The
        // envelope moves one way through a chunk, so its ends are its extremes.
        const float first = track[0], last = track[m - 1];
        bool flat;

        if constexpr (Mode == CompressorMode::compressDown || Mode == CompressorMode::expandUp)
            flat = juce::jmax (first, last) <= unity;
        else
            flat = juce::jmin (first, last) >= unity;

        if (! flat && m == chunkLength)
        {
            if (runLength == 0)
                runStart = start;

            runLength += chunkLength;
            continue;
        }

        flushRun();

        if (flat)
        {
            std::fill (g + start, g + start + m, 1.0f);
        }
        else
        {
            std::array<float, chunkLength> out;
            curveGains<Mode> (track, out.data(), chunkLength, s.threshold, s.ratio, knee);
            std::copy (out.begin(), out.begin() + m, g + start);
        }
    }

    flushRun();
}

void CompressorDetector::updateDisplay (const float* levels, const float* gain, const float* env, int n, int firstPiece,
                                        const Settings& s) noexcept
{
    // Both held values glide towards their input by 1/z per sample, held as new = input / z + old (z - 1) / z.
    const float z = (float) s.sharedRate / s.displayRate;
    const int interval = juce::jmax (1, (int) z);
    const float share = 1.0f / z, keep = (z - 1.0f) * share;
    float heldL = heldLevel, heldG = heldGain;
    int counter = displayCounter;

    // Chunk by chunk, each with the level it was read at.
    for (int start = 0, k = 0; start < n; ++k)
    {
        const int end = start + (k == 0 ? firstPiece : juce::jmin (chunkLength, n - start));
        const float level = levels[k], levelShare = level * share;

        for (int i = start; i < end; ++i)
        {
            counter = counter + 1 >= interval ? 0 : counter + 1;
            const float glidingLevel = levelShare + heldL * keep;
            heldL = level > heldL ? env[i] : glidingLevel;
            const float glidingGain = gain[i] * share + heldG * keep;
            heldG = heldG > gain[i] ? gain[i] : glidingGain;

            if (counter == 0 && s.playing)
            {
                const float db = heldG > 0.0f ? juce::jlimit (-60.0f, 60.0f, juce::jmax (-100.0f, 20.0f * std::log10 (heldG))) : -60.0f;
                gainHistoryQueue->pushSingle (db);
            }

            if (counter % 20 == 0)
            {
                // A reader may make room meanwhile; the points it then misses are only drawn.
                if (detectorRoom > 0 && detectorQueue->pushSingle (heldL))
                    --detectorRoom;

                if (curveRoom > 0 && curveOutQueue->pushSingle (gain[i] * env[i]))
                    --curveRoom;
            }
        }

        start = end;
    }

    heldLevel = heldL;
    heldGain = heldG;
    displayCounter = counter;
}
