#pragma once

#include "ChanceSequence.h"
#include "GrowingAudioStore.h"
#include "processor/InternalPlugin.h"
#include "effects/filter/SweepwellProcessor.h"
#include "modulation/ADSRMod.h"
#include "modulation/WaveGenMod.h"

#include <cstdint>
#include <vector>

/** The glitch machine: records the input into a two-measure ring while the
    transport plays and, on sixteenth-of-a-measure steps that win their chance
    draw, replays a segment recorded a measure earlier: repeated, possibly
    reversed or pitched with a glide back to normal speed, decaying per repeat,
    then filtered, enveloped and mixed over the dry signal by two strips.

    The ring grows only off the audio thread: when a tempo change asks for more
    than it holds, the glitch stays silent until a larger one is swapped in. */
class GlitchProcessor : public InternalPlugin, private juce::Timer
{
public:
    static constexpr int effectTypeId = 11;

    enum ParameterIndex
    {
        enabledIndex,
        dryIndex,
        wetIndex,
        lengthIndex,
        repeatsIndex,
        decayIndex,
        panIndex,
        reverseChanceIndex,
        pitchChanceIndex,
        pitchShiftIndex,
        pitchRampIndex,
        firstFilterIndex
    };

    GlitchProcessor();
    ~GlitchProcessor() override;

    const juce::String getName() const override { return "Glitch Machine"; }
    double getTailLengthSeconds() const override;
    void prepareInternal (double sampleRate, int maxBlock) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** Where playback reads, as a fraction of the measure (0 without a tempo or rate). */
    float getMeasurePosition() const noexcept;

    ChanceSequence& getChanceSequence() noexcept { return chances; }
    SweepwellProcessor& getFilter() noexcept { return filter; }
    ADSRMod& getEnvelope() noexcept { return *envelope; }
    ChannelStripParams& getDryStrip() noexcept { return dryStrip; }
    ChannelStripParams& getWetStrip() noexcept { return wetStrip; }
    WaveGenMod* getFilterLfo() const noexcept { return filterLfo.get(); }
    int getFirstEnvelopeIndex() const noexcept { return firstEnvelopeIndex; }

    /** Tests: makes the reverse and pitch draws repeatable. */
    void setChanceSeed (juce::int64 seed) noexcept { chanceRandom.setSeed (seed); }
    /** Non-audio thread: swaps in a larger ring when processing asked for one (also run by a timer). */
    bool serviceStorage() { return ringStore.service(); }
    int getRingLength() const noexcept { return ringLength; }

    /** Any thread: the samples the ring holds now, for the editor's display. */
    GrowingAudioStore::ReadHandle readCapture() const { return ringStore.read(); }
    /** The segment replayed last, start and end in ring samples (the end may lie before the start). */
    struct GrainSpan
    {
        int start = 0, end = 0;
    };
    GrainSpan getGrainSpan() const noexcept { return grainShown.load (std::memory_order_relaxed); }
    bool isRingReady() const noexcept { return ringReady; }

private:
    void timerCallback() override { serviceStorage(); }
    void applyFixedRanges();
    /** True when nothing replayed into the filter and it holds no sound afterwards. */
    bool processChunk (juce::AudioBuffer<float>& io, juce::MidiBuffer& midi);
    void updateRing (int wantedLength) noexcept;
    void resetPlayback() noexcept;
    /** The step of the ring position a sample is written at: a new one draws its chance
        and marks the sample to start or release the envelope. */
    void evaluateStep (int spm, int position, int sample) noexcept;
    /** Runs the envelope over the first n samples of the glitch buffer, with the marks. */
    void applyEnvelope (int n) noexcept;
    MidiParam& param (int index) const noexcept { return *const_cast<GlitchProcessor*> (this)->getParam (index); }

    SweepwellProcessor filter;
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope { new ADSRMod() };
    ChannelStripParams dryStrip { "" }, wetStrip { "" };
    juce::Random chanceRandom;
    ChanceSequence chances;
    juce::ReferenceCountedObjectPtr<WaveGenMod> filterLfo;
    int firstEnvelopeIndex = 0;

    juce::AudioBuffer<float> glitchStorage, glitchBuffer;
    enum EnvelopeEvent : uint8_t { noEvent, startEvent, releaseEvent };
    std::vector<uint8_t> envelopeEvents; // per sample of the block
    int firstEvent = 0, endOfEvents = 0; // the samples that may hold one: [firstEvent, endOfEvents)
    GrowingAudioStore ringStore;
    juce::AudioBuffer<float> captureRing; // a view of ringStore
    const void* ringIdentity = nullptr;
    bool ringReady = false;
    int ringLength = 0;
    int validSamples = 0; // written since the ring was last reset; reads beyond are silent

    int writePosition = 0;
    float readPosition = 0.0f;
    int loopStart = 0, loopEnd = 0, repeatCount = 0, lastStep = 0;
    float startRate = 1.0f, targetRate = 1.0f, decayGain = 1.0f;
    std::atomic<float> measurePosition { 0.0f };
    std::atomic<int> tailSamples { 0 };
    std::atomic<GrainSpan> grainShown {};
    static_assert (std::atomic<GrainSpan>::is_always_lock_free, "the audio thread publishes the span without a lock");

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlitchProcessor)
};
