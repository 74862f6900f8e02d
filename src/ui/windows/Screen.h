#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** A desktop window over the user area of the main display that dims it and shows
    one popup panel centred in front of everything. It owns the panel and itself:
    callers create it with new and keep no pointer. It closes when the dimmed area
    is clicked, when the panel hides itself, leaves it (for the desktop) or is
    deleted elsewhere. Message thread only.
*/
class Screen : public juce::Component,
               private juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    /** Takes ownership of the content and shows it; onClose (may be empty) is
        called with the content, or null when it has gone, as the overlay goes. */
    Screen (juce::Component* content, std::function<void (juce::Component*)> onClose);
    ~Screen() override;

    juce::Component* getContent() const noexcept { return content.get(); }

    /** True once a closing event has hidden the overlay; it is deleted when the
        message loop next runs. */
    bool isClosing() const noexcept { return closing; }

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    /** Lets go of the content without deleting it. */
    void forgetContent();
    /** Hides now and deletes later: the content that caused the close may still be
        running its own handler. */
    void closeLater();

    std::unique_ptr<juce::Component> content;
    std::function<void (juce::Component*)> onClose;
    bool closing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
