/*
 * Shows either a grid of buttons, one for each control name the host gave at construction, or a
 * single view opened in its place. A press goes through buttonClicked to the host, which makes the
 * view, and showControlView takes ownership of it and widens the panel to suit. The corner button,
 * Delete or Backspace closes the view and brings the grid back. Both states are laid out by
 * resized, which tests whether a view is held, so a change of view has to be followed by a call to
 * it.
 */
#include "ControlsContainer.h"

#include "hosting/EffectsHost.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int top = 20, left = 20, buttonWidth = 70, closeSize = 15;
constexpr float minCell = 20.0f, maxCell = 25.0f;
} // namespace

ControlsContainer::ControlsContainer (EffectsHost* host) : DynamicControl ("Controls", host)
{
    setName ("Control");
    setColourShift (0.03f, 1.06f);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    // With any other look and feel there is no icon to copy and the close button stays without an
    // image.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        loadImage = sheet->removeIcon.createCopy();
        loadButton.setImages (loadImage.get(), nullptr, nullptr, nullptr, loadImage.get());
    }

    loadButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
                                  | juce::Button::ConnectedOnBottom);
    loadButton.addListener (this);
    loadButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (loadButton);
    loadButton.toFront (false);
    // The chain constructor of DynamicControl doesn't register the panel as its own key listener,
    // so without this line keyPressed would not see Delete or Backspace.
    addKeyListener (this);
    rememberedWidth = 120;

    if (host != nullptr)
    {
        const auto names = host->getControlNames();
        const auto base = (getParentComponent() != nullptr ? getParentComponent()->findColour (StyleSheet::controlColourId)
                                                            : findColour (StyleSheet::controlColourId))
                              .withSaturation (0.2f);

        for (int i = 0; i < names.size(); ++i)
        {
            auto* b = controlButtons.add (new juce::TextButton (names[i]));
            b->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
            b->addListener (this);
            b->setWantsKeyboardFocus (false);
            // Hue moves on by 0.02 of the colour wheel per button, so the sixth (i = 5) lies 0.1
            // past the base. The unlit colour is the lit one at 80% brightness.
            b->setColour (juce::TextButton::buttonColourId, base.withRotatedHue (0.02f * (float) i).withMultipliedBrightness (0.8f));
            b->setColour (juce::TextButton::buttonOnColourId, base.withRotatedHue (0.02f * (float) i));
            addAndMakeVisible (b);
        }
    }

    getReferencer().addChangeListener (this);
    // Comes after the buttons are made, because it triggers the resized call that places them.
    // With buttons present, that call then replaces the width of 120 by the grid's own.
    setSize (120, 150);
}

ControlsContainer::~ControlsContainer()
{
    getReferencer().removeChangeListener (this);
    removeKeyListener (this);
}

void ControlsContainer::showControlView (std::unique_ptr<juce::Component> v)
{
    if (v == nullptr)
        return;

    setComponentID (v->getName());
    v->setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    v->setWantsKeyboardFocus (true);
    setName (v->getName());

    // The old view leaves the panel before the assignment below destroys it.
    if (view != nullptr)
        removeChildComponent (view.get());

    view = std::move (v);
    addAndMakeVisible (*view);
    copyAllExplicitColoursTo (*view);
    setSize (view->getWidth() + 25, getHeight());
    // setSize calls resized only when the size really changes, so a new view that needs the width
    // the panel already has would otherwise stay unplaced.
    resized();
}

// Does no harm when no view is open. The resized call shows the buttons again and shrinks the
// panel to the grid; with no buttons the width stays as it was.
void ControlsContainer::closeControlView()
{
    if (view != nullptr)
        removeChildComponent (view.get());

    view.reset();
    setName ("Control");
    resized();
    repaint();
}

// Picks a row height between 20 and 25, counts the whole rows that fit, then stretches them to
// fill the space. For height 150 and 10 buttons, 150 / 10 = 15 is raised to 20, the usable 126
// holds 6 rows, and each becomes 21 high.
ControlsContainer::ButtonGrid ControlsContainer::buttonGrid (int height, int numButtons)
{
    if (numButtons <= 0)
        return { 1, minCell };

    const float avail = (float) (height - top) - 4.0f;
    const float cell = juce::jlimit (minCell, maxCell, (float) height / (float) numButtons);
    // A panel lower than one cell still has one row.
    const int rows = juce::jmax (1, (int) (avail / cell));
    return { rows, juce::jmax (1.0f, avail) / (float) rows };
}

void ControlsContainer::mouseDown (const juce::MouseEvent& e)
{
    DynamicControl::mouseDown (e);
}

void ControlsContainer::resized()
{
    DynamicControl::resized();
    const int w = getWidth(), h = getHeight();

    if (view != nullptr)
    {
        loadButton.setBounds (w - closeSize - 2, 2, closeSize, closeSize);
        view->setBounds (left, top, w - 30, h - 25);

        if (w > 50 && w < view->getWidth() + 25)
            setSize (view->getWidth() + 20, h);

        for (auto* b : controlButtons)
            b->setVisible (false);

        return;
    }

    // Without a view there is nothing for it to close.
    loadButton.setSize (0, 0);

    if (controlButtons.isEmpty())
        return;

    const auto grid = buttonGrid (h, controlButtons.size());

    // Buttons fill a column from top to bottom before starting the next. With 6 rows, index 9 goes
    // to column 1, row 3.
    for (int i = 0; i < controlButtons.size(); ++i)
    {
        auto* b = controlButtons[i];
        b->setBounds ((i / grid.rows) * buttonWidth + left, (int) ((float) (i % grid.rows) * grid.cell + (float) top), buttonWidth,
                      (int) grid.cell);
        b->setVisible (w > 50);
    }

    // The last button is in the rightmost column, so its right edge sets the width. This calls
    // resized again, but button positions depend on the height alone, so the second pass finds the
    // same width and stops. A panel folded to 25 or less is left folded.
    if (w > 25)
        setSize (controlButtons.getLast()->getRight() + 20, h);
}

juce::String ControlsContainer::getTooltip()
{
    if (auto* client = dynamic_cast<juce::TooltipClient*> (view.get()))
        return client->getTooltip();

    return DynamicControl::getTooltip();
}

bool ControlsContainer::keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent)
{
    if (! isRemoveKeyForThis (key, originatingComponent))
        return false;

    // The first press only closes an open view; it takes another, with the grid showing, to ask
    // the owner to remove the panel.
    if (view != nullptr)
        closeControlView();
    else if (onRemoveRequested)
        onRemoveRequested (*this);

    return true;
}

void ControlsContainer::buttonClicked (juce::Button* b)
{
    if (b == &loadButton)
    {
        closeControlView();
        resized();
        return;
    }

    // A button of another kind casts to null, which isn't in the list, and gives -1.
    const int index = controlButtons.indexOf (dynamic_cast<juce::TextButton*> (b));

    if (index >= 0)
        if (auto* host = getControlledObject())
            showControlView (host->createControlView (index));
}
