/*
 * Tests that a preset browser's window goes away with the processor or slot effect it was opened
 * for, and draws the browser in its various states for a picture sheet. An open browser sits in a
 * SettingsWindow, which is the content of a Screen on the desktop, so the closing tests find it by
 * casting down that chain. The snapshot test keeps its window to itself and takes one browser
 * through its states in sequence, so each step starts from what the step before left behind.
 */
#include "BrowserTestSupport.h"
#include "../editor/SlotUITestSupport.h"

#include "support/Snapshots.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/EffectControl.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/SettingsWindow.h"

#include <thread>

namespace browser_window_tests
{
namespace
{
using namespace browser_testing;

using BrowserWindow = BrowserTest;

// These windows are not in the fixture's browsers list. The processor is destroyed first here, the
// reverse of the usual order, and the window has to follow by itself.
TEST_F (BrowserWindow, ClosesWithTheProcessorItWasOpenedFor)
{
    auto* p = &makeProcessor();
    auto* other = &makeProcessor ("Other Effect");

    // release() gives up the pointer's ownership, so the SettingsWindow has to take over the
    // browser it is handed.
    for (auto* processor : { p, other })
        showInOverlay (std::make_unique<SettingsWindow> (processor->getName() + " Presets",
                                                         EditorPanels::createPresetBrowserLayout (processor).release(), 1.25f));

    // Counts the windows claimed by one processor that really hold a browser; whatever fails one
    // of the casts is passed over. The owner is only compared as an address, so asking about a
    // processor that has been destroyed is possible, as the test does with p after the erase.
    auto windowsOf = [] (const juce::AudioProcessor* owner)
    {
        int count = 0;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
                if (auto* w = dynamic_cast<SettingsWindow*> (screen->getContent()); w != nullptr && w->getOwner() == owner)
                    count += dynamic_cast<PresetBrowserLayout*> (w->getContent()) != nullptr ? 1 : 0;

        return count;
    };

    EXPECT_EQ (windowsOf (p), 1) << "the browser claims its window for its processor";
    EXPECT_EQ (windowsOf (other), 1);

    processors.erase (processors.begin());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return windowsOf (p) == 0; }));
    EXPECT_EQ (windowsOf (other), 1) << "another processor's browser stays";

    processors.clear();
    // No message loop runs between clear() and this count, so the window must have given up its
    // processor by the time the destructor returns.
    EXPECT_EQ (windowsOf (other), 0);
}

// Adds nothing to the slot fixture; the name of its own puts the test below in a separate suite.
class BrowserOfASlot : public slot_ui_testing::SlotUITest
{
};

TEST_F (BrowserOfASlot, UnloadingTheSlotsEffectClosesItsBrowser)
{
    loadGain (1);
    EffectControl strip (slot (1));
    strip.browsePresets();
    // Exactly one screen must be open before front() is used; an empty list has no first element.
    ASSERT_EQ (openScreens().size(), 1u);
    auto* window = dynamic_cast<SettingsWindow*> (openScreens().front()->getContent());
    ASSERT_NE (window, nullptr);
    ASSERT_NE (dynamic_cast<PresetBrowserLayout*> (window->getContent()), nullptr);

    unloadAndWait (1);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        // Called on every turn of the wait and not just once, so that something handed over for
        // release late is still collected before the screens are counted.
        DeferredRelease::collect();
        return openScreens().empty();
    }));
}

/** Renders the browser and its parts in their states beside the colours they should show. */
TEST_F (BrowserWindow, SnapshotsOfTheBrowserAndItsParts)
{
    // Only the local search is on, so waiting for it is enough to have the browser at rest before
    // the first picture.
    setSharedQuery (true, false);
    auto& p = makeProcessor();
    p.addPreset ({ { "name", "Sub" }, { "pack", "Lows" }, { "tags", "Bass" }, { "id", 1 } });

    auto window = std::make_unique<SettingsWindow> ("Preset Effect Presets", EditorPanels::createPresetBrowserLayout (&p).release(), 1.25f);
    auto* browser = dynamic_cast<PresetBrowserLayout*> (window->getContent());
    ASSERT_NE (browser, nullptr);
    auto& layout = browser->getSearchLayout();
    ASSERT_TRUE (waitForLocalSearch (layout));

    const auto text = layout.findColour (StyleSheet::textColourId);
    const auto shadow = layout.getSearchBox().findColour (StyleSheet::shadowColourId);
    const auto ink = layout.findColour (StyleSheet::backgroundColourId).withBrightness (0.8f);
    snapshots::Sheet sheet ("Preset browser", 3, 260, 120);

    // Paints the box into an image of its own, with hovered and pressed passed in, so no mouse is
    // needed. The image has twice the box's size and the drawing is scaled by the same 2: a box of
    // 100 by 20 fills 200 by 40 pixels.
    auto boxImage = [&] (bool hovered, bool pressed)
    {
        auto& box = layout.getSearchBox();
        juce::Image image (juce::Image::ARGB, box.getWidth() * 2, box.getHeight() * 2, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        box.paintInState (g, hovered, pressed);
        return image;
    };

    std::vector<snapshots::Swatch> boxColours { { "fill (shadow)", shadow }, { "ink", ink } };
    sheet.add ("search box: placeholder (2x)", boxImage (false, false), boxColours);
    // Set without a notification: the picture needs the text, but a search started here would
    // change the browser behind the later pictures.
    layout.getSearchBox().setText ("bass", juce::dontSendNotification);
    sheet.add ("search box: text and X (2x)", boxImage (false, false),
               { { "X", juce::Colour (0xffe07a6e) }, { "ink", ink } });
    sheet.add ("search box: hovered (2x)", boxImage (true, false), boxColours);
    sheet.add ("search box: pressed (2x)", boxImage (true, true), boxColours);
    layout.getSearchBox().setText (SearchBox::placeholderText, juce::dontSendNotification);

    for (bool on : { false, true })
    {
        auto& toggle = layout.getLocalButton();
        toggle.setToggleState (on, juce::dontSendNotification);
        sheet.add (juce::String ("\"Local\" ") + (on ? "on" : "off") + " (4x)", snapshots::render (toggle, 4.0f));
        auto& online = layout.getOnlineButton();
        online.setToggleState (on, juce::dontSendNotification);
        sheet.add (juce::String ("\"Online\" ") + (on ? "on" : "off") + " (4x)", snapshots::render (online, 4.0f));
    }

    // Puts the buttons back to local on and online off, as the shared query was set at the start;
    // the loop has left both on.
    layout.getLocalButton().setToggleState (true, juce::dontSendNotification);
    layout.getOnlineButton().setToggleState (false, juce::dontSendNotification);

    auto& props = browser->getPropertiesBox();
    juce::ValueTree preset ("Preset");
    preset.setProperty ("preset_name", "Warm Pad", nullptr);
    preset.setProperty ("pack", "Keys", nullptr);
    preset.setProperty ("producer", "Lee", nullptr);
    browser->showProperties (preset);
    const auto propsFill = props.findColour (StyleSheet::backgroundColourId).brighter (0.04f);
    sheet.add ("properties with Load", props, { { "fill", propsFill }, { "text", text } });
    juce::ValueTree pack ("pack");
    pack.setProperty ("name", "Keys", nullptr);
    pack.setProperty ("producer", "Lee", nullptr);
    browser->showProperties (pack);
    sheet.add ("properties of a pack (no Load)", props, { { "fill", propsFill }, { "text", text } });

    // The busy arc turns while a search waits for the library.
    {
        auto& library = shared->getLibraryManager();
        std::atomic<bool> holding { false }, release { false };
        // A second thread holds the library's lock so that the search below cannot finish before
        // its arc is drawn. It has to be another thread, because a juce::CriticalSection is
        // re-entrant and lets its own holder through.
        std::thread holder ([&]
        {
            const juce::ScopedLock sl (library.getLock());
            holding = true;

            while (! release)
                juce::Thread::sleep (1);
        });

        // Without this wait the search could start, and even end, before the lock is taken.
        while (! holding)
            std::this_thread::yield();

        layout.getSearchBox().setText ("sub", juce::sendNotification);
        // An EXPECT and not an ASSERT: returning from here would destroy a thread that has not
        // been joined, which ends the whole process.
        EXPECT_TRUE (layout.isBusy());
        // The strip of 40 pixels just right of the search box, at its height: a box reaching from
        // 10 to 210 gives 210 to 250.
        const auto arcArea = layout.getSearchBox().getBounds().withX (layout.getSearchBox().getRight()).withWidth (40);
        sheet.add ("busy arc (3x)", layout.createComponentSnapshot (arcArea, true, 3.0f), { { "arc", text.withAlpha (0.7f) } });
        // Must come before join(), as the holder leaves its loop only on this flag.
        release = true;
        holder.join();
    }

    // With the lock free again, the held-up search for "sub" must end before the whole window is
    // drawn, or the last picture would depend on timing.
    ASSERT_TRUE (waitForLocalSearch (layout));
    browser->showProperties (preset);
    window->setSize (window->getWidth(), window->getHeight()); // the window follows its content
    sheet.add ("browser window, scale 1.25", snapshots::render (*window), { { "text", text } },
               window->getLocalBounds());

    EXPECT_GT (window->getWidth(), 550) << "the window shows its content at 1.25";
    EXPECT_TRUE (sheet.save ("preset-browser").existsAsFile());
}
} // namespace

} // namespace browser_window_tests
