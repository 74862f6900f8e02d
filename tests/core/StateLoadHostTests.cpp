/*
 * Checks how processors restore a state while a host is reading, writing or preparing them. Small
 * processors built here stand in for plugins, and a recording listener notes what a host would
 * hear and on which thread. A test saves a state from one place, hands it over with
 * setStateInformation, then runs the message loop until the loader is finished, because the
 * restored values are delivered through that loop. The last test holds a restore open to see how a
 * preparation behaves meanwhile.
 */
#include "toplevel/BrindlexProcessor.h"
#include "processor/InternalPlugin.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace state_load_host_tests
{
// A state handed over by the host is applied later, on the loader thread; the host must
// still learn the restored values, from the message thread, and hear once that the
// processor changed.

namespace
{
class ThreeKnobs : public InternalPlugin
{
public:
    ThreeKnobs() : InternalPlugin (stereoInOut())
    {
        // The order here fixes the parameter indices used below: Drive is 0, Tone 1 and Fixed 2.
        for (auto* name : { "Drive", "Tone", "Fixed" })
            addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));

        registerParameters(); // not top-level: a state is applied without waiting for an audio fade
    }

    // The workers are stopped while this class is still whole; once its destructor is over, a
    // loader thread could no longer reach its overrides.
    ~ThreeKnobs() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Three Knobs"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    void set (float drive, float tone, float fixed)
    {
        getParam (0)->setValueInternal (drive);
        getParam (1)->setValueInternal (tone);
        getParam (2)->setValueInternal (fixed);
    }
};

/** What a host hears, and on which thread. */
struct HostView : juce::AudioProcessorListener, juce::AudioProcessorParameter::Listener
{
    // One callback as it was received. The thread is noted inside the callback, as it cannot be
    // found out afterwards.
    struct Heard
    {
        int index;
        float value;
        bool onMessageThread;
    };

    // Callbacks may come from another thread than the one reading the lists, so each takes the
    // lock before it appends.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        processorHeard.push_back ({ index, value, isMessageThread() });
    }

    void parameterValueChanged (int index, float value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        parameterHeard.push_back ({ index, value, isMessageThread() });
    }

    // Reuses the index field as a flag: 1 if the parameter information changed, otherwise 0. The
    // value is unused.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        changes.push_back ({ details.parameterInfoChanged ? 1 : 0, 0.0f, isMessageThread() });
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override {}
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override {}
    void parameterGestureChanged (int, bool) override {}

    static bool isMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }

    // Polled while the load is still running, hence the lock.
    size_t numChanges()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return changes.size();
    }

    // Returns a copy made under the lock, holding what the processor's listener heard for one
    // parameter, in order of arrival.
    std::vector<Heard> heardFor (int index)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<Heard> out;

        for (const auto& h : processorHeard)
            if (h.index == index)
                out.push_back (h);

        return out;
    }

    std::mutex mutex;
    std::vector<Heard> processorHeard, parameterHeard, changes;
};
} // namespace

TEST (StateLoad, TheHostHearsEveryRestoredValueAndOneChangeFromTheMessageThread)
{
    const testing_support::ScopedTempDataFolder dataFolder;

    ThreeKnobs source;
    source.set (0.7f, 0.2f, 0.3f);
    juce::MemoryBlock blob;
    source.getStateInformation (blob);

    ThreeKnobs target;
    // Drive and Tone differ from the saved state, but Fixed is 0.3 in both, so the load has
    // nothing to announce for it.
    target.set (0.1f, 0.9f, 0.3f);
    HostView host;
    // Listening starts after the starting values are set, so those sets are not counted as part of
    // the load.
    target.addListener (&host);
    // Only Tone gets a listener of its own, so parameterHeard should end up with the single value
    // 0.2.
    target.getParameters()[1]->addListener (&host);

    target.setStateInformation (blob.getData(), (int) blob.getSize());
    // Both conditions are needed: the loader can be done before its notification has reached the
    // message thread.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! target.isBusy() && host.numChanges() > 0; }));
    testing_support::runMessageLoopFor (100); // nothing more is on its way

    EXPECT_FLOAT_EQ (target.getParameters()[0]->getValue(), 0.7f);
    EXPECT_FLOAT_EQ (target.getParameters()[1]->getValue(), 0.2f);

    struct Row { int index; float value; };

    for (const auto& row : { Row { 0, 0.7f }, Row { 1, 0.2f } })
    {
        SCOPED_TRACE (row.index);
        const auto heard = host.heardFor (row.index);
        // Stops the test on a wrong count, since the next lines read the first entry.
        ASSERT_EQ (heard.size(), 1u) << "told once";
        EXPECT_FLOAT_EQ (heard[0].value, row.value);
        EXPECT_TRUE (heard[0].onMessageThread);
    }

    EXPECT_TRUE (host.heardFor (2).empty()) << "a value the state did not change is not announced";

    ASSERT_EQ (host.parameterHeard.size(), 1u) << "the parameter's own listeners hear it as well";
    EXPECT_FLOAT_EQ (host.parameterHeard[0].value, 0.2f);
    EXPECT_TRUE (host.parameterHeard[0].onMessageThread);

    ASSERT_EQ (host.changes.size(), 1u) << "the display is updated once per load";
    EXPECT_EQ (host.changes[0].index, 1) << "with the parameter information";
    EXPECT_TRUE (host.changes[0].onMessageThread);

    // The host is declared after the target and so destroyed first; it must be unregistered before
    // then or the target would keep dangling pointers.
    target.getParameters()[1]->removeListener (&host);
    target.removeListener (&host);
}

//==============================================================================
namespace
{
/** What the top-level processor's sessions do not hold: its pad, switches and Controls. */
bool heldPerUserOrMorphed (const juce::String& name)
{
    // The trailing space makes "Control 1" match but not a name such as "Controller".
    return name == "Engage" || name == "X" || name == "Y" || name == "Rec Auto" || name.startsWith ("Control ");
}

// A fixed seed gives the same values on every run, and different seeds give distinct sets to tell
// apart.
std::vector<float> randomValues (int count, int seed)
{
    juce::Random random (seed);
    std::vector<float> values;

    for (int i = 0; i < count; ++i)
        values.push_back (0.05f + 0.9f * random.nextFloat());

    return values;
}
} // namespace

// Three value sets are told apart by seed: 1 is saved in the state, 2 is in place before the
// hand-over, and 3 is what the host sends while the load may still be running.
TEST (StateLoad, AHostReadsAHandedOverStateAtOnceAndWhatItSetsAfterwardsOutlivesTheLoad)
{
    const testing_support::ScopedTempDataFolder dataFolder;

    BrindlexProcessor p;
    p.setUsesDefaultPreset (false);
    p.setEffectsHostMode (true);
    // Work begun during construction and setup has to finish first, or it could overwrite the
    // values set below.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p.isBusy(); }));

    const auto& params = p.getParameters();
    const int count = params.size();
    // Keeps the loops below from passing on an almost empty parameter list.
    ASSERT_GE (count, 15);

    // Expects one value per parameter, in the order of the parameter list.
    auto hostSets = [&] (const std::vector<float>& values)
    {
        for (int i = 0; i < count; ++i)
            params[i]->setValueNotifyingHost (values[(size_t) i]);
    };

    // Switches snap what they are sent: compare with what the host reads back.
    auto hostReads = [&]
    {
        std::vector<float> values;

        for (auto* param : params)
            values.push_back (param->getValue());

        return values;
    };

    hostSets (randomValues (count, 1));
    // Read back rather than kept from the random set, because a switch stores a snapped value.
    const auto saved = hostReads();
    juce::MemoryBlock blob;
    p.getStateInformation (blob);

    // Waits for both the busy flag and the load flag to clear, and returns false if that does not
    // happen in time.
    auto loadFinished = [&] { return testing_support::runMessageLoopUntil ([&] { return ! p.isBusy() && ! p.isLoadInProgress(); }, 5000); };

    struct Phase
    {
        const char* what;
        bool hostSetsAfterwards;
    };

    for (const auto& phase : { Phase { "a state handed over", false }, Phase { "the host's values sent after it", true } })
    {
        SCOPED_TRACE (phase.what);
        // Each phase starts again from set 2, so values left by the phase before cannot pass for
        // restored ones.
        hostSets (randomValues (count, 2));
        const auto changed = hostReads();

        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // Read without running the message loop in between, so the values must already be visible
        // when setStateInformation returns.
        const auto atOnce = hostReads();

        juce::MemoryBlock pending;
        p.getStateInformation (pending);
        const auto pendingState = juce::ValueTree::readFromData (pending.getData(), pending.getSize());
        const auto savedState = juce::ValueTree::readFromData (blob.getData(), blob.getSize());
        // Compares just the session part of the two trees, by content.
        EXPECT_TRUE (pendingState.getChildWithName (p.getSessionType()).isEquivalentTo (savedState.getChildWithName (p.getSessionType())))
            << "a save during the load stores the state being loaded";

        for (int i = 0; i < count; ++i)
        {
            const auto name = params[i]->getName (100);
            // Parameters that the session does not hold must keep their value from set 2; the
            // others must already show the saved one from set 1.
            EXPECT_FLOAT_EQ (atOnce[(size_t) i], heldPerUserOrMorphed (name) ? changed[(size_t) i] : saved[(size_t) i])
                << name << " read right after the hand-over";
        }

        const auto resent = randomValues (count, 3);

        if (phase.hostSetsAfterwards)
            hostSets (resent);

        // Taken before the load is waited for. In the first phase this is what was read at once,
        // in the second it is set 3 as the parameters stored it.
        const auto expected = hostReads();
        ASSERT_TRUE (loadFinished());
        // What the load handed over and posted.
        ASSERT_TRUE (testing_support::waitForHandOff (p));
        // Messages are delivered after the hand-off, so that a late write which would undo the
        // host's values has happened before they are read again.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        const auto afterLoad = hostReads();

        // Without values from the host the Controls follow what the load binds them to.
        for (int i = 0; i < count; ++i)
        {
            // The first phase skips the Controls; the second compares every parameter, Controls
            // included.
            if (phase.hostSetsAfterwards || ! params[i]->getName (100).startsWith ("Control "))
            {
                EXPECT_FLOAT_EQ (afterLoad[(size_t) i], expected[(size_t) i]) << params[i]->getName (100) << " once the loader is done";
            }
        }
    }
}

namespace
{
/** Holds its restore open until the test lets it go, and notes whether it was prepared meanwhile. */
class HeldRestore : public InternalPlugin
{
public:
    HeldRestore() : InternalPlugin (stereoInOut())
    {
        addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f)));
        registerParameters();
    }

    // The signal comes first: a loader thread still blocked in loadExtraState has to wake before
    // it can be stopped, for instance when an assertion ended the test early.
    ~HeldRestore() override
    {
        letRestoreFinish.signal();
        stopWorkerThreads();
    }

    const juce::String getName() const override { return "Held Restore"; }
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    void prepareInternal (double, int) override
    {
        // The flag is stored before the counter rises, so whoever sees the new count also sees the
        // matching flag.
        preparedWhileRestoring = restoring.load();
        ++preparations;
    }

    // Blocks the thread applying the state, with no time limit, until the test signals. The
    // restoring flag is true for exactly that stretch.
    void loadExtraState (juce::ValueTree) override
    {
        restoring = true;
        letRestoreFinish.wait (-1);
        restoring = false;
    }

    // Manual reset: once signalled it stays so, which means a signal sent before the wait is not
    // lost and a second one does no harm.
    juce::WaitableEvent letRestoreFinish { true };
    // Written on one thread and read on another, hence atomic.
    std::atomic<bool> restoring { false }, preparedWhileRestoring { false };
    std::atomic<int> preparations { 0 };
};
} // namespace

TEST (StateLoad, APreparationWaitsForARestoreInProgress)
{
    // A host prepares whenever it likes, also while the loader thread applies a state:
    // both set the sound state up, so the preparation waits until the restore is over.
    const testing_support::ScopedTempDataFolder dataFolder;

    HeldRestore source;
    juce::MemoryBlock blob;
    // The contents do not matter here; the state only has to start a restore in the target.
    source.getStateInformation (blob);

    HeldRestore target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return target.restoring.load(); })) << "the restore did not start";
    // Counted while the restore is held, so earlier preparations are not mistaken for the one
    // under test.
    const int before = target.preparations.load();

    // Lets the restore go once the preparation has come through or has had its chance.
    std::thread release ([&]
    {
        testing_support::waitUntil ([&] { return target.preparations.load() > before; }, testing_support::handOffWaitMs * 3);
        target.letRestoreFinish.signal();
    });

    target.prepareToPlay (48000.0, 512);
    // Joined before the checks, as the thread uses the target and the count by reference.
    release.join();

    EXPECT_GT (target.preparations.load(), before);
    EXPECT_FALSE (target.preparedWhileRestoring.load()) << "prepared in the middle of the restore";
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! target.isBusy(); }));
}

} // namespace state_load_host_tests
