/*
 * Turns phase angles into samples of a periodic wave. The settings are atomics and the current
 * table is a published pointer; makeLookup() reads them once and reduces them to a single table
 * row, which sampleRun() then reads for a whole run of angles. updateWavetable() has to run after
 * a change of wave type for the pointer to follow. analyticSample() computes the wave by formula
 * where there is no valid table, and renderWaveCycle() draws it into a buffer, including the
 * restarts of hard sync.
 */
#include "WaveGenerator.h"

#include "dsp/BandLimitedStepSet.h"
#include "modulation/ModulatorSupport.h"

#include <bit>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
constexpr float wavePi = juce::MathConstants<float>::pi;
constexpr float waveTwoPi = juce::MathConstants<float>::twoPi;

float finiteOr (const juce::var& v, float fallback)
{
    // Tested after narrowing to float, so a stored 1e300, too large for a float, gives the
    // fallback just as NaN does.
    const auto f = (float) (double) v;
    return std::isfinite (f) ? f : fallback;
}
} // namespace

WaveGenerator::WaveGenerator()
    : wavetables (WavetableManager::getInstance())
    , blepState (std::make_unique<BlepState>())
{
    // The step tables are built here, off the audio thread, before any picture needs them.
    BandLimitedStepSet::getInstance();

    // These lengths hold until setSampleRate() replaces them; 2205 samples are 50 ms at 44.1 kHz.
    // The tone ramp starts at 1, so that setFrequency() at first passes the increment on unscaled.
    phaseRamp.reset (2205);
    phaseRamp.setCurrentAndTargetValue (0.0f);
    toneRamp.reset (2205);
    toneRamp.setCurrentAndTargetValue (1.0f);

    for (auto& r : levelRamps)
    {
        r.reset (0);
        r.setCurrentAndTargetValue (0.0f);
    }

    table = &wavetables->getTableForAlgorithm (waveType.load());
}

WaveGenerator::~WaveGenerator() = default;

//==============================================================================
void WaveGenerator::setSampleRate (float newRate)
{
    sampleRate = newRate;
    // At 48 kHz the phase ramp takes 2400 samples and the tone and level ramps 4800. A negative
    // rate gives ramps of length 0.
    const int shortRamp = juce::jmax (0, (int) std::floor (newRate * 0.05f));
    const int longRamp = juce::jmax (0, (int) std::floor (newRate * 0.1f));

    phaseRamp.reset (shortRamp);
    toneRamp.reset (longRamp);

    for (auto& r : levelRamps)
        r.reset (longRamp);
}

void WaveGenerator::setFrequency (float increment)
{
    // The tone ramp scales the increment by its value at this moment: 0.01 rad with the ramp at 2
    // gives 0.02. The unscaled increment is kept beside it.
    const float effective = increment * toneRamp.getCurrentValue();

    // Oscillators set it every block; a locked store of an unchanged value only costs.
    if (baseIncrement.load (std::memory_order_relaxed) != increment)
        baseIncrement = increment;

    if (effectiveIncrement.load (std::memory_order_relaxed) != effective)
        effectiveIncrement = effective;
}

void WaveGenerator::updateRamps() noexcept
{
    const float target = getPhaseTarget();

    // Callers may run this every block: the target is passed on only when it differs, which leaves
    // a ramp already under way alone.
    if (phaseRamp.getTargetValue() != target)
        phaseRamp.setTargetValue (target);
}

float WaveGenerator::warpPhase (float angle) const noexcept
{
    return warp (angle, skew.load (std::memory_order_relaxed));
}

// Phase distortion: the skew pushes the angle forward or back by its cosine. With skew 1, angle 0
// moves to 1 rad, pi / 2 stays and pi moves back to pi - 1. While the skew is within -1..1 the
// slope 1 - skew * sin (angle) is not negative, so the warped phase never runs backwards.
float WaveGenerator::warp (float angle, float skewAmount) noexcept
{
    return ModulatorSupport::wrapTwoPi (skewAmount != 0.0f ? angle + skewAmount * std::cos (angle) : angle);
}

//==============================================================================
int WaveGenerator::levelFor (float overtoneDepth, float ratio) noexcept
{
    if (! std::isfinite (overtoneDepth) || ! std::isfinite (ratio))
        return 0;

    // Each doubling of the ratio lowers the level by two: depth 50 gives level 5 at ratio 1 and
    // level 3 at ratio 2. Ratios below 1 count as 1. The inner clamp comes before the cast because
    // converting a float too large for an int is undefined.
    const float x = overtoneDepth * 10.0f / 100.0f - 2.0f * std::log2 (std::max (ratio, 1.0f));
    return juce::jlimit (0, WavetableGrid::numLevels - 1, (int) juce::jlimit (-1000.0f, 1000.0f, x));
}

int WaveGenerator::frameFor (float skewAmount, int numFrames) noexcept
{
    // A single frame leaves no choice, and a skew that is not finite takes the middle frame, the
    // one for no skew.
    if (numFrames <= 1 || ! std::isfinite (skewAmount))
        return numFrames > 1 ? (numFrames - 1) / 2 : 0;

    // Skew -1..1 is spread over the frames and rounded down: with 5 frames, -1 gives frame 0, 0
    // gives 2, 0.3 gives 2 (from 2.6) and 1 gives 4.
    const float x = (juce::jlimit (-1.0f, 1.0f, skewAmount) + 1.0f) * 0.5f * (float) (numFrames - 1);
    return juce::jlimit (0, numFrames - 1, (int) x);
}

// The skew is applied by warping the angle first, and the shapes are then plain functions of the
// warped angle in one turn. Type 1 falls from 1 to -1, type 2 rises, type 3 climbs from -1 to 1 at
// half a turn and returns, type 4 is 1 and then -1. Other types give a sine.
float WaveGenerator::analyticSample (int type, float angle, float skewAmount) noexcept
{
    const float e = warp (angle, skewAmount);
    const float saw = e / wavePi - 1.0f;

    switch (type)
    {
        case 1:
            return -saw;
        case 2:
            return saw;

        case 3:
        {
            const float u = e / waveTwoPi;
            return u < 0.5f ? 4.0f * u - 1.0f : 3.0f - 4.0f * u;
        }

        case 4:
            return e < wavePi ? 1.0f : -1.0f;
        default:
            return std::sin (e);
    }
}

WaveGenerator::Lookup WaveGenerator::makeLookup (float ratio) const noexcept
{
    // Without a valid table the row keeps its default, but wave type and skew are still filled in:
    // they are what analyticSample() needs besides the angle.
    Lookup l;
    l.waveType = waveType.load (std::memory_order_relaxed);
    l.skew = skew.load (std::memory_order_relaxed);

    // Acquire pairs with the release store in updateWavetable(), so the contents of the table are
    // visible before its pointer is used.
    const auto* t = table.load (std::memory_order_acquire);

    if (t != nullptr && t->isValid())
    {
        // A table with phase-distortion frames carries the skew; the placeholder sine has one frame.
        const int frame = frameFor (l.skew, t->numFrames);
        const int level = levelFor (blepOvertoneDepth.load (std::memory_order_relaxed), ratio);
        l.row = t->getRow (level, frame);
        l.length = t->frameLength;
    }

    return l;
}

// Gives the same row as the uncached form but works it out again only when an input changes. The
// reference points into the caller's cache, so the next call with that cache may change what it
// shows.
const WaveGenerator::Lookup& WaveGenerator::makeLookup (float ratio, LookupCache& cache) const noexcept
{
    const auto* t = table.load (std::memory_order_acquire);
    const int type = waveType.load (std::memory_order_relaxed);
    // Settings are compared as bits: a NaN then equals itself and does not force a rebuild on
    // every call. The row is made from these same loaded values, so key and row agree even if a
    // setting changes meanwhile.
    const auto skewBits = std::bit_cast<uint32_t> (skew.load (std::memory_order_relaxed));
    const auto depthBits = std::bit_cast<uint32_t> (blepOvertoneDepth.load (std::memory_order_relaxed));
    const auto ratioBits = std::bit_cast<uint32_t> (ratio);

    // Published tables never change, so the same pointer and settings give the same row.
    if (! cache.made || cache.table != t || cache.waveType != type || cache.skewBits != skewBits || cache.depthBits != depthBits
        || cache.ratioBits != ratioBits)
    {
        Lookup l;
        l.waveType = type;
        l.skew = std::bit_cast<float> (skewBits);

        if (t != nullptr && t->isValid())
        {
            l.row = t->getRow (levelFor (std::bit_cast<float> (depthBits), ratio), frameFor (l.skew, t->numFrames));
            l.length = t->frameLength;
        }

        cache = { l, t, type, skewBits, depthBits, ratioBits, true };
    }

    return cache.lookup;
}

void WaveGenerator::sampleRun (const Lookup& l, const float* angles, float* left, float* right, float gainLeft, float gainRight, int n) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    // Four table reads at once. With a power-of-two row the wraps of sampleAt are masks,
    // and every operation is the scalar one in the same order, so the values are the same.
    const int m = l.length;

    // The test passes only for powers of two, for which a mask is the same as a wrap, also below
    // zero: with 1024 entries, index -1 & 1023 is 1023.
    if (l.row != nullptr && m >= 4 && (m & (m - 1)) == 0)
    {
        const float* row = l.row;
        const __m128 scale = _mm_set1_ps ((float) m / waveTwoPi);
        const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps (waveTwoPi);
        const __m128i mask = _mm_set1_epi32 (m - 1), one = _mm_set1_epi32 (1), two = _mm_set1_epi32 (2);
        const __m128 half = _mm_set1_ps (0.5f), oneAndHalf = _mm_set1_ps (1.5f), twoAndHalf = _mm_set1_ps (2.5f), twoF = _mm_set1_ps (2.0f);
        const __m128 gl = _mm_set1_ps (gainLeft), gr = _mm_set1_ps (gainRight);
        alignas (16) int32_t index[4][4];

        // The spline's terms depend only on the four table values around the phase. A slow
        // phase spends many samples between the same two table samples, so the terms of
        // two neighbouring intervals (kept and kept + 1) are held and each sample takes its
        // interval's; only samples outside both are read from the table lane by lane.
        struct Terms
        {
            __m128 b, cubic, square, linear;
        };

        const int32_t rowMask = m - 1;
        auto termsAt = [row, rowMask] (int32_t j)
        {
            const float a = row[(j - 1) & rowMask], b = row[j & rowMask], c = row[(j + 1) & rowMask], d = row[(j + 2) & rowMask];
            // Coefficients of a cubic in t, the fraction of the way from b to c: at t = 0 it gives
            // b, and at t = 1 the terms add up to c.
            return Terms { _mm_set1_ps (b), _mm_set1_ps (1.5f * b - 0.5f * a - 1.5f * c + 0.5f * d),
                           _mm_set1_ps (a - 2.5f * b + 2.0f * c - 0.5f * d), _mm_set1_ps (0.5f * c - 0.5f * a) };
        };
        auto blend = [] (__m128 useSecond, __m128 first, __m128 second) { return _mm_or_ps (_mm_and_ps (useSecond, second), _mm_andnot_ps (useSecond, first)); };

        // No interval index is negative, so the empty terms are never used. From -2, a first group
        // lying wholly in interval 0 goes through the shift below, which fills the second set
        // before it is selected; other groups read the table. Starting at -1 would select the
        // empty second set for interval 0.
        int32_t kept = -2;
        Terms here {}, next {};

        for (; i + 4 <= n; i += 4)
        {
            const __m128 angle = _mm_loadu_ps (angles + i);

            // Angles outside [0, 2 pi) are rare: sampleAt wraps them.
            if (_mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (angle, zero), _mm_cmplt_ps (angle, top))) != 0xf)
            {
                // One lane out of range sends the whole group here, as does a NaN, which fails
                // both comparisons. The kept terms stay valid for the next group.
                for (int k = i; k < i + 4; ++k)
                {
                    const float v = sampleAt (l, angles[k]);
                    left[k] = gainLeft * v;
                    right[k] = gainRight * v;
                }

                continue;
            }

            const __m128 p = _mm_mul_ps (angle, scale);
            // Truncation equals floor here because negative angles have been sorted out. An angle
            // just under 2 pi may round up to j = m, which the index masks fold back to 0.
            const __m128i j = _mm_cvttps_epi32 (p);
            const __m128 t = _mm_sub_ps (p, _mm_cvtepi32_ps (j));
            Terms terms;

            const auto inIntervals = [&j] (int32_t first)
            {
                const __m128i lo = _mm_set1_epi32 (first), hi = _mm_set1_epi32 (first + 1);
                return _mm_movemask_ps (_mm_castsi128_ps (_mm_or_si128 (_mm_cmpeq_epi32 (j, lo), _mm_cmpeq_epi32 (j, hi)))) == 0xf;
            };

            if (! inIntervals (kept) && inIntervals (kept + 1))
            {
                // The phase has moved on by one interval, so only one new set is needed: with 7
                // and 8 kept, lanes in 8, 8, 9, 9 reuse the terms of 8 and compute those of 9.
                ++kept;
                here = next;
                next = termsAt (kept + 1);
            }

            if (inIntervals (kept))
            {
                const __m128 second = _mm_castsi128_ps (_mm_cmpeq_epi32 (j, _mm_set1_epi32 (kept + 1)));
                terms = { blend (second, here.b, next.b), blend (second, here.cubic, next.cubic), blend (second, here.square, next.square),
                          blend (second, here.linear, next.linear) };
            }
            else
            {
                _mm_store_si128 ((__m128i*) index[0], _mm_and_si128 (_mm_sub_epi32 (j, one), mask));
                _mm_store_si128 ((__m128i*) index[1], _mm_and_si128 (j, mask));
                _mm_store_si128 ((__m128i*) index[2], _mm_and_si128 (_mm_add_epi32 (j, one), mask));
                _mm_store_si128 ((__m128i*) index[3], _mm_and_si128 (_mm_add_epi32 (j, two), mask));

                // Built in registers: four scalar stores read back as one vector would stall.
                auto gather = [row] (const int32_t* at) { return _mm_set_ps (row[at[3]], row[at[2]], row[at[1]], row[at[0]]); };
                const __m128 a = gather (index[0]), b = gather (index[1]), c = gather (index[2]), d = gather (index[3]);

                // catmullRom, term by term.
                terms.b = b;
                terms.cubic = _mm_add_ps (_mm_sub_ps (_mm_sub_ps (_mm_mul_ps (oneAndHalf, b), _mm_mul_ps (half, a)), _mm_mul_ps (oneAndHalf, c)),
                                          _mm_mul_ps (half, d));
                terms.square = _mm_sub_ps (_mm_add_ps (_mm_sub_ps (a, _mm_mul_ps (twoAndHalf, b)), _mm_mul_ps (twoF, c)), _mm_mul_ps (half, d));
                terms.linear = _mm_sub_ps (_mm_mul_ps (half, c), _mm_mul_ps (half, a));

                // The last sample's interval and the one after it, for the samples to come.
                kept = _mm_cvtsi128_si32 (_mm_shuffle_epi32 (j, 0xff));
                here = termsAt (kept);
                next = termsAt (kept + 1);
            }

            // Keep this grouping: another order of the same operations would round differently,
            // and the values would no longer match the scalar path.
            const __m128 v = _mm_add_ps (
                _mm_add_ps (_mm_mul_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (terms.cubic, t), terms.square), t), t), _mm_mul_ps (terms.linear, t)),
                terms.b);
            _mm_storeu_ps (left + i, _mm_mul_ps (gl, v));
            _mm_storeu_ps (right + i, _mm_mul_ps (gr, v));
        }
    }
#endif

    // Takes the last one to three samples after the groups of four, or the whole run where the
    // vector path does not apply.
    for (; i < n; ++i)
    {
        const float v = sampleAt (l, angles[i]);
        left[i] = gainLeft * v;
        right[i] = gainRight * v;
    }
}

float WaveGenerator::wrapAngle (float angle) noexcept
{
    return ModulatorSupport::wrapTwoPi (angle);
}

float WaveGenerator::getSampleAtPhase (float angle, float ratio) const noexcept
{
    // Picks a row for every call; for many angles at one ratio, a single lookup with sampleRun()
    // saves that work.
    return sampleAt (makeLookup (ratio), angle);
}

//==============================================================================
void WaveGenerator::updateWavetable() noexcept
{
    const int type = waveType.load();
    wavetables->requestTable (type);
    // The pointer is fetched anew on each call, so a different table handed out by the manager
    // since the last call is picked up here.
    table.store (&wavetables->getTableForAlgorithm (type), std::memory_order_release);
}

void WaveGenerator::refreshWavetable()
{
    updateWavetable();
    // The change message is delivered later, on the message thread. Per-block code calls
    // updateWavetable() instead and posts nothing.
    sendChangeMessage();
}

bool WaveGenerator::isZeroLevel() const noexcept
{
    // Looks at the targets of the ramps, not their current values, so a level still fading towards
    // 0 already counts as zero.
    return volume.load() == 0.0f && levelRamps[0].getTargetValue() == 0.0f && levelRamps[1].getTargetValue() == 0.0f;
}

//==============================================================================
void WaveGenerator::renderWaveCycle (juce::AudioBuffer<float>& buffer, int numSamples, int type)
{
    numSamples = juce::jmax (0, numSamples);

    if (buffer.getNumChannels() != 1 || buffer.getNumSamples() != numSamples)
        buffer.setSize (1, numSamples);

    buffer.clear();

    if (numSamples == 0)
        return;

    // A negative type stands for the generator's own wave type.
    if (type < 0)
        type = waveType.load();

    auto* out = buffer.getWritePointer (0);
    const auto& grid = wavetables->getTableForAlgorithm (type);

    if (! grid.isValid())
    {
        const float s = skew.load();

        for (int k = 0; k < numSamples; ++k)
            out[k] = analyticSample (type, (float) k / (float) numSamples * waveTwoPi, s);

        return;
    }

    const int m = grid.frameLength;
    const int frame = frameFor (skew.load(), grid.numFrames);
    // Depth 0 gives level 6, depth 50 level 3 and depth 100 level 0.
    const int level = juce::jlimit (0, WavetableGrid::numLevels - 1, (int) std::round (6.0f - blepOvertoneDepth.load() / 100.0f * 6.0f));
    const float* row = grid.getRow (level, frame);

    float ratio = toneRatio.load();

    // A ratio that is zero, negative or not finite would break the index calculation below, so it
    // counts as 1.
    if (! std::isfinite (ratio) || ratio <= 0.0f)
        ratio = 1.0f;

    // Hard sync restarts the slave phase at each cycle; a band-limited step smooths the jump.
    const float stepIncrement = std::max (ratio, 0.1f) * 100.0f;
    const auto* step = BandLimitedStepSet::getInstance().getStep (std::min (level, 9));
    // The step is used only if it lasts at least three output samples: at ratio 2 it advances 200
    // entries a sample, so its table needs 600 or more.
    const bool useSteps = step != nullptr && step->length > 1 && (float) step->length / stepIncrement >= 3.0f;

    // A negative position means that no step is running.
    double stepPosition = -1.0;
    float stepSize = 0.0f;
    double previousD = 0.0;
    int previousIndex = 0;

    for (int k = 0; k < numSamples; ++k)
    {
        // The buffer spans one and a half cycles, starting a quarter cycle early: d begins at
        // 0.75, reaches 0 a sixth of the way in, wraps again at five sixths and ends near 0.25.
        double d = (double) k / (double) numSamples * 1.5 - 0.25;
        d -= std::floor (d);

        // At ratio 1.5 and d = 0.9 the position is 1.35 rows, so a row of 1000 entries is read at
        // about 350. When d wraps, the read position jumps back to the start of the row.
        const int index = (int) ((double) ratio * d * (double) m) % m;
        float v = row[index];

        // A falling d marks the start of a new cycle. The step is sized by the jump from the last
        // entry read to the first of the row, and it replaces one still running.
        if (useSteps && ratio > 1.0f && k > 0 && d < previousD)
        {
            stepPosition = 0.0;
            stepSize = row[previousIndex] - row[0];
        }

        if (stepPosition >= 0.0)
        {
            const int i0 = (int) stepPosition;

            // Interpolation needs the entry after i0 as well, so the step ends one entry before
            // the end of its table.
            if (i0 + 1 >= step->length)
            {
                stepPosition = -1.0;
            }
            else
            {
                const auto f = (float) (stepPosition - (double) i0);
                const float residual = step->table[(size_t) i0] + f * (step->table[(size_t) i0 + 1] - step->table[(size_t) i0]);
                v += residual * stepSize;
                stepPosition += stepIncrement;
            }
        }

        out[k] = v;
        previousD = d;
        previousIndex = index;
    }
}

//==============================================================================
void WaveGenerator::loadState (juce::ValueTree tree)
{
    waveType = (int) tree.getProperty ("waveType", 0);
    // Volume, pan and phase target keep their present values when the tree lacks them or holds
    // something not finite; skew, depth and tone offset go back to fixed defaults.
    volume = finiteOr (tree.getProperty ("volume", volume.load()), volume.load());
    pan = finiteOr (tree.getProperty ("pan", pan), pan);
    skew = juce::jlimit (-1.0f, 1.0f, finiteOr (tree.getProperty ("skew", 0.0f), 0.0f));
    blepOvertoneDepth = finiteOr (tree.getProperty ("blepOvertoneDepth", 50.0f), 50.0f);
    setPhaseTarget (finiteOr (tree.getProperty ("phaseAngleTarget", getPhaseTarget()), getPhaseTarget()));
    stereo = (bool) tree.getProperty ("stereo", false);

    const float semitones = finiteOr (tree.getProperty ("toneOffset", 0.0f), 0.0f);
    toneOffset = semitones;
    // Semitones to a frequency ratio: 12 gives 2, -12 gives 0.5.
    toneRatio = std::exp2 (semitones / 12.0f);

    hardSync = true;
    // Comes last because it picks the table by the wave type loaded above, and listeners should
    // find all the settings in place.
    refreshWavetable();
}

void WaveGenerator::saveState (juce::ValueTree tree) const
{
    tree.setProperty ("waveType", waveType.load(), nullptr);
    tree.setProperty ("volume", volume.load(), nullptr);
    tree.setProperty ("pan", pan, nullptr);
    tree.setProperty ("skew", skew.load(), nullptr);
    tree.setProperty ("blepOvertoneDepth", blepOvertoneDepth.load(), nullptr);
    tree.setProperty ("phaseAngleTarget", getPhaseTarget(), nullptr);
    tree.setProperty ("stereo", stereo.load (std::memory_order_relaxed), nullptr);
    tree.setProperty ("hardSync", hardSync.load (std::memory_order_relaxed), nullptr);
    // Worked back from the ratio in use, the inverse of the conversion in loadState(): ratio 2 is
    // stored as 12.
    tree.setProperty ("toneOffset", std::log2 (toneRatio.load()) * 12.0f, nullptr);
}
