/*
 * Draws the bar as a row of equal cells, reading the shared play head afresh on each paint and
 * keeping no beat state of its own.
 */
#include "ui/editor/MetronomeDisplay.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

MetronomeDisplay::MetronomeDisplay() : shared (getSharedData()) {}

MetronomeDisplay::~MetronomeDisplay() = default;

void MetronomeDisplay::paint (juce::Graphics& g)
{
    auto& playHead = shared->playHead;
    const auto position = playHead.getPosition();

    // Only a known tempo of exactly 0 blanks the display; a missing position or tempo still draws.
    if (position.hasValue())
        if (const auto bpm = position->getBpm(); bpm.hasValue() && *bpm == 0.0)
            return;

    // No bar length to divide by: the whole display is one beat.
    const auto beatsPerBar = playHead.getBeatsPerBar();
    const auto cells = beatsPerBar > 0 ? beatsPerBar : 1;
    // The fraction is dropped: 3.6 in a bar of 4 fills three cells.
    const auto beat = beatsPerBar > 0 ? juce::jlimit (0, cells, (int) playHead.getBeatInBar()) : 1;

    const auto cell = (float) getWidth() / (float) cells;
    const auto outlined = defaultSeedIsLight();
    auto k = getPaintColours().accent;

    for (int i = 0; i < beat; ++i)
    {
        // The changes add up from cell to cell: the fourth has 0.95^4, about 0.81, of the accent's
        // brightness.
        k = k.withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
        const juce::Rectangle<float> r ((float) i * cell, 0.0f, cell - 1.0f, (float) getHeight());
        g.setColour (k);
        g.fillRect (r);

        if (outlined)
        {
            g.setColour (k.withMultipliedBrightness (0.5f));
            g.drawRect (r, 1.0f);
        }
    }
}
