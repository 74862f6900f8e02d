#include "AccountTestSupport.h"

#include "support/AllocationCounter.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/account/AccountUI.h"
#include "ui/account/LoginLayout.h"
#include "ui/account/UserProfileLayout.h"

#include <thread>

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
    ASSERT_TRUE (p.waitForLoader (5000));
    constexpr int blockSize = 256;
    p.prepareToPlay (48000.0, blockSize);

    server.setJson ("customer/login/", R"({"id":44,"email":"pat@example.test","session_token":"pat-token"})");
    server.setJson ("registration/get_user_info/", R"({"id":44,"name":"Pat"})");
    server.setJson ("marketing/get_news/", R"([{"title":"News","text":"Some text"}])");
    server.setJson ("updates/get_all_current_versions/", R"([{"product":"Alpha","version":"1.0","download":"https://dl.example.test/a.pkg"}])");

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    auto runBlocks = [&] (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.clear();
            midi.clear();
            p.processBlock (buffer, midi);
        }
    };

    runBlocks (20); // the first blocks' set-up

    std::atomic<bool> stop { false };
    std::size_t allocations = 99, locks = 99;
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;

        while (! stop)
        {
            runBlocks (1);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        allocations = counter.count();
        locks = counter.locks();
    });

    {
        AccountUI panel (&p);
        panel.addToDesktop (0);
        panel.setVisible (true);
        auto& strip = panel.getSectionSelector();

        for (int tab : { 1, 2, 0 })
        {
            while (strip.getSelected() != tab)
                strip.keyPressed (juce::KeyPress (tab > strip.getSelected() ? juce::KeyPress::downKey : juce::KeyPress::upKey));

            runMessageLoopFor (200);
        }

        auto& form = panel.getProfilePage().getLoginLayout().getFormPage();
        typeInto (form.userField, "pat@example.test");
        typeInto (form.passwordField, "pw");
        form.submitButton.triggerClick();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 44; }, 4000));
        runMessageLoopFor (200);
    }

    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 50);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);
    runMessageLoopFor (testing_support::handOffWaitMs);
}
} // namespace
