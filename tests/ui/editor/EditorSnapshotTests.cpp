/*
 * Draws the editor shell, its top bar, the main menu and the audio panel in chosen states and
 * gathers the pictures into one saved sheet for each test. A test sets up its temporary data
 * folder and default style sheet first, then changes a component or its processor, adds a labelled
 * picture, and moves on to the next state. Colour swatches looked up from the look and feel go
 * beside many pictures for comparison by eye. The assertions cover waits that must finish, the
 * menu opening and the sheet file existing, not how the pictures look.
 */
#include "EditorTestSupport.h"

#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include "toplevel/BrindlexProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/AudioSettingsLayout.h"
#include "ui/editor/PresetQuickLaunch.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

namespace editor_snapshot_tests
{
namespace
{
using snapshots::Swatch;
using testing_support::PanelProcessor;

// Looks the colour up at the moment of the call, so a swatch follows whichever look and feel is
// the default then. Call it after the test's style sheet is in place.
juce::Colour lafColour (int id)
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id);
}

std::vector<Swatch> barSwatches()
{
    // withAlpha replaces the shadow colour's own alpha, so the second swatch shows the veil by
    // itself, not mixed with the control beneath it.
    return { { "10000 back", lafColour (StyleSheet::backgroundColourId) },
             { "10034 switched-off veil", lafColour (StyleSheet::shadowColourId).withAlpha (AP_Layout::switchedOffVeil) },
             { "10020 control", lafColour (StyleSheet::controlColourId) } };
}
} // namespace

TEST (EditorSnapshots, ShellAtNaturalSizeTwoAndAHalfTimesAndCompact)
{
    // Declared first and so destroyed last: the folder outlasts the processors and editors made
    // below it.
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Editor shell: natural 508x331 (panel 500x300), 2.5x (1270 wide), compact (panel 200x100 "
                            "with miniview at 150 wide), top-level 808x591",
                            2, 600, 400);

    PanelProcessor p ("SnapshotShellProcessor", 500, 300);
    {
        // The inner block destroys the editor before p, to which it was handed a pointer.
        AP_Editor editor (p.createUI(), &p);
        sheet.add ("natural", editor, barSwatches());
        // The natural 508 x 331 drawn at 2x gives the 1016 x 662 rectangle.
        sheet.add ("natural at 2x", snapshots::render (editor, 2.0f), {}, { 0, 0, 1016, 662 });
        // 1270 / 508 is the 2.5 in the label. The height of 10 is out of proportion on purpose of
        // the shot, and the label reads the bounds back afterwards to show the size the editor
        // really has.
        editor.setSize (1270, 10);
        sheet.add ("2.5x: " + editor.getBounds().toString(), editor);
    }

    // The final true makes createUI() set the "miniview" property on the panel, which offers the
    // compact view. The width of 150 used below is less than the panel's 200.
    PanelProcessor mini ("SnapshotMiniProcessor", 200, 100, true);
    {
        AP_Editor editor (mini.createUI(), &mini);
        editor.setSize (150, 110);
        sheet.add ("compact: " + editor.getBounds().toString(), editor);
    }

    BrindlexProcessor top;
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (top.createEditor());
        sheet.add ("top level (steel blue seed, input meter)", *editor,
                   { { "10021 seed", lafColour (StyleSheet::seedColourId) }, { "10000 back", lafColour (StyleSheet::backgroundColourId) } });
        // 200 x 26 at 3x fills the 600 x 78 rectangle.
        sheet.add ("its strip's left half at 3x (enable, Live, tools, In meter)", editor->createComponentSnapshot ({ 0, 0, 200, 26 }, true, 3.0f),
                   { { "10020 control", lafColour (StyleSheet::controlColourId) } }, { 0, 0, 600, 78 });
        // Must come while the editor still exists, as the unique_ptr deletes it at the end of this
        // block.
        top.editorBeingDeleted (editor.get());
    }

    EXPECT_TRUE (sheet.save ("editor-shell").existsAsFile());
}

TEST (EditorSnapshots, BarGlowsRowsAndDebug)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Top bar 508 wide (panel 500x300): glows, favourites row (35 high at y 25), "
                            "modulation row (150), DEBUG (35x21 at w-40, 30)",
                            2, 560, 420);
    PanelProcessor p ("SnapshotBarProcessor", 500, 300);
    auto& live = p.getLiveParam();
    auto& enabled = p.getEnabledParam();

    // Each shot builds a new bar, so what setUp does to the bar ends with that shot. Changes to p
    // or the shared data carry over into later shots and have to be undone by hand.
    auto shot = [&] (const juce::String& label, const std::function<void (AP_Layout&)>& setUp, std::vector<Swatch> swatches = {})
    {
        AP_Layout bar (p.createUI(), &p);
        bar.showLevelMeters (true, true);
        setUp (bar);
        sheet.add (label, bar, std::move (swatches));
    };

    shot ("on", [] (AP_Layout&) {}, barSwatches());

    enabled.setValueInternal (0.0f, true);
    shot ("switched off: dimmed, ring round the switch", [] (AP_Layout&) {},
          { { "enable colour", enabled.getValueObject()->getColour() } });

    // Enabled is still 0 from the shot before, so this one shows Live on with the effect off.
    live.setValueInternal (1.0f, true);
    // The hand-off is waited for before posted messages are delivered, so both are over when the
    // next bar is drawn.
    ASSERT_TRUE (testing_support::waitForHandOff (p));
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    shot ("Live on and off: glow and ring follow Live", [] (AP_Layout&) {},
          { { "Live colour", live.getValueObject()->getColour() } });
    // Both parameters go back to Live off and Enabled on, the state the remaining shots start
    // from.
    live.setValueInternal (0.0f, true);
    enabled.setValueInternal (1.0f, true);
    ASSERT_TRUE (testing_support::waitForHandOff (p));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    // The preset name equals that of quick launch slot 0, while slots 1 and 2 differ. The third
    // name is 15 x 20 = 300 characters, far more than a slot can show.
    p.getMetaTree().setProperty ("name", "Warm Pad", nullptr);
    p.setQuickLaunchName (0, "Warm Pad");
    p.setQuickLaunchName (1, "Glass Bells");
    p.setQuickLaunchName (2, juce::String::repeatedString ("Very long name ", 20));

    shot ("favourites and modulation rows", [] (AP_Layout& bar)
          {
              // The synchronous notification runs the button's listeners before the call returns,
              // so their work is done when the picture is taken.
              bar.getFavouritesButton().setToggleState (true, juce::sendNotificationSync);
              bar.setAutomationToolsOpen (true);
          },
          { { "10005 current", lafColour (StyleSheet::accentColourId) }, { "10006 text", lafColour (StyleSheet::textColourId) } });

    auto shared = getSharedData();
    // The flag lives in shared data that outlasts the bar, so its old value is kept and put back
    // after the shot.
    const bool debug = shared->showDebug;
    shared->showDebug = true;
    shot ("DEBUG", [] (AP_Layout& bar) { bar.resized(); }, { { "orange", juce::Colours::orange } });
    shared->showDebug = debug;

    {
        PresetQuickLaunch row (&p);
        row.setSize (650, 35);
        sheet.add ("quick launch at 650: 6 slots", snapshots::render (row, 2.0f),
                   { { "10001 row", lafColour (StyleSheet::panelColourId) }, { "10020 slot", lafColour (StyleSheet::controlColourId) } },
                   { 0, 0, 1300, 70 });
    }

    EXPECT_TRUE (sheet.save ("editor-bar").existsAsFile());
}

TEST (EditorSnapshots, MainMenuAndAudioPanel)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Main menu (standalone), audio and MIDI panel 400x500 in its window at 1.25", 2, 560, 700);

    PanelProcessor p ("SnapshotMenuProcessor", 500, 300);
    AP_Editor editor (p.createUI(), &p);
    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);

    editor.bar.showMainMenu();
    // The result of this wait is not checked here; if it runs out, the lookup below gets a null
    // window and the else branch reports the failure.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; });

    if (auto* window = juce::ModalComponentManager::getInstance()->getModalComponent (0))
        sheet.add ("menu", snapshots::render (*window, 2.0f),
                   { { "menu background", lafColour (juce::PopupMenu::backgroundColourId) },
                     { "menu text", lafColour (juce::PopupMenu::textColourId) } },
                   { 0, 0, window->getWidth() * 2, window->getHeight() * 2 });
    else
        ADD_FAILURE() << "the menu did not open";

    // Dismissed menus leave the modal list through the message loop, so the count must reach zero
    // before the editor loses its desktop window.
    juce::PopupMenu::dismissAllActiveMenus();
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    editor.removeFromDesktop();

    SettingsWindow window ("Audio & Midi", new AudioSettingsLayout(), 1.25f);
    sheet.add ("audio panel", window, { { "slider thumb", juce::Colours::green } });

    EXPECT_TRUE (sheet.save ("editor-menu-audio").existsAsFile());
}

} // namespace editor_snapshot_tests
