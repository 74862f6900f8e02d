#pragma once

#include "FilterTopology.h"

#include <atomic>
#include <vector>

/**
    A stereo filter: a left and a right model of one topology, with the four
    knobs smoothed per sample and click-free topology changes.

    Threads:
    - The audio thread runs process(), processMono() and reset(). It never
      allocates, locks or frees a model.
    - The knob setters and setFilterMode() may be called from any thread; they
      only store values that the audio thread picks up at its next block.
    - setTopology(), prepare() and the editors' questions (getParameterInfo(),
      getMagnitudeForFrequency()) run off the audio thread. setTopology() builds
      and prepares the new pair of models on the calling thread and hands it over
      through an atomic pointer; the audio thread takes it at the start of a
      block and crossfades from the old pair over 10 ms. A pair the audio thread
      has finished with is only marked; it is freed by the next setTopology() or
      prepare() (or the destructor), under a lock that the editors' readers also
      take, so a reader never sees a model being freed.
    - The response curve comes from a display model of the requested topology
      that only the editors' side drives (with the knob targets and the mode), so
      it never reads coefficients the audio thread is writing.
*/
class StateVariableCascade;

class CreativeFilter
{
public:
    CreativeFilter();
    ~CreativeFilter();

    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Filters the first two channels in place; a one-channel block goes through processMono(). */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Filters one channel in place through the left model; non-finite results become 0. */
    void processMono (float* samples, int numSamples) noexcept;

    /** Runs count filters one after another on a stereo pair in place, with exactly the
        result of process() on each in turn. Filters whose knobs are at rest and that are
        not crossfading take turns on short pieces of the block, so that their recursions
        overlap instead of each waiting for its own; the others run alone, in their place.
        mayRound lets such runs take a faster form whose results differ by rounding only
        (see StateVariableCascade::processSingleStagesInSeries). */
    static void processInSeries (CreativeFilter* const* filters, int count, float* left, float* right, int numSamples,
                                 bool mayRound = false) noexcept;

    void reset() noexcept;

    //==============================================================================
    void setCutoff (float frequencyHz) noexcept;
    void setResonance (float newResonance) noexcept;
    void setDrive (float newDrive) noexcept;
    void setOrder (float newOrder) noexcept;
    void setFilterMode (int mode) noexcept;

    /** Requests a topology change; ignored for the index already requested and for 19 or more. */
    void setTopology (int topologyIndex);

    /** While the cutoff alone ramps, the stereo models take it once per stretch of this many
        samples (the ramp's value half way through it) rather than at every sample: a sweep
        costs about what a still filter does. 1, the default, follows the ramp sample by sample. */
    void setCutoffStepInterval (int samples) noexcept;

    //==============================================================================
    /** The descriptor of knob 0..3 of the requested (or current) topology in the current mode. */
    TopologyParameterInfo getParameterInfo (int knob) const;
    juce::String getParameterName (int knob) const;

    /** The linear magnitude of the left-channel response at a frequency, for the
        requested topology, the mode and the knob targets. */
    float getMagnitudeForFrequency (float frequency, float rate) const;

    /** True while a knob is still ramping or a new target has not been picked up yet. */
    bool isSmoothing() const noexcept;
    /** Audio thread: no crossfade and every model exactly clear, so silence put in comes
        out as silence and nothing the knobs do to it is heard. False where it cannot tell. */
    bool holdsNoSound() const noexcept;

    int getFilterMode() const noexcept { return filterMode.load (std::memory_order_relaxed); }
    int getTopologyIndex() const noexcept { return topologyIndex.load (std::memory_order_relaxed); }
    int getPendingTopologyIndex() const noexcept { return pendingTopologyIndex.load (std::memory_order_relaxed); }
    bool isTopologyPending() const noexcept { return pendingModels.load (std::memory_order_acquire) != nullptr; }

    /** Audio-thread state, for the owner's own processing and for tests. */
    int getPreviousTopologyIndex() const noexcept { return previousTopologyIndex; }
    bool isFading() const noexcept { return previousModels != nullptr; }
    float getFadeGain() const noexcept { return fadeGain; }

    float getCutoffTarget() const noexcept { return cutoffTarget.load (std::memory_order_relaxed); }

    //==============================================================================
    /** The response (getMagnitudeForFrequency) has changed since whoever follows it last
        looked; that one clears it. */
    std::atomic<bool> curveDirty { true };

    // Equaliser band flags ("set", "enabled", "use_L", "use_R"): an editor changes
    // them while the audio thread reads them.
    std::atomic<bool> bandSet { false };
    std::atomic<bool> bandEnabled { false };
    std::atomic<bool> useLeft { true };
    std::atomic<bool> useRight { true };

private:
    /** A left and a right model of one topology. */
    struct ModelPair
    {
        int topologyIndex = defaultFilterTopology;
        std::array<std::unique_ptr<FilterTopology>, 2> models;
        std::array<StateVariableCascade*, 2> cascades {}; // the models where they are cascades, else null
        std::atomic<bool> released { false }; // set once the audio thread will never touch it again

        FilterTopology& left() const noexcept { return *models[0]; }
        FilterTopology& right() const noexcept { return *models[1]; }
    };

    std::unique_ptr<ModelPair> makeModels (int index) const;
    FilterTopology& getDisplayModel() const;
    void releaseFinishedModels();
    void releaseFromAudioThread (ModelPair* pair) noexcept;

    void takePendingTopology() noexcept;
    void switchTopology (ModelPair* next) noexcept;
    void pickUpControls() noexcept;
    void latchKnobs() noexcept; // the smoothers' current values become the models' knobs
    void pushParameters (bool toLeft, bool toRight) noexcept;
    bool advanceSmoothers() noexcept;
    /** Over numSamples of silence into clear models: steps the smoothers as the samples
        would and hands the models every knob change they would take; true if any came. */
    bool stepKnobsOverSilence (int numSamples, StateVariableCascade& left, StateVariableCascade* right) noexcept;
    bool smoothersSettled() const noexcept;
    bool controlsAtRest() const noexcept; // settled, and the models have the final values
    /** Over a stretch of numSamples while only the cutoff ramps: steps the ramp over it and
        hands the models its value half way through (its end, where the ramp ends there). */
    void stepCutoffOverStretch (int numSamples) noexcept;
    void processStereo (float* left, float* right, int numSamples) noexcept;
    /** The stereo block after the block's set-up: the crossfade, or the models. */
    void processStereoBlock (float* left, float* right, int numSamples) noexcept;
    void crossfade (float* left, float* right, int numSamples) noexcept;
    void finishFadeIfDone() noexcept;

    //==============================================================================
    juce::CriticalSection modelLock; // between non-audio threads only
    std::vector<std::unique_ptr<ModelPair>> ownedModels; // guarded by modelLock
    juce::dsp::ProcessSpec preparedSpec { 44100.0, 512, 2 };

    mutable std::unique_ptr<FilterTopology> displayModel; // guarded by modelLock
    mutable int displayTopology = 0;
    mutable int displayMode = 0;
    mutable double displayRate = 0.0;
    mutable std::array<float, FilterTopology::numKnobs> displayKnobs {};

    std::atomic<ModelPair*> pendingModels { nullptr };
    std::atomic<ModelPair*> publishedModels { nullptr }; // the current pair, for the editors
    ModelPair* models = nullptr; // audio thread
    ModelPair* previousModels = nullptr; // audio thread

    double sampleRate = 44100.0;
    std::atomic<int> topologyIndex { defaultFilterTopology };
    int previousTopologyIndex = defaultFilterTopology;
    std::atomic<int> pendingTopologyIndex { defaultFilterTopology };

    float fadeGain = 1.0f;
    float fadeStep = 0.0f;
    float fadeSeconds = 0.01f;
    juce::AudioBuffer<float> scratch { 2, 512 };

    std::atomic<int> cutoffStepInterval { 1 };
    std::atomic<int> filterMode { FilterMode::peak };
    int appliedMode = FilterMode::peak; // audio thread

    std::atomic<float> cutoffTarget { 1000.0f }, resonanceTarget { 0.707f }, driveTarget { 1.0f }, orderTarget { 1.0f };
    juce::SmoothedValue<float> cutoff { 1000.0f }, resonance { 0.707f }, drive { 1.0f }, order { 1.0f };
    float lastCutoff = 1000.0f, lastResonance = 0.707f, lastDrive = 1.0f, lastOrder = 1.0f;
    bool rightModelStale = false; // the mono path updates the left model only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreativeFilter)
};
