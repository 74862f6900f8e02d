/*
 * Drives whole preset browsers the way a user would, by typing, clicking toggles and closing, and
 * checks layout, results, the outcome line and the requests that reach the test server. A test
 * usually sets the shared query, fills a processor with presets, opens a browser on it and runs
 * the message loop until the search has settled before reading anything. The shared query carries
 * the local and online switches from one browser to the next, so it has to be set before a browser
 * is opened.
 */
#include "BrowserTestSupport.h"

#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "processor/PresetSearcher.h"
#include "ui/windows/DesktopEventSupport.h"

#include <thread>

namespace preset_browser_tests
{
namespace
{
using namespace browser_testing;

using PresetBrowser = BrowserTest;

TEST_F (PresetBrowser, TheSearchRowIsCentredAndTheTogglesMakeWayWhenHidden)
{
    struct Case
    {
        int width;
        bool localShown;
        int local, online, box, boxWidth;
    };

    // A toggle takes 25 pixels and a gap of 4. At width 300 the row is 29 + 29 + 140 = 198 wide
    // and starts at (300 - 198) / 2 = 51. With the local toggle hidden at 420, the row still
    // starts at 101, and the online toggle and the box each move 29 to the left. A local of -1 is
    // a filler that is not compared.
    const Case cases[] = {
        { 420, true, 101, 130, 159, 161 },
        { 300, true, 51, 80, 109, 140 },
        { 420, false, -1, 101, 130, 161 },
        { 1200, true, 341, 370, 399, 460 },
    };

    auto& layout = open (makeProcessor()).getSearchLayout();

    for (const auto& c : cases)
    {
        // Visibility is set before the size because JUCE calls resized() only when the size really
        // changes. Neighbouring cases therefore need different widths; two in a row with the same
        // width would be checked against the old layout.
        layout.getLocalButton().setVisible (c.localShown);
        layout.setSize (c.width, 400);

        EXPECT_EQ (SearchLayout::boxWidthFor (c.width), c.boxWidth) << c.width;
        EXPECT_EQ (layout.getSearchBox().getBounds(), juce::Rectangle<int> (c.box, 0, c.boxWidth, 30)) << c.width;
        EXPECT_EQ (layout.getOnlineButton().getBounds(), juce::Rectangle<int> (c.online, 5, 25, 20)) << c.width;

        if (c.localShown)
        {
            EXPECT_EQ (layout.getLocalButton().getBounds(), juce::Rectangle<int> (c.local, 5, 25, 20)) << c.width;
        }

        // Under the box, the outcome line's room: one line, two where the panel is narrow.
        const int resultsTop = c.width < 480 ? 74 : 56;
        EXPECT_EQ (layout.getResultsArea().getBounds(), juce::Rectangle<int> (0, resultsTop, c.width, 400 - resultsTop)) << c.width;
    }
}

TEST_F (PresetBrowser, TheRowsStayWhereTheyAreWhenTheOutcomeLineFills)
{
    setSharedQuery (true, false);
    auto& p = makeProcessor();
    p.addPreset ({ { "name", "Sub" }, { "pack", "Lows" }, { "id", 1 } });
    p.addPreset ({ { "name", "Lead" }, { "pack", "Tops" }, { "id", 2 } });

    // The browser's own width, and the narrow one folded out beside an effect's panel.
    for (const int width : { 530, 276 })
    {
        SCOPED_TRACE (width);
        auto& browser = open (p, true);
        // The search layout is inset by 10 on either side, hence the extra 20.
        browser.setSize (width + 20, 600);
        auto& layout = browser.getSearchLayout();
        ASSERT_EQ (layout.getWidth(), width);
        ASSERT_TRUE (waitForLocalSearch (layout));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! layout.isBusy(); }));
        ASSERT_EQ (layout.getOutcomeLabel().getText(), "") << "found: nothing to say";
        // Taken while the outcome line is empty, as the position the rows must keep once "zzz",
        // which matches neither preset, fills it.
        const auto rowsTop = layout.getResultsArea().getY();

        type (layout.getSearchBox(), "zzz");
        ASSERT_TRUE (waitForLocalSearch (layout));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return layout.getOutcomeLabel().getText().isNotEmpty(); }));
        EXPECT_EQ (layout.getResultsArea().getY(), rowsTop) << "the rows moved for the line";

        // The line lies in its own room, above the rows.
        EXPECT_LE (layout.getOutcomeLabel().getBottom(), rowsTop);
        EXPECT_GE (layout.getOutcomeLabel().getY(), layout.getSearchBox().getBottom());
    }
}

TEST_F (PresetBrowser, TheWindowContentMakesRoomForThePropertiesOfAFocusedEntry)
{
    auto& browser = open (makeProcessor());
    EXPECT_EQ (browser.getBounds().getWidth(), 550);
    EXPECT_EQ (browser.getBounds().getHeight(), 600);
    EXPECT_FALSE (browser.getPropertiesBox().isVisible());
    EXPECT_EQ (browser.getSearchLayout().getBounds(), juce::Rectangle<int> (10, 10, 530, 580));

    juce::ValueTree preset ("preset");
    preset.setProperty ("name", "Warm Pad", nullptr);
    browser.showProperties (preset);
    EXPECT_TRUE (browser.getPropertiesBox().isVisible());
    // The box takes its 40 pixels from the bottom of the search layout: 580 - 40 = 540, so the
    // layout ends at 10 + 540 = 550, where the box begins.
    EXPECT_EQ (browser.getSearchLayout().getBounds(), juce::Rectangle<int> (10, 10, 530, 540));
    EXPECT_EQ (browser.getPropertiesBox().getBounds(), juce::Rectangle<int> (10, 550, 530, 40));

    // A new search hides the box again.
    browser.getSearchLayout().getSearchBox().setText ("pads", juce::sendNotification);
    EXPECT_FALSE (browser.getPropertiesBox().isVisible());
    EXPECT_EQ (browser.getSearchLayout().getBounds(), juce::Rectangle<int> (10, 10, 530, 580));
}

TEST_F (PresetBrowser, TypingSearchesTagsNotPathsAndTheClearMarkBringsEverythingBack)
{
    setSharedQuery (true, false);
    auto& p = makeProcessor();
    // Only the tag of the first preset and the path of the second contain "bass", in different
    // case. Finding Sub alone shows that tags are searched regardless of case and paths are not.
    p.addPreset ({ { "name", "Sub" }, { "pack", "Lows" }, { "tags", "Bass" }, { "id", 1 } });
    p.addPreset ({ { "name", "Plain" }, { "pack", "Lows" }, { "path", "/elsewhere/bass/plain.fx" }, { "id", 2 } });
    p.addPreset ({ { "name", "Lead" }, { "pack", "Tops" }, { "id", 3 } });

    auto& layout = open (p, true).getSearchLayout();
    auto& box = layout.getSearchBox();
    ASSERT_TRUE (waitForLocalSearch (layout));
    EXPECT_EQ (resultsOf (layout)["All"].size(), 3);

    type (box, "bass");
    ASSERT_TRUE (waitForLocalSearch (layout));
    EXPECT_EQ (box.getText(), "bass");
    EXPECT_EQ (resultsOf (layout)["All"], juce::StringArray ("Sub"));

    // The clear mark is hit 6 pixels in from the box's right edge, at half its height.
    const juce::Point<float> clearMark ((float) box.getWidth() - 6.0f, (float) box.getHeight() * 0.5f);
    box.mouseDown (testing_support::mouseEventOn (box, clearMark, clearMark));
    // The box shows the placeholder as its text while the query stays empty, so the two must be
    // checked separately.
    EXPECT_EQ (box.getText(), SearchBox::placeholderText);
    EXPECT_TRUE (layout.getQuery().search.isEmpty());
    ASSERT_TRUE (waitForLocalSearch (layout));
    EXPECT_EQ (resultsOf (layout)["All"].size(), 3);

    // The placeholder word in any case, with nothing searched: nothing starts, nothing is reset.
    type (box, "SEARCH");
    EXPECT_FALSE (layout.isSearchingLocally());
    EXPECT_EQ (resultsOf (layout)["All"].size(), 3);
}

TEST_F (PresetBrowser, LocalSwitchedOffByItsToggleSaysSoWhileNoOtherSourceAnswersAndTheNextBrowserStartsSo)
{
    auto& p = makeProcessor();
    p.addPreset ({ { "name", "Warm Pad" }, { "pack", "Keys" }, { "id", 1 } });
    const auto serviceUrl = server.getBaseUrl();
    const juce::String saysOff ("Local search is off");

    // Read once the line says what the search says at rest.
    const auto settled = [] (SearchLayout& layout)
    {
        // Being idle is not enough: the label may still show an earlier text, so it must also
        // match what the search now reports.
        return runMessageLoopUntil ([&] { return ! layout.isBusy() && layout.getOutcomeLabel().getText() == layout.getSearch().describeOutcome(); });
    };

    struct Case
    {
        const char* what;
        bool online, serviceSetUp, saysLocalIsOff;
    };

    for (const auto& c : { Case { "online off", false, true, true }, Case { "no service set up", true, false, true },
                           Case { "the service answers", true, true, false } })
    {
        SCOPED_TRACE (c.what);
        // Each case sets the switches and the service address before opening, since a new browser
        // starts from the shared query.
        setSharedQuery (true, c.online);
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, c.serviceSetUp ? serviceUrl : juce::String());

        auto& browser = open (p, true);
        // The browser has to be on the screen, as the click goes through its window and the line
        // is later checked with isShowing().
        browser.setVisible (true);
        auto& layout = browser.getSearchLayout();
        ASSERT_TRUE (settled (layout));
        EXPECT_FALSE (layout.getOutcomeLabel().getText().contains (saysOff)) << layout.getOutcomeLabel().getText();

        // The user switches local results off with a click on the toggle.
        ASSERT_TRUE (testing_support::clickThroughPeer (layout.getLocalButton()));
        ASSERT_FALSE (layout.getLocalButton().getToggleState());
        ASSERT_TRUE (settled (layout));
        const auto said = layout.getOutcomeLabel().getText();
        EXPECT_EQ (said.startsWith (saysOff), c.saysLocalIsOff) << said;

        if (c.saysLocalIsOff)
        {
            EXPECT_TRUE (layout.getOutcomeLabel().isShowing() && layout.getOutcomeLabel().getHeight() > 0) << "the line is not on the screen";
        }

        // The next browser starts with the toggle as it was left, and says the same.
        auto& next = open (p, true);
        next.setVisible (true);
        auto& again = next.getSearchLayout();
        EXPECT_FALSE (again.getLocalButton().getToggleState());
        ASSERT_TRUE (settled (again));
        EXPECT_EQ (again.getOutcomeLabel().getText().startsWith (saysOff), c.saysLocalIsOff) << again.getOutcomeLabel().getText();

        // On again: the local presets are back and the line no longer says it is off.
        ASSERT_TRUE (testing_support::clickThroughPeer (again.getLocalButton()));
        ASSERT_TRUE (settled (again));
        EXPECT_FALSE (again.getOutcomeLabel().getText().contains (saysOff)) << again.getOutcomeLabel().getText();
        EXPECT_EQ (resultsOf (again)["All"], juce::StringArray ("Warm Pad"));
        // Closes both browsers before the next case changes the query and address under them. The
        // last case leaves the server's address in place.
        browsers.clear();
    }
}

TEST_F (PresetBrowser, WithBothTogglesOffTypingClearsTheResultsAndStartsNothing)
{
    auto& p = makeProcessor();
    p.addPreset ({ { "name", "Sub" }, { "pack", "Lows" }, { "id", 1 } });
    auto& layout = open (p, true).getSearchLayout();
    ASSERT_TRUE (waitForLocalSearch (layout));
    ASSERT_TRUE (waitForRequests (2));
    const auto openingSearches = requestsTo ("presets/get_presets/");

    // Turning the local search off while the online one is on searches online once
    // more; that request must have landed before the count is taken.
    layout.getLocalButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return requestsTo ("presets/get_presets/") > openingSearches; }));
    layout.getOnlineButton().triggerClick();
    // triggerClick() only posts the click, so the query changes later, in the message loop. After
    // that the client thread must also have ended, or a request still under way could be counted
    // as caused by the typing.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! layout.getQuery().useLocal && ! layout.getQuery().useOnline; }));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! client().isThreadRunning(); }));
    const auto requestsBefore = server.getRequests ("presets/get_presets/").size();

    type (layout.getSearchBox(), "sub");
    EXPECT_FALSE (layout.isSearchingLocally());
    // Leaves time for a request that should not be sent to reach the server before the counts are
    // compared.
    runMessageLoopFor (200);
    EXPECT_TRUE (resultsOf (layout).empty());
    EXPECT_EQ (server.getRequests ("presets/get_presets/").size(), requestsBefore);
}

TEST_F (PresetBrowser, ANewBrowsersTogglesFollowTheSharedQuery)
{
    setSharedQuery (true, false);
    auto& first = open (makeProcessor()).getSearchLayout();
    EXPECT_TRUE (first.getLocalButton().getToggleState());
    EXPECT_FALSE (first.getOnlineButton().getToggleState());
    EXPECT_FALSE (first.getQuery().useOnline);

    first.getLocalButton().triggerClick();
    first.getOnlineButton().triggerClick();
    // The clicks are posted and handled in order, so once the online one has taken effect, the
    // local one has too.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return first.getQuery().useOnline; }));

    // A different processor shows that the switches come from the shared query and not from the
    // processor.
    auto& second = open (makeProcessor ("Other Effect")).getSearchLayout();
    EXPECT_FALSE (second.getLocalButton().getToggleState());
    EXPECT_TRUE (second.getOnlineButton().getToggleState());
    EXPECT_FALSE (second.getQuery().useLocal);
    EXPECT_TRUE (second.getQuery().useOnline);
}

TEST_F (PresetBrowser, AnIdleBrowserAsksTheProcessorForOneRescanAtMost)
{
    setSharedQuery (true, false);
    auto& p = makeProcessor();
    p.setEffectsHostMode (true);
    p.addPreset ({ { "name", "Sub" }, { "pack", "Lows" }, { "id", 1 } });

    // Each rescan makes the presets folder; counting how often it comes back counts rescans.
    const auto presetsFolder = SharedConstants::userPresetsFolder();
    presetsFolder.deleteRecursively();
    int rescans = 0;
    auto countRescan = [&]
    {
        // Waits for the searcher's thread to end before counting, so that one rescan is not
        // counted twice and the folder is not deleted while it is being scanned. Deleting it
        // afterwards arms the check for the next rescan.
        if (presetsFolder.isDirectory() && ! p.getPresetSearcher().isThreadRunning())
        {
            ++rescans;
            presetsFolder.deleteRecursively();
        }
    };

    auto& layout = open (p, true).getSearchLayout();

    for (int elapsed = 0; elapsed < 3000; elapsed += 50)
    {
        runMessageLoopFor (50);
        countRescan();
    }

    // A rescan begun near the end of the three seconds may still be running, so it is allowed to
    // finish and is counted too.
    runMessageLoopUntil ([&] { return ! p.getPresetSearcher().isThreadRunning() && ! layout.isSearchingLocally(); });
    countRescan();
    EXPECT_LE (rescans, 1);

    // A search the user starts asks again.
    const auto before = rescans;
    type (layout.getSearchBox(), "sub");
    // The condition itself does the counting, because the folder has to be looked at again on
    // every pass of the loop.
    ASSERT_TRUE (runMessageLoopUntil ([&] { countRescan(); return rescans > before; }));
}

TEST_F (PresetBrowser, ASearchWaitingForTheLibraryHoldsUpNeitherTypingNorClosing)
{
    setSharedQuery (true, false);
    auto& p = makeProcessor();

    for (int i = 0; i < 100; ++i)
        p.addPreset ({ { "name", "Preset " + juce::String (i) }, { "pack", "Bulk" }, { "id", i } });

    auto& library = shared->getLibraryManager();
    std::atomic<bool> holding { false }, release { false }, gaveUp { false };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (library.getLock());
        holding = true;

        // Let go in the end in any case, so that a browser that does wait shows as a
        // failure, not as a hang: whatever waited for the lock returns only after this.
        const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

        while (! release && juce::Time::getMillisecondCounter() < giveUp)
            juce::Thread::sleep (1);

        // Set while the lock is still held, since sl is released only when the lambda ends. Any
        // call that had to wait for the lock therefore returns with gaveUp already true, which is
        // what the checks below look for.
        gaveUp = ! release;
    });

    // The browser may be opened only once the lock is taken; otherwise its search could finish
    // before there is anything to wait for.
    while (! holding)
        std::this_thread::yield();

    auto& layout = open (p).getSearchLayout();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return layout.isSearchingLocally(); }));
    runMessageLoopFor (100);
    EXPECT_TRUE (layout.isSearchingLocally()) << "the search waits for the library";

    // Meanwhile the user types on and closes the browser: neither waits for the library,
    // whose lock is still held when they return.
    layout.getSearchBox().setText ("Preset 1", juce::sendNotification);
    EXPECT_FALSE (gaveUp.load()) << "typing waited for the library";

    // Destroys the browser while its search is still waiting for the lock.
    browsers.clear();
    EXPECT_FALSE (gaveUp.load()) << "closing waited for the library";

    // Must come before join(), which would otherwise sit out the holder's full waiting time.
    release = true;
    holder.join();
    // With the holder gone, the lock must be free again, so the search of the closed browser has
    // not kept it. tryEnter() takes the lock when it succeeds, hence the exit() after it.
    EXPECT_TRUE (library.getLock().tryEnter());
    library.getLock().exit();
}
} // namespace

} // namespace preset_browser_tests
