/*
 * Draws a rounded panel that can fold down to a narrow strip, and links it to an effects chain
 * through a referencer that may hold no host. Both constructors share initialise and differ in
 * click handling, drag limits and key listening. Presses go to the host if there is one, while a
 * remove key goes to the owner's callback. The last unfolded width is remembered in resized.
 */
#include "DynamicControl.h"

#include "hosting/EffectsHost.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int resizerSize = 12, enableSize = 16, enableInset = 2, minimumRemembered = 50;
constexpr float corner = 4.0f, nameStripWidth = 20.0f, rotation = -1.57f;
} // namespace

DynamicControl::DynamicControl (const juce::String& name) : referencer (new EffectsReferencer (nullptr))
{
    JUCE_ASSERT_MESSAGE_THREAD
    initialise (name);
    setInterceptsMouseClicks (true, false);
    // Only this constructor registers the panel for its own keys; a subclass built on the chain
    // constructor has to do so itself, as ControlsContainer does.
    addKeyListener (this);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    setMouseClickGrabsKeyboardFocus (true);
    // The limits bind drags on the corner resizer, not setSize, so code can still fold the panel
    // below them.
    sizeLimits.setSizeLimits (200, 100, 500, 300);
    resizer.setWantsKeyboardFocus (false);
    setColourShift (-0.05f, 1.05f);
}

DynamicControl::DynamicControl (const juce::String& name, EffectsHost* host) : referencer (new EffectsReferencer (host))
{
    initialise (name);
    setInterceptsMouseClicks (true, true);
    sizeLimits.setSizeLimits (200, 120, 600, 400);
    setColourShift (-0.05f, 1.01f);
}

void DynamicControl::initialise (const juce::String& name)
{
    setName (name);
    setComponentID (name);
    setRepaintsOnMouseActivity (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (resizer);
    // During base construction this reaches DynamicControl::resized, not a subclass's override, so
    // a subclass has to trigger its own layout once its members exist.
    setSize (400, 100);
}

DynamicControl::~DynamicControl()
{
    // Harmless if the listener was never added or a subclass has already removed it.
    removeKeyListener (this);
}

void DynamicControl::setEnableParam (MidiParam* param)
{
    if (enableButton != nullptr)
        removeChildComponent (enableButton.get());

    enableButton = std::make_unique<QM_Button> (param);
    enableButton->setColour (juce::TextButton::buttonColourId, juce::Colours::goldenrod.withAlpha (0.0f));
    enableButton->setColour (juce::TextButton::buttonOnColourId, juce::Colours::goldenrod.withAlpha (0.75f));
    enableButton->setAlwaysOnTop (true);
    enableButton->setName ("enable");
    addAndMakeVisible (*enableButton);
    // The new button has no bounds until this call gives it some.
    resized();
}

EffectsHost* DynamicControl::getControlledObject() const
{
    return referencer->getHost();
}

void DynamicControl::mouseDown (const juce::MouseEvent& e)
{
    if (auto* host = referencer->getHost())
        host->controlsClicked (e);
}

void DynamicControl::paint (juce::Graphics& g)
{
    updateShiftedColours();
    // The factors multiply: a hovered panel on the desktop is drawn at 1.3 * 1.5 = 1.95 times its
    // brightness. Hovering over a child counts too.
    const float brightness = (isMouseOver (true) ? 1.3f : 1.0f) * (isOnDesktop() ? 1.5f : 1.0f);
    const auto w = (float) getWidth(), h = (float) getHeight();

    g.setColour (getPaintColours().panel.withMultipliedBrightness (brightness));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);
    g.setColour (getPaintColours().deep.withMultipliedBrightness (brightness));
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, corner, 1.0f);

    g.setColour (getPaintColours().accentMix25);
    const juce::Font plain (12.0f), italic (12.0f, juce::Font::italic);
    // The box is laid flat at the bottom left and then turned a quarter anticlockwise, so its
    // width becomes the text's length up the edge. At h = 100 it spans x 2 to 82 and y 80 to 100;
    // turned about (10, 90) it covers x 0 to 20 and y 18 to 98.
    const juce::Rectangle<float> upwards (2.0f, h - nameStripWidth, h - nameStripWidth, nameStripWidth);
    const auto rotated = juce::AffineTransform::rotation (rotation, nameStripWidth / 2.0f, h - nameStripWidth / 2.0f);

    auto drawUpwards = [&] (const juce::String& text)
    {
        // Undoes the rotation when the lambda returns, so later drawing is upright.
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (rotated);
        g.setFont (StyleSheet::withProductFace (plain, *this));
        g.drawText (text, upwards, juce::Justification::centred, true);
    };

    if (w > nameStripWidth)
    {
        g.setFont (StyleSheet::withProductFace (italic, *this));
        g.drawText (getName(), juce::Rectangle<float> (20.0f, 4.0f, 100.0f, 15.0f), juce::Justification::centredLeft, true);

        if (referencer->getHost() != nullptr)
            drawUpwards (referencer->getHostName());
    }
    else
    {
        // A folded strip has room for one text only: the panel's name, or the type of the
        // referencer's item when the name is empty.
        const auto text = getName().isNotEmpty() ? getName() : referencer->dynamicItem.getType().toString();

        if (h > nameStripWidth)
        {
            drawUpwards (text);
        }
        else
        {
            g.setFont (StyleSheet::withProductFace (plain, *this));
            g.drawText (text, juce::Rectangle<float> (0.0f, 0.0f, w, 20.0f), juce::Justification::centred, true);
        }
    }
}

void DynamicControl::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool bigEnough = w >= minimumRemembered && h >= minimumRemembered;

    // A fold leaves the stored width alone, so a panel going from 400 to 20 wide still reports 400
    // as the width to return to.
    if (bigEnough)
        rememberedWidth = w;

    resizer.setVisible (bigEnough);
    resizer.setBounds (w - resizerSize, h - resizerSize, resizerSize, resizerSize);

    if (enableButton != nullptr)
        enableButton->setBounds (enableInset, enableInset, enableSize, enableSize);

    repaint();
}

juce::String DynamicControl::getTooltip()
{
    return "Dynamic Control\n select a control to view";
}

bool DynamicControl::isRemoveKeyForThis (const juce::KeyPress& key, juce::Component* originatingComponent) const
{
    const bool removeKey = key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey);
    // JUCE offers an unused key to the focused component's parents in turn, so the focus test,
    // which leaves children out, is what keeps Delete in a child from removing the panel.
    return removeKey && originatingComponent == this && hasKeyboardFocus (false);
}

bool DynamicControl::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    if (isRemoveKeyForThis (key, originatingComponent) && onRemoveRequested)
        onRemoveRequested (*this);

    // The key counts as unused even after a removal request and passes on to further handlers;
    // ControlsContainer's override uses it up instead.
    return false;
}
