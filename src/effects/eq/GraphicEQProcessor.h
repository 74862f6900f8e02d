#pragma once

#include "GraphicEQBand.h"
#include "base/AsyncCallback.h"
#include "processor/InternalPlugin.h"
#include "base/RealtimePublisher.h"
#include "effects/analysis/FFTProcessor.h"

#include <atomic>
#include <memory>
#include <vector>

/** The graphic equaliser: numBands adjacent bands between edges on the display
    frequency axis, each a low-pass/high-pass pair scaled by its own gain in dB,
    summed. "Q" shapes how neighbouring bands overlap. Silent bands cost nothing.
    An analyser watches the output for the editor.

    Threads: the audio thread runs the blocks on buffers sized in prepare. A "Q"
    change (from any thread) reaches the message thread, which computes the
    coefficients of every edge and publishes them; the audio thread copies them
    into its filters at its next block start. */
class GraphicEQProcessor : public InternalPlugin
{
public:
    explicit GraphicEQProcessor (int numBands);
    ~GraphicEQProcessor() override;

    static constexpr int effectTypeId = 42;
    static constexpr int mixIndex = 0, qIndex = 1, firstBandIndex = 2;

    const juce::String getName() const override { return "Graphic Equalizer"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    juce::Component* createUI() override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    /** Computes every edge's coefficients for the current "Q" and rate and publishes
        them for the audio thread (message thread, or prepare). */
    void updateCoefficients();

    int getNumBands() const noexcept { return numBands; }
    /** The nominal upper edge of band i on the display axis (the last is 20 kHz). */
    static float bandFrequency (int band, int numBands) noexcept;
    /** The frequency a filter at edge frequency f is designed at: at most 0.45 x the rate. */
    static float designFrequency (float f, double sampleRate) noexcept;

    /** How many bands ran their filters in the last block. */
    int getLastActiveBandCount() const noexcept { return lastActiveBands.load (std::memory_order_relaxed); }
    /** The "Q" of the coefficients the audio thread uses now. */
    float getAppliedQ() const noexcept { return appliedQ.load (std::memory_order_relaxed); }

    FFTProcessor& getAnalyser() noexcept { return analyser; }

private:
    struct CoefficientSet : public RealtimeVersion
    {
        float q = 0.0f;
        std::vector<GraphicEQBand::Coefficients> lowPass, highPass; // per edge
    };

    juce::ReferenceCountedObjectPtr<CoefficientSet> makeCoefficients();
    void takePublishedCoefficients() noexcept;
    /** Returns how many bands ran their filters. */
    int processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept;

    FFTProcessor analyser;
    const int numBands;
    std::atomic<int> coefficientSampleRate { 0 };
    juce::AudioBuffer<float> sumBuffer, bandBuffer;
    juce::OwnedArray<GraphicEQBand> bands;

    RealtimePublisher<CoefficientSet> coefficientPublisher;
    uint64_t appliedGeneration = 0;
    std::atomic<float> appliedQ { 0.0f };
    std::atomic<int> lastActiveBands { 0 };
    AsyncCallback coefficientUpdate { [this] { updateCoefficients(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQProcessor)
};
