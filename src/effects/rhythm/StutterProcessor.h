#pragma once

#include "GrowingAudioStore.h"
#include "processor/InternalPlugin.h"
#include "base/LockFreeQueue.h"
#include "effects/time/RampedDelayLine.h"
#include "effects/time/VarispeedReader.h"

#include <array>

/** The stutter: keeps the last measure of the input in a ring aligned to the bar
    and loops a grain cut from it at a pitch-controlled rate. The grain start snaps
    to a "Grain Window" grid, can walk by "Grain Move" on every loop, its ends are
    faded, a replaced grain rings out through a delay line, and the loop level can
    follow the input level. Dry and loop pass through two strips and are summed.

    Buffers are sized off the audio thread (prepare, and a timer when a slower
    tempo needs more); parameter listeners only leave requests in atomics, which
    the audio thread takes at the start of a block. */
class StutterProcessor : public InternalPlugin, private juce::Timer
{
public:
    static constexpr int effectTypeId = 52;

    enum ParameterIndex
    {
        enabledIndex,
        mixIndex,
        lengthIndex,
        windowIndex,
        freqIndex,
        moveIndex,
        positionIndex,
        fadeIndex,
        thruIndex,
        stuttersIndex
    };

    StutterProcessor();
    ~StutterProcessor() override;

    const juce::String getName() const override { return "Stutter"; }
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void loadExtraState (juce::ValueTree tree) override;
    void parameterValueChanged (int index, float newValue) override;

    //==============================================================================
    /** "Grain Length" in samples: x measure length in "meas", x rate / 1000 in "ms". */
    float getGrainLengthSamples() const noexcept;
    float getGrainWindowSamples() const noexcept;
    /** getGrainLengthSamples x the rate target. */
    float getCurrentGrainLength() const noexcept;
    bool isEnabled() const noexcept { return param (enabledIndex).getValue() != 0.0f; }
    int getGrainStart() const noexcept { return grainStart.load(); }
    float getGrainPhase() const noexcept { return grainPhase.load(); }
    int getWritePosition() const noexcept { return writePosition.load(); }
    LockFreeQueue::Ptr getDisplayQueue() const noexcept { return displayQueue; }
    float getRateTarget() const noexcept { return rateTarget.load(); }
    int getGrainBufferLength() const noexcept { return grainLength; }
    /** Any thread: the recorded measure now, for the editor's display. */
    GrowingAudioStore::ReadHandle readCapture() const { return captureStore.read(); }
    /** The strips of the input passed through and of the loop (their meters). */
    ChannelStripParams& getThruStrip() noexcept { return thruStrip; }
    ChannelStripParams& getStutterStrip() noexcept { return stutterStrip; }

    /** The editor's "Gate" and "Dynamics" switches (message thread). */
    void setGateEnabled (bool on) noexcept;
    void setDynamicsEnabled (bool on) noexcept { dynamicsEnabled = on; }
    bool isGateEnabled() const noexcept { return gateEnabled.load(); }
    bool isDynamicsEnabled() const noexcept { return dynamicsEnabled.load(); }
    float getGateLevel() const noexcept { return gateLevelShown.load(); }

    /** Any thread: asks for a grain start at a position in the measure (-1: the write head),
        taken at the next block. */
    void requestGrainStart (int position) noexcept { startRequest.store (position); }
    /** Non-audio thread: swaps in larger buffers when processing asked for them (also run by a timer). */
    bool serviceStorage();

    /** The rate a "Grain Freq" value stands for: 2^(v/12) in semitones, v / 100 in
        percent; always within 0.25 .. 4. */
    static float rateForFreq (float value, bool inSemitones) noexcept;

private:
    void timerCallback() override { serviceStorage(); }
    void processChunk (juce::AudioBuffer<float>& io);
    void takeRequests() noexcept;
    bool updateBuffers (int spm) noexcept;
    void rebuildGrain (bool withTail) noexcept;
    void setGrainStart (int position) noexcept;
    void clearStaleSamples (int writtenEnd, int budget) noexcept;
    void copyToSnapshot (int from, int to) noexcept;
    void saveSnapshotBefore (int position, int count) noexcept;
    void advanceSnapshotCopies (int budget) noexcept;
    void readPendingSnapshot (juce::AudioBuffer<float>& grain, int start) const noexcept;
    bool isRingSettled() const noexcept;
    float lengthInSamples (const MidiParam& p) const noexcept;
    int grainCapacityFor (int spm) const noexcept;
    MidiParam& param (int index) const noexcept { return *const_cast<StutterProcessor*> (this)->getParam (index); }

    static constexpr int noRequest = std::numeric_limits<int>::min();

    VarispeedReader varispeed;
    juce::Array<float> rateList;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> rateSmoother { 1.0f };
    GrowingAudioStore snapshotStore, captureStore, grainStore;
    juce::AudioBuffer<float> snapshotBuffer, captureRing, grainBuffer; // views of the stores
    juce::AudioBuffer<float> scratchStorage, readScratch, stutterStorage, stutterBuffer;
    std::atomic<int> writePosition { 0 }, grainStart { 0 };
    std::atomic<float> grainPhase { 0.0f };
    LockFreeQueue::Ptr displayQueue { new LockFreeQueue() };
    int displayCounter = 0;
    ChannelStripParams thruStrip { "thru" }, stutterStrip { "stutter" };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gateLevel { 1.0f };
    std::atomic<bool> gateEnabled { false }, dynamicsEnabled { false };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> dynamicsGain { 1.0f };
    RampedDelayLine tailLine;

    // Audio-thread state
    int measureLength = 0, ringLength = 0, grainLength = 0, grainCapacity = 0;
    const void* storeIds[3] {};
    bool buffersReady = false;
    // After a new measure length the ring and snapshot still hold the old measure: they are
    // cleared a piece per block, from the end of the first new write on, ahead of the writes.
    int staleAnchor = -1, staleCleared = 0;
    // A completed half measure is not copied to the snapshot at once. Its ring span is
    // marked instead: while marked, the snapshot reads as the ring there, and the ring's
    // samples move across just before the write head overwrites them, and a few blocks'
    // worth per block besides. One span per half, [from, to) of the ring.
    struct SnapshotSpan
    {
        int from = 0, to = 0;
    };
    std::array<SnapshotSpan, 2> snapshotSpans;
    double preparedRate = 44100.0;

    // Requests from listeners and the editor, taken at block start
    std::atomic<int> startRequest { noRequest };
    std::atomic<bool> liveOffRequest { false };
    std::atomic<float> gateTargetRequest { -1.0f };
    std::atomic<float> rateTarget { 1.0f };
    std::atomic<float> gateLevelShown { 1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StutterProcessor)
};
