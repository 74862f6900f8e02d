#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include "modulation/ADSRMod.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AutoModUI.h"
#include "ui/graphs/ADSR_GenGraph.h"

/** The ADSR modulator's editor: the trigger level at the left (with the input level
    behind it), the envelope graph and the A, D, S, R knobs. Message thread. */
class ADSRModUI : public AutoModUI
{
public:
    /** The level (-60..0 dB, bottom to top) above which the input starts the envelope;
        only a press or drag on it writes the envelope's trigger level. */
    class TriggerLevel : public KeepsPaintColours<juce::Slider>
    {
    public:
        explicit TriggerLevel (ADSRMod& envelope);

        /** The linear trigger level for a proportion of the control's height. */
        static float levelForProportion (double proportion) noexcept;
        /** The height share of a linear level: 0 at or below -60 dB, 1 at 0 dB. */
        static float proportionForLevel (float level) noexcept;

        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

    private:
        void followInput();
        void levelChanged();

        ADSRMod& envelope;
        bool pressed = false;
        float shownInput = 0.0f;
        RefreshAttachment refresh;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriggerLevel)
    };

    explicit ADSRModUI (ADSRMod* envelopeToEdit);

    ADSR_GenGraph& getGraph() noexcept { return graph; }
    TriggerLevel& getTrigger() noexcept { return trigger; }
    QM_Slider& getKnob (int index) noexcept { return *knobs[(size_t) index]; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    ADSRMod* envelope;
    ADSR_GenGraph graph;
    QM_Slider attack, decay, sustain, release;
    TriggerLevel trigger;
    std::array<QM_Slider*, 4> knobs { &attack, &decay, &sustain, &release };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ADSRModUI)
};
