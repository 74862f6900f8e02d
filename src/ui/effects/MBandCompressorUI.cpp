/*
 * Lays out a multiband compressor's panel: a column of parameter knobs on the left, the banded
 * level display beside it and two column captions above its right margin. The constructor creates
 * the children from the processor, which must not be null, and resized places them.
 */
#include "MBandCompressorUI.h"

#include "effects/dynamics/MBandCompressorProcessor.h"
#include "ui/foundation/StyleSheet.h"

MBandCompressorUI::MBandCompressorUI (MBandCompressorProcessor* processorToShow)
    : processor (processorToShow)
{
    bandMeter = std::make_unique<BandedAudioLevelIndicators> (processor);
    addAndMakeVisible (*bandMeter);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        // A missing parameter still gets its knob, but no title.
        auto* param = processor->getParam (knobParameters[i]);
        knobs[i] = std::make_unique<QM_Slider> (param);
        knobs[i]->style = 7;

        if (param != nullptr)
            knobs[i]->setTitle (param->getParamName());

        addAndMakeVisible (*knobs[i]);
    }
}

MBandCompressorUI::~MBandCompressorUI() = default;

void MBandCompressorUI::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (getPaintColours().background);
    g.setColour (getPaintColours().text);
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("slope", w - 100, 10, 70, 17, juce::Justification::centred, false);
    g.drawText ("thres", w - 70, 10, 70, 17, juce::Justification::centred, false);
}

void MBandCompressorUI::resized()
{
    // One row per knob, so this list needs an entry for each.
    const int ys[] = { 20, 60, 100 };

    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (10, ys[i], 35, 35);

    // Leaves 50 pixels for the knobs and 90 on the right; a panel under 140 wide gives width 0.
    bandMeter->setBounds (50, 20, juce::jmax (0, getWidth() - 140), 120);
}
