/*
 * Builds the form that edits a copy of the preset's title, pack, tags and comments, and turns it
 * into a saved preset. The constructor fills the fields from `meta`, the processor's metadata
 * tree, and later change messages refresh `meta` but leave the fields alone. save() checks the
 * title first, then writes the fields into `meta`, hands it to the processor, has the file
 * written, and finds that file again to upload or list it. When the title is already taken, save()
 * stops and shows the question, whose answer starts save() a second time through `asked` and
 * `replaceAgreed`. The processor is held weakly and may be null, so the methods that use it test
 * it first.
 */
#include "ui/editor/PresetSavePanel.h"

#include "base/Notices.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "library/PresetFiles.h"
#include "parameters/MySharedData.h"
#include "processor/WebExchange.h"
#include "ui/account/UserInfoBox.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/DisplayMessage.h"
#include "ui/windows/SettingsWindow.h"

namespace
{
constexpr int margin = 10;
constexpr int rowHeight = 20;
// Tops of the fields in pixels; each leaves room above it for the caption that paint() draws
// there.
constexpr int titleY = 30, packY = 75, tagsY = 120, commentsY = 165, commentsHeight = 60;
constexpr int toggleWidth = 110;
constexpr int saveHeight = 30;
constexpr int cardHeight = 100;
constexpr int captionHeight = 15;
} // namespace

PresetSavePanel::PresetSavePanel (InternalPlugin* p)
    : processor (p), sharedData (getSharedData())
{
    setName ("Save Preset");

    // Without a processor `meta` stays an invalid tree: reading from it gives empty values, and
    // save() returns before it would write to it.
    if (p != nullptr)
        meta = p->getMetaTree();

    // A preset without its web record asks for it; the reply arrives through the processor.
    if (p != nullptr && ! meta.hasProperty ("userId"))
        p->getWebExchange().requestPresetUpdate (false);

    // "preset_name" wins; "name" is the fallback for metadata that has no title under the first
    // key.
    auto title = meta["preset_name"].toString();

    if (title.isEmpty())
        title = meta["name"].toString();

    // The words "name", "tags" and "comments" are hints shown while a field is empty, never
    // text: a save that leaves the field alone must not store them.
    // Dimmer than the captions (0.85) yet 5:1 on the field, so the hint still reads.
    const auto hint = findColour (StyleSheet::textColourId).withAlpha (0.6f);
    addAndMakeVisible (titleEditor);
    titleEditor.setText (title, true);
    titleEditor.setTextToShowWhenEmpty ("name", hint);
    titleEditor.setTitle ("Title");
    titleEditor.addListener (this);

    addAndMakeVisible (packSelector);
    packSelector.setTitle ("Pack");

    if (p != nullptr)
    {
        // Item ids start at 1 because a combo box keeps id 0 for "nothing selected".
        const auto folders = p->getPackFolderNames();

        for (int i = 0; i < folders.size(); ++i)
            if (folders[i].isNotEmpty())
                packSelector.addItem (folders[i], i + 1);
    }

    packSelector.addItem ("User", packSelector.getNumItems() + 1);

    // A developer account may pick or type any pack, starting from the one in the metadata.
    // Everyone else is held to the last item, which is the "User" entry added just above.
    if (sharedData->isDeveloperAccount())
    {
        packSelector.setEditableText (true);
        const auto pack = meta.getProperty ("pack", "User").toString();

        for (int i = 0; i < packSelector.getNumItems(); ++i)
            if (packSelector.getItemText (i) == pack)
                packSelector.setSelectedItemIndex (i, juce::sendNotificationAsync);
    }
    else
    {
        packSelector.setEditableText (false);
        packSelector.setEnabled (false);
        packSelector.setSelectedItemIndex (packSelector.getNumItems() - 1, juce::sendNotificationAsync);
    }

    addAndMakeVisible (tagsEditor);
    tagsEditor.setText (meta["tags"].toString());
    tagsEditor.setTextToShowWhenEmpty ("tags", hint);
    tagsEditor.setTitle ("Tags");
    addAndMakeVisible (commentsEditor);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setText (meta["comments"].toString());
    commentsEditor.setTextToShowWhenEmpty ("comments", hint);
    commentsEditor.setTitle ("Comments");

    addAndMakeVisible (saveButton);
    saveButton.addListener (this);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    // The user's last choice, off until the user turns it on.
    const auto settings = p != nullptr ? sharedData->copySettingsTree (p->getName()) : juce::ValueTree();
    addAndMakeVisible (shareToggle);
    // Set silently and before the listener is added, so that restoring the choice does not run
    // rememberShareChoice() and write the settings back.
    shareToggle.setToggleState ((bool) settings.getProperty (shareSettingKey, false), juce::dontSendNotification);
    shareToggle.addListener (this);

    userCard = std::make_unique<UserInfoBox> (-1);
    addAndMakeVisible (*userCard);
    userCard->setUserInfo (sharedData->getUserData());

    // Added hidden; askToReplace() is what shows it.
    addChildComponent (replaceQuestion);
    replaceQuestion.onAnswer = [this] (bool replace)
    {
        // The question has hidden itself by now, so the row it covered comes back for either
        // answer.
        showSaveRow (true);

        if (! replace)
            return;

        // The agreement covers one title and one call of save(). It is cleared right after, so a
        // later save under the same title asks again.
        replaceAgreed = asked;
        save();
        replaceAgreed.clear();
    };

    // Setting the size runs resized(), which dereferences userCard, so this must stay below the
    // creation of the card.
    setSize (defaultWidth, defaultHeight);
    setRepaintsOnMouseActivity (true);
    setVisible (true); // a save hides it, which closes its window

    // Registered last, when the members a change message touches are ready; the destructor undoes
    // it.
    if (p != nullptr)
        p->addChangeListener (this);
}

PresetSavePanel::~PresetSavePanel()
{
    // The weak reference is null once the processor is gone, and then there is nothing left to
    // unregister from.
    if (processor != nullptr)
        processor->removeChangeListener (this);

    titleEditor.removeListener (this);
    saveButton.removeListener (this);
    shareToggle.removeListener (this);
    userCard.reset();
}

//==============================================================================
void PresetSavePanel::resized()
{
    // The fields hang from the top and the card from the bottom. At the default 300 x 420 the
    // share switch starts at 229, the save button spans 253 to 283 and the card 316 to 416. The
    // question, 66 high from 229, ends at 295, just above the "Preset by" caption at 300. Changing
    // one of these heights means checking the others.
    const auto w = getWidth(), h = getHeight();
    const auto inner = w - 2 * margin;

    titleEditor.setBounds (margin, titleY, inner, rowHeight);
    packSelector.setBounds (margin, packY, inner, rowHeight);
    tagsEditor.setBounds (margin, tagsY, inner, rowHeight);
    commentsEditor.setBounds (margin, commentsY, inner, commentsHeight);
    shareToggle.setBounds (margin, commentsEditor.getBottom() + 4, juce::jmin (toggleWidth, inner), rowHeight);
    saveButton.setBounds (margin, shareToggle.getBottom() + 4, inner, saveHeight);
    userCard->setBounds (margin, h - 4 - cardHeight, inner, cardHeight);

    // In the place of the share switch and the save button, which it hides.
    replaceQuestion.setBounds (margin, shareToggle.getY(), inner, ReplaceQuestion::preferredHeight);
}

// The strip right of the share switch: at the default width it starts at 124 and is 166 wide. In a
// narrow panel the width stops at 0 instead of going negative.
juce::Rectangle<int> PresetSavePanel::shareNoteArea() const
{
    return { shareToggle.getRight() + 4, shareToggle.getY(), juce::jmax (0, getWidth() - margin - shareToggle.getRight() - 4), rowHeight };
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto text = getPaintColours().text;
    // Captions over the fields: quieter than what the user types, but read at 4.5:1.
    g.setColour (text.withAlpha (0.85f));
    g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic), *this));

    const auto x = titleEditor.getX() + 10;
    const auto width = juce::jmax (0, titleEditor.getWidth() - 20);

    // Relies on the colour and font set above, and cuts long words with an ellipsis.
    auto caption = [&] (const char* words, int top)
    {
        g.drawText (words, x, top, width, captionHeight, juce::Justification::centredLeft, true);
    };

    // Placed from the fields' own bounds, so the captions follow whatever resized() decides.
    caption ("Title ", titleEditor.getY() - 17);
    caption ("Pack", packSelector.getY() - 15);
    caption ("Tags", tagsEditor.getY() - 15);
    caption ("Comments ", commentsEditor.getY() - 15);
    caption ("Preset by ", userCard->getY() - 16);

    // Explains why a switch that is on has no effect yet: save() uploads only with someone signed
    // in. The note goes away with the switch, since the question then covers this place.
    if (! sharedData->isLoggedIn() && shareToggle.isVisible())
        g.drawText ("sign in to share", shareNoteArea(), juce::Justification::centredLeft, true);
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    // Also takes the keyboard focus, so a press beside the fields ends typing in them.
    toFront (true);
}

void PresetSavePanel::parentHierarchyChanged()
{
    ColorShiftingComponent::parentHierarchyChanged();

    // Whoever opened the window, it is the processor's: it closes when the processor goes.
    if (auto* window = findParentComponentOfClass<SettingsWindow>())
        if (window->getOwner() == nullptr && processor != nullptr)
            window->setOwner (processor.get());
}

//==============================================================================
void PresetSavePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only the tree is replaced, so a reply that comes while the user is typing leaves the fields
    // as they are. The next save() then starts from the newer record, including its ids.
    if (processor != nullptr && source == processor.get())
        meta = processor->getMetaTree();
}

void PresetSavePanel::buttonClicked (juce::Button* b)
{
    if (b == &saveButton)
        save();
    else if (b == &shareToggle)
        rememberShareChoice();
}

void PresetSavePanel::rememberShareChoice()
{
    if (processor == nullptr)
        return;

    // The processor's name is the key of its settings; the constructor reads the choice back under
    // the same name.
    const auto name = processor->getName();
    const auto on = shareToggle.getToggleState();
    sharedData->updateSettingsTree (name, [on] (juce::ValueTree& tree)
    {
        if (tree.isValid())
            tree.setProperty (shareSettingKey, on, nullptr);
    });
    // Must follow the update, or the choice just made would be missing from what is saved.
    sharedData->saveSettingsTree (name);
}

// Example: the text `bass, x, "a,b" ,pad` becomes `bass,"a,b",pad`. The single letter is dropped,
// the quotes stay in the text, and repeated tags are kept.
juce::String PresetSavePanel::cleanTags (const juce::String& text)
{
    juce::StringArray pieces, kept;
    pieces.addTokens (text, ",", "\"");

    for (auto piece : pieces)
        if ((piece = piece.trim()).length() >= 2)
            kept.add (piece);

    return kept.joinIntoString (",");
}

juce::File PresetSavePanel::findSavedPresetFile (const InternalPlugin& p, const juce::String& name)
{
    // Both names go through the same conversion to legal path parts; if either comes out empty
    // there is no path to look for, and the result is an empty File.
    const auto folderName = makeLegalPathComponent (p.getName());
    const auto stem = makeLegalPathComponent (name);

    if (folderName.isEmpty() || stem.isEmpty())
        return {};

    const auto folder = SharedConstants::userPresetsFolder().getChildFile (folderName);
    // The comparison with this name is case-sensitive.
    const auto wanted = stem + ".fx";
    juce::File found;

    // The name is compared whole, never used as a pattern.
    SafeFiles::walkFiles (folder, "*.fx", SafeFiles::presetWalkDepth(), [&] (const juce::File& file)
    {
        if (file.getFileName() == wanted
            && (found == juce::File() || file.getLastModificationTime() > found.getLastModificationTime()))
            found = file;

        // The walk goes on after a match, because the same file name can occur in several
        // subfolders and the most recently modified one is wanted. With "Lead.fx" in two packs,
        // the one just saved is returned.
        return true;
    });

    return found;
}

// The repaint is for the "sign in to share" note, which paint() draws itself and which depends on
// the switch being visible.
void PresetSavePanel::showSaveRow (bool show)
{
    shareToggle.setVisible (show);
    saveButton.setVisible (show);
    repaint();
}

void PresetSavePanel::askToReplace (const juce::String& name)
{
    // Kept for the answer, which arrives later through onAnswer; the title field can be edited in
    // the meantime.
    asked = name;
    showSaveRow (false);
    replaceQuestion.setVisible (true);
    replaceQuestion.toFront (false);

    // Focus can only be taken by a component on screen. It goes to "Cancel", so that a stray
    // Return picks the answer that writes nothing.
    if (replaceQuestion.isShowing())
        replaceQuestion.getCancelButton().grabKeyboardFocus();
}

void PresetSavePanel::save()
{
    const auto typed = titleEditor.getText();

    if (processor == nullptr)
        return;

    // Gives the name to save under, the text to record as typed, and a notice for the user that
    // may be empty.
    const auto choice = choosePresetSaveName (processor->getName(), typed);
    const auto& newName = choice.name;

    // The literal word "name" is refused like an empty title, since it is the field's hint.
    if (typed == "name" || newName.isEmpty())
    {
        showNoticeOver (*this, mustNameMessage);
        return;
    }

    // Returns without a message and leaves the panel open, so the user can press "save" again.
    if (processor->isBusyOrSaving())
        return;

    // Nothing changes before the user agrees to replace what is saved under this title.
    if (newName != replaceAgreed && findUserPresetFileNamed (processor->getName(), newName).existsAsFile())
    {
        // "Replace" calls save() again with replaceAgreed equal to newName, which passes this
        // check. If the question was about "A" and the title was changed to an existing "B" before
        // answering, the names differ and the question is asked again for "B".
        askToReplace (newName);
        return;
    }

    // Read before "name" is overwritten below. The comparison ignores case: "Bass" saved as "bass"
    // keeps its ids, while "Bass 2" loses them and counts as a new preset.
    const auto oldName = meta["name"].toString();

    // A preset under a new name is a new preset.
    if (! newName.equalsIgnoreCase (oldName))
        for (auto* key : { "id", "AssetId", "userId", "pack_id" })
            meta.removeProperty (key, nullptr);

    meta.setProperty ("name", newName, nullptr);
    meta.setProperty ("preset_name", newName, nullptr);
    meta.setProperty (PresetSaveName::typedProperty, choice.typed, nullptr);
    meta.setProperty ("tags", cleanTags (tagsEditor.getText()), nullptr);
    meta.setProperty ("group", juce::String(), nullptr);
    meta.setProperty ("comments", commentsEditor.getText(), nullptr);
    meta.setProperty ("pack", packSelector.getText(), nullptr);
    meta.setProperty ("product_name", processor->getName(), nullptr);
    // Two decimals, so 1.5 is stored as "1.50".
    meta.setProperty ("product_version", juce::String (processor->getVersionNumber(), 2), nullptr);

    processor->uploadAsset();
    // The processor needs the edited tree before writePresetFile(), which is given no metadata of
    // its own.
    processor->updatePresetMeta (meta, true);

    if (const auto written = processor->writePresetFile(); written.failed())
    {
        // Leaves before anything is uploaded or listed, with the panel still open and the fields
        // intact for another try.
        showNoticeOver (*this, written.getErrorMessage());
        return;
    }

    if (choice.notice.isNotEmpty())
        showNoticeOver (*this, choice.notice);

    // The writer reports only success or failure, so the file is looked up by name.
    const auto file = findSavedPresetFile (*processor, newName);

    if (file.existsAsFile() && shareToggle.getToggleState() && sharedData->isLoggedIn())
        processor->getApi().uploadPreset (meta, file, false);

    // Independent of sharing: the preset joins the list whether or not it was uploaded.
    if (file.existsAsFile())
        processor->addPresetFromFile (file);

    processor->startPresetSearch();
    // Reached only after a successful write; the earlier returns keep the panel open.
    setVisible (false);
}
