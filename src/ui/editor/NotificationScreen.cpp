/*
 * Covers its parent while the processor saves, loads or downloads. follow() runs on the parent's
 * refresh, where it sets size and visibility and advances the dot counter; paint() then asks the
 * processor again and draws only for a save with no load going on. drawGlassBox() supplies the box
 * behind the text.
 */
#include "ui/editor/NotificationScreen.h"

#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"

void drawGlassBox (juce::Graphics& g, float x, float y, float w, float h, juce::Colour c)
{
    g.setColour (c);
    g.fillRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);

    // The hue turns with the box's place, by x / 15000 of the colour circle: a left edge at 1500
    // gives 0.1.
    const auto light = c.withMultipliedBrightness (1.35f).withRotatedHue (x / 15000.0f);
    const auto shade = c.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / 15000.0f);
    g.setGradientFill (juce::ColourGradient (light, w * 0.2f, h * 0.2f, shade, w * 0.9f, h * 0.9f, true));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (x + 2.25f, y + 2.25f, juce::jmax (w - 4.5f, 0.0f), juce::jmax (h - 4.5f, 0.0f), 4.0f, 1.5f);
}

NotificationScreen::NotificationScreen (InternalPlugin* p) : processor (p)
{
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
    setSize (10, 10);
}

void NotificationScreen::takeParentSize()
{
    if (auto* parent = getParentComponent())
        setSize (parent->getWidth(), parent->getHeight());
}

// setSize() to the size already held calls no further resized(), so this ends once the parent's
// size is reached.
void NotificationScreen::resized()
{
    takeParentSize();
}

void NotificationScreen::parentHierarchyChanged()
{
    ColorShiftingComponent::parentHierarchyChanged();
    auto* parent = getParentComponent();

    // An unchanged parent keeps its running refresh. The second half of the test catches a deleted
    // parent: followed is then null, like the new parent, but the old refresh still has to go.
    if (parent == followed.getComponent() && refresh.has_value() == (parent != nullptr))
        return;

    followed = parent;
    refresh.reset();

    if (parent != nullptr)
        refresh.emplace (*parent, [this] { follow(); }, 100);
}

bool NotificationScreen::isLoading (InternalPlugin& p) const
{
    return p.getApi().isDownloading() || p.isBusy();
}

void NotificationScreen::follow()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    // Saving counts too: the overlay is there for it.
    if (isLoading (*p) || p->isSaving())
    {
        takeParentSize();
        setVisible (true);
        repaint();
        // Runs from 0 to 3, which paint() draws as one to four dots on each side.
        dotCount = (dotCount + 1) % 4;
    }
    else
    {
        setVisible (false);
    }
}

void NotificationScreen::paint (juce::Graphics& g)
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    updateShiftedColours();

    // While loading the overlay is blank: only a save is shown.
    if (isLoading (*p) || ! p->isSaving())
        return;

    takeParentSize();
    const auto w = getWidth(), h = getHeight();
    // An editor 300 wide and 400 high gets a box of 150 by 90.
    const auto boxW = juce::jmin (210, w / 2), boxH = juce::jmin (90, h / 2);
    const auto dots = juce::String::repeatedString (".", dotCount + 1);

    const auto& colours = getPaintColours();
    g.fillAll (colours.background.withAlpha (0.5f));
    drawGlassBox (g, (float) (w / 2 - boxW / 2), (float) (h / 2 - boxH / 2), (float) boxW, (float) boxH, colours.panel);

    g.setColour (colours.text);
    g.drawText (dots + " Saving " + dots, w / 2 - boxW / 2, h / 2 - 10, boxW, 20, juce::Justification::centred, true);
}
