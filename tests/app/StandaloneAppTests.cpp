/*
 * Runs the standalone program inside the test process against a fake sound card and, in the first
 * group, fake MIDI inputs. In both fixtures start takes hold of the shared data, adds the fake
 * device type and only then initialises the application; TearDown lets the application go before
 * the shared data. The first group often hands in a ProbeProcessor that notes what reaches it; the
 * second opens the program's windows and clicks through their peers. Effects of device changes
 * arrive as posted messages, so tests run the message loop before checking. Some tests repeat
 * start and TearDown in a loop, so TearDown must leave the fixture ready for another start.
 */
#include <gtest/gtest.h>

#include "app/QM_PluginStandaloneApp.h"
#include "app/QM_Plugin_Standalone_Window.h"
#include "hosting/CustomPluginScanner.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/foundation/StyleSheet.h"

#include "support/ComponentSearch.h"
#include "support/DisplayMessageRecorder.h"
#include "support/FakeAudioDevice.h"
#include "support/InProcessProgram.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include "ui/account/LoginLayout.h"
#include "ui/browser/SearchLayout.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/AudioSettingsLayout.h"
#include "ui/editor/PresetSavePanel.h"
#include "ui/windows/Screen.h"
#include "ui/windows/SettingsWindow.h"
#include "ui/windows/DesktopEventSupport.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace standalone_app_tests
{
using namespace testing_support;

namespace
{
using TestApp = InProcessProgram;

std::unique_ptr<TestApp> makeApp() { return InProcessProgram::make(); }

/** MIDI inputs A and B of which the test switches some on; a thread of its own
    delivers messages to what is registered, under a lock, as the device manager does. */
class FakeMidiPorts : public MidiInputPorts
{
public:
    // Changing this set registers nothing by itself. The tests follow it with a change message
    // from the device manager, after which the application is expected to add or remove its
    // callbacks.
    std::set<juce::String> enabled;

    // Joins the sender before the map and the mutex it uses go; destroying a std::thread that is
    // still joinable would also end the process.
    ~FakeMidiPorts() override { stopSending(); }

    juce::Array<juce::MidiDeviceInfo> availableDevices() override { return { juce::MidiDeviceInfo ("A", "id-A"), juce::MidiDeviceInfo ("B", "id-B") }; }
    bool isEnabled (const juce::String& identifier) override { return enabled.count (identifier) > 0; }

    void addCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // One callback for each input: a second registration replaces the first.
        registered[identifier] = callback;
    }

    void removeCallback (const juce::String& identifier, juce::MidiInputCallback* callback) override
    {
        const std::lock_guard<std::mutex> lock (mutex);

        // The pointer must match too, so a late removal of a replaced callback leaves its
        // successor registered.
        if (auto it = registered.find (identifier); it != registered.end() && it->second == callback)
            registered.erase (it);
    }

    // Returns a copy made under the lock, so a test can compare it while the sender thread is
    // running.
    std::set<juce::String> registeredInputs()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::set<juce::String> ids;

        for (auto& [id, callback] : registered)
            ids.insert (id);

        return ids;
    }

    /** Delivers the message from the input to whatever is registered for it. */
    void deliver (const juce::String& identifier, const juce::MidiMessage& message)
    {
        // Held throughout the callback: once removeCallback has returned, no delivery to that
        // callback is under way and it may be deleted. For the same reason a callback must not add
        // or remove callbacks from inside, as the mutex is not recursive.
        const std::lock_guard<std::mutex> lock (mutex);

        // Stamped as the system's inputs stamp what they deliver.
        auto stamped = message;
        stamped.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);

        if (auto it = registered.find (identifier); it != registered.end())
        {
            it->second->handleIncomingMidiMessage (nullptr, stamped);
            // Counts after the hand-over and skips messages nobody was registered for, so the
            // figure can be set against what the player passed on or dropped.
            ++delivered;
        }
    }

    /** Messages handed to a registered callback so far. */
    std::uint64_t deliveredCount() const noexcept { return delivered.load(); }

    /** That many controllers from the input at once, as fast as it can deliver them. */
    void sendBurst (const juce::String& identifier, int count)
    {
        // Runs on the calling thread, so the whole burst has been delivered on return. A running
        // sender can slip its own messages in between, since the lock is taken anew for each one.
        // The remainder keeps controller values within 0 to 127.
        for (int i = 0; i < count; ++i)
            deliver (identifier, juce::MidiMessage::controllerEvent (1, 11, i % 128));
    }

    /** Notes and controllers from the input, every millisecond, until stopped. */
    void startSending (const juce::String& identifier)
    {
        // Set before the thread starts, or its loop could end at once. An earlier sender must have
        // been stopped by now: assigning to a joinable std::thread ends the process.
        sending = true;
        sender = std::thread ([this, identifier]
        {
            for (int i = 0; sending; ++i)
            {
                // Even steps send notes, odd steps controller 7: step 0 is note 60, step 1 the
                // value 1, step 2 note 62. Notes climb to 70 and start again at 60.
                deliver (identifier, i % 2 == 0 ? juce::MidiMessage::noteOn (1, 60 + i % 12, 0.8f)
                                                : juce::MidiMessage::controllerEvent (1, 7, i % 128));
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }

    void stopSending()
    {
        // The loop looks at the flag once per message, so the join takes about a millisecond.
        sending = false;

        // Lets the test, TearDown and the destructor each call this: once joined, the thread is no
        // longer joinable and the call does nothing.
        if (sender.joinable())
            sender.join();
    }

private:
    // Guards the map below, which the message thread changes while the sender thread looks
    // callbacks up in it.
    std::mutex mutex;
    std::map<juce::String, juce::MidiInputCallback*> registered;
    std::atomic<bool> sending { false };
    std::atomic<std::uint64_t> delivered { 0 };
    std::thread sender;
};

// An editor of a chosen size in one flat colour, so that a test can work out the window's bounds
// from known numbers.
class SizedEditor : public juce::AudioProcessorEditor
{
public:
    SizedEditor (juce::AudioProcessor& p, int w, int h) : AudioProcessorEditor (p) { setSize (w, h); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff3060a0)); }
};

/** The top-level processor, made as the plug-in entry makes it, that records what the
    player and the application do to it. */
class ProbeProcessor : public BrindlexProcessor
{
public:
    // One call of prepareToPlay. duringBlock tells whether a processBlock was still running when
    // it came in.
    struct Prepare
    {
        double rate;
        int blockSize;
        bool duringBlock;
    };

    std::vector<Prepare> prepares; // message thread or device start, never both at once
    std::atomic<bool> inBlock { false };
    std::atomic<int> blocks { 0 };
    std::atomic<std::uint64_t> midiEvents { 0 }; // as the player handed them over
    std::atomic<int> blocksWithOtherPlayHead { 0 };
    juce::AudioPlayHead* expectedPlayHead = nullptr;
    juce::Point<int> editorSize;
    std::function<void()> onDestroyed;

    ~ProbeProcessor() override
    {
        // Runs before any member or the base class is taken down, so the callback sees the
        // application as it is at the moment the processor is deleted.
        if (onDestroyed)
            onDestroyed();
    }

    void prepareToPlay (double rate, int maximumBlockSize) override
    {
        // Noted on entry, before the base class does its work, so that inBlock is read at the
        // moment of the call.
        prepares.push_back ({ rate, maximumBlockSize, inBlock.load() });
        BrindlexProcessor::prepareToPlay (rate, maximumBlockSize);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        inBlock = true;

        // Compared in each block, as the play head is set from outside and could change between
        // two blocks. expectedPlayHead has to be set before the first block, which start does.
        if (getPlayHead() != expectedPlayHead)
            ++blocksWithOtherPlayHead;

        // Counted before the base class gets the buffer, which it is free to change.
        midiEvents += (std::uint64_t) midi.getNumEvents();

        BrindlexProcessor::processBlock (buffer, midi);
        // Raised after the base class is done, so a counted block is a finished one.
        ++blocks;
        inBlock = false;
    }

    using BrindlexProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override
    {
        // Left at its default of 0 x 0, editorSize selects the processor's real editor.
        if (editorSize.x > 0)
            return new SizedEditor (*this, editorSize.x, editorSize.y);

        return BrindlexProcessor::createEditor();
    }
};

std::unique_ptr<ProbeProcessor> makeProbe()
{
    // The processor takes its wrapper type while it is being constructed, so the type is set just
    // before. It is put back afterwards so that processors made later do not inherit it.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto probe = std::make_unique<ProbeProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    probe->setEffectsHostMode (true);
    probe->rebindControls();
    probe->registerParameters();
    return probe;
}

// The level of the samples from the given index on, in decibels relative to 1.0; a sine of
// amplitude 1 gives about -3.01. If the index is at the end, the sum stays 0, the divisor is held
// at 1 and the result is the floor of -400.
double rmsDb (const std::vector<float>& samples, size_t from)
{
    double sum = 0.0;

    for (auto i = from; i < samples.size(); ++i)
        sum += (double) samples[i] * samples[i];

    return juce::Decibels::gainToDecibels (std::sqrt (sum / (double) juce::jmax<size_t> (1, samples.size() - from)), -400.0);
}

class StandaloneAppTest : public TempDataFolderTest
{
protected:
    void TearDown() override
    {
        // The sender stops first, so that nothing arrives while the application goes. The shared
        // data is let go last because the application works with it. Everything is left null, so a
        // second call, after a test has called this itself, finds nothing to do.
        if (midi != nullptr)
            midi->stopSending();

        if (app != nullptr)
            app->shutdown();

        app.reset();
        midi = nullptr; // the application owned it
        shared.reset();
    }

    /** Starts the application on a fake device, with MIDI inputs A and B (both off). */
    void start (FakeAudioDeviceType::Offer offer = FakeAudioDeviceType::Offer::device, std::unique_ptr<ProbeProcessor> withProbe = {})
    {
        shared = getSharedData();
        // Has to be there before initialise, which is when the application looks for a device to
        // open.
        shared->getAudioDeviceManager().addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (offer));

        app = makeApp();
        auto ports = std::make_unique<FakeMidiPorts>();
        // Kept as a plain pointer to steer the inputs; the application owns them from the next
        // line on.
        midi = ports.get();
        app->setMidiInputPorts (std::move (ports));

        if (withProbe != nullptr)
        {
            // Stays usable after ownership has passed on, until the application's shutdown deletes
            // the processor.
            probe = withProbe.get();
            probe->expectedPlayHead = &shared->playHead;
            // A std::function must be copyable and a unique_ptr is not, so the pointer travels
            // inside a shared one. The factory can give the processor away once; a further call
            // would return null.
            auto handOver = std::make_shared<std::unique_ptr<ProbeProcessor>> (std::move (withProbe));
            app->setProcessorFactory ([handOver]() -> std::unique_ptr<InternalPlugin> { return std::move (*handOver); });
        }

        app->initialise ({});
    }

    juce::AudioDeviceManager& devices() { return shared->getAudioDeviceManager(); }
    // Null while no device is open, which settle and the tests without a device rely on.
    FakeAudioDevice* device() { return dynamic_cast<FakeAudioDevice*> (devices().getCurrentAudioDevice()); }

    /** Lets the change messages sent so far arrive, and the device play that many blocks more. */
    void settle (int blocks = 4)
    {
        // Messages go first because one of them may open, close or restart the device; it is
        // looked up only afterwards.
        ASSERT_TRUE (deliverPostedMessages());

        if (auto* d = device())
        {
            // Counted from the blocks done by now, so blocks played before the messages arrived do
            // not count. Without a device there is nothing to wait for.
            ASSERT_TRUE (d->waitForBlocks (d->blocksDone() + blocks));
        }
    }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<TestApp> app;
    FakeMidiPorts* midi = nullptr;
    ProbeProcessor* probe = nullptr;
};

std::vector<juce::File> filesUnder (const juce::File& folder)
{
    std::vector<juce::File> files;

    // Goes into subfolders and lists folders as well as files, so even an empty folder left behind
    // would show.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        files.push_back (entry.getFile());

    return files;
}
} // namespace

TEST_F (StandaloneAppTest, AScanningWorkerMakesNoSharedDataWindowOrDeviceAndLeavesTheDataFolderAlone)
{
    // A coordinator's end of the connection, for the worker to reach.
    const auto pipeName = "brindlex-app-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    juce::NamedPipe coordinatorEnd;
    // The pipe must exist before the worker starts and tries to connect. The second argument
    // refuses a pipe that is already there.
    ASSERT_TRUE (coordinatorEnd.createNewPipe (pipeName, true));

    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    app = makeApp();
    // The command line decides the role: the worker's id and the pipe name behind two dashes,
    // where the other tests pass nothing and get the full program.
    app->initialise ("--" + juce::String (CustomPluginScanner::workerId) + ":" + pipeName);

    EXPECT_FALSE (app->holdsSharedData());
    EXPECT_EQ (app->getProcessor(), nullptr);
    EXPECT_EQ (app->getWindow(), nullptr);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);

    app->shutdown();
    app.reset();
    coordinatorEnd.close();

    // The message is built only on failure, when the list has at least one entry, so front is
    // never asked of an empty one.
    EXPECT_TRUE (filesUnder (dataFolder.getUserFolder()).empty()) << filesUnder (dataFolder.getUserFolder()).front().getFullPathName();
}

TEST_F (StandaloneAppTest, TheProcessorRunsInThePlayerAsTheStandaloneWrapperAndPassesASineUnchanged)
{
    start();
    auto* processor = app->getProcessor();
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (device(), nullptr);

    EXPECT_EQ (app->getApplicationName(), "Brindlex");
    EXPECT_EQ (app->getApplicationVersion(), "9.33");
    EXPECT_EQ (processor->wrapperType, juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (app->getPlayer().getCurrentProcessor(), processor);
    EXPECT_EQ (processor->getPlayHead(), &shared->playHead);

    // -6 dBFS at 1 kHz, measured once the start fade and the reported latency have passed.
    const auto inputDb = -6.0;
    device()->setInput (1000.0, juce::Decibels::decibelsToGain ((float) inputDb));
    // Turns 0.3 seconds into blocks: at 44100 Hz and 512 samples that is 25.84, rounded to 26.
    settle (juce::roundToInt (0.3 * device()->getCurrentSampleRate() / device()->getCurrentBufferSizeSamples()));
    // Discards what was recorded during the start fade, so the half second that follows holds the
    // steady tone.
    device()->restartRecording();
    settle (juce::roundToInt (0.5 * device()->getCurrentSampleRate() / device()->getCurrentBufferSizeSamples()));

    const auto skip = (size_t) processor->getLatencySamples();
    // The root mean square of a sine lies 3.01 dB below its peak, so a peak of -6 dB should be
    // measured as about -9.01 dB.
    const auto sineRmsDb = inputDb - juce::Decibels::gainToDecibels (std::sqrt (2.0));

    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR (rmsDb (device()->recordedOutput (channel), skip), sineRmsDb, 0.1) << "channel " << channel;
}

TEST_F (StandaloneAppTest, SteadyBlocksThroughThePlayerAllocateNothingWhileNotesAndControllersArrive)
{
    start (FakeAudioDeviceType::Offer::device, makeProbe());
    ASSERT_NE (device(), nullptr);
    midi->enabled = { "id-A" };
    devices().sendChangeMessage();
    // Sending begins only when the input is registered, as messages before that would reach
    // nobody.
    ASSERT_TRUE (runMessageLoopUntil ([this] { return midi->registeredInputs() == std::set<juce::String> { "id-A" }; }, 30000));

    device()->setInput (440.0, 0.5f);
    midi->startSending ("id-A");
    settle (20);

    // Twenty blocks with notes and controllers have passed by now, so what is allocated on first
    // use falls outside the count.
    device()->startCountingAllocations();
    settle (20);

    // A burst larger than any block has seen, and larger than the player keeps room
    // for: what a callback running late on a busy machine finds waiting, and more.
    const int burst = 50000;
    midi->sendBurst ("id-A", burst);
    settle (40);
    // Stopped before the sums are compared, so that deliveredCount stands still.
    midi->stopSending();

    // The two waits since counting began, 20 and 40 blocks, give the 60. Without this check a
    // count of no allocations could come from a device that had stopped.
    EXPECT_GE (device()->blocksCounted(), 60);
    EXPECT_EQ (device()->allocationsCounted(), 0u);

    // Every message either reached the processor or was counted as dropped.
    auto& player = app->getPlayer();
    // Polled because messages still queued in the player reach the processor in later blocks.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return probe->midiEvents.load() + player.getDroppedMidiEvents() == midi->deliveredCount(); }, 30000))
        << probe->midiEvents.load() << " arrived, " << player.getDroppedMidiEvents() << " dropped, " << midi->deliveredCount() << " sent";
    // Proves that the burst did overflow the player's room; otherwise the case under test never
    // happened.
    EXPECT_GT (player.getDroppedMidiEvents(), 0u);
}

TEST_F (StandaloneAppTest, ADeviceChangePreparesOnceAtTheNewFiguresAndAMidiOnlyChangeNotAtAll)
{
    start (FakeAudioDeviceType::Offer::device, makeProbe());
    ASSERT_NE (device(), nullptr);
    // Lets the messages left over from the start run out, so that preparations they cause are
    // cleared below and not put down to the change.
    settle();
    ASSERT_EQ (device()->getCurrentSampleRate(), 44100.0);

    // A change that leaves the device as it was (a MIDI input switched) prepares nothing,
    // and the shared figures stay those the processor runs at.
    probe->prepares.clear();
    devices().sendChangeMessage();
    settle();
    EXPECT_TRUE (probe->prepares.empty());
    EXPECT_EQ ((double) shared->deviceSetup.sampleRate, probe->getBlockProcedure().getEffectiveSampleRate());
    EXPECT_EQ ((int) shared->deviceSetup.bufferSize, probe->getBlockProcedure().getEffectiveBlockSize());

    auto setup = devices().getAudioDeviceSetup();
    setup.sampleRate = 96000.0;
    setup.bufferSize = 128;
    // The call returns an error text; empty means the device opened with the new setup.
    ASSERT_TRUE (devices().setAudioDeviceSetup (setup, true).isEmpty());
    settle (8);

    // Reopening restarts the device's callback and also sends a change message. One entry shows
    // that the two together led to a single preparation.
    ASSERT_EQ (probe->prepares.size(), 1u);
    EXPECT_EQ (probe->prepares[0].rate, 96000.0);
    EXPECT_EQ (probe->prepares[0].blockSize, 128);
    EXPECT_FALSE (probe->prepares[0].duringBlock);
    EXPECT_EQ ((double) shared->deviceSetup.sampleRate, probe->getBlockProcedure().getEffectiveSampleRate());

    // Without a block played, the zero in the next check would prove nothing.
    EXPECT_GT (probe->blocks.load(), 0);
    EXPECT_EQ (probe->blocksWithOtherPlayHead.load(), 0) << "the shared transport is the play head in every block";
}

TEST_F (StandaloneAppTest, ExactlyTheEnabledMidiInputsReachTheProcessor)
{
    start();
    ASSERT_NE (device(), nullptr);
    EXPECT_TRUE (midi->registeredInputs().empty());

    struct Step
    {
        std::set<juce::String> enabled;
        std::set<juce::String> expected;
    };

    // Each step starts from the registrations of the one before: one input is added, a second
    // joins it, one of the two leaves, then the last goes.
    const Step steps[] = { { { "id-B" }, { "id-B" } },
                           { { "id-A", "id-B" }, { "id-A", "id-B" } },
                           { { "id-A" }, { "id-A" } },
                           { {}, {} } };

    for (const auto& step : steps)
    {
        midi->enabled = step.enabled;
        devices().sendChangeMessage();
        ASSERT_TRUE (deliverPostedMessages());
        EXPECT_EQ (midi->registeredInputs(), step.expected) << step.enabled.size() << " enabled";
    }

    // A note from an enabled input ends up in the processor's MIDI history.
    midi->enabled = { "id-B" };
    devices().sendChangeMessage();
    ASSERT_TRUE (deliverPostedMessages());

    const auto note = juce::MidiMessage::noteOn (3, 71, (juce::uint8) 99);
    midi->deliver ("id-B", note);
    // The note waits in the player until a block picks it up, so the device has to play on before
    // the history is read.
    settle (4);

    bool found = false;

    // Compares the three raw bytes, here 0x92, 71 and 99, and so ignores the time stamp that
    // deliver changed. The size is checked first so that memcmp does not read past a shorter
    // message.
    for (int i = 0; i < MidiHistory::size; ++i)
        found = found || (shared->recentMidi.get (i).getRawDataSize() == 3 && std::memcmp (shared->recentMidi.get (i).getRawData(), note.getRawData(), 3) == 0);

    EXPECT_TRUE (found);
}

TEST_F (StandaloneAppTest, ClosingTheWindowQuitsAndShutdownLeavesNothingThatReachesTheProcessorBeforeItGoes)
{
    start (FakeAudioDeviceType::Offer::device, makeProbe());
    ASSERT_NE (device(), nullptr);

    // What the application still held when the processor was deleted. The fields start as false,
    // so each has to be seen to be true.
    struct AtDeletion
    {
        bool windowGone = false, playerEmpty = false, deviceClosed = false, noMidi = false;
    };

    // Empty until the processor's destructor has run, which tells a processor that was never
    // deleted from one deleted too early.
    auto seen = std::make_shared<std::optional<AtDeletion>>();
    // Called from within shutdown, while the application, the shared data and the MIDI inputs
    // still exist and can be asked.
    probe->onDestroyed = [this, seen]
    {
        *seen = AtDeletion { app->getWindow() == nullptr, app->getPlayer().getCurrentProcessor() == nullptr,
                             devices().getCurrentAudioDevice() == nullptr, midi->registeredInputs().empty() };
    };

    midi->enabled = { "id-A", "id-B" };
    devices().sendChangeMessage();
    settle();
    // Keeps messages coming right through shutdown, so that an input still connected would be in
    // use while the processor goes.
    midi->startSending ("id-A");
    settle (4);

    auto* window = app->getWindow();
    ASSERT_NE (window, nullptr);
    window->closeButtonPressed();

    // The window is still there to be asked: closing hides it and requests the quit, and shutdown
    // is what deletes it.
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (app->quitRequests.load(), 1);

    app->shutdown();
    // The inputs outlive shutdown, as they go with the application object in TearDown.
    midi->stopSending();

    ASSERT_TRUE (seen->has_value()) << "the processor was deleted";
    EXPECT_TRUE ((*seen)->windowGone);
    EXPECT_TRUE ((*seen)->playerEmpty);
    EXPECT_TRUE ((*seen)->deviceClosed);
    EXPECT_TRUE ((*seen)->noMidi);
    EXPECT_EQ (app->getProcessor(), nullptr);
}

TEST_F (StandaloneAppTest, WithoutAnOpenDeviceTheProgramStartsAllTheSameAndSaysSoOnce)
{
    for (const auto offer : { FakeAudioDeviceType::Offer::noDevice, FakeAudioDeviceType::Offer::deviceThatFailsToOpen })
    {
        // Made before start, since the notice comes while the application initialises, and anew in
        // each round so that notices do not add up.
        DisplayMessageRecorder notices;
        start (offer);

        EXPECT_NE (app->getWindow(), nullptr);
        EXPECT_EQ (app->getPlayer().getCurrentProcessor(), app->getProcessor());
        // Joining the messages checks the count as well: the same notice given twice would read as
        // two texts with a bar between them.
        EXPECT_EQ (notices.messages.joinIntoString ("|"), QM_PluginStandaloneApp::noDeviceNotice);

        // Ends the round by hand so that the next start finds an empty fixture; the framework's
        // own call after the test then has nothing left to do.
        TearDown();
    }
}

TEST_F (StandaloneAppTest, AfterItsNoticeTheTitleSaysNoDeviceIsOpenUntilOnePlays)
{
    const juce::String withoutDevice = juce::String ("Brindlex - ") + QM_PluginStandaloneApp::noDeviceNotice;

    for (const auto offer : { FakeAudioDeviceType::Offer::noDevice, FakeAudioDeviceType::Offer::deviceThatFailsToOpen })
    {
        start (offer);
        ASSERT_NE (app->getWindow(), nullptr);
        EXPECT_EQ (app->getWindow()->getName(), withoutDevice);
        TearDown();
    }

    start (FakeAudioDeviceType::Offer::device, makeProbe());
    ASSERT_NE (device(), nullptr);
    auto* window = app->getWindow();
    EXPECT_EQ (window->getName(), "Brindlex");

    // Closed from the audio settings: nothing plays, and the title says so.
    const auto setup = devices().getAudioDeviceSetup();
    // The setup was read beforehand, because it is needed below to open the same device again.
    devices().closeAudioDevice();
    // The title follows the device manager's change message, so it is waited for and not read at
    // once.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window->getName() == withoutDevice; }));

    ASSERT_TRUE (devices().setAudioDeviceSetup (setup, true).isEmpty());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window->getName() == "Brindlex"; }));
}

TEST_F (StandaloneAppTest, TheWindowIsTheEditorPlusItsFramePlacedAsIfAtLeast500By200)
{
    struct Case
    {
        int width, height;
    };

    // Too small both ways, too low only, and too narrow only: each side is raised to its minimum
    // independently of the other.
    for (const auto c : { Case { 300, 150 }, Case { 800, 120 }, Case { 420, 600 } })
    {
        auto made = makeProbe();
        made->editorSize = { c.width, c.height };
        start (FakeAudioDeviceType::Offer::device, std::move (made));

        auto* window = app->getWindow();
        ASSERT_NE (window, nullptr);
        const auto border = window->getContentComponentBorder();
        const auto area = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
        // Only the position comes from the enlarged size. On a user area of 1920 x 1080 at 0, 0 a
        // 300 x 150 editor is placed like one of 500 x 200, at 710, 440, yet the window stays as
        // small as the editor and its frame.
        const auto placed = juce::Rectangle<int> (juce::jmax (c.width, 500), juce::jmax (c.height, 200)).withCentre (area.getCentre());

        EXPECT_EQ (window->getName(), "Brindlex");
        EXPECT_EQ (window->getTitleBarHeight(), 20);
        EXPECT_EQ (border.getTop(), 20 + window->getBorderThickness().getTop());
        EXPECT_EQ (window->getContentComponent(), window->getEditor());
        EXPECT_EQ (window->getWidth(), c.width + border.getLeftAndRight()) << c.width << "x" << c.height;
        EXPECT_EQ (window->getHeight(), c.height + border.getTopAndBottom()) << c.width << "x" << c.height;
        EXPECT_EQ (window->getPosition(), placed.getPosition()) << c.width << "x" << c.height;

        TearDown();
    }
}

TEST_F (StandaloneAppTest, SnapshotOfTheMainWindow)
{
    snapshots::Sheet sheet ("Standalone main window", 2, 900, 700);

    for (const auto small : { false, true })
    {
        auto made = makeProbe();

        if (small)
            made->editorSize = { 300, 150 };

        start (FakeAudioDeviceType::Offer::device, std::move (made));
        auto* window = app->getWindow();
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (deliverPostedMessages());

        const auto background = window->findColour (StyleSheet::backgroundColourId);
        sheet.add (small ? "300 x 150 test editor" : "the processor's editor", *window, { { "10000", background } });

        // The title bar is painted in the background colour, not in the framework's.
        const auto image = snapshots::render (*window);
        // Reads one pixel in the middle column, 3 pixels down and so within the 20 pixel title
        // bar.
        EXPECT_EQ (image.getPixelAt (window->getWidth() / 2, 3).getARGB(), background.getARGB());
        TearDown();
    }

    sheet.save ("standalone-window");
}

// The standalone program's own window and the windows it opens, driven as a user
// drives them: presses and keys go in through the windows' peers, so the framework
// finds the component under the pointer and the one holding the keys.

namespace
{
using testing_support::findFirstOf;

/** The window of the given title shown on one of the overlays or on the desktop, or null. */
SettingsWindow* openWindow (const juce::String& title)
{
    // Looks inside each top-level component, as an overlay holds its window as a child. An overlay
    // that is closing has hidden itself and is deleted later; isShowing leaves out the window on
    // it.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = findFirstOf<SettingsWindow> (*desktop.getComponent (i)); w != nullptr && w->getTitle() == title && w->isShowing())
            return w;

    return nullptr;
}

void closeOverlays()
{
    auto& desktop = juce::Desktop::getInstance();

    // Backwards, because each deletion takes an entry out of the desktop's list. Deleting directly
    // leaves nothing waiting for the message loop.
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
            delete screen;
}

/** A second kind of device whose one device shows up only once its server has started
    and the kind has been scanned again, as a JACK server started after the program. */
class LateServerType : public juce::AudioIODeviceType
{
public:
    // Scans once at construction, so a server that is not up yet leaves the list empty until
    // someone scans again.
    LateServerType (bool startedAlready) : AudioIODeviceType (typeName), serverUp (startedAlready) { scanForDevices(); }

    static constexpr const char* typeName = "Late Server";
    static constexpr const char* deviceName = "Late Device";

    // Changes the flag but not the list, just as a real server's start goes unnoticed until the
    // next scan.
    void startServer() { serverUp = true; }

    void scanForDevices() override { listed = serverUp ? juce::StringArray (deviceName) : juce::StringArray(); }
    juce::StringArray getDeviceNames (bool) const override { return listed; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool) const override { return d != nullptr ? listed.indexOf (d->getName()) : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String& input) override
    {
        // Either name is enough, as one device serves both directions. A server that is down
        // yields no device, whatever the name.
        if (! serverUp || (output != deviceName && input != deviceName))
            return nullptr;

        // The device manager takes the kind it reports as the current kind.
        struct LateDevice : public FakeAudioDevice
        {
            LateDevice() : FakeAudioDevice (deviceName, 1) { typeName = LateServerType::typeName; }
        };

        return new LateDevice();
    }

private:
    bool serverUp;
    juce::StringArray listed;
};

class ProgramWindows : public TempDataFolderTest
{
protected:
    void TearDown() override
    {
        // Windows go before the application, whose processor they may refer to. Without an
        // application, null is passed on and matches the windows that have no owner.
        closeOverlays();
        closeDesktopWindows (app != nullptr ? app->getProcessor() : nullptr);

        if (app != nullptr)
            app->shutdown();

        app.reset();
        shared.reset();
    }

    /** Starts the program on the fake sound card, with another kind of device when given. */
    void start (std::unique_ptr<juce::AudioIODeviceType> secondType = {})
    {
        shared = getSharedData();
        shared->getAudioDeviceManager().addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());

        if (secondType != nullptr)
            shared->getAudioDeviceManager().addAudioDeviceType (std::move (secondType));

        app = InProcessProgram::make();
        app->initialise ({});
        window = app->getWindow();
        ASSERT_NE (window, nullptr);
        editor = dynamic_cast<AP_Editor*> (window->getEditor());
        ASSERT_NE (editor, nullptr);
        // Presses go through the window's peer, so the window has to be on screen before a test
        // clicks.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window->isShowing(); }));
        ASSERT_TRUE (deliverPostedMessages());
    }

    AP_Layout& bar() { return editor->bar; }

    /** Clicks a button of the program's window or of one of its windows. */
    static void click (juce::Component& c) { ASSERT_TRUE (clickThroughPeer (c)) << c.getName() << " is on no window"; }

    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<InProcessProgram> app;
    QM_Plugin_Standalone_Window* window = nullptr;
    AP_Editor* editor = nullptr;
};
} // namespace

TEST_F (ProgramWindows, ChoosingADeviceTypeOpensItsDefaultDevicesAlsoWhenItsServerStartedLater)
{
    for (const bool startedBeforeTheProgram : { true, false })
    {
        SCOPED_TRACE (startedBeforeTheProgram ? "server up at start" : "server started later");
        auto type = std::make_unique<LateServerType> (startedBeforeTheProgram);
        auto* late = type.get();
        start (std::move (type));
        auto& devices = shared->getAudioDeviceManager();
        // Makes sure the program came up on the other kind, so that the choice below is a real
        // change.
        ASSERT_EQ (devices.getCurrentAudioDeviceType(), FakeAudioDeviceType::typeName);
        // Makes no difference in the first round. In the second the server is now up but the kind
        // has not been scanned since, so its list is still empty.
        late->startServer();

        bar().showAudioSettings();
        SettingsWindow* w = nullptr;
        // The condition also stores the window it finds, so w is set once the wait succeeds.
        ASSERT_TRUE (runMessageLoopUntil ([&] { w = openWindow ("Audio & Midi"); return w != nullptr; }));
        auto* selector = findFirstOf<QM_AudioDevSelector> (*w);
        ASSERT_NE (selector, nullptr);
        // The chooser of kinds lists the two kinds.
        juce::ComboBox* types = nullptr;

        // Recognised by its content: two entries, the second being the kind that start added last.
        for (auto* child : selector->getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->getNumItems() == 2 && box->getItemText (1) == LateServerType::typeName)
                types = box;

        ASSERT_NE (types, nullptr);

        // The user picks the other kind in the chooser (what its menu's answer does).
        types->setSelectedItemIndex (1, juce::sendNotificationSync);

        EXPECT_EQ (devices.getCurrentAudioDeviceType(), LateServerType::typeName);
        auto* device = devices.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr) << "input and output are left at none";
        EXPECT_TRUE (device->isOpen());
        EXPECT_EQ (devices.getAudioDeviceSetup().outputDeviceName, LateServerType::deviceName);
        EXPECT_EQ (devices.getAudioDeviceSetup().inputDeviceName, LateServerType::deviceName);

        // And the selector shows it, where it showed none.
        ASSERT_TRUE (deliverPostedMessages());
        juce::StringArray shown;
        // A std::function, because a lambda cannot call itself by name. It gathers the text of
        // each chooser at any depth except the chooser of kinds, whose own text is no device name.
        std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
        {
            if (auto* box = dynamic_cast<juce::ComboBox*> (&c); box != nullptr && box != types)
                shown.add (box->getText());

            for (auto* child : c.getChildren())
                collect (*child);
        };
        collect (*selector);
        EXPECT_TRUE (shown.contains (LateServerType::deviceName)) << shown.joinIntoString (" | ");

        TearDown();
    }
}

TEST_F (ProgramWindows, MaximiseFitsTheWindowOnTheScreenAndPressedAgainPutsItBack)
{
    start();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;
    // Taken before the first press; the second press has to bring back exactly these bounds,
    // position included.
    const auto before = window->getBounds();
    const auto editorBefore = editor->getBounds();
    auto* maximise = window->getMaximiseButton();
    ASSERT_NE (maximise, nullptr);

    click (*maximise);
    ASSERT_TRUE (deliverPostedMessages());
    const auto grown = window->getBounds();
    // Checks the whole frame and not just the editor, so a title bar pushed off the screen would
    // fail.
    EXPECT_TRUE (area.contains (grown)) << grown.toString() << " on a screen of " << area.toString();
    EXPECT_GT (editor->getWidth(), editorBefore.getWidth()) << "it did not grow";
    // As large as fits: one side fills the screen to within the frame and a step of the editor's shape.
    EXPECT_TRUE (grown.getWidth() >= area.getWidth() - 12 || grown.getHeight() >= area.getHeight() - 12) << grown.toString();
    EXPECT_EQ (window->getContentComponent(), editor);
    EXPECT_EQ (editor->getHeight() + window->getContentComponentBorder().getTopAndBottom(), window->getHeight()) << "the window does not wrap its editor";

    // The same button works both ways: with the window maximised, the press restores it.
    click (*maximise);
    ASSERT_TRUE (deliverPostedMessages());
    EXPECT_EQ (window->getBounds(), before) << "restore did not restore";
    EXPECT_EQ (editor->getBounds(), editorBefore);
}

} // namespace standalone_app_tests
