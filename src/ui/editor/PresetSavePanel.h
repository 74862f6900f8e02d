#pragma once

#include "ui/controls/QM_ComboBox.h"
#include "ui/editor/ReplaceQuestion.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class InternalPlugin;
class MySharedData;
class UserInfoBox;

/** Saves the processor's current state as a preset: title, pack, tags and
    comments from the preset's metadata, edited here and written into it on
    "save", then the preset file is written and joins the processor's list.
    Saving to the local library always works; with "share online" on (the user's
    last choice, off at first) and someone signed in, the written file is also
    uploaded. A card below shows who the preset is attributed to. A save that
    would replace a preset already saved under that title asks first ("Replace"
    / "Cancel"); "Cancel" writes nothing and leaves the panel open.

    It belongs to the window it is shown in, which closes with the processor.
    Message thread only. */
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener
{
public:
    static constexpr int defaultWidth = 300, defaultHeight = 420;
    /** The key of the share choice in the processor's settings. */
    static constexpr const char* shareSettingKey = "shared";
    static constexpr const char* mustNameMessage = "You must name the preset";

    explicit PresetSavePanel (InternalPlugin* processor);
    ~PresetSavePanel() override;

    /** The preset file the writer stored for name below the processor's user
        presets folder (its exact file name); none when there is none. */
    static juce::File findSavedPresetFile (const InternalPlugin& processor, const juce::String& name);

    /** The tags as stored: comma-separated pieces (a comma inside double quotes
        does not split), trimmed, pieces shorter than 2 characters dropped. */
    static juce::String cleanTags (const juce::String& text);

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override { repaint(); }
    /** Escape in a field closes the panel without saving, as it does elsewhere in its window. */
    void textEditorEscapeKeyPressed (juce::TextEditor&) override { setVisible (false); }

    juce::TextEditor& getTitleEditor() noexcept { return titleEditor; }
    juce::TextEditor& getTagsEditor() noexcept { return tagsEditor; }
    juce::TextEditor& getCommentsEditor() noexcept { return commentsEditor; }
    QM_ComboBox& getPackSelector() noexcept { return packSelector; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::ToggleButton& getShareToggle() noexcept { return shareToggle; }
    UserInfoBox& getUserCard() noexcept { return *userCard; }
    /** Shown while a save waits for the user's word on replacing a preset. */
    ReplaceQuestion& getReplaceQuestion() noexcept { return replaceQuestion; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;

private:
    void save();
    void askToReplace (const juce::String& name);
    /** The share switch and the save button; the question takes their place while it asks. */
    void showSaveRow (bool show);
    void rememberShareChoice();
    juce::Rectangle<int> shareNoteArea() const;

    QM_ComboBox packSelector { "pack", nullptr };
    juce::TextEditor titleEditor { "name" }, tagsEditor { "tags" }, commentsEditor { "comments" };
    juce::TextButton saveButton { "save" };
    juce::ToggleButton shareToggle { "share online" };
    juce::ValueTree meta;
    juce::WeakReference<InternalPlugin> processor;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<UserInfoBox> userCard;
    ReplaceQuestion replaceQuestion;
    juce::String asked, replaceAgreed; // names the question was asked about, and answered "Replace" for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
