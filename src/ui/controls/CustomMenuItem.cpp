/*
 * Paints one popup-menu row: highlights first, then the icon with its text, or the icon alone
 * stretched across the row when the text is empty.
 */
#include "CustomMenuItem.h"

#include "ui/foundation/StyleSheet.h"

CustomMenuItem::CustomMenuItem (const juce::DrawablePath& sourceIcon, juce::String itemText, bool shouldBeMarked)
    : text (std::move (itemText)), isMarked (shouldBeMarked)
{
    // Path and fills are copied into the row's own icon, so the source drawable need not outlive
    // the constructor.
    icon.setPath (sourceIcon.getPath());
    icon.setFill (sourceIcon.getFill());
    icon.setStrokeFill (sourceIcon.getStrokeFill());
    icon.setStrokeThickness (1.0f);
}

// The size does not depend on the text; one too long for its area ends in an ellipsis when
// painted.
void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();

    g.setFont (StyleSheet::withProductFace (juce::Font (juce::jmin (StyleSheet::popupMenuFontHeight, (float) h / 1.3f)), *this));

    const auto highlightArea = getLocalBounds().reduced (1).toFloat();
    juce::Rectangle<float> iconArea;
    juce::Rectangle<int> textArea;
    // The menu insets a custom row by its border; laid out on the whole row, its icon and text
    // line up with the standard rows'.
    const auto border = getLookAndFeel().getPopupMenuBorderSize();
    StyleSheet::getPopupMenuRowAreas (getLocalBounds().expanded (border, 0), iconArea, textArea);
    const auto deep = getPaintColours().deep;

    if (isMouseOver (true) || isItemHighlighted())
    {
        g.setColour (deep.withAlpha (0.5f));
        g.fillRect (highlightArea);
    }

    // A marked row under the mouse gets both half-transparent fills, one on top of the other.
    if (isMarked)
    {
        g.setColour (deep.withRotatedHue (0.15f).withAlpha (0.5f));
        g.fillRect (highlightArea);
    }

    const auto textColour = getKeptColour (juce::PopupMenu::textColourId);

    if (text.isNotEmpty())
    {
        g.setColour (textColour);

        // An empty path has no length and is skipped, but the text keeps its place, so rows with
        // and without icons line up.
        if (icon.getPath().getLength() > 0.0f)
        {
            icon.drawWithin (g, iconArea, juce::RectanglePlacement::centred, 1.0f);
            // Drawing the icon changes the context's colour, so the text colour is set again.
            g.setColour (textColour);
        }

        g.drawText (text, textArea, juce::Justification::centredLeft, true);

        return;
    }

    // The margins are 10 at the sides and 3 above and below; the lower limit of 0 keeps a tiny row
    // from producing a negative size.
    icon.drawWithin (g, { 10.0f, 3.0f, (float) juce::jmax (w - 20, 0), (float) juce::jmax (h - 6, 0) },
                     juce::RectanglePlacement::stretchToFit, 1.0f);
}
