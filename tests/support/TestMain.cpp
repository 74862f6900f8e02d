#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TempDataFolder.h"

// The test thread is the JUCE message thread: message-thread code runs directly,
// and tests pump the loop for a bounded time (MessageLoop.h) to deliver async work.
int main (int argc, char** argv)
{
    ::testing::InitGoogleMock (&argc, argv);

    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;

        // No test writes into the real data folder, whether or not its fixture asks
        // for a temporary one (processors save their settings when destroyed).
        const testing_support::ScopedTempDataFolder runDataFolder;
        result = RUN_ALL_TESTS();
    }
    return result;
}
