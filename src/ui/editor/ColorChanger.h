#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

class MidiParam;

/** The colour picker of the control-point editors: one per process, a small
    window with a colour selector that paints a parameter's colour. It holds its
    parameter weakly and hides once that parameter is gone, so a processor
    deleted while the picker is open is never written to. Message thread only. */
class ColorChanger : public juce::Component,
                     public juce::ChangeListener,
                     private juce::DeletedAtShutdown,
                     public juce::FocusChangeListener,
                     public juce::ChangeBroadcaster,
                     private juce::Timer
{
public:
    ColorChanger();
    ~ColorChanger() override;

    /** The process's picker, made (and put on the desktop, hidden) on first use. */
    static ColorChanger& getShared();
    /** The process's picker when it exists, without making it. */
    static ColorChanger* getSharedIfExists() noexcept;

    /** Shows the picker for param just below the given component (screen area), starting at the parameter's colour. */
    void openFor (MidiParam& param, juce::Rectangle<int> anchorScreenBounds);

    MidiParam* getTarget() const noexcept { return targetParam.get(); }
    juce::ColourSelector& getSelector() noexcept { return selector; }

    /** Leaving the picker (from itself or its selector) closes it, also while it holds the keyboard focus. */
    void mouseExit (const juce::MouseEvent&) override;
    /** Escape closes it. */
    bool keyPressed (const juce::KeyPress&) override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void globalFocusChanged (juce::Component*) override;

private:
    void timerCallback() override;
    void hideUnlessInUse();

    juce::WeakReference<MidiParam> targetParam;
    bool mouseWasInside = false; // since it last opened
    juce::ColourSelector selector { juce::ColourSelector::showColourAtTop | juce::ColourSelector::showColourspace, 4, 7 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColorChanger)
};
