#include "DisplayWindow.h"

#include "ui/foundation/StyleSheet.h"

namespace
{
int primaryDisplayWidth()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.getWidth();

    return 0;
}

/** The program's window the user looks at: the focused one of its shown windows, else the
    largest; temporary windows (menus, popups, other toasts) do not count. */
juce::Component* frontWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    juce::Component* largest = nullptr;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent (i);
        auto* peer = c != nullptr ? c->getPeer() : nullptr;

        if (peer == nullptr || ! c->isShowing() || (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
            continue;

        if (peer->isFocused())
            return c;

        if (largest == nullptr || c->getWidth() * c->getHeight() > largest->getWidth() * largest->getHeight())
            largest = c;
    }

    return largest;
}
} // namespace

int DisplayWindow::widthFor (int numCharacters, int displayWidth)
{
    const auto wanted = juce::jmax (0, numCharacters) * 15 + 80;
    return displayWidth > 0 ? juce::jmin (wanted, displayWidth) : wanted;
}

DisplayWindow::DisplayWindow (const juce::String& text)
    : message (text), animator (std::make_unique<juce::ComponentAnimator>())
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    toFront (false);
    setAlwaysOnTop (true);
    setSize (widthFor (message.length(), primaryDisplayWidth()), 60);
    setVisible (true);
    startTimer (50);
}

DisplayWindow::~DisplayWindow()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    animator->cancelAllAnimations (false);
}

void DisplayWindow::timerCallback()
{
    if (! isOnDesktop())
    {
        // Over the middle of the program's window, where the user looks; at the origin without one.
        if (auto* front = frontWindow())
            setCentrePosition (front->getScreenBounds().getCentre());

        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        const auto w = getWidth(), h = getHeight();
        const juce::Rectangle<int> finalBounds (getX() + w / 2 / 2, getY() + h / 2 / 2, w / 2, h / 2);
        animator->animateComponent (this, finalBounds, 0.0f, 2000, false, 0.1, 1.0);
        return;
    }

    ticks += 1.0f;

    if (! animator->isAnimating (this))
        delete this;
}

void DisplayWindow::paint (juce::Graphics& g)
{
    updateShiftedColours();

    const auto a = 1.0f - ticks / 15.0f;
    const auto hue = 0.2f * a;
    const auto w = getWidth(), h = getHeight();
    const auto control = findColour (StyleSheet::controlColourId).withRotatedHue (hue);

    juce::ColourGradient gradient (control.withMultipliedBrightness (0.8f * a), (float) (w / 3), (float) (h / 3),
                                   control.withMultipliedBrightness (0.5f * a), (float) w, (float) h, true);
    g.setGradientFill (gradient);
    g.fillAll();

    const auto deep = findColour (StyleSheet::deepColourId).withRotatedHue (hue);
    gradient.clearColours();
    gradient.addColour (0.0, deep);
    gradient.addColour (1.0, deep.withMultipliedBrightness (1.6f));
    g.setGradientFill (gradient);
    g.drawRect (0, 0, w, h, 1);

    g.setColour (findColour (StyleSheet::textColourId).withRotatedHue (hue));
    g.setFont (juce::Font ((float) h * 0.5f, juce::Font::bold));
    g.drawFittedText (message, 0, 0, w, h, juce::Justification::centred, 1, 0.1f);
}
