/*
 * Draws and edits the search text as a label that never stays empty. A press turns the placeholder
 * into a single space or clears the text before the label opens its editor on release; editorShown
 * then empties and styles that editor. When the text becomes empty, textWasChanged puts the
 * placeholder back and notifies, so the owner hears of the cleared search. Painting is done
 * entirely here, without the label's own paint.
 */
#include "ui/browser/SearchBox.h"

#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int borderWidth = 4;

/** Top and bottom colours of the outline; hover and press brighten them. */
std::pair<juce::Colour, juce::Colour> outlineColours (const ColorShiftingComponent::PaintColours& colours, int width, bool over, bool down)
{
    auto top = colours.control;
    // The hue turns slightly with the width: 300 pixels shift it by 0.02 of the colour circle.
    auto bottom = colours.panel.withRotatedHue ((float) width / 15000.0f);
    float topFactor = 0.5f, bottomFactor = 1.0f;

    if (over)
    {
        topFactor *= 1.2f;
        bottomFactor *= 1.25f;

        // A press counts only while the mouse is over the box. Both together give factors of 0.5 *
        // 1.2 * 1.4 = 0.84 for the top and 1.25 * 1.5 = 1.875 for the bottom.
        if (down)
        {
            topFactor *= 1.4f;
            bottomFactor *= 1.5f;
        }
    }

    top = top.withMultipliedBrightness (topFactor);
    bottom = bottom.withMultipliedBrightness (bottomFactor);
    return { top, bottom };
}

// The clear mark: a light red, which reads on the box's dark fill (the dark red it was read at 2:1).
const juce::Colour searchClearMarkColour { 0xffe07a6e };
} // namespace

SearchBox::SearchBox()
{
    setName ("search");
    setText (placeholderText, juce::dontSendNotification);
    setJustificationType (juce::Justification::centred);
    // Edits on a single click; the last false keeps the typed text when the focus is lost.
    setEditable (true, false, false);
    setBorderSize (juce::BorderSize<int> (borderWidth));
    setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
}

bool SearchBox::showsPlaceholder (const juce::String& text)
{
    return text.isEmpty() || text == " " || text.containsIgnoreCase ("search");
}

void SearchBox::paint (juce::Graphics& g)
{
    paintInState (g, isMouseOver (true), isMouseButtonDown (true));
}

void SearchBox::paintInState (juce::Graphics& g, bool hovered, bool pressed)
{
    const auto textColour = getPaintColours().text;
    // An unchanged colour triggers no further repaint, so setting it while painting does not loop.
    setColour (juce::Label::textColourId, textColour);

    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (getPaintColours().shadow);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), h * 0.5f);

    // During editing the editor draws the text, so only the fill and the outline are painted here.
    if (! isBeingEdited())
    {
        // The inset is 40 percent of the height, 9.6 at height 24, which moves the text clear of
        // the rounded end.
        const auto m = h * 0.5f * 0.8f;
        const auto ink = getPaintColours().background.withBrightness (0.8f);
        g.setColour (ink);
        g.setFont (getFont());

        if (showsPlaceholder (getText()))
        {
            // The magnifier is 9 pixels wide at height 24 and is left out at 15 or less.
            const auto l = juce::jmax (0.0f, h - 15.0f);

            if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()); sheet != nullptr && l > 0.0f)
            {
                auto icon = sheet->searchIcon.getPath();
                icon.applyTransform (icon.getTransformToScaleToFit (w - l - m, (h - l) * 0.5f, l, l, true));
                g.strokePath (icon, juce::PathStrokeType (1.3f));
            }

            g.drawText ("Search", juce::Rectangle<float> (m, 2.0f, w - m - l, h - 4.0f), juce::Justification::centredLeft, true);
        }
        else
        {
            // At height 24 the mark is 20 wide and starts at width - 24, where isOnClearMark also
            // begins.
            const auto s = juce::jmax (h - 8.0f, 20.0f);
            g.drawText (getText(), juce::Rectangle<float> (m, 2.0f, w - m - s, h - 4.0f), juce::Justification::centredLeft, true);

            g.setColour (searchClearMarkColour);
            g.setFont (juce::jmax (1.0f, h - 4.0f));
            g.drawText ("X", juce::Rectangle<float> (w - s - 4.0f, h * 0.5f - s * 0.5f, s, s), juce::Justification::centred, false);
        }
    }

    if (getWidth() >= 8 && getHeight() >= 8)
    {
        const auto [top, bottom] = outlineColours (getPaintColours(), getWidth(), hovered, pressed);
        g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, h, false));
        g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, h * 0.5f, 1.0f);
    }
}

void SearchBox::mouseDown (const juce::MouseEvent& e)
{
    // A space and not an empty text, since textWasChanged would turn an empty one straight back
    // into the placeholder.
    if (getText().equalsIgnoreCase (placeholderText))
        setText (" ", juce::dontSendNotification);

    if (isOnClearMark (e.x, getWidth(), getHeight()))
        setText ({}, juce::sendNotification);

    juce::Label::mouseDown (e);
}

void SearchBox::textWasChanged()
{
    // setText calls this method again, but the text is then not empty, so it ends there.
    if (getText().isEmpty())
        setText (placeholderText, juce::sendNotification);
}

void SearchBox::editorShown (juce::TextEditor* ed)
{
    if (ed == nullptr)
        return;

    // The single space a click leaves in an empty box is no text to type after.
    if (ed->getText().containsIgnoreCase ("search") || ed->getText().trim().isEmpty())
        ed->setText ({}, false);

    for (auto id : { juce::TextEditor::backgroundColourId, juce::TextEditor::focusedOutlineColourId, juce::TextEditor::outlineColourId })
        ed->setColour (id, juce::Colours::transparentBlack);

    ed->setColour (juce::TextEditor::textColourId, findColour (StyleSheet::textColourId));
    ed->applyColourToAllText (findColour (StyleSheet::textColourId));

    const auto h = getHeight();
    // Uses paintInState's left inset, cut to whole pixels, so the text hardly shifts when editing
    // starts. The top indent centres the line and stays at 0 if the font is taller than the box.
    ed->setIndents ((int) ((float) h * 0.5f * 0.8f), juce::jmax (0, (h - (int) ed->getFont().getHeight()) / 2));
}
