#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class MySharedData;

/** The standalone program's main window: the processor's editor in a document
    window with the three title-bar buttons, painted in the look and feel's
    background colour. The window takes the editor's size plus its frame and
    follows the editor when it changes size. Closing it quits the program. */
class QM_Plugin_Standalone_Window : public juce::DocumentWindow
{
public:
    explicit QM_Plugin_Standalone_Window (juce::AudioProcessor& processor);
    ~QM_Plugin_Standalone_Window() override;

    void paint (juce::Graphics& g) override;
    void closeButtonPressed() override;
    /** Grows the window as far as the editor's shape lets it within the screen's user
        area, centred there; pressed again while it is so, puts it back as it was. */
    void maximiseButtonPressed() override;

    /** The window's bounds for an editor of the given aspect (width over height) as
        large as fits, with the frame, within the area and within the editor's widest. */
    static juce::Rectangle<int> maximisedBounds (juce::Rectangle<int> area, double editorAspect, int widestEditor,
                                                 juce::BorderSize<int> frame);

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** The smallest area the window is centred for, whatever the editor's size. */
    static constexpr int minimumPlacementWidth = 500;
    static constexpr int minimumPlacementHeight = 200;
    static constexpr int titleBarHeight = 20;

private:
    // Declared before the shared data, so the shared data goes first and the
    // editor next, before the window base that shows it.
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::shared_ptr<MySharedData> sharedData;
    /** Where the window stood before it was maximised, and where maximising put it. */
    juce::Rectangle<int> boundsBeforeMaximise, boundsWhenMaximised;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Plugin_Standalone_Window)
};
