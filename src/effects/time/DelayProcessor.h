#pragma once

#include "DelayTapRing.h"
#include "effects/filter/SweepwellProcessor.h"

#include <array>
#include <atomic>
#include <memory>

/** One tap of the delay: its ring work and its own filter, a complete embedded
    processor whose knobs the delay shows as its own parameters. */
class DelayTap
{
public:
    DelayTap() = default;

    SweepwellProcessor filter;
    DelayTapRing ring;
    /** Current delay and offset in samples, from the tap's Time and Offset. */
    double delaySamples = 1000.0, offsetSamples = 0.0;
    /** Per output channel, the tap's gain at the end of the previous block. */
    std::array<float, 2> lastOutputGains {};

    JUCE_DECLARE_NON_COPYABLE (DelayTap)
};

/** The two-tap stereo delay: per tap a level, feedback, tempo-synced time and
    offset, pan and a filter swept by an LFO the delay owns; the dry signal and
    the taps are mixed by "Dry" and "Wet". Each tap is heard in mono (left plus
    right of its filtered echo), placed by its pan. */
class DelayProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 4;
    static constexpr int numTaps = 2;
    static constexpr double ringSeconds = 10.0;
    /** How long a tap's read point takes to fade over when Time or Offset moves it. */
    static constexpr double timeFadeSeconds = 0.01;
    /** Below this product of Wet and Gain a tap is neither filtered nor heard. */
    static constexpr float quietTapGain = 1.0e-5f;
    /** A gap this long between blocks (ms) is a pause: what came before it is not replayed. */
    static constexpr double pauseMs = 500.0;

    enum ParameterIndex
    {
        enabledIndex,
        wetIndex,
        dryIndex,
        firstTapIndex
    };

    /** Offsets of a tap's parameters from firstTapIndex + tap x tapParameterCount. */
    enum TapParameter
    {
        gainOffset,
        feedbackOffset,
        timeOffset,
        offsetOffset,
        panOffset,
        sweepOffset,
        resOffset,
        filterGainOffset,
        filterShapeOffset,
        tapParameterCount
    };

    /** How a Time or Offset value turns into milliseconds. */
    enum class TimeUnit
    {
        milliseconds,
        measures,
        hertz,
        seconds
    };

    DelayProcessor();
    ~DelayProcessor() override;

    const juce::String getName() const override { return "Delay"; }
    double getTailLengthSeconds() const override { return ringSeconds; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    MidiParam& tapParam (int tap, TapParameter which) { return *getParam (firstTapIndex + tap * tapParameterCount + which); }
    DelayTap& getTap (int tap) noexcept { return *taps[(size_t) tap]; }

    /** Message or loader thread: reads the units of every Time and Offset, for the
        audio thread to use while those parameters count in the unquantised mode. */
    void updateTimeUnits();
    /** Audio thread: the tap times in samples from Time and Offset, the transport and the shared rate. */
    void updateTapTimes();

    static TimeUnit unitFromText (const juce::String& units) noexcept;
    static double toMilliseconds (double value, TimeUnit unit, double bpm, double beatsPerBar) noexcept;

private:
    void buildTap (int tap);
    void restoreSweepRange (MidiParam& sweep);
    TimeUnit unitOf (int tap, TapParameter which) noexcept;

    const std::shared_ptr<MySharedData> shared { getSharedData() };
    std::array<std::unique_ptr<DelayTap>, numTaps> taps;
    std::array<std::atomic<TimeUnit>, numTaps * 2> unquantisedUnits;
    juce::MidiBuffer tapMidi;
    float lastDryGain = 0.0f;
    double lastBlockTime = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayProcessor)
};
