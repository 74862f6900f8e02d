/*
 * Wraps one content component in a scaled, framed panel and carries it from overlay to desktop
 * window to deletion. showInOverlay puts the panel on a Screen that owns it; detachToDesktop takes
 * it out, whereupon the Screen lets go, and enters it in a process-wide list shared with the
 * destructor, closeDesktopWindows and the shutdown sweeper. "X", Escape and a content that hides
 * itself lead through closeLater to finishClose, one message later. Sizes run outwards: the
 * content's size sets the window's, and resized then places what is inside.
 */
#include "SettingsWindow.h"

#include "parameters/MySharedData.h"
#include "ui/windows/Screen.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
juce::Array<juce::Component*>& windowList()
{
    static juce::Array<juce::Component*> list;
    return list;
}

SettingsWindow::FocusProbe& focusProbe()
{
    static SettingsWindow::FocusProbe probe;
    return probe;
}

bool someComponentHasFocus()
{
    // An empty function falls through to the framework's answer, so either half of the probe can
    // be replaced alone.
    if (auto& f = focusProbe().someComponentHasFocus)
        return f();

    return juce::Component::getCurrentlyFocusedComponent() != nullptr;
}

bool processIsForeground()
{
    if (auto& f = focusProbe().processIsForeground)
        return f();

    return juce::Process::isForegroundProcess();
}

/** Deletes the windows still on the desktop, owned by nobody, when the program shuts down. */
class DetachedWindowSweeper : public juce::DeletedAtShutdown
{
public:
    ~DetachedWindowSweeper() override
    {
        // Walks a copy, since each window deleted here takes itself off the list in its
        // destructor. A window with onCloseRequested belongs to someone else, so it merely leaves
        // the desktop.
        for (auto* c : juce::Array<juce::Component*> (windowList()))
            if (auto* w = dynamic_cast<SettingsWindow*> (c); w != nullptr && ! w->onCloseRequested)
                delete w;
            else
                c->removeFromDesktop();

        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (DetachedWindowSweeper)
};

JUCE_IMPLEMENT_SINGLETON (DetachedWindowSweeper)
} // namespace

//==============================================================================
SettingsWindow::FocusProbe SettingsWindow::setFocusProbe (FocusProbe newProbe)
{
    // Moved out before the new probe goes in, so that a caller can later put the old one back.
    auto old = std::move (focusProbe());
    focusProbe() = std::move (newProbe);
    return old;
}

SettingsWindow::SettingsWindow (const juce::String& windowTitle, juce::Component* contentToOwn, float contentScale)
    : sharedData (getSharedData()), title (windowTitle), content (contentToOwn)
{
    setName ("Settings Window");
    scale = contentScale * juce::Desktop::getInstance().getGlobalScaleFactor();

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
    }

    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { closeLater(); };
    addAndMakeVisible (closeButton);

    // The icon comes from a StyleSheet; under another look-and-feel the button gets no image.
    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        desktopImage = sheet->desktopIcon.createCopy();
        desktopButton.setImages (desktopImage.get());
    }

    desktopButton.onClick = [this] { detachToDesktop (this); };
    addAndMakeVisible (desktopButton);

    setOpaque (false);
    setVisible (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    // Ten ticks a second drive both the request for focus and the move to the desktop in
    // timerCallback.
    startTimer (100);
    juce::Desktop::getInstance().addFocusChangeListener (this);

    // Without content, or with the size already right, fitToContent triggers no resized; the
    // explicit call places the buttons even then.
    fitToContent();
    resized();
}

SettingsWindow::~SettingsWindow()
{
    // Keeps the list free of dead pointers. A window that was never detached is not in it, and the
    // call changes nothing.
    windowList().removeFirstMatchingValue (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    // The content is deleted after this body; it must not report back to a window already half
    // taken down.
    if (content != nullptr)
        content->removeComponentListener (this);
}

//==============================================================================
bool SettingsWindow::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    closeLater();
    return true;
}

void SettingsWindow::closeLater()
{
    // Escape pressed after "X", before the message loop has run, ends here, so finishClose is not
    // posted twice.
    if (closing)
        return;

    closing = true;
    // The pointer turns null if the window goes first, for instance with its overlay or its
    // processor.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<SettingsWindow> (this)]
                                     {
                                         if (auto* w = safe.getComponent())
                                             w->finishClose();
                                     });
}

void SettingsWindow::finishClose()
{
    // Nothing may touch a member after this, as the window may be gone. Deleting itself is allowed
    // on an overlay too: the Screen hears of it, releases its pointer and closes.
    if (onCloseRequested)
        onCloseRequested (*this);
    else
        delete this;
}

//==============================================================================
void SettingsWindow::fitToContent()
{
    if (content == nullptr)
        return;

    // Leaves 4 pixels left, right and below and 28 above. Content of 200 x 100 at scale 1.5 gives
    // 308 x 182.
    const auto wantedW = (float) content->getWidth() * scale + 8.0f;
    const auto wantedH = (float) content->getHeight() * scale + 32.0f;

    // setSize comes back here through resized. The round ends because the size then matches or,
    // with a fraction as in 134.25, because setting the same whole size again triggers no resized.
    if (! juce::approximatelyEqual ((float) getWidth(), wantedW) || ! juce::approximatelyEqual ((float) getHeight(), wantedH))
        setSize ((int) wantedW, (int) wantedH);
}

void SettingsWindow::resized()
{
    if (content != nullptr)
    {
        // The transform scales the position as well, hence the division: at scale 2 the content is
        // put at 2, 14 and appears at 4, 28.
        content->setTransform (juce::AffineTransform::scale (scale));
        content->setTopLeftPosition ((int) (4.0f / scale), (int) (28.0f / scale));
    }

    fitToContent();

    // Laid out from the right edge: in a window 308 wide "X" starts at 286 and "Desktop" at 264.
    closeButton.setBounds (getWidth() - 22, 2, 20, 20);
    desktopButton.setBounds (closeButton.getX() - 22, 2, 20, 20);
    desktopButton.setVisible (! isOnDesktop());
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    // The buttons report here too when resized moves them; only the content decides the size.
    if (child != nullptr && child == content.get())
        fitToContent();
}

void SettingsWindow::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content.get() && ! c.isVisible())
        closeLater();
}

//==============================================================================
void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    // A press on the title strip detaches first, so that the drag starts from a desktop window.
    // Presses on children do not count.
    if (e.y < 30 && e.eventComponent == this)
    {
        detachToDesktop (this);
        dragger.startDraggingComponent (this, e);
    }
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop())
        dragger.dragComponent (this, e, nullptr);
}

void SettingsWindow::timerCallback()
{
    // Opened by a press in another window, it asks for the keyboard focus until it has had
    // it once, so that the keys (Escape above all) come to it and not to the window below.
    if (! hadFocus && ! closing && isShowing())
    {
        // The argument includes children, so a field of the content that has the focus keeps it.
        if (! hasKeyboardFocus (true))
            grabKeyboardFocus();

        // Asked again because the grab may fail; the next tick then tries once more.
        hadFocus = hasKeyboardFocus (true);
    }

    if (someComponentHasFocus() && processIsForeground())
        return;

    if (! isOnDesktop())
    {
        detachToDesktop (this);
        stopTimer();
    }
}

void SettingsWindow::paint (juce::Graphics& g)
{
    updateShiftedColours();

    const auto r = getLocalBounds().toFloat();
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto base = getPaintColours().background;

    g.setColour (base);
    g.fillRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 4.0f);

    // Local bounds start at 0, so the first colour keeps its hue, while the second turns with the
    // width: 300 pixels give 0.02 of the colour circle.
    const auto a = base.withMultipliedBrightness (1.35f).withRotatedHue (x / 15000.0f);
    const auto b = base.withMultipliedBrightness (0.75f).withRotatedHue ((x + w) / 15000.0f);
    g.setGradientFill (juce::ColourGradient (a, 0.2f * w, 0.2f * h, b, 0.9f * w, 0.9f * h, true));
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 4.0f, 1.5f);
    g.drawRoundedRectangle (x + 0.75f, y + 0.75f, juce::jmax (w - 1.5f, 0.0f), juce::jmax (h - 1.5f, 0.0f), 4.0f, 1.5f);

    const auto control = getPaintColours().control;
    g.setGradientFill (juce::ColourGradient (control.withAlpha (0.6f), 0.0f, 0.0f, control.withAlpha (0.33f), 0.0f, 24.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, 24.0f, 4.0f);

    g.setColour (getPaintColours().text);
    g.setFont (15.0f);
    g.drawText (title, 0, 0, getWidth(), 24, juce::Justification::centred, true);

    g.setColour (control);
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================
void detachToDesktop (juce::Component* c)
{
    if (c == nullptr || c->isOnDesktop())
        return;

    // When the parent is a Screen, this removal reaches its childrenChanged, which gives up
    // ownership and closes the overlay.
    if (auto* parent = c->getParentComponent())
        parent->removeChildComponent (c);

    c->addToDesktop (juce::ComponentPeer::windowIsTemporary, nullptr);
    windowList().addIfNotAlreadyThere (c);
    // Called for its effect: the sweeper must exist from the first detached window on, to be there
    // at shutdown.
    DetachedWindowSweeper::getInstance();

    // The "Desktop" button has no place on the desktop.
    if (auto* w = dynamic_cast<SettingsWindow*> (c))
        w->resized();

    c->toFront (true);
}

const juce::Array<juce::Component*>& detachedWindows()
{
    return windowList();
}

void closeDesktopWindows (const juce::AudioProcessor* owner)
{
    // Overlays still showing one of the processor's windows go with it too.
    auto& desktop = juce::Desktop::getInstance();

    // Counts down because deleting a screen shortens the desktop's list. The window goes with its
    // screen.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            if (auto* w = dynamic_cast<SettingsWindow*> (screen->getContent()); w != nullptr && w->getOwner() == owner)
                delete screen;

    for (auto* c : juce::Array<juce::Component*> (windowList()))
    {
        // An earlier close may have taken this one with it.
        if (! windowList().contains (c))
            continue;

        auto* w = dynamic_cast<SettingsWindow*> (c);

        if (w == nullptr || w->getOwner() != owner)
            continue;

        if (w->onCloseRequested)
            w->onCloseRequested (*w);
        else
            delete w;
    }
}

void showInOverlay (std::unique_ptr<SettingsWindow> window)
{
    if (window != nullptr)
        new Screen (window.release(), nullptr); // owns itself and the window
}
