#pragma once

#include "AutoMod.h"
#include "Curve.h"

/** The curve modulator (type 6): plays its curve once per "Rate" period (ms, or
    measures when synced), scaled by "Depth". A rise of the input level through 0.5
    restarts it; with "Loop Mode" on it repeats, otherwise it plays once and holds
    the last value. */
class CurveMod : public AutoMod, public juce::ChangeListener
{
public:
    CurveMod();
    ~CurveMod() override;

    void process (ModState::Ptr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    /** Defined with the editor, in the user interface. */
    juce::Component* createUI() override;

    /** One pass in ms at the current settings and transport. */
    double getPeriodMs() const noexcept;

    void changeListenerCallback (juce::ChangeBroadcaster*) override { sendChangeMessage(); }

    MidiParam rateParam { "Rate", { 0.0f, 1.0f } };
    MidiParam depthParam { "Depth", { 0.0f, 1.0f } };
    Curve curve;

private:
    /** What loadState() and saveState() keep, and what the change messages come from. */
    std::array<MidiParam*, 4> getStoredParams() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveMod)
};
