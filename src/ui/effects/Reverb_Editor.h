#pragma once

#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class FilterGraph;
class ReverbProcessor;
class WaveGeneratorGraph;

/** The reverb panel: the reverb knobs in a block at the left, the response of the
    reverb's filter over the waveform of the LFO that sweeps it at the right, four
    filter knobs along the bottom and the filter's on/off button, whose state greys
    or enables both graphs. Freeze has no control here. */
class Reverb_Editor : public ColorShiftingComponent, public juce::ChangeListener
{
public:
    explicit Reverb_Editor (ReverbProcessor* processorToShow);
    ~Reverb_Editor() override;

    /** Enables both graphs exactly while the filter is switched on. */
    void updateFilterEnablement();

    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateFilterEnablement(); }
    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumKnobs() const noexcept { return knobs.size(); }
    QM_Slider* getKnob (int k) const noexcept { return knobs[k]; }
    FilterGraph& getFilterGraph() noexcept { return *filterGraph; }
    WaveGeneratorGraph& getLfoGraph() noexcept { return *lfoGraph; }
    QM_Button& getFilterButton() noexcept { return *filterButton; }
    juce::TextButton& getFreezeButton() noexcept { return freezeButton; }

    /** The strip that labels the filter button. */
    juce::Rectangle<int> filterLabelStrip() const;

    static constexpr int constructedWidth = 800, constructedHeight = 400;
    static constexpr int editorWidth = 400, editorHeight = 200;

private:
    void placeKnob (int k, juce::Rectangle<int> bounds);

    ReverbProcessor* processor;
    juce::OwnedArray<QM_Slider> knobs;
    juce::TextButton freezeButton;
    std::unique_ptr<FilterGraph> filterGraph;
    std::unique_ptr<WaveGeneratorGraph> lfoGraph;
    std::unique_ptr<QM_Button> filterButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Reverb_Editor)
};
