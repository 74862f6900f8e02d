#pragma once

#include "dsp/filters/CreativeFilter.h"
#include "processor/InternalPlugin.h"
#include "effects/analysis/FFTProcessor.h"
#include "dsp/SimpleLimiter.h"
#include "modulation/WaveGenMod.h"

#include <array>
#include <atomic>
#include <memory>

class FilterGraph;

/** The filter effect: one stereo filter holder over the audio, its four knobs, a
    mode and its own LFO as host parameters, topology and mode kept in the
    session, and the response curve its editor draws. Other effects embed it.

    Threads: processInternal (audio) reads the knobs only through
    getModulatedValue and hands them to the holder. setTopology, setFilterMode,
    relabelControls, updateResponseCurve and the state hooks run on the message
    or loader thread. */
class SweepwellProcessor : public InternalPlugin
{
public:
    SweepwellProcessor();
    ~SweepwellProcessor() override;

    static constexpr int effectTypeId = 2;

    /** Host parameter indices; sessions, hosts and embedding effects rely on this order. */
    enum ParameterIndex
    {
        enabledIndex,
        mixIndex,
        freqIndex,
        resIndex,
        driveIndex,
        slopeIndex,
        modeIndex,
        lfoFreqIndex,
        lfoAmpIndex,
        lfoWarpIndex,
        lfoPhaseIndex,
        numParameters
    };

    static constexpr int maxCurvePoints = 500;
    /** Response values are stored as -dB, floored at this magnitude (-24 dB). */
    static constexpr float curveFloor = 0.0631f;

    const juce::String getName() const override { return "Sweepwell"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    juce::Component* createUI() override;
    juce::AudioProcessorEditor* createEditor() override;
    /** A new response graph of this filter (defined with the editors). */
    std::unique_ptr<FilterGraph> createFilterGraph();
    void reset() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    //==============================================================================
    void setFilterMode (int mode);
    void setTopology (int index);
    /** Copies the current knob descriptors into parameters 2 to 5. */
    void relabelControls();
    /** Fills the response curve with min (points, 500) values of -dB along the Mel
        axis, when a knob, the mode, the topology or the point count changed. */
    void updateResponseCurve (int points);
    /** The filter's response as updateResponseCurve left it: -dB at each point. */
    juce::Array<double>& getResponseDb() noexcept { return responseCurve; }

    CreativeFilter& getFilter() noexcept { return filter; }
    FFTProcessor& getAnalyser() noexcept { return *analyser; }
    /** The effect's own LFO (modulator 0), linked to the cutoff; "LFO %" is its depth. */
    WaveGenMod* getLfo() const;

private:
    MidiParam& knob (int index) { return *getParam (index); }
    bool isTopLevel() const noexcept { return isEffectsHostMode(); }
    double sharedRate() const noexcept { return sharedState().deviceSetup.sampleRate; }

    void listenToParameters();
    /** Without audio, nothing sets the filter's knob targets, which its curve is drawn for:
        the knobs' values are handed to it here. */
    void followKnobsWithoutAudio();

    juce::WeakReference<InternalPlugin> savedParentPlugin;
    SimpleLimiter outputLimiter;
    float lastFreq = -1.0f, lastRes = -1.0f, lastSlope = -1.0f; // audio thread
    /** Blocks the filter has run (audio thread), and their count at the last curve (message thread). */
    std::atomic<uint32_t> blocksRun { 0 };
    uint32_t blocksAtLastCurve = 0;
    /** Message thread, while no audio runs: the knobs' values last handed to the filter for the curve. */
    std::array<float, 4> idleKnobs { -1.0f, -1.0f, -1.0f, -1.0f };
    double preparedRate = 44100.0;
    CreativeFilter filter;
    juce::Array<double> responseCurve; // message thread
    std::unique_ptr<FFTProcessor> analyser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SweepwellProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SweepwellProcessor)
};
