#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "dsp/WavetableManager.h"

#include <array>
#include <atomic>
#include <memory>

/** The oscillator of the LFO modulator, of the modulation effects' LFO and of
    the waveform pictures: one waveform sample at a phase in radians.

    The waveform comes from the process-wide wavetable of its type ("ALG_<n>"):
    the skew picks the table's phase-distortion frame and the overtone depth (with
    the hard-sync ratio) its band-limit level. While no valid table exists it falls
    back to analytic shapes. The skew warps the phase exactly once, by the frame or
    by the analytic warp, so what is heard is what renderWaveCycle() pictures.

    Settings are written by the message thread and read by the audio and display
    threads; the table in use is a pointer taken once per block (updateWavetable()),
    never looked up by name per sample.
*/
class WaveGenerator : public juce::ChangeBroadcaster, public juce::ChangeListener
{
public:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** Step-insertion buffers kept for the effects' LFO. */
    struct BlepState
    {
        static constexpr int bufferLength = 16384;
        static constexpr int numSlots = 64;
        static constexpr int maxEvents = 128;

        struct Event
        {
            double position = -1.0; // -1: idle
            float size = 0.0f;
        };

        std::array<std::vector<float>, 2> buffers { std::vector<float> (bufferLength, 0.0f), std::vector<float> (bufferLength, 0.0f) };
        std::array<Event, maxEvents> events {};
    };

    /** A table row (or the analytic shape) chosen for a run of samples. */
    struct Lookup
    {
        const float* row = nullptr; // null: analytic shape
        int length = 0;
        int waveType = 0;
        float skew = 0.0f;
    };

    WaveGenerator();
    ~WaveGenerator() override;

    /** Not while an audio thread runs the generator: it resets the ramps. */
    void setSampleRate (float newRate);
    /** Phase increment in radians per sample; any thread. */
    void setFrequency (float increment);

    /** The phase offset in radians the phase ramp heads for; any thread. */
    void setPhaseTarget (float radians) noexcept { phaseTarget.store (radians, std::memory_order_relaxed); }
    float getPhaseTarget() const noexcept { return phaseTarget.load (std::memory_order_relaxed); }

    /** Audio thread, once per block: the ramps it owns take the latest targets. */
    void updateRamps() noexcept;

    /** angle + skew cos(angle) when skewed, wrapped into [0, 2 pi); warpPhase() uses the generator's skew. */
    static float warp (float angle, float skewAmount) noexcept;
    float warpPhase (float angle) const noexcept;

    /** One sample at the phase; ratio is the hard-sync ratio (1 when none). Unskewed waveforms
        span -1..1; skewed table frames have their DC removed, so they reach about +-1.75. The
        value is not clipped, so what is heard stays what the picture shows. */
    float getSampleAtPhase (float angle, float ratio) const noexcept;

    /** Asks for the current waveform's table, takes the latest one and tells listeners. */
    void refreshWavetable();

    /** Audio thread, once per block: asks for the table and takes the latest one, without messages. */
    void updateWavetable() noexcept;

    bool isZeroLevel() const noexcept;

    /** A picture of the waveform (1.5 cycles from a quarter cycle early) into one channel
        of numSamples; type -1 is the current waveform. */
    void renderWaveCycle (juce::AudioBuffer<float>& buffer, int numSamples, int type = -1);

    void loadState (juce::ValueTree tree);
    void saveState (juce::ValueTree tree) const;

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    /** The row for the current table, skew and overtone depth at a ratio. */
    Lookup makeLookup (float ratio) const noexcept;

    /** What a Lookup was made from; one caller's own, kept from block to block. */
    struct LookupCache
    {
        Lookup lookup;
        const void* table = nullptr;
        int waveType = 0;
        uint32_t skewBits = 0, depthBits = 0, ratioBits = 0;
        bool made = false;
    };
    /** makeLookup (ratio), made again only when the table, shape, skew, overtone depth or
        ratio differs from what the cache's was made from (a block's worth of settings
        read once, compared instead of worked out). */
    const Lookup& makeLookup (float ratio, LookupCache& cache) const noexcept;
    /** Inline: the oscillators call it for every sample. */
    static float sampleAt (const Lookup& l, float angle) noexcept
    {
        if (l.row == nullptr)
            return analyticSample (l.waveType, angle, l.skew);

        constexpr float twoPi = juce::MathConstants<float>::twoPi;

        if (! (angle >= 0.0f && angle < twoPi))
            angle = wrapAngle (angle);

        const int m = l.length;
        const float p = angle * ((float) m / twoPi);
        int i = (int) p;
        const float t = p - (float) i;

        if (i >= m)
            i -= m;

        const int before = i == 0 ? m - 1 : i - 1;
        const int after = i + 1 < m ? i + 1 : i + 1 - m;
        const int later = i + 2 < m ? i + 2 : i + 2 - m;

        return catmullRom (l.row[before], l.row[i], l.row[after], l.row[later], t);
    }

    /** sampleAt for a run of angles, times a gain per channel: left[i] = gainLeft * value,
        right[i] = gainRight * value. angles may be left or right itself. The same arithmetic
        as sampleAt, four samples at a time where the processor allows. */
    static void sampleRun (const Lookup& l, const float* angles, float* left, float* right, float gainLeft, float gainRight, int n) noexcept;

    /** Any angle into [0, 2 pi); anything not finite becomes 0. */
    static float wrapAngle (float angle) noexcept;

    //==============================================================================
    /** The analytic shapes: 1 falling saw, 2 rising saw, 3 triangle, 4 square, others sine. */
    static float analyticSample (int waveType, float angle, float skew) noexcept;
    /** Band-limit level for an overtone depth (0..100) and ratio: int(depth / 10 - 2 log2 ratio), 0..10. */
    static int levelFor (float overtoneDepth, float ratio) noexcept;
    /** Phase-distortion frame for a skew (-1..1) among numFrames. */
    static int frameFor (float skew, int numFrames) noexcept;
    static float catmullRom (float a, float b, float c, float d, float t) noexcept
    {
        return ((1.5f * b - 0.5f * a - 1.5f * c + 0.5f * d) * t + (a - 2.5f * b + 2.0f * c - 0.5f * d)) * t * t
               + (0.5f * c - 0.5f * a) * t + b;
    }

    //==============================================================================
    std::shared_ptr<WavetableManager> wavetables;
    std::unique_ptr<BlepState> blepState;
    std::atomic<float> blepOvertoneDepth { 50.0f };
    std::atomic<float> skew { 0.0f };
    std::atomic<float> toneOffset { 0.0f };
    std::atomic<int> waveType { 0 };
    std::atomic<float> baseIncrement { 0.0f };
    std::atomic<float> toneRatio { 1.0f };
    std::atomic<float> displayPhase { 0.0f };
    Ramp toneRamp;
    std::atomic<float> effectiveIncrement { 0.0f };
    float sampleRate = 44100.0f;
    std::atomic<float> volume { 1.0f };
    float pan = 0.5f;
    Ramp phaseRamp; // the audio thread's; other threads set its target through setPhaseTarget()
    std::array<Ramp, 2> levelRamps;
    // Saved flags only: the audio thread clears "stereo" every block while a save reads it.
    std::atomic<bool> stereo { false };
    std::atomic<bool> hardSync { true };

private:
    std::atomic<const WavetableGrid*> table { nullptr };
    std::atomic<float> phaseTarget { 0.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenerator)
};
