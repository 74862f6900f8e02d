#include "CustomMenuItem.h"

#include "ui/foundation/StyleSheet.h"

CustomMenuItem::CustomMenuItem (const juce::DrawablePath& sourceIcon, juce::String itemText, bool shouldBeMarked)
    : text (std::move (itemText)), isMarked (shouldBeMarked)
{
    icon.setPath (sourceIcon.getPath());
    icon.setFill (sourceIcon.getFill());
    icon.setStrokeFill (sourceIcon.getStrokeFill());
    icon.setStrokeThickness (1.0f);
}

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setFont (juce::Font ((float) juce::jmax (0, juce::jmin (h - 8, 12))).withExtraKerningFactor (0.1f));

    const juce::Rectangle<float> highlightArea (2.0f, 2.0f, (float) (w - 4), (float) (h - 4));
    const auto deep = findColour (StyleSheet::deepColourId);

    if (isMouseOver (true) || isItemHighlighted())
    {
        g.setColour (deep.withAlpha (0.5f));
        g.fillRect (highlightArea);
    }

    if (isMarked)
    {
        g.setColour (deep.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (highlightArea);
    }

    const auto textColour = findColour (StyleSheet::textColourId);

    if (text.isNotEmpty())
    {
        g.setColour (textColour);

        if (icon.getPath().getLength() > 0.0f)
        {
            icon.drawWithin (g, { 2.0f, 4.0f, (float) juce::jmax (h - 4, 0), (float) juce::jmax (h - 8, 0) },
                             juce::RectanglePlacement::centred, 1.0f);
            g.setColour (textColour);
            g.drawText (text, h + 4, 0, w - h - 4, h, juce::Justification::centredLeft, true);
        }
        else
        {
            g.drawText (text, 4, 4, w - 8, h - 8, juce::Justification::centredLeft, true);
        }

        return;
    }

    icon.drawWithin (g, { 10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0) },
                     juce::RectanglePlacement::stretchToFit, 1.0f);
}
