#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>

class MySharedData;
class PluginReferencer;

/** The compact preset chooser of a processor: shows the current preset's name
    (between "*" once changed since it was loaded or saved) and opens a menu of
    the processor's presets grouped by pack; a hosted plug-in lists its programs.
    The slot form shows " presets " and offers nothing.

    The menu is rebuilt on every open and change message. It never waits for the
    preset names: while another thread holds them the menu stays empty. Items
    carry the names they load, so a list that changes before the answer arrives
    cannot load another preset. Message thread, except the processor's change
    notification, which may come from any thread and is passed on.
*/
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener
{
public:
    explicit PresetsComboBox (juce::AudioPluginInstance* processor);
    explicit PresetsComboBox (PluginReferencer* slot);
    ~PresetsComboBox() override;

    void refresh();

    const juce::String& getText() const noexcept { return text; }
    const juce::PopupMenu& getMenu() const noexcept { return menu; }

    /** What choosing menu item id does (below 1: dismissed). */
    void handleMenuResult (int result);

    /** How the menu opens: under the box, at least as wide, one column, rows of the box's height within 12..24 px. */
    juce::PopupMenu::Options getMenuOptions();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

private:
    void refreshPresets();
    void refreshPrograms();

    juce::PopupMenu menu;
    juce::AudioPluginInstance* processor = nullptr;
    juce::ReferenceCountedObjectPtr<PluginReferencer> slot;
    juce::String text;
    std::shared_ptr<MySharedData> sharedData;
    std::map<int, juce::String> presetForItem;
    bool programsListed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};
