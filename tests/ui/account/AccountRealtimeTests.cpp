/*
 * Runs audio blocks in the background while the account window is opened, tabbed through, signed
 * in from and destroyed, then checks that the blocks neither allocated nor took a lock. The
 * processor must be loaded and prepared before the blocks start, and they stop only after the
 * window is gone, so its destruction is covered too.
 */
#include "AccountTestSupport.h"

#include "support/BackgroundBlocks.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/account/AccountUI.h"
#include "ui/account/LoginLayout.h"
#include "ui/account/UserProfileLayout.h"
#include "support/MessageLoop.h"

namespace account_realtime_tests
{
namespace
{
using namespace account_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

using AccountAndAudio = AccountTest;

// The window's web calls, tabs and sign-in run on the message thread and one-shot
// workers; none of it may reach the audio thread.
TEST_F (AccountAndAudio, BlocksNeitherAllocateNorWaitWhileTheAccountWindowWorks)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);

    server.setJson ("customer/login/", R"({"id":44,"email":"pat@example.test","session_token":"pat-token"})");
    server.setJson ("registration/get_user_info/", R"({"id":44,"name":"Pat"})");
    server.setJson ("marketing/get_news/", R"([{"title":"News","text":"Some text"}])");
    server.setJson ("updates/get_all_current_versions/", R"([{"product":"Alpha","version":"1.0","download":"https://dl.example.test/a.pkg"}])");

    testing_support::BackgroundBlocks audio (p, blockSize);

    {
        AccountUI panel (&p);
        panel.addToDesktop (0);
        panel.setVisible (true);
        auto& strip = panel.getSectionSelector();

        for (int tab : { 1, 2, 0 })
        {
            // A key moves the selection by one tab, so the way from 2 back to 0 takes two up keys.
            while (strip.getSelected() != tab)
                strip.keyPressed (juce::KeyPress (tab > strip.getSelected() ? juce::KeyPress::downKey : juce::KeyPress::upKey));

            // Gives the page's web calls and replies time to overlap with running blocks.
            runMessageLoopFor (200);
        }

        auto& form = panel.getProfilePage().getLoginLayout().getFormPage();
        typeInto (form.userField, "pat@example.test");
        typeInto (form.passwordField, "pw");
        form.submitButton.triggerClick();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 44; }));
        runMessageLoopFor (200);
    }

    // The result is not asserted here, because the count is checked after the audio has stopped.
    runMessageLoopUntil ([&] { return audio.blocks.load() > 50; }); // however slowly a loaded machine runs them
    // Stopping comes before the counters are read, so that they are final.
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 50);
    EXPECT_EQ (audio.allocations, 0u);
    EXPECT_EQ (audio.locks, 0u);
    runMessageLoopFor (testing_support::handOffWaitMs);
}
} // namespace

} // namespace account_realtime_tests
