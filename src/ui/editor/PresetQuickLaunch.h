#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class InternalPlugin;

/** The row of ten quick-launch preset slots under the bar's strip. An empty slot
    takes the preset loaded now, a filled one loads its preset, its right end
    clears it. The names live in the processor: every change is written there at
    once, and the row reads them again whenever the processor announces a change
    (a settings load among others). Message thread only.
*/
class PresetQuickLaunch : public ColorShiftingComponent,
                          private juce::ChangeListener
{
public:
    static constexpr int numSlots = 10;
    /** The slot's right end that clears it, in pixels. */
    static constexpr int clearZone = 25;

    class PresetButton : public ColorShiftingComponent,
                         public juce::AudioProcessorListener
    {
    public:
        PresetButton (InternalPlugin& processor, int index);
        ~PresetButton() override;

        const juce::String& getPresetName() const noexcept { return name; }
        /** Takes the processor's name for this slot again. */
        void reloadName();

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    private:
        void setPresetName (const juce::String& newName);
        void drawButtonSheen (juce::Graphics&);

        InternalPlugin& processor;
        const int index;
        juce::String name;

        JUCE_DECLARE_WEAK_REFERENCEABLE (PresetButton)
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
    };

    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    /** How many slots a row of the given width shows (4..10). */
    static int visibleSlotsForWidth (int width) noexcept;

    PresetButton& getButton (int i) { return *buttons[(size_t) i]; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    InternalPlugin* processor;
    std::array<std::unique_ptr<PresetButton>, numSlots> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};
