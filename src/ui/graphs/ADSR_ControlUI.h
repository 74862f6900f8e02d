#pragma once

#include "ui/controls/QM_Slider.h"
#include "ui/graphs/ADSR_GenGraph.h"

/** An envelope panel for effect editors: the envelope graph over the A, D, S and R
    knobs; D and S are greyed while the envelope has no decay stage. Message thread. */
class ADSR_ControlUI : public ColorShiftingComponent,
                       public juce::ChangeListener
{
public:
    explicit ADSR_ControlUI (ADSRMod* envelopeToEdit);
    ~ADSR_ControlUI() override;

    ADSR_GenGraph& getGraph() noexcept { return graph; }
    QM_Slider& getKnob (int index) const noexcept { return *knobs[index]; }

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void updateKnobs();

    juce::OwnedArray<QM_Slider> knobs;
    ADSR_GenGraph graph;
    ADSRMod* envelope;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSR_ControlUI)
};
