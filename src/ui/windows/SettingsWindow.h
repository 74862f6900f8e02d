#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>
#include <memory>

class MySharedData;

namespace juce
{
class AudioProcessor;
}

/** A framed floating panel with a title bar, a close button "X" and a "Desktop"
    button, owning one content component shown at a fixed scale. It lives inside
    an overlay until it is moved onto the desktop. A content panel closes its
    window by hiding itself. Message thread only.
*/
class SettingsWindow : public ColorShiftingComponent,
                       private juce::ComponentListener,
                       private juce::Timer,
                       private juce::FocusChangeListener
{
public:
    /** Takes ownership of the content; its display scale is the given scale times the desktop's. */
    SettingsWindow (const juce::String& title, juce::Component* content, float scale);
    ~SettingsWindow() override;

    juce::Component* getContent() const noexcept { return content.get(); }
    const juce::String& getTitle() const noexcept { return title; }
    float getScale() const noexcept { return scale; }

    /** The processor whose closing takes this window with it (see closeDesktopWindows). */
    void setOwner (const juce::AudioProcessor* newOwner) noexcept { owner = newOwner; }
    const juce::AudioProcessor* getOwner() const noexcept { return owner; }

    /** Set by whoever owns the window (the overlay): a close is handed to it instead
        of the window deleting itself, so nothing is deleted twice. */
    std::function<void (SettingsWindow&)> onCloseRequested;

    /** Closes the window once the message loop runs again: the panel that asked for it
        (by hiding itself, or through "X") may still be on the stack. */
    void closeLater();

    /** Whether some component holds keyboard focus and whether the process is in the
        foreground; replaceable because neither is dependable under a virtual display. */
    struct FocusProbe
    {
        std::function<bool()> someComponentHasFocus;
        std::function<bool()> processIsForeground;
    };

    /** Replaces the probe the timer rule asks and returns the previous one; an empty probe restores the framework's. */
    static FocusProbe setFocusProbe (FocusProbe newProbe);

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    /** Escape, pressed anywhere in the window that does not take it itself, closes it as "X" does. */
    bool keyPressed (const juce::KeyPress&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

private:
    void componentVisibilityChanged (juce::Component&) override;
    void timerCallback() override;
    void globalFocusChanged (juce::Component*) override {}

    void fitToContent();
    void finishClose();

    std::shared_ptr<MySharedData> sharedData;
    juce::String title;
    std::unique_ptr<juce::Component> content;
    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> desktopImage;
    juce::ComponentDragger dragger;
    float scale = 1.0f;
    const juce::AudioProcessor* owner = nullptr;
    bool closing = false;
    bool hadFocus = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};

/** Takes a component out of its parent onto the desktop (its bounds now count as
    desktop coordinates) and lists it in detachedWindows; no-op when already there. */
void detachToDesktop (juce::Component* c);

/** The components detachToDesktop moved, in order, each once; not owned. */
const juce::Array<juce::Component*>& detachedWindows();

/** Deletes the detached windows that belong to the given processor, and the
    overlays showing one; other processors' windows stay. Windows left when the
    program shuts down go then. */
void closeDesktopWindows (const juce::AudioProcessor* owner);

/** Shows the window on a new full-display overlay (a Screen), which owns it. */
void showInOverlay (std::unique_ptr<SettingsWindow> window);
