#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TempDataFolder.h"
#include "hosting/CustomPluginScanner.h"
#include "hosting/PluginScannerWorker.h"

#include <dlfcn.h>

namespace
{
/** A bare virtual display has no window manager, which would have made the
    window-state atoms; the framework reads them from every desktop window and the
    display rejects an atom that does not exist. Makes them, on a connection held
    open until exit so the display does not reset and forget them. */
void makeWindowManagerAtoms()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return;

    auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

    if (x11 == nullptr)
        return;

    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));

    if (openDisplay == nullptr || internAtom == nullptr)
        return;

    // A plug-in's own copy of the framework puts back, when it goes, the error handler it
    // found; installed first, that is this one, and not the library's default, which ends
    // the process on an error about a window that is already gone.
    if (setErrorHandler != nullptr)
        setErrorHandler ([] (void*, void*) { return 0; });

    // Held in a static so the connection stays open (and reachable) until exit.
    static void* heldDisplay = openDisplay (nullptr);

    if (heldDisplay != nullptr)
        for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                            "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_ABOVE" })
            internAtom (heldDisplay, name, 0);
}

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
    makeWindowManagerAtoms();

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
