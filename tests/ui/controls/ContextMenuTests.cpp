/*
 * Checks the right-click menu of a slider in two halves: which rows it offers, and what each
 * result id does to the parameter. The menu is flattened into a list of rows, which the tests then
 * search by id or by path. Results go straight into handleMenuResult, so most tests never open a
 * real popup; the last one does, to delete the slider while its menu is up. The fixture supplies a
 * parameter inside a processor and a separate owner whose four parameters can be linked to.
 */
#include "ui/controls/CustomMenuItem.h"
#include "ui/controls/QM_Slider.h"

#include "ControlTestSupport.h"
#include "parameters/MySharedData.h"
#include "parameters/ObjectWithParamArray.h"
#include "core/ParamTestProcessor.h"
#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"
#include "ui/windows/ParameterEditor.h"
#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

namespace context_menu_tests
{
using testing_support::mouseEventOn;

namespace
{
/** One row of a menu: the titles of the submenus it sits in and its text, id and marks. */
struct Row
{
    // The path joins the titles of the enclosing submenus with slashes and ends in the row's own
    // text, as in "Base Key/Eb".
    juce::String path, text;
    int id = 0;
    bool ticked = false;
    bool marked = false;
    bool custom = false;
    bool hasIcon = false;
    bool submenu = false;
};

// Depth first: a submenu's own row is stored before the rows inside it, so the list keeps the
// order in which a user reads the menu. Separators and section headers leave no row.
void walk (const juce::PopupMenu& menu, const juce::String& prefix, std::vector<Row>& rows)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator || item.isSectionHeader)
            continue;

        Row row;
        row.text = item.text;

        // A custom row keeps its text and mark in its component, so these replace what the menu
        // item itself says.
        if (auto* c = dynamic_cast<CustomMenuItem*> (item.customComponent.get()))
        {
            row.text = c->getText();
            row.marked = c->getIsMarked();
            row.custom = true;
        }

        row.path = prefix + row.text;
        row.id = item.itemID;
        row.ticked = item.isTicked;
        // Only an image on the menu item counts. An icon that a custom component draws for itself
        // does not show up here.
        row.hasIcon = item.image != nullptr;
        row.submenu = item.subMenu != nullptr;
        rows.push_back (row);

        if (item.subMenu != nullptr)
            walk (*item.subMenu, row.path + "/", rows);
    }
}

std::vector<Row> rowsOf (const juce::PopupMenu& menu)
{
    std::vector<Row> rows;
    walk (menu, {}, rows);
    return rows;
}

/** The titles of the menu's own rows, in order. */
juce::StringArray topLevel (const std::vector<Row>& rows)
{
    juce::StringArray titles;

    // A slash marks a nested row, so a top-level title that contained one would be left out.
    for (const auto& r : rows)
        if (! r.path.containsChar ('/'))
            titles.add (r.text);

    return titles;
}

// Submenu headings are passed over, so only a row that can be chosen matches. The pointer refers
// into the given vector and is valid only while that vector lives unchanged.
const Row* find (const std::vector<Row>& rows, int id)
{
    for (const auto& r : rows)
        if (r.id == id && ! r.submenu)
            return &r;

    return nullptr;
}

// Unlike the search by id, this one also finds submenu headings. The first match wins if two rows
// share a path.
const Row* findPath (const std::vector<Row>& rows, const juce::String& path)
{
    for (const auto& r : rows)
        if (r.path == path)
            return &r;

    return nullptr;
}

/** An owner with four parameters; the slider's parameter lives in a host-style processor. */
class ContextMenuTest : public ::testing::Test
{
protected:
    ContextMenuTest()
    {
        // The order matters: result ids address these by index, so 30000 is "Freq" and 30003 is
        // "Drive".
        for (auto* name : { "Freq", "Res", "Gain", "Drive" })
            owner.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    }

    // Windows a test left open are closed here, while the style sheet and the parameters they may
    // use still exist; members are destroyed only after this body.
    ~ContextMenuTest() override { closeDesktopWindows (nullptr); }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::ParamTestProcessor proc;
    // This is a reference to the parameter added to proc, so proc has to be declared above it.
    MidiParam& param = proc.add (testing_support::makeParam ("Cutoff", 0.0f, 1.0f));
    ObjectWithParamArray owner;
};
} // namespace

TEST_F (ContextMenuTest, ItemsFollowTheParameterModesNameAndOwner)
{
    struct Case
    {
        const char* what;
        const char* name;
        bool beat, pitch, baseKey, withOwner;
        juce::StringArray titles;
    };

    // One quantisable mode gives a plain "Quantization" submenu, and two modes split it into a
    // beat and a pitch one. The base key row needs a pitch mode that asks for it, the name
    // "crossfade" changes the wording of the invert row, and an owner appends "Parameter".
    const Case cases[] = {
        { "plain, no owner", "Cutoff", false, false, false, false, { "Learn", "Mix Mods", "Invert", "Edit Parameter..." } },
        { "beat", "Cutoff", true, false, false, false, { "Learn", "Quantization", "Mix Mods", "Invert", "Edit Parameter..." } },
        { "pitch", "Cutoff", false, true, false, false, { "Learn", "Quantization", "Mix Mods", "Invert", "Edit Parameter..." } },
        { "both", "Cutoff", true, true, false, false,
          { "Learn", "Beat Quantization", "Pitch Quantization", "Mix Mods", "Invert", "Edit Parameter..." } },
        { "base key", "Cutoff", false, true, true, false,
          { "Learn", "Quantization", "Base Key", "Mix Mods", "Invert", "Edit Parameter..." } },
        { "crossfade", "crossfade", false, false, false, false,
          { "Learn", "Mix Mods", "Hamster Style (inverted)", "Edit Parameter..." } },
        { "owner", "Cutoff", false, false, false, true, { "Learn", "Mix Mods", "Invert", "Edit Parameter...", "Parameter" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each case keeps the modes set for one case out of the next.
        testing_support::ParamTestProcessor host;
        auto& p = host.add (testing_support::makeParam (c.name, 0.0f, 10.0f));
        auto* vo = p.getValueObject();

        if (c.beat)
            p.setRangeForMode (ParameterValueObject::beatModeIndex, { 0.0f, 4.0f }, 0, false);

        if (c.pitch)
            p.setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 3, c.baseKey);

        QM_Slider s (&p);

        if (c.withOwner)
            s.paramOwner = &owner;

        const auto rows = rowsOf (s.createContextMenu());
        EXPECT_EQ (topLevel (rows), c.titles);

        // Learn submenu with its icon and its three triggers.
        const auto* learn = findPath (rows, "Learn");
        ASSERT_NE (learn, nullptr);
        EXPECT_TRUE (learn->hasIcon);

        for (auto id : { 221, 222, 223 })
            EXPECT_NE (find (rows, id), nullptr) << id;

        const auto* mix = find (rows, 11);
        ASSERT_NE (mix, nullptr);
        EXPECT_TRUE (mix->custom);
        EXPECT_FALSE (mix->marked);

        if (c.beat)
        {
            // Beat rows have ids of 50000 plus the quantisation value, so the row for value 0 is
            // 50000 itself.
            const auto* none = find (rows, 50000);
            ASSERT_NE (none, nullptr);
            EXPECT_TRUE (none->ticked) << "no beat quantisation at first";
            EXPECT_EQ (vo->beatQuantisation.load(), 0);
        }

        if (c.pitch)
        {
            const auto* none = find (rows, 40001);
            ASSERT_NE (none, nullptr);
            EXPECT_TRUE (none->ticked);
            EXPECT_NE (find (rows, 42741), nullptr) << "major";
        }

        if (c.baseKey)
        {
            // Single-letter keys are padded to two characters, and the blank is part of the row
            // text that is compared.
            static const char* const keys[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };

            for (int i = 0; i < 12; ++i)
            {
                // Key rows have ids of 60000 plus the semitone, so the key set above is row 60003,
                // "Eb".
                const auto* key = find (rows, 60000 + i);
                ASSERT_NE (key, nullptr);
                EXPECT_EQ (key->path, juce::String ("Base Key/") + keys[i]);
                EXPECT_EQ (key->ticked, i == 3) << "the base key the range mode set";
            }
        }

        if (c.withOwner)
        {
            for (int i = 0; i < 4; ++i)
                EXPECT_NE (find (rows, 30000 + i), nullptr);

            EXPECT_TRUE (findPath (rows, "Parameter")->hasIcon);
        }

        // Inversion shows as a tick (crossfade) or a marked row.
        p.setInverted (true);
        // The rows are a copy taken when the menu was built, so a new menu is needed to see the
        // inversion.
        const auto inverted = rowsOf (s.createContextMenu());
        const auto* invert = find (inverted, 12);
        ASSERT_NE (invert, nullptr);
        EXPECT_EQ (invert->custom, juce::String (c.name) != "crossfade");
        EXPECT_TRUE (invert->custom ? invert->marked : invert->ticked);
    }
}

TEST_F (ContextMenuTest, DeveloperItemsComeFirstOnlyForADeveloper)
{
    param.setRange (20.0f, 20000.0f);
    param.setCurrentRange (100.0f, 5000.0f);
    param.setUnits ("Hz");
    QM_Slider s (&param);

    // Passing the developer flag by hand tests both answers without depending on how the machine
    // is set up.
    const auto plain = rowsOf (s.buildContextMenu (param, false));
    EXPECT_EQ (find (plain, 1111), nullptr);

    param.getValueObject()->debugDisplay = true;
    const auto rows = rowsOf (s.buildContextMenu (param, true));
    ASSERT_GE (rows.size(), 6u);
    EXPECT_EQ (rows[0].id, 1111);
    EXPECT_TRUE (rows[0].text.startsWith ("Cutoff(")) << rows[0].text;
    // The current range is printed first and the full range after the slash.
    EXPECT_EQ (rows[1].text, "range: [100 5000] / [20 20000]");
    EXPECT_EQ (rows[2].text, "units: Hz");
    EXPECT_EQ (rows[3].text, "skew: 1");
    EXPECT_TRUE (rows[4].text.startsWith ("val: ")) << rows[4].text;
    EXPECT_TRUE (rows[4].text.contains (" Prop: "));
    EXPECT_EQ (rows[5].id, 1120);
    EXPECT_TRUE (rows[5].ticked);
    EXPECT_EQ (rows[6].text, "Learn");

    // debugDisplay was switched on above, so choosing the ticked row has to switch it off.
    s.handleMenuResult (1120);
    EXPECT_FALSE (param.getValueObject()->debugDisplay);
}

TEST_F (ContextMenuTest, EachResultActsOnTheParameter)
{
    const testing_support::ScopedHandOffDrain drain;
    testing_support::DisplayMessageRecorder messages;

    QM_Slider s (&param);
    s.paramOwner = &owner;

    s.handleMenuResult (221);
    EXPECT_TRUE (param.isMidiLearning());

    // A mapping is added first, so that the clearing result has something to remove.
    param.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 64), juce::String()));
    s.handleMenuResult (222);
    EXPECT_EQ (param.getMidiMappings().size(), 0);

    s.handleMenuResult (223);
    EXPECT_TRUE (param.isKeyLearning());
    EXPECT_TRUE (messages.messages.contains ("Press any key to map it to this parameter"));

    // The value is what is left after taking off the block's base: 50003 gives beat value 3, and
    // 42741 below gives pitch value 2741.
    s.handleMenuResult (50003);
    EXPECT_EQ (param.getValueObject()->beatQuantisation.load(), 3);

    s.handleMenuResult (42741);
    EXPECT_EQ (param.getValueObject()->pitchQuantisation.load(), 2741);

    s.handleMenuResult (60005);
    EXPECT_EQ (param.getValueObject()->getMode (ParameterValueObject::pitchModeIndex).baseKey, 5);
    // 11 is the last of the twelve keys, so this covers the upper end of the block.
    s.handleMenuResult (60011);
    EXPECT_EQ (param.getValueObject()->getMode (ParameterValueObject::pitchModeIndex).baseKey, 11);

    // 12 twice: back to the direction it had.
    s.handleMenuResult (12);
    EXPECT_TRUE (param.isOrientationInverted());
    s.handleMenuResult (12);
    EXPECT_FALSE (param.isOrientationInverted());

    // Dismissed, shown-only and unknown ids change nothing.
    const auto before = param.getValueObject();

    // 70000 lies beyond the twelve key ids. A handler that only checked for 60000 and above would
    // store it as base key 10000.
    for (auto id : { 0, -1, 1111, 1115, 9999, 70000 })
        s.handleMenuResult (id);

    // Comparing the pointers shows that no id linked the parameter to another value object.
    EXPECT_EQ (param.getValueObject(), before);
    EXPECT_FALSE (param.isOrientationInverted());
    EXPECT_EQ (detachedWindows().size(), 0);

    // 11 needs an editor's top bar; a slider outside one opens nothing.
    s.handleMenuResult (11);
    EXPECT_EQ (detachedWindows().size(), 0);
}

TEST_F (ContextMenuTest, ChoosingAnOwnersParameterSharesItsValueAndName)
{
    const testing_support::ScopedHandOffDrain drain;

    QM_Slider s (&param);
    s.paramOwner = &owner;
    // 30003 is index 3 in the owner, its fourth parameter. Linking replaces the value object
    // itself, so from here on both parameters share one value.
    s.handleMenuResult (30003);
    EXPECT_EQ (param.getValueObject(), owner.getParam (3)->getValueObject());
    EXPECT_EQ (param.getParamName(), "Drive");

    const auto rows = rowsOf (s.createContextMenu());
    // The tick follows the link: it sits on the parameter whose value is now shared and on no row
    // by default.
    EXPECT_TRUE (find (rows, 30003)->ticked);
    EXPECT_FALSE (find (rows, 30000)->ticked);

    // A "Mod" parameter keeps its own name.
    auto& mod = proc.add (testing_support::makeParam ("Mod Depth", 0.0f, 1.0f));
    QM_Slider modSlider (&mod);
    modSlider.paramOwner = &owner;
    modSlider.handleMenuResult (30001);
    EXPECT_EQ (mod.getValueObject(), owner.getParam (1)->getValueObject());
    EXPECT_EQ (mod.getParamName(), "Mod Depth");

    // An index past the owner's parameters makes them.
    modSlider.handleMenuResult (30006);
    ASSERT_EQ (owner.getNumParams(), 7);
    EXPECT_EQ (mod.getValueObject(), owner.getParam (6)->getValueObject());

    // Without an owner there is nothing to link to.
    QM_Slider loose (&param);
    // The parameter is still linked to "Drive" from above, and that link has to survive the
    // attempt.
    const auto shared = param.getValueObject();
    loose.handleMenuResult (30000);
    EXPECT_EQ (param.getValueObject(), shared);
}

TEST_F (ContextMenuTest, ElevenMappingsKeepTheLearnIdsClearOfTheMenusOwn)
{
    QM_Slider s (&param);

    // Controllers 20 to 30 give eleven distinct mappings, enough for ids counted up from a small
    // number to run into the menu's own.
    for (int i = 0; i < 11; ++i)
        param.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 20 + i, 64), juce::String()));

    const auto rows = rowsOf (s.createContextMenu());
    int mapped = 0;

    for (const auto& r : rows)
    {
        if (r.path.startsWith ("Learn/") && r.id >= MidiLearner::firstMappedMidiItemId)
            ++mapped;

        // The menu's own 11, 12 and 13 fall in this span. A mapping row with one of these ids
        // would mix, invert or open the editor when chosen.
        if (r.id >= 3 && r.id <= 13)
        {
            EXPECT_FALSE (r.path.startsWith ("Learn/")) << r.path << " carries " << r.id;
        }
    }

    EXPECT_EQ (mapped, 11);

    // Each mapping's id is also sent through the handler. Had one been taken for 12 or 13, the
    // parameter would be inverted or a window would be open.
    for (int i = 0; i < 11; ++i)
        s.handleMenuResult (MidiLearner::firstMappedMidiItemId + i);

    EXPECT_FALSE (param.isOrientationInverted());
    EXPECT_EQ (detachedWindows().size(), 0);
}

TEST_F (ContextMenuTest, EditParameterOpensTheEditorInAParameterWindow)
{
    QM_Slider s (&param);
    const auto rows = rowsOf (s.createContextMenu());
    ASSERT_NE (find (rows, 13), nullptr);
    EXPECT_EQ (find (rows, 13)->text, "Edit Parameter...");

    s.handleMenuResult (13);
    SettingsWindow* window = nullptr;
    int overlays = 0;
    auto& desktop = juce::Desktop::getInstance();

    // Overlays that are already closing can still be on the desktop, so they are not counted.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)); screen != nullptr && ! screen->isClosing())
        {
            ++overlays;
            window = dynamic_cast<SettingsWindow*> (screen->getContent());
        }

    // Exactly one overlay also means that the window found in the loop is the only candidate.
    ASSERT_EQ (overlays, 1) << "the window shows on an overlay";
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getTitle(), "Parameter");
    EXPECT_FLOAT_EQ (window->getScale(), 1.25f);
    // The editor sits two levels down: the overlay holds the settings window, and that window
    // holds the editor.
    auto* editor = dynamic_cast<ParameterEditor*> (window->getContent());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getParam(), &param);
}

TEST_F (ContextMenuTest, RightClickOpensTheMenuAndASliderDeletedMeanwhileGetsNoAnswer)
{
    // Held by pointer so that it can be deleted while its menu is still open.
    auto s = std::make_unique<QM_Slider> (&param);
    s->setBounds (100, 100, 60, 72);
    s->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    s->setVisible (true);

    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    s->mouseDown (mouseEventOn (*s, { 30, 30 }, { 30, 30 }, right));
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "the menu is open";
    // Releasing the button must be harmless with the menu still showing.
    s->mouseUp (mouseEventOn (*s, { 30, 30 }, { 30, 30 }, right));
    s.reset();

    juce::PopupMenu::dismissAllActiveMenus();
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    // Neither the right click nor the late answer may have moved the value.
    EXPECT_EQ (param.getValue(), 0.0f);
}

} // namespace context_menu_tests
