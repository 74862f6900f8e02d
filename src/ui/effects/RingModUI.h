#pragma once

#include "CircleScope.h"
#include "KnobArray.h"
#include "ModGraph.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <array>
#include <memory>
#include <vector>

class RingModProcessor;
class WaveGeneratorGraph;

/** The ring modulator panel: an XY pad for the carrier's frequency and the mix,
    the carrier's waveform with its live values, its shaping knobs, toggles for the
    flanger, chorus and stereo sections with their knobs, and the circle scope
    behind everything. Below 620 x 420 the scope alone fills the panel. */
class RingModUI : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ChangeListener
{
public:
    explicit RingModUI (RingModProcessor* processorToShow);
    ~RingModUI() override;

    void buttonClicked (juce::Button* b) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** Mirrors the waveform and the sections' switches from the processor. */
    void update();
    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    CircleScope& getCircleScope() noexcept { return circleScope; }
    ModGraph& getModGraph() noexcept { return modGraph; }
    WaveGeneratorGraph& getWaveGraph() noexcept { return *waveGraph; }
    juce::TextButton& getFlangerButton() noexcept { return flangerButton; }
    juce::TextButton& getChorusButton() noexcept { return chorusButton; }
    juce::TextButton& getStereoButton() noexcept { return stereoButton; }

    static constexpr int defaultWidth = 620, defaultHeight = 420;

private:
    struct Section
    {
        juce::TextButton& button;
        int enableIndex;
        std::vector<int> knobsSwitched; // by a click
        std::vector<int> knobsMirrored; // by update
    };

    std::array<Section, 3> sections();
    void enableKnobs (const std::vector<int>& indices, bool enabled);

    RingModProcessor* processor;
    std::unique_ptr<WaveGeneratorGraph> waveGraph;
    CircleScope circleScope;
    ModGraph modGraph;
    juce::TextButton flangerButton { "Flanger" }, chorusButton { "Chorus" }, stereoButton { "Stereo" };
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RingModUI)
};
