#include "support/DawSessionMaking.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace daw_session_tests
{
// A DAW keeps the plug-in's state in its project and hands it back when the project
// reopens, while its audio thread plays, its own automation re-sends the values it
// saved, and every value the plug-in announces is sent back to it in the next block.
// The session must come back as it was saved: every value the host shows, every
// effect's settings and the sound, whatever order those calls arrive in.

namespace
{
using Index = BrindlexProcessor::ParamIndex;

// Sessions store the effects' values in units: a normalised value comes back within float
// rounding (the faults this catches moved them by tenths).
constexpr float sessionRounding = 1.0e-6f;

using namespace testing_support::daw_session;

std::unique_ptr<BrindlexProcessor> makeInPluginHost() { return makeAs (juce::AudioProcessor::wrapperType_VST3); }

std::vector<float> hostReads (BrindlexProcessor& p)
{
    std::vector<float> values;

    for (auto* param : p.getParameters())
        values.push_back (param->getValue());

    return values;
}

/** The load a handed-over state started, with everything it started in the slots, is over. */
bool restored (BrindlexProcessor& p, const ChainEffects& effects = usualChain)
{
    if (! chainLoaded (p, effects) || p.isRestoringState() || p.isLoadInProgress() || p.isBusy())
        return false;

    for (int s = 0; s < numEffects; ++s)
        if (auto* module = moduleIn (p, s); module == nullptr || module->isLoadInProgress())
            return false;

    return true;
}

/** Every parameter value of the four effects. */
std::vector<float> effectSettings (BrindlexProcessor& p)
{
    std::vector<float> values;

    for (int s = 0; s < numEffects; ++s)
        if (auto* module = moduleIn (p, s))
            for (auto* param : module->getParameters())
                values.push_back (param->getValue());

    return values;
}

/** The name of the effect parameter at index i of effectSettings. */
juce::String effectSettingName (BrindlexProcessor& p, size_t i)
{
    for (int s = 0; s < numEffects; ++s)
    {
        if (auto* module = moduleIn (p, s))
        {
            const auto& params = module->getParameters();

            if (i < (size_t) params.size())
                return module->getName() + " " + params[(int) i]->getName (100);

            i -= (size_t) params.size();
        }
    }

    return "?";
}

//==============================================================================
/** A plug-in host around one instance, as a DAW runs it: an audio thread plays a sine
    through it at about its own pace; values the instance announces are sent back to it
    before the next block when they differ (a VST3 host does that through its wrapper);
    and it can re-send the values it saved, at once or on the audio thread when the
    instance's load reaches a given point. It keeps the values it shows for each parameter. */
class DawHost : private juce::AudioProcessorListener
{
public:
    enum class Resend
    {
        never,
        beforeTheJob, // at once, on the message thread, right after the state is handed over
        duringTheJob, // on the audio thread, in the first block the loader's job runs in
        afterTheJob,  // on the audio thread, in the first block after the loader's job ended
        atBlock,      // on the audio thread, once the given number of blocks has run since the hand-over
        afterTheRestore // on the audio thread, in the first block after the restore, slots and all, is over
    };

    DawHost (BrindlexProcessor& p, std::vector<float> savedValues) : processor (p), saved (std::move (savedValues))
    {
        shown = hostReads (processor);
        processor.addListener (this);
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        thread = std::thread ([this] { run(); });
    }

    ~DawHost() override { stop(); }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();

        processor.removeListener (this);
    }

    /** Hands the state over as a host does on its message thread, then reads every value back. */
    void handOver (const juce::MemoryBlock& state, Resend when, int atBlock = 0)
    {
        resendWhen = when;
        resendAtBlock = blocks.load() + atBlock;
        processor.setStateInformation (state.getData(), (int) state.getSize());
        handedOver = true;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            shown = hostReads (processor);
        }

        if (when == Resend::beforeTheJob)
            resendSaved();
    }

    /** No value the instance announced is waiting to be sent back, and some blocks ran since the last. */
    bool quiet()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return echoes.empty() && blocks.load() >= lastAnnouncementBlock + 3 && resendWhen == Resend::never;
    }

    std::vector<float> shownValues()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return shown;
    }

    std::atomic<int> blocks { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;
        bool sawTheJob = false;

        while (! stopping)
        {
            sendEchoes();

            if (handedOver)
            {
                const bool jobRuns = processor.isBusy();
                sawTheJob = sawTheJob || jobRuns;
                const bool jobOver = ! jobRuns && ! processor.isLoadInProgress();

                if ((resendWhen == Resend::duringTheJob && (jobRuns || jobOver)) || (resendWhen == Resend::afterTheJob && jobOver)
                    || (resendWhen == Resend::atBlock && blocks.load() >= resendAtBlock)
                    || (resendWhen == Resend::afterTheRestore && jobOver && ! processor.isRestoringState()))
                    resendSaved();
            }

            for (int i = 0; i < blockSize; ++i, phase += juce::MathConstants<double>::twoPi * 220.0 / rate)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (phase + ch));

            midi.clear();
            processor.processBlock (buffer, midi);
            ++blocks;
            // The pace of a device's callbacks, shortened: the loads overlap many blocks.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    void resendSaved()
    {
        for (size_t i = 0; i < saved.size(); ++i)
            sendToInstance ((int) i, saved[i], true);

        // Only now: until every value has gone out, the host is not quiet.
        resendWhen = Resend::never;
    }

    void sendEchoes()
    {
        std::vector<std::pair<int, float>> pending;

        {
            const std::lock_guard<std::mutex> lock (mutex);
            pending.swap (echoes);
        }

        for (const auto& [index, value] : pending)
            sendToInstance (index, value, false);
    }

    void sendToInstance (int index, float value, bool evenWhenEqual)
    {
        auto* param = processor.getParameters()[index];

        {
            const std::lock_guard<std::mutex> lock (mutex);
            shown[(size_t) index] = value;
        }

        if (! evenWhenEqual && param->getValue() == value)
            return;

        sending = true;
        param->setValueNotifyingHost (value);
        sending = false;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // What the host itself is sending is not news to it.
        if (sending)
            return;

        const std::lock_guard<std::mutex> lock (mutex);
        echoes.emplace_back (index, value);
        shown[(size_t) index] = value;
        lastAnnouncementBlock = blocks.load();
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    BrindlexProcessor& processor;
    const std::vector<float> saved;
    std::mutex mutex;
    std::vector<float> shown;
    std::vector<std::pair<int, float>> echoes;
    int lastAnnouncementBlock = 0;
    std::atomic<Resend> resendWhen { Resend::never };
    std::atomic<int> resendAtBlock { 0 };
    std::atomic<bool> handedOver { false }, stopping { false };
    static thread_local bool sending;
    std::thread thread;
};

thread_local bool DawHost::sending = false;

//==============================================================================
/** What an earlier instance in the process leaves as the user's own values: other ones. */
constexpr float leftEngage = 1.0f, leftX = 0.9f, leftY = 0.1f, leftRecAuto = 1.0f;

class DawSession : public testing_support::TempDataFolderTest
{
protected:
    // The instances' preparations set the process's device rate: the next tests find theirs.
    ~DawSession() override { shared->deviceSetup.sampleRate = rateBefore; }

    /** An instance sets the values that stay with the user and goes, storing them. */
    static void leaveOtherPerUserValues()
    {
        auto earlier = makeInPluginHost();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! earlier->isBusy(); }, loadTimeoutMs));
        const auto& params = earlier->getParameters();
        params[Index::engageIndex]->setValueNotifyingHost (leftEngage);
        params[Index::xIndex]->setValueNotifyingHost (leftX);
        params[Index::yIndex]->setValueNotifyingHost (leftY);
        params[Index::recAutoIndex]->setValueNotifyingHost (leftRecAuto);
    }

    /** The session as a user made it, in a plug-in host. */
    static std::unique_ptr<BrindlexProcessor> makeSession (const ChainEffects& effects = usualChain)
    {
        auto p = makeInPluginHost();
        EXPECT_TRUE (buildChain (*p, effects));
        setHostValues (*p);
        testing_support::runMessageLoopFor (testing_support::handOffWaitMs); // as a user's session would, before it is saved
        return p;
    }

    /** The host values, effect settings, state and sound of a saved session. */
    struct Saved
    {
        std::vector<float> hostValues, settings;
        juce::MemoryBlock state;
        juce::AudioBuffer<float> sound;
    };

    static Saved save (BrindlexProcessor& p)
    {
        Saved s;
        s.hostValues = hostReads (p);
        s.settings = effectSettings (p);
        p.getStateInformation (s.state);
        s.sound = render (p);
        return s;
    }

    /** Compares a restored instance with the saved session; returns how many values differ.
        shownApart: how far what the host shows may be from what the instance holds. */
    static int compare (BrindlexProcessor& copy, const Saved& saved, DawHost& host, bool withSound, float shownApart = 0.0f)
    {
        juce::StringArray differences;
        const auto values = hostReads (copy);
        const auto shown = host.shownValues();
        const auto settings = effectSettings (copy);

        for (size_t i = 0; i < saved.hostValues.size(); ++i)
        {
            const auto name = copy.getParameters()[(int) i]->getName (100);

            if (values[i] != saved.hostValues[i])
                differences.add (name + " reads " + juce::String (values[i], 7) + ", saved " + juce::String (saved.hostValues[i], 7));

            if (std::abs (shown[i] - values[i]) > shownApart)
                differences.add ("the host shows " + name + " at " + juce::String (shown[i], 7) + ", it holds " + juce::String (values[i], 7));
        }

        if (settings.size() != saved.settings.size())
            differences.add ("the chain holds " + juce::String ((int) settings.size()) + " settings, saved " + juce::String ((int) saved.settings.size()));
        else
            for (size_t i = 0; i < settings.size(); ++i)
                if (std::abs (settings[i] - saved.settings[i]) > sessionRounding)
                    differences.add (effectSettingName (copy, i) + " is " + juce::String (settings[i], 7) + ", saved " + juce::String (saved.settings[i], 7));

        if (withSound)
        {
            host.stop();
            const auto sound = render (copy);

            if (const auto [worst, at] = largestDifference (saved.sound, sound); worst > renderRounding)
                differences.add ("the restored session plays up to " + juce::String (worst) + " apart (at sample " + juce::String (at) + "); RMS "
                                 + juce::String (rmsAfterRamps (saved.sound)) + " saved, " + juce::String (rmsAfterRamps (sound)) + " restored");
        }

        for (const auto& d : differences)
            ADD_FAILURE() << d;

        return differences.size();
    }

    const std::shared_ptr<MySharedData> shared = getSharedData();
    const double rateBefore = shared->deviceSetup.sampleRate;
};

/** Once the processor's loader job runs, keeps the message thread busy until it has ended,
    as a host's own work on that thread would: what the job posts arrives all at once after it.
    Until then it looks again after the messages queued meanwhile (the job starts from one). */
void keepMessageThreadBusyThroughTheJob (juce::WeakReference<InternalPlugin> processor, int looksLeft = 100000)
{
    juce::MessageManager::callAsync ([processor, looksLeft]
    {
        auto* p = processor.get();

        if (p == nullptr)
            return;

        if (! p->isBusy())
        {
            if (p->isLoadInProgress() && looksLeft > 0)
                keepMessageThreadBusyThroughTheJob (processor, looksLeft - 1);

            return;
        }

        // Holds the message thread (without running its loop) until the job has ended.
        testing_support::waitUntil ([p] { return ! p->isBusy(); }, loadTimeoutMs);
    });
}

//==============================================================================
struct HostOrder
{
    const char* name;
    DawHost::Resend resend;
    bool messageThreadBusy;
    ChainEffects chain = usualChain;
    // The host re-sends what it set itself, as its automation recorded it, rather than what it read back.
    // A value that only rounds on its way through a parameter's range is not told back: the host
    // shows it within that rounding.
    bool resendsWhatItSet = false;
};

/** Whether the host shows every value the instance holds, within apart. */
bool showsWhatItHolds (const std::vector<float>& shown, const std::vector<float>& held, float apart)
{
    return shown.size() == held.size()
           && std::equal (shown.begin(), shown.end(), held.begin(), [apart] (float a, float b) { return std::abs (a - b) <= apart; });
}

void PrintTo (const HostOrder& o, std::ostream* os) { *os << o.name; }
std::string orderName (const ::testing::TestParamInfo<HostOrder>& order) { return order.param.name; }

const HostOrder hostOrders[] {
    { "NoResend", DawHost::Resend::never, false },
    { "NoResendBusy", DawHost::Resend::never, true },
    { "ResendBeforeTheJob", DawHost::Resend::beforeTheJob, false },
    { "ResendBeforeTheJobBusy", DawHost::Resend::beforeTheJob, true },
    { "ResendDuringTheJob", DawHost::Resend::duringTheJob, false },
    { "ResendDuringTheJobBusy", DawHost::Resend::duringTheJob, true },
    { "ResendAfterTheJob", DawHost::Resend::afterTheJob, false },
    { "ResendAfterTheJobBusy", DawHost::Resend::afterTheJob, true },
    // Control 8 drives the chorus's tempo-synced rate, which snaps what the host sets to a note
    // value: the host comes to show the value held, also once the restore is over.
    { "ResendWhatItSetAfterTheRestore", DawHost::Resend::afterTheRestore, false, usualChain, true },
};

class DawSessionOrders : public DawSession, public ::testing::WithParamInterface<HostOrder>
{
};
} // namespace

// Every host value, every effect's setting and the sound (bit for bit) come back, twenty
// times over, for each order of the host's calls; the user's own values left by an earlier
// instance never replace the session's, and what the host shows is what the instance holds.
TEST_P (DawSessionOrders, ARestoredSessionHoldsAndPlaysWhatWasSaved)
{
    // The host hears the values a restore left once it is over, a message later: the
    // reopening is waited for until the host shows what the instance holds (a host that
    // never comes to show it fails the wait).
    const auto& order = GetParam();
    leaveOtherPerUserValues();
    auto original = makeSession (order.chain);
    ASSERT_TRUE (chainLoaded (*original, order.chain));
    const auto saved = save (*original);
    ASSERT_GT (rmsAfterRamps (saved.sound), 0.01f);

    for (int rep = 0; rep < 20; ++rep)
    {
        SCOPED_TRACE ("reopening " + juce::String (rep + 1));
        leaveOtherPerUserValues();
        auto copy = makeInPluginHost();
        DawHost host (*copy, order.resendsWhatItSet ? hostValues() : saved.hostValues);
        host.handOver (saved.state, order.resend);

        if (order.messageThreadBusy)
            keepMessageThreadBusyThroughTheJob (copy.get());

        const float shownApart = order.resendsWhatItSet ? 1.0e-6f : 0.0f;

        if (! testing_support::runMessageLoopUntil ([&] { return restored (*copy, order.chain) && host.quiet() && showsWhatItHolds (host.shownValues(), hostReads (*copy), shownApart); }, loadTimeoutMs))
        {
            compare (*copy, saved, host, false, shownApart);
            FAIL() << "the load did not finish, or the host never came to show what the instance holds";
        }

        if (compare (*copy, saved, host, true, shownApart) > 0)
            break; // one reopening tells the fault
    }
}

INSTANTIATE_TEST_SUITE_P (Orders, DawSessionOrders, ::testing::ValuesIn (hostOrders), orderName);

// A slot that follows Engage ("Live") saved switched on while Engage is off. A host that
// hands the state over again and at once re-sends what it saved, Engage among it, must
// not switch that slot off: values arriving during a restore switch no slot.
TEST_F (DawSession, EngageReSentDuringARestoreSwitchesNoLiveSlot)
{
    auto original = makeSession();
    ASSERT_TRUE (chainLoaded (*original));
    auto* liveSlot = original->getExistingEffectsHost()->getEffect (numEffects - 1);
    liveSlot->getLiveParam().setValueNotifyingHost (1.0f);
    ASSERT_EQ (original->getParameters()[Index::engageIndex]->getValue(), 0.0f);
    ASSERT_EQ (liveSlot->getEnabledParam().getValue(), 1.0f);
    const auto saved = save (*original);

    auto copy = makeInPluginHost();
    DawHost host (*copy, saved.hostValues);
    host.handOver (saved.state, DawHost::Resend::never);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return restored (*copy) && host.quiet(); }, loadTimeoutMs));
    ASSERT_EQ (copy->getExistingEffectsHost()->getEffect (numEffects - 1)->getLiveParam().getValue(), 1.0f);

    // Reopened over the restored instance: its slot is live when the host's values arrive.
    host.handOver (saved.state, DawHost::Resend::beforeTheJob);
    auto& enabled = copy->getExistingEffectsHost()->getEffect (numEffects - 1)->getEnabledParam();
    EXPECT_EQ (enabled.getValue(), 1.0f) << "the re-sent Engage switched the live slot off";
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return restored (*copy) && host.quiet() && host.shownValues() == hostReads (*copy); }, loadTimeoutMs))
        << "the load did not finish";

    EXPECT_EQ (enabled.getValue(), 1.0f) << "the live slot was switched off";
    EXPECT_EQ (compare (*copy, saved, host, true), 0);
}

// A session restored fifty times into fresh instances, with the host re-sending its values at
// a random moment of each load: the effects' settings never change.
TEST_F (DawSession, FiftyReopeningsWithResendsAtRandomMomentsKeepTheEffectsSettings)
{
    leaveOtherPerUserValues();
    auto original = makeSession();
    ASSERT_TRUE (chainLoaded (*original));
    const auto saved = save (*original);
    juce::Random random (89);

    for (int rep = 0; rep < 50; ++rep)
    {
        const int atBlock = random.nextInt (120);
        SCOPED_TRACE ("reopening " + juce::String (rep + 1) + ", re-sent after " + juce::String (atBlock) + " blocks");
        auto copy = makeInPluginHost();
        DawHost host (*copy, saved.hostValues);
        host.handOver (saved.state, DawHost::Resend::atBlock, atBlock);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return restored (*copy) && host.quiet() && host.shownValues() == hostReads (*copy); }, loadTimeoutMs))
            << "the load did not finish";

        if (compare (*copy, saved, host, false) > 0)
            break;
    }
}

// As a plug-in validator checks a state: every host parameter set at random in a random order,
// the state taken, other values set, the state handed back: each reads what was saved, at once
// and after the load, while an earlier instance has left other values of the user's own.
TEST_F (DawSession, AValidatorReadsBackEverySavedValueInAnyOrder)
{
    for (int seed = 1; seed <= 5; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        leaveOtherPerUserValues();
        juce::Random random (seed);
        auto p = makeInPluginHost(); // its own settings may still be loading: a validator does not wait
        const auto& params = p->getParameters();

        auto setAllInRandomOrder = [&]
        {
            std::vector<int> order;

            for (int i = 0; i < params.size(); ++i)
                order.push_back (i);

            std::shuffle (order.begin(), order.end(), std::mt19937 ((unsigned) random.nextInt()));

            for (auto i : order)
                params[i]->setValueNotifyingHost (random.nextFloat());
        };

        setAllInRandomOrder();
        const auto saved = hostReads (*p); // switches snap what they are sent
        juce::MemoryBlock state;
        p->getStateInformation (state);

        setAllInRandomOrder();
        p->setStateInformation (state.getData(), (int) state.getSize());
        const auto atOnce = hostReads (*p);

        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p->isRestoringState(); }, loadTimeoutMs));
        const auto afterLoad = hostReads (*p);

        for (int i = 0; i < params.size(); ++i)
        {
            EXPECT_EQ (atOnce[(size_t) i], saved[(size_t) i]) << params[i]->getName (100) << " right after the state was handed back";
            EXPECT_EQ (afterLoad[(size_t) i], saved[(size_t) i]) << params[i]->getName (100) << " once it has loaded";
        }
    }
}

} // namespace daw_session_tests
