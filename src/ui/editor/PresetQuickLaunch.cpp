/*
 * Runs a bar of slots that each remember a preset name: a press stores the current preset's name
 * in an empty slot, and clears or loads a filled one. The processor keeps the names; a button
 * writes its change there at once and reads it back in reloadName(). Two notices come from the
 * processor: its change message makes the bar reload the names, while the audio processor listener
 * makes each button repaint, so that the current preset stays marked.
 */
#include "ui/editor/PresetQuickLaunch.h"

#include "processor/InternalPlugin.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"

//==============================================================================
PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin& p, int slot) : processor (p), index (slot)
{
    setRepaintsOnMouseActivity (true);
    reloadName();
    processor.addListener (this);
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    processor.removeListener (this);
}

// The bar calls this for each button on every change message, so the comparison spares a repaint
// where the name stayed the same.
void PresetQuickLaunch::PresetButton::reloadName()
{
    const auto stored = processor.getQuickLaunchName (index);

    if (stored != name)
    {
        name = stored;
        repaint();
    }
}

void PresetQuickLaunch::PresetButton::setPresetName (const juce::String& newName)
{
    name = newName;
    // At once, so that a save of the processor's settings meanwhile keeps it.
    processor.setQuickLaunchName (index, name);
    repaint();
}

// The empty test comes first, so a press anywhere on an empty slot, its right end included, stores
// a name.
void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    if (name.isEmpty())
        setPresetName (processor.getPresetName());
    else if (e.x > getWidth() - clearZone)
        setPresetName ({});
    else if (processor.getPresetNames().contains (name))
        processor.loadPreset (name, false); // a stored name that is no preset loads nothing
}

void PresetQuickLaunch::PresetButton::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // May come from any thread.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PresetButton> (this)]
                                     {
                                         // The button may be gone when the message runs, and weak
                                         // is null then. A repaint is enough, as paint() asks for
                                         // the current preset's name itself.
                                         if (auto* b = weak.get())
                                             b->repaint();
                                     });
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto w = getWidth(), h = getHeight();
    const bool over = isMouseOver (true);

    auto back = getPaintColours().control;

    if (over)
        back = back.withMultipliedBrightness (1.5f);

    // Comes on top of the hover factor: a stored name under the mouse gets 1.5 * 1.2 = 1.8 times
    // the brightness.
    if (name.isNotEmpty())
        back = back.withMultipliedBrightness (1.2f);

    g.setColour (back);
    g.fillRoundedRectangle (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f, (float) (h / 4));

    // The current preset's name in the accent colour, moved as far as it needs to read on the
    // lighter fill a stored name gets.
    const bool current = name == processor.getPresetName();
    g.setColour (legibleText (current ? getPaintColours().accent : getPaintColours().text, { back }, smallTextContrast));
    // At width 100 the text area ends at x 71 and the mark starts at 77, so a long name is cut
    // short before it.
    g.drawText (name.isNotEmpty() ? name : juce::String (" - set - "), 10, 4, w - 39, h - 8,
                juce::Justification::centredLeft, true);

    g.setFont (15.0f);
    g.setColour (juce::Colours::lightgrey);
    const juce::Rectangle<float> mark ((float) w - 23.0f, (float) h / 2.0f - 7.5f, 15.0f, 15.0f);

    if (name.isNotEmpty())
    {
        const auto mouse = getMouseXYRelative();

        // The same limit as in mouseDown(), so the red marks the zone where a press clears the
        // slot.
        if (over && mouse.x > w - clearZone)
            g.setColour (juce::Colours::darkred);

        g.drawText ("x", mark, juce::Justification::centred, false);
    }
    else
    {
        g.drawText ("+", mark, juce::Justification::centred, false);
    }

    drawButtonSheen (g);
}

// Lays a faint radial gradient over the button, placed as if one lamp hung at the top centre of
// the monitor: buttons left and right of the middle are lit from opposite sides.
void PresetQuickLaunch::PresetButton::drawButtonSheen (juce::Graphics& g)
{
    const auto base = getPaintColours().control.interpolatedWith (juce::Colours::white, 0.33f);
    const auto screen = getScreenBounds();
    // Without a usable display the button counts as its own monitor, which makes the horizontal
    // offset below 0.
    auto monitor = screen;

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screen))
        if (! display->totalArea.isEmpty())
            monitor = display->totalArea;

    const auto w = (float) getWidth(), h = (float) getHeight();
    // A button below the desktop's top on the monitor's middle line gets pi + pi, a full turn,
    // which puts p straight above its centre; further right, p moves to the left.
    const auto angle = std::atan2 ((float) (screen.getCentreX() - monitor.getCentreX()), (float) -screen.getCentreY())
                       + juce::MathConstants<float>::pi;
    // At 120 by 32 this is 16 * 1.25 = 20, so light from straight above starts 4 pixels outside
    // the top edge.
    const auto r = juce::jmin (h / 2.0f, w / 2.0f) * 1.25f;
    const juce::Point<float> p (w / 2.0f + std::sin (angle) * r, h / 2.0f - std::cos (angle) * r);
    const auto reach = juce::jmax (h / 2.0f, w / 2.0f) * 0.9f;

    juce::ColourGradient gradient (base.withAlpha (0.05f), p, base.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f),
                                   p + juce::Point<float> (reach, reach), true);
    // Fully transparent from 0.4 to 0.6, which keeps the pale glow and the dark far end apart.
    gradient.addColour (0.4, base.withAlpha (0.0f).withRotatedHue (0.1f));
    gradient.addColour (0.6, base.withAlpha (0.0f).withRotatedHue (0.15f));
    g.setGradientFill (gradient);
    g.fillAll();
}

//==============================================================================
PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* p) : processor (p)
{
    // Each button takes the processor by reference, so it must not be null here. The buttons exist
    // before the bar starts to listen, because the callback uses them untested.
    for (int i = 0; i < numSlots; ++i)
    {
        buttons[(size_t) i] = std::make_unique<PresetButton> (*processor, i);
        addAndMakeVisible (*buttons[(size_t) i]);
    }

    processor->addChangeListener (this);
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // Nothing is written back here: every change reached the processor when it was made.
    processor->removeChangeListener (this);
}

void PresetQuickLaunch::changeListenerCallback (juce::ChangeBroadcaster*)
{
    for (auto& b : buttons)
        b->reloadName();
}

// One slot per 100 pixels within the limits: a width of 650 shows 6, while 350 still shows 4.
int PresetQuickLaunch::visibleSlotsForWidth (int width) noexcept
{
    return juce::jlimit (4, numSlots, width / 100);
}

void PresetQuickLaunch::resized()
{
    const int count = visibleSlotsForWidth (getWidth());
    // At width 650 a cell is 642 / 6 = 107 wide. Each x is worked out from j rather than from the
    // previous button, so rounding does not add up along the bar.
    const float cell = (float) (getWidth() - 8) / (float) count;

    for (int j = 0; j < numSlots; ++j)
    {
        auto& b = *buttons[(size_t) j];
        b.setVisible (j < count);

        if (j < count)
            b.setBounds ((int) ((float) j * cell + 4.0f), 4, (int) cell, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto area = getLocalBounds().toFloat();
    g.setColour (getPaintColours().panel);
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (getPaintColours().control);
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}
