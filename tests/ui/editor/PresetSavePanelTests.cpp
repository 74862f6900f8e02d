/*
 * Tests saving a preset from the save panel: the title it ends up with, the file written on disk,
 * the notices shown, the question before a file is replaced, and the upload to a test server. Most
 * tests sign a user in or not, open a panel on a SavingEffect and go through saveAs, which types,
 * clicks and answers as a user would. Results are then read from the effect's meta tree, the
 * preset folder, the recorded notices and the server's requests. Clicks and uploads are
 * asynchronous, so messages have to be delivered, or the loop run, before a result is checked.
 */
#include "../../core/PresetTestEffect.h"
#include "../../online/OnlineTestFixture.h"
#include "../controls/ControlTestSupport.h"

#include "base/PresetNaming.h"
#include "base/SharedConstants.h"
#include "library/PresetFileCatalogue.h"
#include "library/PresetFiles.h"
#include "parameters/MySharedData.h"
#include "processor/PresetSearcher.h"
#include "support/DisplayMessageRecorder.h"
#include "support/Snapshots.h"
#include "ui/account/UserInfoBox.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/PresetSavePanel.h"
#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

#include <algorithm>
#include <functional>
#include <map>

namespace preset_save_panel_tests
{
namespace
{
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** A processor that can claim to be busy saving. */
class SavingEffect : public testing_support::PresetEffect
{
public:
    // Lets a test switch the busy state on and off without a real save running.
    bool isSaving() override { return saving; }
    bool saving = false;
};

class SavePanel : public online_testing::OnlineTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the lines below already use its server.
        OnlineTest::SetUp();
        server.setJson ("presets/upload_preset/", "{}");
        shared = getSharedData();
        shared->clearUserData();
        API_Adaptor::setUserData (shared->getUserData());
        // Makes the address that signIn (true) uses count as a developer's.
        ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@example.com");
        effect = std::make_unique<SavingEffect>();
    }

    void TearDown() override
    {
        // The panel holds a raw pointer to the effect, so it has to go first. The short run of the
        // loop then lets messages still pending be handled before the user data is cleared.
        panel.reset();
        effect.reset();
        runMessageLoopFor (20);
        shared->clearUserData();
        // The configuration is global, so it is emptied again for the tests that follow.
        ProductConfig::set (ProductConfig::Keys::developerEmails, {});
        OnlineTest::TearDown();
    }

    void signIn (bool developer = false)
    {
        // A ValueTree is a handle to shared data, so setting properties on this local changes the
        // signed-in user itself. The id 42 is the one the snapshot test uses for the user's own
        // card.
        auto user = shared->getUserData();
        user.setProperty ("email", developer ? "dev@example.com" : "user@example.com", nullptr);
        user.setProperty ("id", 42, nullptr);
        user.setProperty ("name", "Lee", nullptr);
    }

    PresetSavePanel& openPanel()
    {
        // The new panel is constructed before the assignment destroys the old one. Tests that need
        // the old one gone first, for instance to see what a reopened panel remembers, call
        // panel.reset() themselves.
        panel = std::make_unique<PresetSavePanel> (effect.get());
        panel->resized();
        return *panel;
    }

    enum class Answer
    {
        replace,
        cancel,
        escapeKey
    };

    /** The button of the panel showing this text, when one is visible in it. */
    juce::Button* visibleButton (const juce::String& text) const
    {
        // A std::function, so that the lambda can call itself for the children. A hidden component
        // ends the search for its whole subtree, so once a save has hidden the panel nothing is
        // found in it.
        std::function<juce::Button* (juce::Component&)> search = [&] (juce::Component& c) -> juce::Button*
        {
            if (! c.isVisible())
                return nullptr;

            if (auto* b = dynamic_cast<juce::Button*> (&c); b != nullptr && b->getButtonText() == text)
                return b;

            for (auto* child : c.getChildren())
                if (auto* found = search (*child))
                    return found;

            return nullptr;
        };

        return panel != nullptr ? search (*panel) : nullptr;
    }

    /** Types a title and clicks "save", as a user does; a question to replace a preset is
        answered as told. Whether the save asked. */
    bool saveAs (const juce::String& title, bool share = false, Answer answer = Answer::replace)
    {
        // Uses a panel that is already open, so tags or comments a test has typed into it go into
        // the save.
        auto& p = panel != nullptr ? *panel : openPanel();
        p.getTitleEditor().setText (title, true);

        // A click flips the switch, so it is clicked only when it isn't already as wanted.
        if (p.getShareToggle().getToggleState() != share)
            p.getShareToggle().triggerClick();

        // triggerClick only posts the click. The switch has to have changed before the save button
        // is handled, hence the delivery here and again after each later click.
        testing_support::deliverPostedMessages();
        p.getSaveButton().triggerClick();
        testing_support::deliverPostedMessages();

        auto* replace = visibleButton ("Replace");
        auto* cancel = visibleButton ("Cancel");

        // Both buttons have to be visible for this to count as a question. Without one the save
        // has already gone through, been refused or been ignored, and the caller has to find out
        // which.
        if (replace == nullptr || cancel == nullptr)
            return false;

        switch (answer)
        {
            case Answer::replace: replace->triggerClick(); break;
            case Answer::cancel: cancel->triggerClick(); break;
            case Answer::escapeKey:
                // Handed from the focused button up its parents, as the window does.
                for (auto* c = static_cast<juce::Component*> (cancel); c != nullptr && ! c->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));)
                    c = c->getParentComponent();
                break;
        }

        testing_support::deliverPostedMessages();
        return true;
    }

    static juce::File presetFolder() { return SharedConstants::userPresetsFolder().getChildFile ("Preset Effect"); }

    // Counts the requests received so far, so tests that save in a loop compare it with the count
    // taken before the save.
    int uploads() const { return (int) server.getRequests ("presets/upload_preset/").size(); }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::DisplayMessageRecorder notices;
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<SavingEffect> effect;
    std::unique_ptr<PresetSavePanel> panel;
};

TEST_F (SavePanel, ATitleIsSavedInItsDisplayFormAndOnlyANamelessOneIsRefused)
{
    // Another preset already on disk: no pattern may reach it.
    const auto other = presetFolder().getChildFile ("User/Other.fx");
    other.getParentDirectory().createDirectory();
    ASSERT_TRUE (other.replaceWithText ("<Preset name=\"Other\"/>"));
    signIn();

    struct Case
    {
        const char* typed;
        const char* saved; // empty: refused
    };

    // "my_new preset" becomes "My New Preset": the underscore turns into a space and the words get
    // capitals. Typing "name" in lower case is refused while "Name" is a valid title. The
    // remaining ones have nothing left to make a name from.
    for (const auto& c : { Case { "my_new preset", "My New Preset" }, Case { "Name", "Name" }, Case { "name", "" },
                           Case { "", "" }, Case { "_", "" }, Case { "  _ ", "" }, Case { "*", "" }, Case { "?", "" } })
    {
        panel.reset();
        notices.messages.clear();
        const auto before = uploads();
        saveAs (c.typed, true);

        const juce::String saved (c.saved);

        if (saved.isEmpty())
        {
            EXPECT_EQ (notices.messages, juce::StringArray (PresetSavePanel::mustNameMessage)) << "'" << c.typed << "'";
            EXPECT_TRUE (panel->isVisible()) << c.typed;
            // An upload that must not happen can't be waited for, so the loop runs for a while to
            // give a wrong one time to arrive.
            runMessageLoopFor (200);
            EXPECT_EQ (uploads(), before) << c.typed;
            continue;
        }

        EXPECT_FALSE (panel->isVisible()) << c.typed;
        EXPECT_EQ (effect->getMetaTree()["name"], juce::var (saved)) << c.typed;
        EXPECT_EQ (effect->getMetaTree()["preset_name"], juce::var (saved)) << c.typed;
        const auto file = presetFolder().getChildFile ("User/" + saved + ".fx");
        EXPECT_TRUE (file.existsAsFile()) << c.typed;
        // Has to be an ASSERT: without a request, back() below would read from an empty list.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return uploads() == before + 1; })) << c.typed;

        const auto request = server.getRequests ("presets/upload_preset/").back();
        ASSERT_EQ (request.files.size(), 1u);
        juce::MemoryBlock written;
        file.loadFileAsData (written);
        EXPECT_EQ (request.files[0].data, written) << "the file the writer wrote goes up";
    }

    EXPECT_TRUE (other.existsAsFile());
}

TEST_F (SavePanel, PresetsAreAlwaysSavedLocallyAndUploadedOnlyWhenSharedBySomeoneSignedIn)
{
    struct Case
    {
        bool signedIn, share, uploads;
    };

    int n = 0;

    for (const auto& c : { Case { false, false, false }, Case { false, true, false }, Case { true, false, false }, Case { true, true, true } })
    {
        // Clears the sign-in of the case before, so each case starts signed out.
        shared->clearUserData();

        if (c.signedIn)
            signIn();

        panel.reset();
        openPanel();
        EXPECT_TRUE (panel->getSaveButton().isEnabled());
        EXPECT_TRUE (panel->getShareToggle().isShowing() || panel->getShareToggle().isVisible());

        const auto before = uploads();
        // A new number for each case gives a title no earlier case has saved, so no question about
        // replacing comes up.
        const auto name = "Preset " + juce::String (++n);
        // Put into the meta tree only to check below that it is left out of the upload's fields.
        effect->getMetaTree().setProperty ("state", "do not send", nullptr);
        saveAs (name, c.share);

        EXPECT_TRUE (presetFolder().getChildFile ("User/" + name + ".fx").existsAsFile()) << n;

        if (! c.uploads)
        {
            runMessageLoopFor (300);
            EXPECT_EQ (uploads(), before) << n;
            continue;
        }

        ASSERT_TRUE (runMessageLoopUntil ([&] { return uploads() == before + 1; }));
        const auto request = server.getRequests ("presets/upload_preset/").back();

        for (const auto& [key, value] : { std::pair { "name", name }, std::pair { "preset_name", name }, std::pair { "pack", juce::String ("User") },
                                          std::pair { "product_name", juce::String ("Preset Effect") }, std::pair { "product_version", juce::String ("9.33") } })
            EXPECT_EQ (request.field (key), value) << key;

        EXPECT_FALSE (request.fieldNames().contains ("state"));
    }
}

TEST_F (SavePanel, AClickWhileTheProcessorIsBusyIsIgnored)
{
    // Set before the click: a busy processor makes the panel drop the click whole, with no notice,
    // no change to the meta tree and no file.
    effect->saving = true;
    saveAs ("Busy Pad");
    EXPECT_TRUE (panel->isVisible());
    EXPECT_TRUE (notices.messages.isEmpty());
    EXPECT_FALSE (effect->getMetaTree().hasProperty ("name"));
    EXPECT_FALSE (presetFolder().getChildFile ("User/Busy Pad.fx").exists());

    effect->saving = false;
    // Only the button is clicked again, so this also shows that the ignored click left the typed
    // title in place.
    panel->getSaveButton().triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return presetFolder().getChildFile ("User/Busy Pad.fx").existsAsFile(); }));
}

TEST_F (SavePanel, TheShareSwitchStartsOffAndRemembersTheUsersChoice)
{
    signIn();
    EXPECT_FALSE (openPanel().getShareToggle().getToggleState());
    panel->getShareToggle().triggerClick();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    ASSERT_TRUE (panel->getShareToggle().getToggleState());

    // The first panel is destroyed before the next one opens, so the choice has to be kept
    // somewhere outside the panel.
    panel.reset();
    EXPECT_TRUE (openPanel().getShareToggle().getToggleState());
}

TEST_F (SavePanel, ARenameMakesANewPresetButACaseChangeKeepsItsRecord)
{
    struct Case
    {
        const char* typed;
        bool keeps;
    };

    // "bright pad" has the display form "Bright Pad", the name the preset already holds, so its
    // ids stay. "Bright Pad 2" is a different name, so the copy must not carry the ids of the
    // original.
    for (const auto& c : { Case { "bright pad", true }, Case { "Bright Pad 2", false } })
    {
        // The name and ids are set anew in each round, because the save before may have changed or
        // removed them.
        auto meta = effect->getMetaTree();
        meta.setProperty ("name", "Bright Pad", nullptr);

        for (auto* key : { "id", "AssetId", "userId", "pack_id" })
            meta.setProperty (key, 5, nullptr);

        panel.reset();
        saveAs (c.typed);

        for (auto* key : { "id", "AssetId", "userId", "pack_id" })
            EXPECT_EQ (effect->getMetaTree().hasProperty (key), c.keeps) << c.typed << " " << key;
    }

    EXPECT_EQ (effect->getMetaTree()["name"], juce::var ("Bright Pad 2"));
}

TEST_F (SavePanel, TagsAreTrimmedPiecesOfTwoCharactersOrMore)
{
    struct Case
    {
        const char* typed;
        const char* stored;
    };

    // "a" is dropped as too short, while "x y" keeps its inner space. A comma inside quotes
    // doesn't split, and the quotes stay in the result. Separators alone give an empty string. The
    // word "tags" is kept when typed, although it is also the field's hint.
    for (const auto& c : { Case { "a, bb ,cc, x y", "bb,cc,x y" }, Case { "\"soft, warm\", pad", "\"soft, warm\",pad" },
                           Case { ",,, ,", "" }, Case { "tags", "tags" } })
        EXPECT_EQ (PresetSavePanel::cleanTags (c.typed), c.stored) << c.typed;

    openPanel().getTagsEditor().setText ("a, bb ,cc");
    saveAs ("Tagged");
    EXPECT_EQ (effect->getMetaTree()["tags"], juce::var ("bb,cc"));
}

TEST_F (SavePanel, FieldsLeftAloneSaveWhatThePresetHeldAndNeverTheirHints)
{
    struct Case
    {
        const char* what;
        const char* tags; // nullptr: the preset has none
        const char* comments;
    };

    for (const auto& c : { Case { "a preset without tags or comments", nullptr, nullptr }, Case { "a preset with both", "soft,warm", "for pads" },
                           Case { "empty ones", "", "" } })
    {
        SCOPED_TRACE (c.what);
        auto meta = effect->getMetaTree();

        // A null value takes the property away and an empty string stores an empty one, so both
        // ways of having no tags or comments are covered.
        for (const auto& [key, value] : { std::pair { "tags", c.tags }, std::pair { "comments", c.comments } })
            if (value == nullptr)
                meta.removeProperty (key, nullptr);
            else
                meta.setProperty (key, value, nullptr);

        panel.reset();
        openPanel();
        EXPECT_EQ (panel->getTagsEditor().getTextToShowWhenEmpty(), "tags");
        EXPECT_EQ (panel->getCommentsEditor().getTextToShowWhenEmpty(), "comments");
        // The same title is saved in each round. If the panel asks about the file from the round
        // before, saveAs answers "Replace" by default.
        saveAs ("Untouched");

        ASSERT_FALSE (panel->isVisible()) << "saved";
        // juce::String made from a null pointer is empty, and so is the text of a missing
        // property, so one comparison serves all three cases.
        EXPECT_EQ (effect->getMetaTree()["tags"].toString(), juce::String (c.tags));
        EXPECT_EQ (effect->getMetaTree()["comments"].toString(), juce::String (c.comments));

        // The file is read back as well, since a hint could reach it without showing in the meta
        // tree.
        const auto xml = juce::XmlDocument::parse (presetFolder().getChildFile ("User/Untouched.fx"));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("tags"), juce::String (c.tags));
        EXPECT_EQ (xml->getStringAttribute ("comments"), juce::String (c.comments));
    }
}

TEST_F (SavePanel, ANamelessPresetsTitleFieldShowsNameAsAHintNotAsText)
{
    // Both properties have to go for the preset to count as nameless; the second half of the test
    // sets only "preset_name" and expects it as the title.
    auto meta = effect->getMetaTree();
    meta.removeProperty ("preset_name", nullptr);
    meta.removeProperty ("name", nullptr);
    auto& p = openPanel();

    // Empty, with the word as its hint: drawn dimmer than typed text, and gone at the first key.
    EXPECT_EQ (p.getTitleEditor().getText(), "");
    EXPECT_EQ (p.getTitleEditor().getTextToShowWhenEmpty(), "name");

    // A named preset's name is its text.
    meta.setProperty ("preset_name", "Warm Pad", nullptr);
    panel.reset();
    EXPECT_EQ (openPanel().getTitleEditor().getText(), "Warm Pad");
}

TEST_F (SavePanel, OnlyADeveloperChoosesThePack)
{
    // The pack folders are made before a panel opens, so that "Drums" is there to be chosen.
    presetFolder().getChildFile ("Core").createDirectory();
    presetFolder().getChildFile ("Drums").createDirectory();
    effect->getMetaTree().setProperty ("pack", "Drums", nullptr);

    openPanel();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    // Without a developer signed in the pack is "User", even though the preset itself says
    // "Drums".
    EXPECT_EQ (panel->getPackSelector().getText(), "User");
    EXPECT_FALSE (panel->getPackSelector().isEnabled());

    panel.reset();
    signIn (true);
    openPanel();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (panel->getPackSelector().getText(), "Drums");
    EXPECT_TRUE (panel->getPackSelector().isEnabled());

    panel.reset();
    effect->getMetaTree().setProperty ("pack", "Unknown", nullptr);
    openPanel();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    // An id of 0 means that a ComboBox has nothing selected: a pack without a folder is not
    // replaced by some other pack.
    EXPECT_EQ (panel->getPackSelector().getSelectedId(), 0);
}

TEST_F (SavePanel, TheEditorsFactoryBuildsThePanelAndItsWindowClosesWithTheProcessor)
{
    auto content = EditorPanels::createPresetSavePanel (effect.get());
    ASSERT_NE (dynamic_cast<PresetSavePanel*> (content.get()), nullptr);
    EXPECT_EQ (content->getBounds().getWidth(), 300);
    EXPECT_EQ (content->getBounds().getHeight(), 420);
    EXPECT_FALSE (content->isOnDesktop()) << "the window it goes into is its one owner";

    // release() hands the panel over to the window, so the test must not delete it or use content
    // afterwards.
    showInOverlay (std::make_unique<SettingsWindow> ("Save Preset", content.release(), 1.25f));

    // Walks from the desktop's components through Screen and SettingsWindow to the panel, and
    // counts only windows that belong to the given processor, so others left open don't disturb
    // the result.
    auto windowsOf = [] (const juce::AudioProcessor* owner)
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
                if (auto* w = dynamic_cast<SettingsWindow*> (screen->getContent()); w != nullptr && w->getOwner() == owner)
                    count += dynamic_cast<PresetSavePanel*> (w->getContent()) != nullptr ? 1 : 0;

        return count;
    };

    // Kept as a plain address. After the effect is gone it is only compared, never followed.
    const auto* owner = effect.get();
    EXPECT_EQ (windowsOf (owner), 1) << "the panel claims its window for its processor";

    effect.reset();
    // The window closes some time after its processor is destroyed, so the loop has to run until
    // it is gone.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return windowsOf (owner) == 0; }));
}
/** Renders the panel for each kind of user and the card for its owner and another user. */
TEST_F (SavePanel, SnapshotsOfThePanelAndTheCard)
{
    effect->getMetaTree().setProperty ("name", "Warm Pad", nullptr);
    effect->getMetaTree().setProperty ("tags", "soft,warm", nullptr);
    snapshots::Sheet sheet ("Preset save panel", 3, 320, 440);

    struct Case
    {
        const char* what;
        bool signedIn, developer;
    };

    for (const auto& c : { Case { "signed out", false, false }, Case { "user", true, false }, Case { "developer", true, true } })
    {
        shared->clearUserData();

        if (c.signedIn)
            signIn (c.developer);

        panel.reset();
        openPanel();
        testing_support::deliverPostedMessages();
        const auto text = panel->findColour (StyleSheet::textColourId);
        sheet.add (juce::String ("panel, ") + c.what, *panel, { { "caption (text 40%)", text.withAlpha (0.4f) }, { "text", text } });
        sheet.add (juce::String ("panel, ") + c.what + " (2x)", snapshots::render (*panel, 2.0f));
    }

    // The last case above leaves the developer signed in with id 42, so the first card belongs to
    // the signed-in user and the second, with id 7, to somebody else. A signed-out case at the end
    // of that loop would make both cards strangers' cards.
    for (const auto& [what, user] : { std::pair { "own card", 42 }, std::pair { "another user's card", 7 } })
    {
        UserInfoBox card (-1);
        card.setSize (280, 100);
        juce::ValueTree tree ("userData");
        tree.setProperty ("name", "Lee Quill", nullptr);
        tree.setProperty ("url", "https://example.com/lee", nullptr);
        tree.setProperty ("userId", user, nullptr);
        card.setUserInfo (tree);
        sheet.add (juce::String (what) + " (2x)", snapshots::render (card, 2.0f), { { "panel", card.findColour (StyleSheet::panelColourId) } });
    }

    // The test only checks that the image file was written; how the panels and cards look is for a
    // person to judge.
    EXPECT_TRUE (sheet.save ("preset-save-panel").existsAsFile());
}
} // namespace

namespace
{
/** What the preset file of a name in the user's pack says it was typed as (or its name). */
juce::String typedIn (const juce::File& file)
{
    const auto xml = juce::XmlDocument::parse (file);

    if (xml == nullptr)
        return "<unreadable>";

    // The saved name can differ from the typed title, as "Warm Pad 2" does for "Warm Pad?", and
    // then this property holds the title. Where it is missing or empty, the name stands for both.
    const auto typed = xml->getStringAttribute (PresetSaveName::typedProperty);
    return typed.isNotEmpty() ? typed : xml->getStringAttribute ("name");
}
} // namespace

TEST_F (SavePanel, ASaveNeverReplacesAnotherPresetWithoutAWordAndShowsOneNameEverywhere)
{
    // "Long Title " has 11 characters, so twelve of them make 132 and both titles are the same up
    // to there. Cut at 128 they become equal, which is what makes the second one collide with the
    // first.
    const auto longA = juce::String::repeatedString ("Long Title ", 12) + "Alpha"; // 137 characters
    const auto longB = juce::String::repeatedString ("Long Title ", 12) + "Beta";
    // The cut falls inside the last word, after "Long Ti". For the numbered name two characters
    // are given up for " 2": the first 126 end in a space, trimming leaves 125, and the result is
    // 127 long, still within the limit.
    const auto cutTo128 = longA.substring (0, maxPresetNameLength).trim();

    struct Row
    {
        juce::String what, typed;
        juce::String saved;          // the name shown everywhere; empty: refused
        juce::String noticeContains; // empty: no notice
        juce::StringArray untouched; // files (in "User") that keep what they held
        bool asks = false;           // replacing its own file: asked first, answered "Replace"
    };

    // Rows run in order, on the files the rows before them left.
    const Row rows[] = {
        { "a first save", "Warm Pad", "Warm Pad", {}, {} },
        { "saved again under its own name", "Warm Pad", "Warm Pad", {}, {}, true },
        { "a dropped character would hit another preset", "Warm Pad?", "Warm Pad 2", "\"Warm Pad\" is another preset", { "Warm Pad" } },
        { "the same typed name again replaces its own file", "Warm Pad?", "Warm Pad 2", "is another preset", { "Warm Pad" }, true },
        { "a long title is cut and says so", longA, cutTo128, "cut at 128 characters", { "Warm Pad", "Warm Pad 2" } },
        { "a long title differing after the cut", longB, cutTo128.substring (0, maxPresetNameLength - 2).trim() + " 2", "is another preset",
          { cutTo128 } },
        { "the first long title again", longA, cutTo128, "cut at 128 characters", { cutTo128.substring (0, maxPresetNameLength - 2).trim() + " 2" }, true },
        { "slashes and dots", "a/b/../c", "A B .. C", "cannot hold", {} },
        { "only dots would be a hidden file", "...", {}, {}, {} },
        { "leading dots would hide the file", "..hidden", "Hidden", "cannot hold", {} },
    };

    openPanel();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what.toStdString());
        std::map<juce::String, juce::String> before;

        // What these files hold is read before the save, so any change to them shows, not just
        // their disappearance.
        for (const auto& name : row.untouched)
            before[name] = presetFolder().getChildFile ("User/" + name + ".fx").loadFileAsString();

        notices.messages.clear();
        // One panel serves all the rows, and an accepted save hides it, so it is shown again
        // before the next title is typed.
        panel->setVisible (true);
        EXPECT_EQ (saveAs (row.typed), row.asks);

        if (row.saved.isEmpty())
        {
            EXPECT_EQ (notices.messages, juce::StringArray (PresetSavePanel::mustNameMessage));

            // The search takes in subfolders and hidden files, so a file named only ".fx" would be
            // found here.
            for (const auto& f : presetFolder().findChildFiles (juce::File::findFiles, true, "*"))
                EXPECT_FALSE (f.getFileName().startsWithChar ('.')) << f.getFullPathName();

            continue;
        }

        const auto file = presetFolder().getChildFile ("User/" + row.saved + ".fx");
        ASSERT_TRUE (file.existsAsFile()) << row.saved;
        // The file remembers the typed title beside the name it was given. Rows that type the same
        // title again expect to get their own file back, not one with yet another number.
        EXPECT_EQ (typedIn (file), makeDisplayName (row.typed).trim());
        EXPECT_FALSE (file.getFileName().startsWithChar ('.'));

        // A changed name has to be explained in exactly one notice that gives both the reason and
        // the name the preset got. An unchanged one is saved silently.
        if (row.noticeContains.isEmpty())
            EXPECT_TRUE (notices.messages.isEmpty()) << notices.messages.joinIntoString (" | ");
        else
            EXPECT_TRUE (notices.messages.size() == 1 && notices.messages[0].contains (row.noticeContains) && notices.messages[0].contains (row.saved))
                << notices.messages.joinIntoString (" | ");

        for (const auto& [name, text] : before)
            EXPECT_EQ (presetFolder().getChildFile ("User/" + name + ".fx").loadFileAsString(), text) << name << " was replaced";

        // One name in the presets box, the quick-launch menu and the browser.
        EXPECT_EQ (effect->getMetaTree()["name"].toString(), row.saved);
        // The folders are scanned again so the list of names reflects the file just written. The
        // catalogue below makes its own scan, which checks the name by a second route.
        effect->getPresetSearcher().rescanPresetFolders();
        EXPECT_TRUE (effect->getPresetNames().contains (row.saved)) << effect->getPresetNames().joinIntoString (" | ");
        const auto listed = PresetFileCatalogue (effect->getName()).scan();
        EXPECT_TRUE (std::any_of (listed.begin(), listed.end(), [&] (const juce::ValueTree& r) { return r["name"].toString() == row.saved; }));
    }
}

TEST_F (SavePanel, SavingUnderATakenTitleAsksFirstCancelKeepsTheOldFileByteForByteReplaceOverwritesIt)
{
    signIn();
    openPanel().getTagsEditor().setText ("soft, warm");
    ASSERT_FALSE (saveAs ("Warm Pad", true)) << "nothing to replace yet";
    const auto file = presetFolder().getChildFile ("User/Warm Pad.fx");
    ASSERT_TRUE (file.existsAsFile());
    // Waits for the first upload to arrive, so the fixed counts of 1 and 2 further down are
    // reliable.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return uploads() == 1; }));
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));

    // Reads the file afresh on each call, for comparison with the bytes kept in original.
    auto bytesNow = [&]
    {
        juce::MemoryBlock now;
        file.loadFileAsData (now);
        return now;
    };

    // What the user sees when the title is taken.
    {
        panel.reset();
        openPanel().getTitleEditor().setText ("Warm Pad", true);
        // Clicks the button directly, because saveAs would answer the question before the picture
        // could be taken.
        panel->getSaveButton().triggerClick();
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        ASSERT_NE (visibleButton ("Replace"), nullptr);
        snapshots::Sheet sheet ("Preset save panel asking before it replaces a preset", 2, 320, 440);
        sheet.add ("asking", *panel);
        sheet.add ("asking (2x)", snapshots::render (*panel, 2.0f));
        EXPECT_TRUE (sheet.save ("preset-save-panel-replace").existsAsFile());
    }

    struct Case
    {
        const char* what;
        const char* typed;
        Answer answer;
    };

    // The display form of what is typed is the title: "warm pad" is the same one.
    for (const auto& c : { Case { "Cancel", "Warm Pad", Answer::cancel }, Case { "Escape", "warm pad", Answer::escapeKey } })
    {
        SCOPED_TRACE (c.what);
        // For the first case this also discards the panel that was left with its question
        // unanswered.
        panel.reset();
        // Tags unlike the saved ones, so that a cancelled save leaking into the file or the preset
        // would be noticed.
        openPanel().getTagsEditor().setText ("hard, cold");
        notices.messages.clear();

        EXPECT_TRUE (saveAs (c.typed, true, c.answer)) << "replacing a preset asks first";
        EXPECT_EQ (visibleButton ("Replace"), nullptr) << "the question went with its answer";
        EXPECT_TRUE (panel->isVisible()) << "the panel stays, for another title";
        EXPECT_TRUE (panel->getSaveButton().isVisible());
        EXPECT_EQ (bytesNow(), original) << "the old file changed";
        // These are the tags of the first save, "soft, warm" after cleaning. The panel must not
        // write its fields to the meta tree before the question is answered.
        EXPECT_EQ (effect->getMetaTree()["tags"].toString(), "soft,warm") << "the preset took what was not saved";
        EXPECT_TRUE (notices.messages.isEmpty()) << notices.messages.joinIntoString (" | ");
        runMessageLoopFor (200);
        EXPECT_EQ (uploads(), 1) << "nothing went up";
    }

    // "Replace" saves as any save does: the new tags, one file, uploaded.
    panel.reset();
    // saveAs goes on with this open panel, so the tags typed here are the ones that get saved.
    openPanel().getTagsEditor().setText ("hard, cold");
    EXPECT_TRUE (saveAs ("Warm Pad", true, Answer::replace));
    EXPECT_FALSE (panel->isVisible());
    EXPECT_NE (bytesNow(), original);
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("tags"), "hard,cold");
    // A single file means the old one was overwritten in place and no "Warm Pad 2" was made beside
    // it.
    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFiles, true, "*.fx").size(), 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return uploads() == 2; }));
}
} // namespace preset_save_panel_tests
