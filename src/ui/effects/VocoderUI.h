#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"

class Vocoder;

/** The vocoder panel: its three knobs in a row. It lays itself out again whenever the
    vocoder announces a change. */
class VocoderUI : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit VocoderUI (Vocoder* processorToShow);
    ~VocoderUI() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { resized(); }

    const KnobArray& getKnobs() const noexcept { return knobs; }

private:
    Vocoder* processor;
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VocoderUI)
};
