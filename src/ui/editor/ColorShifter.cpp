/*
 * Lets the user choose the interface's seed colour with three sliders and hands each change at
 * once to the style sheet and the open windows. The popup ends its own life: a timer watches the
 * keyboard focus, a global mouse listener watches for presses elsewhere, and both lead to close,
 * which deletes the object. It must therefore be created with new, and a pointer kept to it may go
 * stale at any time.
 */
#include "ui/editor/ColorShifter.h"

#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

ColorShifter::ColorShifter (juce::uint32 seedArgb)
{
    const juce::Colour seed (seedArgb);
    const auto setUp = [this] (juce::Slider& s, double low, double high, double value)
    {
        s.setTitle (s.getName());
        s.setSliderStyle (juce::Slider::LinearHorizontal);
        s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s.setRange (low, high);
        // A seed outside a slider's range starts at the nearest end: a pure grey, with saturation
        // 0, starts at 0.1. No notification is sent and the listener comes afterwards, so opening
        // the popup recolours nothing.
        s.setValue (juce::jlimit (low, high, value), juce::dontSendNotification);
        s.addListener (this);
        addAndMakeVisible (s);
    };

    setUp (hue, 0.0, 1.0, seed.getHue());
    setUp (saturation, 0.1, 0.66, seed.getSaturation());
    setUp (brightness, 0.05, 0.95, seed.getBrightness());

    // Listening to itself with nested children included brings drags on the sliders to mouseDrag
    // as well.
    addMouseListener (this, true);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    startTimer (100);
    juce::Desktop::getInstance().addGlobalMouseListener (&pressWatch);
}

ColorShifter::~ColorShifter()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&pressWatch);
    removeMouseListener (this);
}

void ColorShifter::PressWatch::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the popup or its sliders do not close it.
    if (e.eventComponent == &owner || owner.isParentOf (e.eventComponent))
        return;

    // Not from inside the press that is still being handed round.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ColorShifter> (&owner)]
                                     {
                                         // The timer may have closed the popup before this call
                                         // arrives; the safe pointer is then null.
                                         if (auto* popup = safe.getComponent())
                                             popup->close();
                                     });
}

void ColorShifter::applyColour()
{
    const auto colour = juce::Colour::fromHSV ((float) hue.getValue(), (float) saturation.getValue(), (float) brightness.getValue(), 1.0f);
    repaint();

    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        sheet->setUserSeedColour (colour);
        tellOpenWindowsOfNewColours (*sheet, getTopLevelComponent());
    }
}

void ColorShifter::sliderValueChanged (juce::Slider*)
{
    applyColour();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)
{
    applyColour();
}

void ColorShifter::resized()
{
    // At a height of 128 a third is 40 px and the sliders sit at 24, 64 and 104. The space above
    // each holds its name, which paint draws 14 px higher.
    const auto third = (getHeight() - 8) / 3.0f;
    const auto w = getWidth() - 20;
    hue.setBounds (10, (int) (third * 0.5f + 4.0f), w, 15);
    saturation.setBounds (10, (int) (third * 1.5f + 4.0f), w, 15);
    brightness.setBounds (10, (int) (third * 2.5f + 4.0f), w, 15);
    repaint();
}

void ColorShifter::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().panel);

    // The hue strip under the hue slider.
    juce::ColourGradient strip (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, (float) getWidth(), 0.0f, false);

    // The nine stops in between carry the colours; a gradient from red to red alone would be plain
    // red.
    for (int i = 1; i <= 9; ++i)
        strip.addColour (i / 10.0, juce::Colours::red.withRotatedHue (i / 10.0f));

    g.setGradientFill (strip);
    g.fillRect (hue.getX(), hue.getBottom(), hue.getWidth(), 4);

    g.setColour (getPaintColours().text);
    g.setFont (juce::Font (12.0f, juce::Font::italic));

    for (auto* s : { &saturation, &brightness, &hue })
        g.drawText (s->getName(), s->getX(), s->getY() - 14, s->getWidth(), 12, juce::Justification::centred, false);

    if (getWidth() < 8 || getHeight() < 8)
        return;

    auto top = getPaintColours().control.withMultipliedBrightness (0.5f);
    // The hue shift grows with the width: 300 px turns it by 0.02 of the colour circle.
    auto bottom = getPaintColours().panel.withRotatedHue (getWidth() / 15000.0f);

    if (isMouseOverOrDragging (true))
    {
        top = top.withMultipliedBrightness (1.2f);
        bottom = bottom.withMultipliedBrightness (1.25f);
    }

    if (hasKeyboardFocus (true))
    {
        bottom = bottom.withMultipliedBrightness (1.5f);
        top = top.withMultipliedBrightness (1.4f);
    }

    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) getHeight(), false));
    g.drawRect (getLocalBounds().toFloat(), 2.0f);
}

void ColorShifter::timerCallback()
{
    if (hasKeyboardFocus (true))
        return;

    // Nobody holds it, or a panel around it: the menu that opened the popup is handing the focus
    // back to the window, which is no sign of the user leaving. It asks again.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused == nullptr || focused->isParentOf (this))
    {
        // A component that is not showing cannot take the focus, so the request waits for a later
        // tick.
        if (isShowing())
            grabKeyboardFocus();

        return;
    }

    // Another component holds the focus, so the user has moved on. The object is gone after this
    // call and no member may be used.
    close();
}

void ColorShifter::close()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    // The destructor takes the global mouse listener off. Callers must return without touching the
    // popup again.
    delete this;
}
