#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BuiltBrindlex.h"
#include "support/DawSessionMaking.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace daw_session_hosting_tests
{
// A DAW's journey with the built VST3: a project whose track runs through the plug-in, its
// chain and the host's own values as a user left them, opened, played, saved and closed,
// then reopened from what it saved, again and again. Each reopening shows the host what was
// saved and plays it to a float step or two, and its chain keeps every setting.

namespace
{
using namespace testing_support;
using namespace testing_support::daw_session;

// Blocks a host plays on after the project has reopened before it is looked at again:
// about half a second of audio, in which nothing may move.
constexpr int blocksPlayedOn = 50;

/** A transport that plays from the start at 120 bpm, one block at a time. */
struct BlockTransport : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setTimeInSamples (samples.load());
        info.setTimeInSeconds ((double) samples.load() / rate);
        info.setPpqPosition ((double) samples.load() / rate * 2.0);
        info.setIsPlaying (true);
        return info;
    }

    std::atomic<juce::int64> samples { 0 };
};

/** The plug-in's own state inside the host's wrapping of it, read or replaced. */
juce::MemoryBlock pluginOwnState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock own;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            own.fromBase64Encoding (component->getAllSubText());

    return own;
}

juce::MemoryBlock withPluginOwnState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& own)
{
    juce::MemoryBlock result;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* component = xml->getChildByName ("IComponent"))
        {
            component->deleteAllTextElements();
            component->addTextElement (own.toBase64Encoding());
        }

        juce::AudioProcessor::copyXmlToBinary (*xml, result);
    }

    return result;
}

/** Every stored parameter value of the chain's effects, in the order the state holds them. */
void collectChainValues (const juce::ValueTree& tree, std::vector<double>& values)
{
    if (tree.hasProperty ("value"))
        values.push_back ((double) tree.getProperty ("value"));

    for (const auto& child : tree)
        collectChainValues (child, values);
}

std::vector<double> chainValuesIn (const juce::MemoryBlock& own)
{
    const auto state = juce::ValueTree::readFromData (own.getData(), own.getSize());
    std::vector<double> values;
    collectChainValues (state.getChildWithName ("Brindlex").getChildWithName ("effectsChain"), values);
    return values;
}

/** The built VST3 on a track: loaded through the framework's format manager, a sine played
    through it on an audio thread of its own at about a device's pace. */
class Track : private juce::Thread
{
public:
    Track() : juce::Thread ("track audio"), instance (hosting_testing::loadBuiltBrindlex (formatManager, rate, blockSize))
    {
        if (instance != nullptr)
            instance->setPlayHead (&transport);
    }

    ~Track() override
    {
        stop();

        if (instance != nullptr)
            instance->releaseResources();

        instance.reset();
        runMessageLoopFor (50); // what the plug-in posted on its way out
    }

    void play()
    {
        instance->prepareToPlay (rate, blockSize);
        startThread (juce::Thread::Priority::high);
    }

    void stop() { stopThread (5000); }

    /** Waits until the track has played count more blocks. */
    bool playOn (int count)
    {
        const auto target = blocks.load() + count;
        return runMessageLoopUntil ([&] { return blocks.load() >= target; }, 20000);
    }

    /** The host's automation: sends every saved value, as on the track's audio thread. */
    void sendValues (const std::vector<float>& values)
    {
        for (size_t i = 0; i < values.size(); ++i)
            instance->getParameters()[(int) i]->setValueNotifyingHost (values[i]);
    }

    /** What the host shows for the plug-in's own parameters. */
    std::vector<float> shownValues (size_t count) const
    {
        std::vector<float> values;

        for (size_t i = 0; i < count; ++i)
            values.push_back (instance->getParameters()[(int) i]->getValue());

        return values;
    }

    /** What differs from the saved project, for a failure's message. */
    juce::String describeApartFrom (const juce::AudioBuffer<float>& heard, const std::vector<float>& saved, const std::vector<double>& savedChain)
    {
        const auto played = render();
        const auto [worst, at] = largestDifference (heard, played);
        juce::String text;
        text << "plays apart by " << worst << " at sample " << at << ", from dry by " << largestDifference (testSignal(), played).first << "\n";

        const auto shown = shownValues (saved.size());

        for (size_t i = 0; i < saved.size(); ++i)
            if (shown[i] != saved[i])
                text << instance->getParameters()[(int) i]->getName (100) << " shows " << shown[i] << " for " << saved[i] << "\n";

        juce::MemoryBlock state;
        instance->getStateInformation (state);
        const auto chain = chainValuesIn (pluginOwnState (state));
        text << "chain values: " << (int) chain.size() << " for " << (int) savedChain.size() << "\n";

        for (size_t i = 0; i < std::min (chain.size(), savedChain.size()); ++i)
            if (chain[i] != savedChain[i])
                text << "  value " << (int) i << " is " << chain[i] << " for " << savedChain[i] << "\n";

        return text;
    }

    /** The test signal played from the transport's start after a fresh preparation. */
    juce::AudioBuffer<float> render()
    {
        stop();
        return daw_session::render (*instance, [this] (juce::int64 position) { transport.samples = position; });
    }

    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> instance;

private:
    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! threadShouldExit())
        {
            for (int i = 0; i < blockSize; ++i, phase += juce::MathConstants<double>::twoPi * 330.0 / rate)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (phase));

            midi.clear();
            instance->processBlock (buffer, midi);
            transport.samples += blockSize;
            ++blocks;
            wait (2);
        }
    }

    BlockTransport transport;
    std::atomic<int> blocks { 0 };
};

} // namespace

TEST (DawSessionHosting, AProjectSavedClosedAndReopenedComesBackAsItWasEachTime)
{
    const ScopedTempDataFolder dataFolder;

    // The project as the user left it and heard it, written as the plug-in in a host writes it;
    // afterwards this instance leaves other values of the user's own, which the next start with.
    juce::MemoryBlock project;
    std::vector<float> saved;
    juce::AudioBuffer<float> heard;
    BlockTransport sessionTransport;

    {
        auto session = makeAs (juce::AudioProcessor::wrapperType_VST3);
        session->setPlayHead (&sessionTransport);
        ASSERT_TRUE (buildChain (*session));
        setHostValues (*session);
        runMessageLoopFor (handOffWaitMs);
        session->getStateInformation (project);

        // As the host read them back: a Control bound to a tempo-synced time holds a whole note value.
        for (size_t i = 0; i < hostValues().size(); ++i)
            saved.push_back (session->getParameters()[(int) i]->getValue());

        heard = render (*session, [&] (juce::int64 position) { sessionTransport.samples = position; });

        for (auto index : { BrindlexProcessor::engageIndex, BrindlexProcessor::xIndex, BrindlexProcessor::yIndex, BrindlexProcessor::recAutoIndex })
            session->getParameters()[index]->setValueNotifyingHost (index == BrindlexProcessor::xIndex ? 0.9f : 1.0f);
    }

    const auto savedChain = chainValuesIn (project);
    ASSERT_GT (savedChain.size(), 40u);
    ASSERT_GT (rmsAfterRamps (heard), 0.01f);
    juce::MemoryBlock hostProject;

    for (int opening = 1; opening <= 5; ++opening)
    {
        SCOPED_TRACE ("opening " + juce::String (opening));
        Track track;
        ASSERT_NE (track.instance, nullptr) << "the plug-in did not load";

        if (hostProject.isEmpty())
        {
            juce::MemoryBlock fresh;
            track.instance->getStateInformation (fresh);
            hostProject = withPluginOwnState (fresh, project);
        }

        // The host restores the project and plays; every other time its automation sends the
        // saved values a little later, the other times it leaves them to the plug-in.
        track.instance->setStateInformation (hostProject.getData(), (int) hostProject.getSize());
        track.play();
        ASSERT_TRUE (track.playOn (opening * 3));

        if (opening % 2 == 0)
            track.sendValues (saved);

        // Plays as the user heard it once the chain has loaded; then the host plays on, and
        // nothing it shows, nothing of the chain and nothing of the sound moves.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return largestDifference (heard, track.render()).first <= renderRounding; }, 20000))
            << "the reopened project never played as saved; " << track.describeApartFrom (heard, saved, savedChain);

        track.play();
        ASSERT_TRUE (track.playOn (blocksPlayedOn));

        const auto shown = track.shownValues (saved.size());

        for (size_t i = 0; i < saved.size(); ++i)
            EXPECT_EQ (shown[i], saved[i]) << track.instance->getParameters()[(int) i]->getName (100) << " as the host shows it";

        juce::MemoryBlock state;
        track.instance->getStateInformation (state);
        EXPECT_EQ (chainValuesIn (pluginOwnState (state)), savedChain) << "the chain's settings";

        const auto [worst, at] = largestDifference (heard, track.render());
        EXPECT_LE (worst, renderRounding) << "after playing on, plays apart at sample " << at;

        // Saved as the host saves it; the next opening starts from there.
        track.instance->getStateInformation (hostProject);
    }
}

} // namespace daw_session_hosting_tests
