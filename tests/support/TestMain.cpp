#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ChildCase.h"
#include "TempDataFolder.h"
#include "WindowManagerAtoms.h"
#include "hosting/CustomPluginScanner.h"
#include "hosting/PluginScannerWorker.h"

namespace
{
/** A scanning worker whose replies for files whose path contains the text in
    BRINDLEX_TEST_GARBLED_REPLIES are no XML; other requests it serves as usual. */
class GarblingScannerWorker : public PluginScannerWorker
{
public:
    explicit GarblingScannerWorker (juce::String garbledFor) : garbled (std::move (garbledFor)) {}

    void handleMessageFromCoordinator (const juce::MemoryBlock& block) override
    {
        juce::MemoryInputStream in (block, false);
        in.readString();

        if (block.getSize() > 0 && in.readString().contains (garbled))
        {
            const juce::String text ("<LIST><PLUGIN name=");
            sendMessageToCoordinator (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
            return;
        }

        PluginScannerWorker::handleMessageFromCoordinator (block);
    }

private:
    const juce::String garbled;
};

/** The test executables double as the plug-in scanning worker, so the scanner's
    tests need no second build of the framework. */
int runAsScannerWorker (const juce::String& commandLine)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto garbled = juce::SystemStats::getEnvironmentVariable ("BRINDLEX_TEST_GARBLED_REPLIES", {});

    if (garbled.isNotEmpty())
    {
        GarblingScannerWorker worker (garbled);

        if (worker.initialiseFromCommandLine (commandLine, CustomPluginScanner::workerId, 0))
            juce::MessageManager::getInstance()->runDispatchLoop();

        return 0;
    }

    if (initialiseScannerWorker (commandLine))
        juce::MessageManager::getInstance()->runDispatchLoop();

    shutdownScannerWorker();
    return 0;
}
} // namespace

// The test thread is the JUCE message thread: message-thread code runs directly,
// and tests pump the loop for a bounded time (MessageLoop.h) to deliver async work.
int main (int argc, char** argv)
{
    if (argc == 2 && juce::String (argv[1]).startsWith ("--" + juce::String (CustomPluginScanner::workerId) + ":"))
        return runAsScannerWorker (argv[1]);

    ::testing::InitGoogleMock (&argc, argv);
    testing_support::takeChildCaseArguments (argc, argv);
    testing_support::makeWindowManagerAtoms();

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
