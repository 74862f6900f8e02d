#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/graphs/Goniometer.h"

#include <memory>

class BitCrusherProcessor;
class FilterGraph;
class WaveGenerator;
class WaveGeneratorGraph;

/** The bit crusher panel: a goniometer of the output framed by the bit-depth and rate
    bars, noise and spread knobs, a "noise" toggle for the noise mode, the response of
    the noise filter and the waveform of the LFO that sweeps it. The filter graph drags
    drive instead of resonance while the filter model uses its drive. Below 620 x 300
    the goniometer alone fills the panel. */
class BitCrusherUI : public ColorShiftingComponent, public juce::ChangeListener, public juce::Button::Listener
{
public:
    explicit BitCrusherUI (BitCrusherProcessor* processorToShow);
    ~BitCrusherUI() override;

    /** Rebinds the graph's vertical axis, shows the noise mode and lays out again. */
    void update();

    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }
    Goniometer& getGoniometer() noexcept { return goniometer; }
    juce::DrawableButton& getNoiseButton() noexcept { return noiseButton; }
    FilterGraph& getGraph() noexcept { return *graph; }
    WaveGeneratorGraph& getWaveGraph() noexcept { return *waveGraph; }
    const std::shared_ptr<WaveGenerator>& getShownGenerator() const noexcept { return shownGenerator; }

    /** The strip that labels the noise button, or empty when there is no room for it. */
    juce::Rectangle<int> noiseModeStrip() const;

    static constexpr int defaultWidth = 620, defaultHeight = 300;
    static constexpr int bar = 15;

private:
    bool driveIsShown() const;
    /** Shows the waveform of the LFO that sweeps the filter now (a load may bring a new one). */
    void showLfo (std::shared_ptr<WaveGenerator> generator);

    BitCrusherProcessor* processor;
    KnobArray knobs;
    Goniometer goniometer;
    juce::DrawableButton noiseButton { "noise", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> noiseOffImage, noiseOnImage;
    std::unique_ptr<FilterGraph> graph;
    std::unique_ptr<WaveGeneratorGraph> waveGraph;
    std::shared_ptr<WaveGenerator> shownGenerator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BitCrusherUI)
};
