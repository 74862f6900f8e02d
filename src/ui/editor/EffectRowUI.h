#pragma once

#include "PluginRow.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/PresetsComboBox.h"
#include "ui/controls/QM_Slider.h"

#include <memory>

class MySharedData;

/** The row of one effect slot. Empty, it offers a centred load button; with
    another maker's plug-in it shows generic knobs for the plug-in's first
    parameters; with a built-in effect it embeds that effect's own editor. It
    also switches the slot on and off, opens the plug-in's window, saves and
    browses a built-in effect's presets and shows the slot's level.

    A row with an embedded editor is listed in nativeEditorRows, so that the slot
    can make it let go of the editor before the effect goes. Message thread (or
    a thread holding the message-manager lock). */
class EffectRowUI : public PluginRow,
                    public juce::Button::Listener
{
public:
    explicit EffectRowUI (PluginReferencer::Ptr slot);
    ~EffectRowUI() override;

    void refresh() override;

    /** Unloads the slot (when it holds an instance) and refreshes. */
    void unloadSlot();

    /** The instance is about to be released: rows showing its editor delete that
        editor now and leave nativeEditorRows. Nothing is unloaded. */
    static void pluginInstanceRemoved (const juce::AudioProcessor* instance);

    /** The rows that embed a built-in effect's editor. */
    static const juce::Array<EffectRowUI*>& nativeEditorRows();

    /** How many generic knobs a row of this size shows for numParams parameters, in
        how many columns, and the knob cell's base size (half the row's height). No
        knobs where a knob would have no room (rows under 82 px high, or too narrow). */
    struct KnobGrid
    {
        int count = 0, columns = 0, f = 0;
    };
    static KnobGrid knobGrid (int width, int height, int numParams);
    static juce::Rectangle<int> knobBounds (int index, const KnobGrid& grid);

    juce::Component* getNativeEditor() const noexcept { return nativeEditor.get(); }
    int getNumKnobs() const noexcept { return paramSliders.size(); }
    QM_Slider* getKnob (int index) const noexcept { return paramSliders[index]; }
    juce::DrawableButton& getLoadButton() noexcept { return loadButton; }
    juce::DrawableButton& getViewButton() noexcept { return viewButton; }
    juce::DrawableButton& getSaveButton() noexcept { return saveButton; }
    juce::DrawableButton& getBrowseButton() noexcept { return browseButton; }
    PresetsComboBox& getPresetBox() noexcept { return presetBox; }
    AudioLevelIndicator& getLevelMeter() noexcept { return levelMeter; }

    void resized() override;
    juce::String getTooltip() override;
    using PluginRow::keyPressed;
    bool keyPressed (const juce::KeyPress&, juce::Component* originatingComponent) override;
    void buttonClicked (juce::Button*) override;

private:
    void dropNativeEditor();
    void embedNativeEditor (InternalPlugin& module);
    void layOutKnobs (PluginEffect& effect, int numParams);
    void layOutButtons();
    void openPresetPanel (bool save);

    AudioLevelIndicator levelMeter;
    PresetsComboBox presetBox;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    juce::DrawableButton viewButton { "view", juce::DrawableButton::ImageFitted };
    juce::DrawableButton saveButton { "save", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browseButton { "browse presets", juce::DrawableButton::ImageFitted };
    juce::OwnedArray<QM_Slider> paramSliders;
    std::shared_ptr<MySharedData> sharedData;
    juce::OwnedArray<juce::Drawable> icons;
    std::unique_ptr<juce::Component> nativeEditor;
    const juce::AudioProcessor* nativeEditorModule = nullptr; // what nativeEditor shows

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectRowUI)
};
