#pragma once

#include <juce_dsp/juce_dsp.h>

#include <xmmintrin.h>

/**
    The pitched delay of the comb models: a one-second Lagrange delay line, the
    20 Hz high-pass that keeps DC out of the loop, and the pitch with the delay
    it gives. A jump of about a semitone or more clears the part of the line in
    use, so that a new note starts clean; smaller changes glide.
*/
class CombDelay
{
public:
    /** Allocates the line (one second at the rate); off the audio thread only. */
    void prepare (double rate)
    {
        sampleRate = rate;
        tuned = false;
        maxDelaySamples = (int) rate;
        delayLine.prepare ({ rate, 1, 1 });
        delayLine.setMaximumDelayInSamples (maxDelaySamples);
        delayLine.reset();
        readDelay = -1.0f;

        // JUCE's second-order high-pass design, normalised by a0 as its coefficient objects are.
        const auto c = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (rate, 20.0f);
        const auto a0Inverse = c[3] != 0.0f ? 1.0f / c[3] : 0.0f;
        dcCoefficients = { c[0] * a0Inverse, c[1] * a0Inverse, c[2] * a0Inverse, c[4] * a0Inverse, c[5] * a0Inverse };
        dcState = {};
        prepared = true;
    }

    void reset() noexcept
    {
        if (prepared)
            delayLine.reset();

        dcState = {};
    }

    /** Tunes to a pitch held to 20 Hz .. 0.45 x rate; true when the jump cleared the line. */
    bool setPitch (float frequency) noexcept
    {
        const auto f = heldPitch (frequency);

        // A sweep of another knob sets the same pitch again: nothing to divide.
        if (f == pitch && tuned)
            return false;

        const auto d = (float) sampleRate / f;
        bool cleared = false;

        if (jumps (delaySamples, d))
        {
            clearSpan ((int) std::ceil (juce::jmax (d, delaySamples)) + 4);
            dcState = {};
            cleared = true;
        }

        pitch = f;
        delaySamples = d;
        tuned = true;
        return cleared;
    }

    /** The pitch setPitch() takes for a frequency. */
    float heldPitch (float frequency) const noexcept
    {
        return frequency < 20.0f ? 20.0f : juce::jmin (frequency, 0.45f * (float) sampleRate);
    }

    /** True when setPitch (frequency) would change nothing. */
    bool isTunedTo (float frequency) const noexcept { return tuned && heldPitch (frequency) == pitch; }

    /** True when a move from a delay of `from` samples to `to` clears the line: the ratio
        to / from outside 0.94 .. 1.06, found without dividing. */
    static bool jumps (float from, float to) noexcept
    {
        return from > 0.0f && (to > 1.06f * from || to < 0.94f * from);
    }

    /** Takes a pitch held as heldPitch() holds it and its delay (sample rate / pitch) that
        setPitch() would have reached by steps none of which jumps(). */
    void glideTo (float heldFrequency, float delay) noexcept
    {
        pitch = heldFrequency;
        delaySamples = delay;
        tuned = true;
    }

    float read (float delay) noexcept
    {
        // The line works out its fractional position again only when the delay moves.
        if (delay == readDelay)
            return delayLine.popSample (0, -1.0f, true);

        readDelay = delay;
        return delayLine.popSample (0, delay, true);
    }

    /** Sets the delay the next read() at `delay` reads at, so that its fractional position is
        worked out ahead, while earlier samples are still in flight. The read's result is the
        same either way: writing does not look at the delay. */
    void prepareRead (float delay) noexcept
    {
        if (delay != readDelay)
        {
            readDelay = delay;
            delayLine.setDelay (delay);
        }
    }

    void write (float x) noexcept { delayLine.pushSample (0, x); }
    /** The 20 Hz high-pass, transposed direct form II as JUCE's IIR filter runs it, written
        out so that the order is fixed and nothing is read through a pointer. */
    float blockDc (float x) noexcept
    {
        const auto [b0, b1, b2, a1, a2] = dcCoefficients;
        const auto out = (b0 * x) + dcState[0];
        dcState[0] = (b1 * x) - (a1 * out) + dcState[1];
        dcState[1] = (b2 * x) - (a2 * out);
        return out;
    }

    /** On silent input: the high-pass's states go to 0 before they turn denormal. */
    void flushDcBlocker() noexcept
    {
        for (auto& v : dcState)
            if (! (v < -1.0e-8f || v > 1.0e-8f))
                v = 0.0f;
    }

    /** The high-pass's b0, b1, b2, a1, a2 and its two states, for a caller that runs two
        lines' high-passes side by side with blockDc()'s operations. */
    const std::array<float, 5>& getDcCoefficients() const noexcept { return dcCoefficients; }
    std::array<float, 2> getDcState() const noexcept { return dcState; }
    void setDcState (const std::array<float, 2>& state) noexcept { dcState = state; }

    float getPitch() const noexcept { return pitch; }
    float getDelaySamples() const noexcept { return delaySamples; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxDelaySamples() const noexcept { return maxDelaySamples; }

private:
    /** Zeroes the newest `span` samples of the line by running zeros through it,
        which keeps the read and write positions in step and costs only the span. Out of
        line, so that a pitch set every sample does not pay for its loop's registers. */
    [[gnu::noinline]] void clearSpan (int span) noexcept
    {
        if (! prepared)
            return;

        const auto n = juce::jmin (span, delayLine.getMaximumDelayInSamples() + 1);

        for (int i = 0; i < n; ++i)
        {
            delayLine.pushSample (0, 0.0f);
            delayLine.popSample (0, -1.0f, true);
        }
    }

    double sampleRate = 44100.0;
    int maxDelaySamples = 44100;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd> delayLine;
    std::array<float, 5> dcCoefficients { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }; // b0, b1, b2, a1, a2 over a0
    std::array<float, 2> dcState {};
    float readDelay = -1.0f; // the delay the line was last read at
    float pitch = 440.0f;
    float delaySamples = 100.0f;
    bool prepared = false; // the line has no channel before prepare()
    bool tuned = false; // delaySamples holds the delay of pitch at sampleRate
};

//==============================================================================
/** Two lines' 20 Hz high-passes in lanes 0 and 1 of a float vector, with blockDc()'s and
    flushDcBlocker()'s operations in their order, for the combs' stereo passes. */
struct CombDcLanes
{
    CombDcLanes (const CombDelay& leftLine, const CombDelay& rightLine) noexcept
    {
        const auto& l = leftLine.getDcCoefficients();
        const auto& r = rightLine.getDcCoefficients();
        b0 = pair (l[0], r[0]);
        b1 = pair (l[1], r[1]);
        b2 = pair (l[2], r[2]);
        a1 = pair (l[3], r[3]);
        a2 = pair (l[4], r[4]);
        load (leftLine, rightLine);
    }

    static __m128 pair (float left, float right) noexcept { return _mm_setr_ps (left, right, 0.0f, 0.0f); }

    void load (const CombDelay& leftLine, const CombDelay& rightLine) noexcept
    {
        const auto l = leftLine.getDcState(), r = rightLine.getDcState();
        s0 = pair (l[0], r[0]);
        s1 = pair (l[1], r[1]);
    }

    void store (CombDelay& leftLine, CombDelay& rightLine) const noexcept
    {
        alignas (16) float lanes0[4], lanes1[4];
        _mm_store_ps (lanes0, s0);
        _mm_store_ps (lanes1, s1);
        leftLine.setDcState ({ lanes0[0], lanes1[0] });
        rightLine.setDcState ({ lanes0[1], lanes1[1] });
    }

    /** CombDelay::blockDc() */
    __m128 block (__m128 x) noexcept
    {
        const auto out = _mm_add_ps (_mm_mul_ps (b0, x), s0);
        s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, out)), s1);
        s1 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, out));
        return out;
    }

    /** In the lanes whose input was silent: an output under 1e-20 becomes 0 and the states
        are flushed (CombDelay::flushDcBlocker()). Returns the output. */
    __m128 settleSilent (__m128 out, __m128 silent) noexcept
    {
        const auto signMask = _mm_set1_ps (-0.0f);
        out = _mm_andnot_ps (_mm_and_ps (silent, _mm_cmplt_ps (_mm_andnot_ps (signMask, out), _mm_set1_ps (1.0e-20f))), out);

        const auto outside = [] (__m128 v)
        {
            return _mm_or_ps (_mm_cmplt_ps (v, _mm_set1_ps (-1.0e-8f)), _mm_cmpgt_ps (v, _mm_set1_ps (1.0e-8f)));
        };
        s0 = _mm_andnot_ps (_mm_andnot_ps (outside (s0), silent), s0);
        s1 = _mm_andnot_ps (_mm_andnot_ps (outside (s1), silent), s1);
        return out;
    }

    __m128 b0, b1, b2, a1, a2, s0, s1;
};

/** After a comb's stereo step whose loop value went non-finite in a lane: each finite lane's
    value goes into its line, and a model whose lane is not finite is reset (which clears its
    line) and plays 0. finiteBits: bit 0 for the left lane, bit 1 for the right. */
template <typename Model>
void writeOrResetLanes (Model& leftModel, Model& rightModel, CombDelay& leftLine, CombDelay& rightLine, int finiteBits,
                        const float* values, float* leftSample, float* rightSample) noexcept
{
    if ((finiteBits & 1) == 0)
    {
        leftModel.reset();
        *leftSample = 0.0f;
    }
    else
    {
        leftLine.write (values[0]);
    }

    if ((finiteBits & 2) == 0)
    {
        rightModel.reset();
        *rightSample = 0.0f;
    }
    else
    {
        rightLine.write (values[1]);
    }
}
