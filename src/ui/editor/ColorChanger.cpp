#include "ColorChanger.h"

#include "parameters/MidiParam.h"

namespace
{
ColorChanger* sharedPicker = nullptr;
} // namespace

ColorChanger::ColorChanger()
{
    addAndMakeVisible (selector);
    setOpaque (true);
    setBounds (10, 10, 200, 200);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    setAlwaysOnTop (true);
    selector.addChangeListener (this);
    // The selector covers nearly all of it: the mouse leaves through the selector.
    selector.addMouseListener (this, true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    setVisible (false);
}

ColorChanger::~ColorChanger()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    selector.removeMouseListener (this);
    selector.removeChangeListener (this);

    if (sharedPicker == this)
        sharedPicker = nullptr;
}

ColorChanger& ColorChanger::getShared()
{
    if (sharedPicker == nullptr)
        sharedPicker = new ColorChanger();

    return *sharedPicker;
}

ColorChanger* ColorChanger::getSharedIfExists() noexcept { return sharedPicker; }

void ColorChanger::openFor (MidiParam& param, juce::Rectangle<int> anchor)
{
    targetParam = &param;

    if (auto* valueObject = param.getValueObject())
        selector.setCurrentColour (valueObject->getColour(), juce::sendNotification);

    setVisible (true);
    setBounds (anchor.getX(), anchor.getBottom() + 2, 200, 200);
    toFront (true);
    mouseWasInside = false;
    startTimer (100);
}

void ColorChanger::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* target = targetParam.get();

    if (target == nullptr)
    {
        setVisible (false);
        return;
    }

    if (auto* valueObject = target->getValueObject())
    {
        valueObject->setColour (selector.getCurrentColour(), true);
        sendChangeMessage();
    }
}

void ColorChanger::timerCallback()
{
    // The parameter went (its processor was deleted) while the picker was open.
    if (targetParam.get() == nullptr || ! isVisible())
    {
        stopTimer();
        setVisible (false);
        return;
    }

    // The mouse is watched here as well: a window of its own does not always hear it leave.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();

    if (getScreenBounds().contains (mouse))
        mouseWasInside = true;
    else if (mouseWasInside && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        setVisible (false);
}

void ColorChanger::hideUnlessInUse()
{
    if (! isMouseOver (true) && ! hasKeyboardFocus (true))
        setVisible (false);
}

void ColorChanger::globalFocusChanged (juce::Component*)
{
    if (isVisible())
        hideUnlessInUse();
}

void ColorChanger::focusLost (FocusChangeType) { hideUnlessInUse(); }

void ColorChanger::mouseExit (const juce::MouseEvent& e)
{
    // Told while the mouse still counts as over the part it leaves: where it is decides.
    // A drag in the colour space that strays outside goes on until the button is let go.
    if (isVisible() && ! getScreenBounds().contains (e.getScreenPosition())
        && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        setVisible (false);
}

bool ColorChanger::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    setVisible (false);
    return true;
}

void ColorChanger::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black); }

void ColorChanger::resized() { selector.setBounds (getLocalBounds().reduced (4)); }
