#pragma once

#include "ui/editor/AP_Layout.h"
#include "ui/foundation/QueuedWindowEvents.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class InternalPlugin;
class MySharedData;

/** The editor of every processor: the bar (which owns the processor's panel) in a
    resizable frame of fixed aspect ratio that scales it as a whole, with a compact
    view for panels that offer one ("miniview"). It restores the saved width (and,
    for the top-level processor, the user's seed colour) and saves both when it
    closes; an effect's editor hands the shared colours back to the user's seed then.
    With "Live" on, a press anywhere in it enables the processor until release.
    Message thread only.
*/
class AP_Editor : public juce::AudioProcessorEditor
{
public:
    /** The panel must already have its size; the processor is always an InternalPlugin. */
    AP_Editor (juce::Component* panel, juce::AudioPluginInstance* processor);
    ~AP_Editor() override;

    /** Below this share of the natural width the bar does not scale. */
    static constexpr float minimumScale = 0.985f;

    AP_Layout bar;

    /** The largest user-area height over the displays; 0 when none is known. */
    static int tallestUserAreaHeight();

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    /** Closes the colour picker and this processor's popup windows that are open; whether any was. */
    bool closeOpenPopups();
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

private:
    bool panelOffersMiniView() const;
    void restoreSettings();
    void saveSettings();

    std::shared_ptr<MySharedData> shared;
    InternalPlugin* processor;
    float aspect = 1.0f;
    // The pad and the popups ask where the pointer is, which can leave keys and clicks waiting.
    QueuedWindowEvents::Watch queuedEventsWatch;
    /** A press in Live mode holding the processor on until its release. */
    bool livePressHeld = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Editor)
};
