#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <vector>

/** Reads a buffer at a position that moves by a given amount per output sample.

    readModulated serves the modulated delays: it lists jumps of the read position
    (steps above 64 samples) and fades its output in again after each. readAtRates
    plays a buffer at per-sample speeds through a first-order anti-alias low-pass
    whose cutoff follows the speed.
*/
class VarispeedReader
{
public:
    static constexpr float jumpThreshold = 64.0f;
    static constexpr float fadeInStep = 0.001f;

    VarispeedReader() { jumpList.reserve (8192); }

    /** Clears the reader and designs the low-pass for rate 1 (a pass-through). */
    void prepare (int sampleRate);
    /** Room for the jumps of a block of up to maxBlockSize samples, so reads never allocate. */
    void reserveJumps (int maxBlockSize);

    /** Designs the low-pass for a playback speed in place: cutoff 0.5 fs / rate above
        1, 0.5 fs x rate below, at most 0.45 fs; speeds within 1 +- 0.005 pass through. */
    void setRate (float rate) noexcept;
    void reset() noexcept;

    /** Writes numSamples into every channel of out: sample i is read at startPosition
        plus increments 0..i-1, wrapping in the ring. Returns the last fraction. */
    float readModulated (const juce::AudioBuffer<float>& ring, juce::AudioBuffer<float>& out, const float* increments,
                         double startPosition, int numSamples) noexcept;

    /** Adds one sample per rate into out, reading source from startPosition on;
        returns the end position. */
    float readAtRates (const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& out, const juce::Array<float>& rates,
                       float startPosition) noexcept;

    const std::vector<int>& getJumps() const noexcept { return jumpList; }
    float getCurrentRate() const noexcept { return currentRate; }
    float getFadeGain() const noexcept { return fadeGain; }

private:
    struct OnePole
    {
        float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f, c = 0.0f, s = 0.0f;

        /** y = b0 x + s, s' = b1 x - a1 y; the state is updated as s' = c x - a1 s with
            c = b1 - a1 b0, so the feedback loop is one multiply and one add long. */
        float process (float x) noexcept
        {
            const float y = b0 * x + s;
            s = c * x - a1 * s;

            if (s > -1.0e-8f && s < 1.0e-8f)
                s = 0.0f;

            return y;
        }
    };

    template <int numChannels>
    double readFastRun (const float* const* source, int length, float* const* out, float rate, int begin, int end, double p) noexcept;
    template <int numChannels, bool passThrough>
    double readSlowRun (const float* const* source, int length, float* const* out, float rate, int begin, int end, double p) noexcept;

    void walkTo (const juce::AudioBuffer<float>& source, int target, bool forward, int channels) noexcept;

    float fraction = 0.0f;
    float currentRate = 1.0f;
    float sampleRate = 0.0f;
    float fadeGain = 0.0f;
    std::vector<int> jumpList;
    std::array<std::array<float, 2>, 2> history {}; // per channel: previous, current
    std::array<OnePole, 2> lowPass {};
    int walkIndex = 0;
};
