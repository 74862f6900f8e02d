#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>

/** Up to eight second-order sections in series on two channels, in double
    precision; they share type and frequency and each may have a Q of its own. A design sets new targets for the five normalised
    coefficients of every section; they travel there along linear ramps of 441
    steps (two steps per sample, the right channel one step ahead), so the sound
    glides instead of clicking. Until its first design the cascade leaves audio
    untouched; the ramps start at 0, so it fades in after that design.

    Threads: design and process belong to the audio thread (or to a time when no
    block runs); neither locks nor allocates. prepare sizes the scratch. */
class BiquadCascade
{
public:
    enum FilterType
    {
        lowPass = 1, highPass, bandPass, notch, lowShelf, highShelf, peak, allPass
    };

    static constexpr int maxSections = 8;
    static constexpr int rampSteps = 441;
    /** While coefficients move they change every this many samples. */
    static constexpr int rampPieceLength = 10;

    /** One coefficient on its way to a new target. */
    struct Ramp
    {
        double current = 0.0, target = 0.0, step = 0.0;
        int stepsLeft = 0;

        void setTarget (double newTarget) noexcept
        {
            if (juce::approximatelyEqual (newTarget, target))
                return;

            target = newTarget;
            stepsLeft = rampSteps;
            step = (target - current) / (double) rampSteps;
        }

        double advance (int steps) noexcept
        {
            const int k = juce::jmin (steps, stepsLeft);
            current += step * (double) k;
            stepsLeft -= k;

            if (stepsLeft == 0)
                current = target;

            return current;
        }

        bool isRunning() const noexcept { return stepsLeft > 0; }
    };

    /** The frequency a design uses: between 20 Hz and the lower of 20 kHz and 0.45 x the rate. */
    static double limitFrequency (float sampleRate, float frequency) noexcept;
    /** One section's normalised coefficients b0, b1, b2, a1, a2 as design makes them
        (fc from limitFrequency, q positive, gain that of one section); false where
        the designer gives none. */
    static bool designSection (int type, double sampleRate, double fc, double q, double gain,
                               std::array<double, 5>& coefficients) noexcept;

    BiquadCascade();

    /** Sizes the scratch for blocks up to maxBlockSize (longer blocks run in pieces) and clears the filters' state. */
    void prepare (int maxBlockSize);
    void reset() noexcept;

    /** Type 1 .. 8 (see FilterType); the next design uses it. */
    void setFilterType (int type) noexcept;
    int getFilterType() const noexcept { return filterType; }
    /** Sections in use, 1 .. 8. */
    void setNumSections (int n) noexcept;
    int getNumSections() const noexcept { return numSections; }
    /** A Q of the section's own for the next designs (Linkwitz-Riley and Butterworth
        chains need different ones); 0 makes the section use the Q given to design. */
    void setSectionQ (int section, float q) noexcept;
    void setChannelEnabled (int channel, bool shouldProcess) noexcept;
    bool isChannelEnabled (int channel) const noexcept { return channelEnabled[(size_t) (channel & 1)]; }

    /** New coefficient targets for the current type and number of sections. The
        frequency is kept between 20 Hz and the lower of 20 kHz and 0.45 x the rate;
        a frequency or Q of 0 switches the cascade on without new targets. */
    void design (float sampleRate, float frequency, float q, float linearGain) noexcept;

    /** Filters up to two channels of the buffer in place through the sections in use. */
    void process (juce::AudioBuffer<float>& buffer) noexcept;

    bool isActive() const noexcept { return designed && active; }
    /** True while any section's coefficients are still moving. */
    bool isRamping() const noexcept;

    float getLastFrequency() const noexcept { return lastFrequency; }
    float getLastGain() const noexcept { return lastGain; }
    float getLastQ() const noexcept { return lastQ; }

private:
    using Filter = juce::dsp::IIR::Filter<double>;

    void processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept;
    void runSection (int section, int channels, int n) noexcept;

    juce::AudioBuffer<double> scratch;
    std::array<std::array<Filter, 2>, maxSections> sections;
    std::array<std::array<Ramp, 5>, maxSections> ramps;
    std::array<float, maxSections> sectionQs {};
    int filterType = peak;
    int numSections = 1;
    bool designed = false, active = false;
    std::array<bool, 2> channelEnabled { true, true };
    float lastFrequency = 0.0f, lastGain = 0.0f, lastQ = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BiquadCascade)
};
