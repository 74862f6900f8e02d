/*
 * Runs a message toast from placement to self-deletion. The constructor settles the target
 * rectangle and starts the timer; the first tick puts the toast on the desktop and starts its
 * clock, and later ticks turn elapsed time into opacity until the toast deletes itself. Width,
 * opacity and placement are static functions that depend only on their arguments and the class
 * constants.
 */
#include "DisplayWindow.h"

#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int frameMs = 40;

const juce::Displays::Display* displayFor (juce::Rectangle<int> window)
{
    auto& displays = juce::Desktop::getInstance().getDisplays();

    if (! window.isEmpty())
        if (auto* d = displays.getDisplayForRect (window))
            return d;

    return displays.getPrimaryDisplay();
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

        // A toast joins the desktop with windowIsTemporary, so this test also keeps one toast from
        // being placed over another.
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
    // Twenty characters ask for 20 * 15 + 80 = 380 px; on a display 300 px wide the result is 300.
    // A negative count is taken as 0, which leaves the 80 px base.
    const auto wanted = juce::jmax (0, numCharacters) * 15 + 80;
    return displayWidth > 0 ? juce::jmin (wanted, displayWidth) : wanted;
}

float DisplayWindow::opacityAt (double elapsedMs) noexcept
{
    if (elapsedMs <= (double) legibleMs)
        return 1.0f;

    // With legibleMs 2500 and fadeMs 500, 2750 ms gives 1 - 250 / 500 = 0.5. The limit holds late
    // ticks at 0.
    return (float) juce::jlimit (0.0, 1.0, 1.0 - (elapsedMs - legibleMs) / (double) fadeMs);
}

juce::Rectangle<int> DisplayWindow::placeOver (juce::Rectangle<int> window, juce::Rectangle<int> display, int width, int h)
{
    const auto over = window.isEmpty() ? display : window;
    juce::Rectangle<int> toast (width, h);
    // A window at (100, 100) of 600 x 300 puts the toast's centre at (400, 200), so a 380 x 60
    // toast starts at (210, 170) before the display limits it.
    toast.setCentre (over.getCentreX(), over.getY() + over.getHeight() / 3);
    return display.isEmpty() ? toast : toast.constrainedWithin (display);
}

DisplayWindow::DisplayWindow (const juce::String& text, juce::Rectangle<int> window)
    : message (text)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);

    // Without a window of its own, the toast goes where the user looks: the program's front window.
    if (window.isEmpty())
        if (auto* front = frontWindow())
            window = front->getScreenBounds();

    const auto* display = displayFor (window);
    // With no display the area stays empty, and both widthFor and placeOver then apply no limit.
    const auto area = display != nullptr ? display->userArea : juce::Rectangle<int>();
    target = placeOver (window, area, widthFor (message.length(), area.getWidth()), height);
    setSize (target.getWidth(), target.getHeight());
    setVisible (true);
    startTimer (frameMs);
}

DisplayWindow::~DisplayWindow()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);
}

void DisplayWindow::timerCallback()
{
    if (! isOnDesktop())
    {
        setBounds (target);
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        toFront (false);
        // The clock starts once the toast is up, so the wait for the first tick takes nothing from
        // its legible time.
        shownAtMs = juce::Time::getMillisecondCounterHiRes();
        return;
    }

    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - shownAtMs;

    if (elapsed >= (double) (legibleMs + fadeMs))
    {
        // No member may be touched after this, hence the return before setAlpha.
        delete this;
        return;
    }

    setAlpha (opacityAt (elapsed));
}

void DisplayWindow::paintNoticeFace (juce::Graphics& g, int w, int h, const PaintColours& colours)
{
    const auto control = colours.control;
    juce::ColourGradient gradient (control.withMultipliedBrightness (0.8f), (float) (w / 3), (float) (h / 3),
                                   control.withMultipliedBrightness (0.5f), (float) w, (float) h, true);
    g.setGradientFill (gradient);
    g.fillAll();

    gradient.clearColours();
    gradient.addColour (0.0, colours.deep);
    gradient.addColour (1.0, colours.deep.withMultipliedBrightness (1.6f));
    g.setGradientFill (gradient);
    g.drawRect (0, 0, w, h, 1);
}

void DisplayWindow::paint (juce::Graphics& g)
{
    updateShiftedColours();

    const auto h = getHeight();
    paintNoticeFace (g, getWidth(), h, getPaintColours());

    g.setColour (getPaintColours().text);
    g.setFont (juce::Font ((float) h * 0.4f, juce::Font::bold));
    g.drawFittedText (message, getLocalBounds().reduced (12, 4), juce::Justification::centred, 2, 0.7f);
}
