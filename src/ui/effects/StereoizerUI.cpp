/*
 * Builds the knobs and the goniometer from the processor, then lays them out on every resize, the
 * knobs in equal columns below the top 150 pixels.
 */
#include "StereoizerUI.h"

#include "effects/spectral/StereoizerProcessor.h"
#include "ui/graphs/Goniometer.h"

StereoizerUI::StereoizerUI (StereoizerProcessor* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);
    goniometer = std::make_unique<Goniometer> (processor->scopeQueues[0], processor->scopeQueues[1]);
    addAndMakeVisible (*goniometer);
    // Comes last because it triggers resized(), which dereferences the goniometer.
    setSize (400, 300);
}

StereoizerUI::~StereoizerUI() = default;

void StereoizerUI::paint (juce::Graphics& g)
{
    g.fillAll (getPaintColours().background);
}

void StereoizerUI::resized()
{
    goniometer->setBounds (getLocalBounds().reduced (4));
    goniometer->toBack();

    auto area = getLocalBounds().reduced (10);
    area.removeFromTop (150);

    // Without knobs the column width below would be a division by zero.
    if (knobs.size() == 0)
        return;

    const int column = area.getWidth() / knobs.size();

    for (auto* k : knobs)
        k->setBounds (area.removeFromLeft (juce::jmin (column, area.getWidth())).reduced (4));
}
