/*
 * Tests the bar that wraps a plug-in panel: its layout, level meters, main menu, key handling and
 * painted sheen. The tests build a PanelProcessor, put its UI in an AP_Layout or a whole
 * AP_Editor, then drive the bar directly and read back bounds, flags and open windows. Menu
 * choices go in as plain numbers through handleMenuResult, so no popup has to be clicked. Wrapper
 * type, signed-in user and debug flags are shared beyond a single bar, so scoped helpers or a
 * second toggle put them back, and windows left on the desktop are deleted after each TopBarTest.
 */
#include "EditorTestSupport.h"

#include "ui/controls/ControlTestSupport.h"

#include "online/OnlineTestFixture.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/Ids.h"
#include "base/ProductConfig.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/QM_Button.h"
#include "ui/editor/AP_Editor.h"
#include "processor/Preset_Scanner.h"
#include "ui/editor/ColorShifter.h"
#include "ui/editor/PresetQuickLaunch.h"
#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

namespace top_bar_tests
{
namespace
{
using testing_support::PanelProcessor;
using testing_support::ScopedDisplays;

/** Makes processors built while it lives believe they run in the given wrapper. */
class ScopedWrapper
{
public:
    // Saves the current value before the body overwrites it, so nested instances unwind in reverse
    // order. The wrapper has to be declared before the processor it is meant to influence.
    explicit ScopedWrapper (juce::AudioProcessor::WrapperType type) : previous (juce::PluginHostType::jucePlugInClientCurrentWrapperType)
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    }

    ~ScopedWrapper() { juce::PluginHostType::jucePlugInClientCurrentWrapperType = previous; }

private:
    juce::AudioProcessor::WrapperType previous;
};

/** Signs a developer (or another user) in while it lives. */
class ScopedAccount
{
public:
    // The initialisers depend on the member order: shared is declared first because previous reads
    // the old e-mail through it.
    explicit ScopedAccount (bool developer) : shared (getSharedData()), previous (shared->userData.getProperty (Ids::email))
    {
        // Lists one address as a developer's. The body then signs in either with that address or
        // with one that is not on the list, which is what decides whether the admin items appear.
        ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@quill.test");
        shared->userData.setProperty (Ids::email, developer ? "dev@quill.test" : "user@quill.test", nullptr);
    }

    ~ScopedAccount() { shared->userData.setProperty (Ids::email, previous, nullptr); }

private:
    // Holding a share keeps the data alive until the destructor has written the old e-mail back.
    std::shared_ptr<MySharedData> shared;
    juce::var previous;
};

// Flattens a menu into its item ids in display order, so a whole menu can be compared with one
// expected list.
std::vector<int> menuIds (const juce::PopupMenu& menu)
{
    std::vector<int> ids;

    // The true makes the iterator descend into submenus. Id 0 is what separators, headings and
    // pure submenu entries carry, so those are left out.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (it.getItem().itemID != 0)
            ids.push_back (it.getItem().itemID);

    return ids;
}

/** Screens on the desktop now. */
std::vector<Screen*> openScreens()
{
    std::vector<Screen*> screens;
    auto& desktop = juce::Desktop::getInstance();

    // A screen that is already closing may still be on the desktop for a while. Skipping it stops
    // a test from counting it as open, and stops closeScreens from deleting it.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* s = dynamic_cast<Screen*> (desktop.getComponent (i)); s != nullptr && ! s->isClosing())
            screens.push_back (s);

    return screens;
}

// Deletes from a list gathered beforehand, because each deletion takes a component off the desktop
// and would shift the indices of a live loop.
void closeScreens()
{
    for (auto* s : openScreens())
        delete s;
}

// Gives the title of the first SettingsWindow found inside an open screen, or an empty string when
// there is none, so a comparison with an expected title then fails cleanly.
juce::String openWindowTitle()
{
    for (auto* s : openScreens())
        if (auto* w = dynamic_cast<SettingsWindow*> (s->getContent()))
            return w->getTitle();

    return {};
}

// Rendering to a snapshot runs the paint code at once, without a window or a wait for the message
// loop. The image itself is thrown away.
void paintOnce (juce::Component& c)
{
    (void) c.createComponentSnapshot (c.getLocalBounds());
}

class TopBarTest : public ::testing::Test
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::ScopedTempDataFolder dataFolder;

    // Runs before the members are destroyed, so leftover windows go while the style sheet and the
    // data folder still exist.
    void TearDown() override { closeScreens(); }
};
} // namespace

TEST_F (TopBarTest, RowsStackUnderTheStripAndTheBarWrapsThePanel)
{
    struct Case
    {
        int panelW, panelH;
        bool favourites, tools;
        int panelY, barW, barH;
    };

    // The heights are written as sums of the stacked parts: a 25 pixel strip, the optional 35
    // pixel favourites row with a gap of 2, the panel, then the optional 150 pixel tools row with
    // its gaps. With both rows open that is 25 + 35 + 2 + 300 + 2 + 2 + 150 + 2 = 518. The width
    // adds 4 on each side, so 500 becomes 508. The last case shows the minimum: a 120 x 80 panel
    // is given 300 x 200, hence 308 and 227.
    for (const auto& c : { Case { 500, 300, false, false, 25, 508, 25 + 300 + 2 },
                           Case { 500, 300, true, false, 62, 508, 25 + 35 + 2 + 300 + 2 },
                           Case { 500, 300, false, true, 25, 508, 25 + 300 + 2 + 2 + 150 + 2 },
                           Case { 500, 300, true, true, 62, 508, 25 + 35 + 2 + 300 + 2 + 2 + 150 + 2 },
                           Case { 120, 80, false, false, 25, 308, 25 + 200 + 2 } })
    {
        SCOPED_TRACE (juce::String (c.panelW) + "x" + juce::String (c.panelH) + (c.favourites ? " favourites" : "") + (c.tools ? " tools" : ""));
        PanelProcessor p ("BarLayoutProcessor", c.panelW, c.panelH);
        AP_Layout bar (p.createUI(), &p);

        // The synchronous notification makes the button's reaction, and with it the new layout,
        // complete before the bounds are read below.
        bar.getFavouritesButton().setToggleState (c.favourites, juce::sendNotificationSync);
        bar.setAutomationToolsOpen (c.tools);

        EXPECT_EQ (bar.getPanel()->getY(), c.panelY);
        EXPECT_EQ (bar.getPanel()->getX(), 4);
        EXPECT_EQ (bar.getWidth(), c.barW);
        EXPECT_EQ (bar.getHeight(), c.barH);
        EXPECT_EQ (bar.getQuickLaunch().isVisible(), c.favourites);
        EXPECT_EQ (bar.getModRow()->isVisible(), c.tools);

        if (c.favourites)
        {
            EXPECT_EQ (bar.getQuickLaunch().getBounds(), juce::Rectangle<int> (4, 25, c.barW - 8, 35));
        }

        if (c.tools)
        {
            // The row starts 4 below the panel: with a 300 high panel at y 25 it begins at 329 and
            // ends at 479, which leaves 2 to the bar's lower edge at 481.
            EXPECT_EQ (bar.getModRow()->getBounds(), juce::Rectangle<int> (4, bar.getPanel()->getBottom() + 4, c.barW - 8, 150));
        }

        EXPECT_EQ (bar.getMenuButton().getX(), c.barW - 25);
        EXPECT_EQ (bar.getAutomationButton().getX(), bar.getLiveButton().getRight() + 16);

        // However narrow the editor, the strip's controls lie whole inside it and none runs under another.
        std::vector<juce::Component*> strip;

        // Picks the strip's controls by position: visible, not empty and ending within the top 25
        // pixels. The panel and the rows start at 25 or lower, so they drop out.
        for (auto* child : bar.getChildren())
            if (child->isVisible() && child->getBottom() <= 25 && ! child->getBounds().isEmpty())
                strip.push_back (child);

        for (size_t i = 0; i < strip.size(); ++i)
        {
            EXPECT_TRUE (bar.getLocalBounds().contains (strip[i]->getBounds())) << strip[i]->getName() << " " << strip[i]->getBounds().toString();

            // Starting at i + 1 compares each pair once and never a control with itself.
            for (size_t j = i + 1; j < strip.size(); ++j)
                EXPECT_FALSE (strip[i]->getBounds().intersects (strip[j]->getBounds()))
                    << strip[i]->getName() << " " << strip[i]->getBounds().toString() << " and " << strip[j]->getName() << " " << strip[j]->getBounds().toString();
        }
    }
}

TEST_F (TopBarTest, LevelMetersAreMadeOnceAndQueueAfterTheModulationTools)
{
    PanelProcessor p ("BarMeterProcessor", 500, 300);
    AP_Layout bar (p.createUI(), &p);

    bar.showLevelMeters (true, false);
    auto* in = bar.getInputMeter();
    ASSERT_NE (in, nullptr);
    EXPECT_EQ (bar.getOutputMeter(), nullptr);
    EXPECT_EQ (in->getName(), "In");

    // Asking again for a meter that exists must keep the same object. The pointer and the count of
    // bar components together rule out both a replacement and a duplicate.
    bar.showLevelMeters (true, false);
    EXPECT_EQ (bar.getInputMeter(), in);
    EXPECT_EQ (bar.getBarComponents().size(), 1u);

    bar.showLevelMeters (true, true);
    ASSERT_NE (bar.getOutputMeter(), nullptr);
    EXPECT_EQ (bar.getInputMeter(), in);
    EXPECT_EQ (bar.getBarComponents().size(), 2u);

    // The input meter sits 8 pixels right of the automation button, and the output meter follows
    // it without a gap.
    EXPECT_EQ (in->getBounds(), juce::Rectangle<int> (bar.getAutomationButton().getRight() + 8, 2, 7, 21));
    EXPECT_EQ (bar.getOutputMeter()->getX(), in->getRight());
    EXPECT_TRUE (in->isVisible());
}

TEST_F (TopBarTest, MenuOffersAudioOnlyToTheStandaloneFormAndAdminOnlyToDevelopers)
{
    using W = juce::AudioProcessor;

    struct Case
    {
        W::WrapperType wrapper;
        bool developer;
        std::vector<int> ids;
    };

    // Ids 6 to 13 are appended after the ordinary items. The numbers are the same ones
    // handleMenuResult receives, so renumbering the menu means changing both sides.
    const std::vector<int> admin { 6, 7, 8, 9, 10, 11, 12, 13 };
    // Takes the first list by value, so it can be extended and returned without touching the
    // case's own data.
    auto with = [] (std::vector<int> a, const std::vector<int>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    // Id 2, the audio settings, is the entry that depends on the wrapper: it is present for
    // standalone and undefined, and absent for VST3. The developer's cases differ from the user's
    // only by the admin ids at the end.
    for (const auto& c : { Case { W::wrapperType_Standalone, false, { 1, 2, 3, 4 } },
                           Case { W::wrapperType_Undefined, false, { 1, 2, 3, 4 } },
                           Case { W::wrapperType_VST3, false, { 1, 3, 4 } },
                           Case { W::wrapperType_Standalone, true, with ({ 1, 2, 3, 4 }, admin) },
                           Case { W::wrapperType_VST3, true, with ({ 1, 3, 4 }, admin) } })
    {
        SCOPED_TRACE (juce::String (W::getWrapperTypeDescription (c.wrapper)) + (c.developer ? ", developer" : ""));
        // The wrapper and the account must be in place before the processor and the bar are built
        // and the menu is created. Being declared first, they are also undone last.
        ScopedWrapper wrapper (c.wrapper);
        ScopedAccount account (c.developer);
        PanelProcessor p ("BarMenuProcessor", 500, 300);
        AP_Layout bar (p.createUI(), &p);

        const auto menu = bar.createMainMenu();
        EXPECT_EQ (menuIds (menu), c.ids);

        juce::PopupMenu::MenuItemIterator top (menu);
        ASSERT_TRUE (top.next());
        EXPECT_EQ (top.getItem().text, "Account");
        EXPECT_NE (top.getItem().customComponent, nullptr) << "an icon row";
    }
}

TEST_F (TopBarTest, MenuResultsActOnTheBarAndItsProcessor)
{
    ScopedWrapper wrapper (juce::AudioProcessor::wrapperType_Standalone);
    PanelProcessor p ("BarResultProcessor", 500, 300);
    auto editor = std::make_unique<AP_Editor> (p.createUI(), &p);
    auto& bar = editor->bar;
    auto shared = getSharedData();

    // A dismissed popup reports 0, while 5 and 99 belong to no item of the menu. None of the three
    // may open a window.
    AP_Layout::handleMenuResult (0, bar);
    AP_Layout::handleMenuResult (5, bar);
    AP_Layout::handleMenuResult (99, bar);
    EXPECT_TRUE (openScreens().empty());

    AP_Layout::handleMenuResult (1, bar);
    EXPECT_EQ (openWindowTitle(), "My Account");
    closeScreens();

    AP_Layout::handleMenuResult (2, bar);
    EXPECT_EQ (openWindowTitle(), "Audio & Midi");
    closeScreens();

    // This choice opens no screen: the colour panel is added as a child of the bar, so it is
    // looked up among the children. It is 150 wide, and half of that is taken from the bar's
    // middle to centre it.
    AP_Layout::handleMenuResult (3, bar);
    ColorShifter* shifter = nullptr;

    for (auto* child : bar.getChildren())
        if (auto* s = dynamic_cast<ColorShifter*> (child))
            shifter = s;

    ASSERT_NE (shifter, nullptr);
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (bar.getWidth() / 2 - 75, 0, 150, 150));
    // Deleting a component also removes it from its parent, so the bar is left without a dangling
    // child.
    delete shifter;

    AP_Layout::handleMenuResult (4, bar);
    EXPECT_TRUE (bar.getModRow()->isVisible());
    EXPECT_TRUE (bar.getAutomationButton().getToggleState());

    // The flag lives in shared data and may start either way, so the test compares with the
    // earlier value instead of expecting true. The debug button is checked only if the toggle
    // switched it on.
    const bool debugBefore = shared->showDebug;
    AP_Layout::handleMenuResult (6, bar); // no debug panel: only the flag
    EXPECT_NE (shared->showDebug, debugBefore);
    EXPECT_TRUE (openScreens().empty());

    if (shared->showDebug)
    {
        EXPECT_EQ (bar.getDebugButton().getParentComponent(), &bar);
        EXPECT_EQ (bar.getDebugButton().getBounds(), juce::Rectangle<int> (bar.getWidth() - 40, 30, 35, 21));
    }

    // The second call flips the flag back, which both tests the toggle and leaves the shared data
    // as it was found.
    AP_Layout::handleMenuResult (6, bar);
    EXPECT_EQ (shared->showDebug, debugBefore);

    // Each id must flip its own flag and leave the other alone, so both are compared every time.
    // The repeated call at the end of the loop restores the flag.
    for (const int id : { 12, 13 })
    {
        const bool graphs = shared->noGraphPainting, audio = shared->noAudioProcessing;
        AP_Layout::handleMenuResult (id, bar);
        EXPECT_EQ (shared->noGraphPainting, id == 12 ? ! graphs : graphs);
        EXPECT_EQ (shared->noAudioProcessing.load(), id == 13 ? ! audio : audio);
        AP_Layout::handleMenuResult (id, bar);
    }

    {
        // Overrides the standalone wrapper for this block only. The same id 2 that opened a window
        // above must now open nothing.
        ScopedWrapper plugin (juce::AudioProcessor::wrapperType_VST3);
        PanelProcessor hosted ("BarResultHostedProcessor", 500, 300);
        AP_Layout hostedBar (hosted.createUI(), &hosted);
        AP_Layout::handleMenuResult (2, hostedBar);
        EXPECT_TRUE (openScreens().empty()) << "the host owns the devices";
    }
}

TEST_F (TopBarTest, AMenuAnswerForAClosedEditorIsDropped)
{
    PanelProcessor p ("BarLateProcessor", 500, 300);
    auto editor = std::make_unique<AP_Editor> (p.createUI(), &p);
    // The handler is fetched while the bar exists but called after it is gone, as happens when a
    // popup outlives its editor. It therefore has to notice the deletion by itself.
    auto answer = AP_Layout::menuResultHandler (editor->bar);

    editor->bar.showMainMenu();
    editor.reset();

    // Includes ids that would open a window or change the bar if it still existed, besides the 0
    // of a dismissed menu.
    for (const int id : { 0, 1, 3, 4, 6 })
        answer (id);

    // The popup shown before the editor was deleted is still pending. Dismissing it and running
    // the loop gives its own late callback the chance to arrive before the final check.
    juce::PopupMenu::dismissAllActiveMenus();
    testing_support::runMessageLoopFor (50);
    EXPECT_TRUE (openScreens().empty());
}

TEST_F (TopBarTest, KeyReleasesReachMappedParametersUnlessTextIsBeingTyped)
{
    PanelProcessor p ("BarKeyProcessor", 500, 300);
    auto& hold = p.addParam (std::make_unique<MidiParam> ("Hold", juce::NormalisableRange<float> (0.0f, 1.0f)));
    hold.setMappedKey (juce::KeyPress ('k'));

    juce::Component window;
    window.setBounds (40, 40, 600, 400);
    juce::TextEditor text;
    text.setBounds (0, 0, 100, 20);
    AP_Layout bar (p.createUI(), &p);
    bar.setTopLeftPosition (0, 30);
    window.addAndMakeVisible (text);
    window.addAndMakeVisible (bar);
    // Keyboard focus needs a native window, so the parent is put on the desktop rather than just
    // laid out in memory.
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    // Presses the key through the parameter itself. No physical key is down, so when the bar later
    // looks at the keyboard state, it finds k released.
    hold.handleKeyPress (juce::KeyPress ('k'), true);
    ASSERT_EQ (hold.getValue(), 1.0f);

    text.grabKeyboardFocus();

    // Focus is granted by the system and may take a while, so the test waits for it. If it never
    // comes, that is recorded as a failure and the release half below still runs.
    if (testing_support::runMessageLoopUntil ([&] { return text.hasKeyboardFocus (false); }))
    {
        EXPECT_FALSE (bar.keyStateChanged (false));
        EXPECT_EQ (hold.getValue(), 1.0f) << "typing in a text field releases nothing";
    }
    else
    {
        ADD_FAILURE() << "the text field never took the focus";
    }

    text.giveAwayKeyboardFocus();
    bar.keyStateChanged (false);
    EXPECT_EQ (hold.getValue(), 0.0f) << "the key is up: its parameter is released";
    window.removeFromDesktop();
}

TEST_F (TopBarTest, SheenIsCachedRebuiltOnResizeOrMoveAndLitFromTheMiddleWithoutADisplay)
{
    struct Case
    {
        int width;
        float alpha;
    };

    // The opacity stays at 0 up to a width of 500, reaches 0.15 at 800 and goes no higher. 650 is
    // halfway between the two, which gives 0.075.
    for (const auto& c : { Case { 300, 0.0f }, Case { 499, 0.0f }, Case { 500, 0.0f }, Case { 650, 0.075f }, Case { 800, 0.15f },
                           Case { 2000, 0.15f } })
        EXPECT_FLOAT_EQ (AP_Layout::sheenAlphaForWidth (c.width), c.alpha) << c.width;

    PanelProcessor p ("BarSheenProcessor", 800, 300);
    AP_Editor editor (p.createUI(), &p);
    auto& bar = editor.bar;

    paintOnce (editor);
    // The starting count is kept instead of assuming 1, so the later checks depend only on how
    // many builds are added.
    const auto builds = bar.getSheenBuilds();
    paintOnce (editor);
    EXPECT_EQ (bar.getSheenBuilds(), builds) << "painting again reuses the image";

    editor.setSize (1200, 10);
    paintOnce (editor);
    EXPECT_EQ (bar.getSheenBuilds(), builds + 1) << "a resize rebuilds it";

    editor.setTopLeftPosition (60, 60);
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
    // Showing the window can itself cause moves and rebuilds. Letting these settle first keeps
    // them out of the count taken as afterShow.
    testing_support::runMessageLoopFor (250);
    paintOnce (editor);
    const auto afterShow = bar.getSheenBuilds();
    editor.setTopLeftPosition (200, 100);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        // The rebuild happens while painting, so each poll paints again until the move has been
        // noticed.
        paintOnce (editor);
        return bar.getSheenBuilds() > afterShow;
    }));
    EXPECT_EQ (bar.getSheenBuilds(), afterShow + 1) << "moving the window moves the light";
    editor.removeFromDesktop();

    // Without a display the faintest point of the sheen (its light) is the bar's middle.
    ScopedDisplays none ({});
    // Swapping the display list neither moves nor resizes the editor, so the cached image has to
    // be marked stale by hand.
    bar.sheenDirty = true;
    paintOnce (editor);
    const auto& image = bar.getSheenImage();
    // One above the largest 8-bit alpha, so the first pixel examined already replaces it.
    int lowest = 256;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            lowest = juce::jmin (lowest, (int) image.getPixelAt (x, y).getAlpha());

    // Alpha has only 256 steps, so many neighbouring pixels can share the lowest value. Averaging
    // their positions finds the centre of that patch: x values of 599, 600 and 601 give 600. The
    // sum is kept in doubles and rounded once, after the division.
    juce::Point<double> sum;
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() == lowest)
            {
                sum += juce::Point<double> (x, y);
                ++count;
            }

    const auto faintest = (sum / (double) count).roundToInt();
    const auto middle = juce::Point<int> (image.getWidth() / 2, image.getHeight() / 2);
    EXPECT_LT (faintest.getDistanceFrom (middle), 3) << faintest.toString() << " in " << image.getBounds().toString();
}

// Uses the online fixture in place of the plain one, and adds the style sheet the bar is drawn
// with.
class TopBarAdminTest : public online_testing::OnlineTest
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
};

TEST_F (TopBarAdminTest, AdminItemsRunTheMaintenanceActionOfTheirNumber)
{
    // Points the installers folder into the fixture's user folder before an action runs, so the
    // actions look there for installers.
    ProductConfig::set (ProductConfig::Keys::packInstallersFolder, dataFolder.getUserFolder().getChildFile ("installers").getFullPathName());
    PanelProcessor p ("BarAdminProcessor", 500, 300);
    AP_Layout bar (p.createUI(), &p);

    for (const int id : { 7, 8, 9, 10, 11 })
    {
        AP_Layout::handleMenuResult (id, bar);
        ASSERT_NE (p.getPresetScanner(), nullptr) << id;
        // The scanner's mode is the menu id less 7, so ids 7 to 11 must give modes 0 to 4.
        // Inserting an item among them would shift this mapping.
        EXPECT_EQ (p.getPresetScanner()->getMode(), id - 7) << id;
        // Waits up to five seconds for the scanner's thread to end, so that the next id does not
        // start while the previous action is still running.
        p.getPresetScanner()->stopThread (5000);
    }
}

} // namespace top_bar_tests
