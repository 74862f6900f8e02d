#pragma once

#include "ReverbWetPath.h"
#include "effects/filter/SweepwellProcessor.h"

/** The reverb: a copy of the input through the reverberator, an embedded filter
    swept by an LFO the reverb owns, and a pre-delay; half of the result is added
    to the input and the base's "Mix" sets the final balance. */
class ReverbProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 10;

    enum ParameterIndex
    {
        mixIndex,
        preDelayIndex,
        sizeIndex,
        dampingIndex,
        widthIndex,
        freezeIndex,
        firstFilterIndex,
        filterFreqIndex = firstFilterIndex + SweepwellProcessor::freqIndex,
        lfoFreqIndex = firstFilterIndex + SweepwellProcessor::slopeIndex,
        lfoAmpIndex = firstFilterIndex + SweepwellProcessor::modeIndex,
        lfoSkewIndex = firstFilterIndex + SweepwellProcessor::lfoFreqIndex,
        lfoPhaseIndex = firstFilterIndex + SweepwellProcessor::lfoAmpIndex,
        numParameters = firstFilterIndex + SweepwellProcessor::numParameters
    };

    ReverbProcessor();
    ~ReverbProcessor() override;

    const juce::String getName() const override { return "Reverb"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    juce::Component* createUI() override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;
    void parameterValueChanged (int parameterIndex, float newValue) override;

    SweepwellProcessor& getFilter() noexcept { return filter; }
    ReverbWetPath& getWetPath() noexcept { return wetPath; }

private:
    /** Any thread: hands Size, Damping, Width and Freeze to the reverberator's next block. */
    void storeReverbSettings();

    const std::shared_ptr<MySharedData> shared { getSharedData() };
    ReverbWetPath wetPath;
    SweepwellProcessor filter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbProcessor)
};
