#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <functional>

class InternalPlugin;

/** The one-line strip under the preset browser's results: the focused preset, clip
    or pack as its title, its pack and its author, with "Load" for what can be
    loaded. Message thread only. */
class PropertiesBox : public ColorShiftingComponent,
                      private juce::Button::Listener
{
public:
    /** kindOfSearch tells what the browser searches now (2 presets, 0 audio clips). */
    PropertiesBox (InternalPlugin* processor, std::function<int()> kindOfSearch);
    ~PropertiesBox() override;

    void setItem (const juce::ValueTree& tree);
    const juce::ValueTree& getItem() const noexcept { return item; }

    /** The line shown for an entry: title, then its pack and its author when known. */
    static juce::String describe (const juce::ValueTree& entry);
    /** Whether an entry is a preset or clip that "Load" can load (a pack is not). */
    static bool isLoadable (const juce::ValueTree& entry);

    juce::TextButton& getLoadButton() noexcept { return loadButton; }

    /** Told once "Load" has handed the entry over and the browser may close. */
    std::function<void()> onLoaded;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void buttonClicked (juce::Button*) override;
    void loadPreset();
    void loadClip();
    void hideBrowser();

    juce::ValueTree item;
    juce::TextButton loadButton;
    juce::WeakReference<InternalPlugin> processor;
    std::function<int()> kindOfSearch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};
