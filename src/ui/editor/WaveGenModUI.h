#pragma once

#include "modulation/WaveGenMod.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AutoModUI.h"
#include "ui/graphs/WaveGeneratorGraph.h"

/** The LFO's editor: its waveform (dragging it moves "Freq" left-right and "Amp"
    up-down) over the knobs. The waveform follows the knobs also while no audio
    runs. Message thread. */
class WaveGenModUI : public AutoModUI,
                     private juce::ChangeListener
{
public:
    explicit WaveGenModUI (WaveGenMod* lfo);
    ~WaveGenModUI() override;

    WaveGeneratorGraph& getGraph() noexcept { return graph; }
    QM_Slider& getKnob (int index) noexcept { return *knobs[(size_t) index]; }
    static constexpr int numKnobs = 6;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /** A change of the parameters the waveform is drawn from. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    WaveGenMod& lfo;
    QM_Slider freq, amp, skew, phase, sync, range;
    WaveGeneratorGraph graph;
    std::array<QM_Slider*, numKnobs> knobs { &freq, &amp, &skew, &phase, &sync, &range };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};
