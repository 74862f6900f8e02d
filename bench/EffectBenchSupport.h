#pragma once

#include "BlockBenchSupport.h"

#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "hosting/EffectsHost.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>

// What every built-in effect's benchmark shares: our effect, a JUCE peer and a
// Debian VST2 plug-in hosted through our own chain, timed in one loop on the same
// block_bench::TestSignal at 48 kHz stereo, reported per sample with the ratios.
namespace effect_bench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** The description of the VST2 plug-in in the file at path, added to the known
    plug-ins (empty when the file holds none). */
inline juce::PluginDescription vst2Description (const juce::String& path)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);

    if (found.isEmpty())
        return {};

    getSharedData()->knownPlugins.addType (*found[0]);
    return *found[0];
}

/** The description of the built-in effect with this type id among the known plug-ins (empty when none). */
inline juce::PluginDescription builtInDescription (int effectTypeId)
{
    for (const auto& d : getSharedData()->knownPlugins.getTypes())
        if (d.category == "Native" && d.uniqueId == effectTypeId)
            return d;

    return {};
}

/** Runs the message loop until done() or the timeout. */
inline void pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** The shared transport that oscillators and tempo-synced effects read: the rate, the
    tempo and 4/4, with data folders of the benchmark's own. */
inline void useBenchTransport (double rate, double bpm = 120.0)
{
    block_bench::useTemporaryDataFolders();
    auto shared = getSharedData();
    shared->deviceSetup.sampleRate = rate;
    shared->playHead.position.setBpm (bpm);
    shared->playHead.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    shared->playHead.publish();
}

/** Prepares p for stereo blocks and waits for its settings job, which holds the output faded while it runs. */
inline void prepareAndSettle (InternalPlugin& p, double rate, int block)
{
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);
    pumpUntil ([&] { return ! p.isBusy(); }, 3000);
}

/** One plug-in in one slot of our chain, as a user would host it. */
class ChainedPlugin
{
public:
    /** Loads and prepares the plug-in; false when it is not installed or did not load. */
    bool load (const juce::PluginDescription& description, double rate = sampleRate, int block = blockSize)
    {
        if (description.name.isEmpty())
            return false;

        chain = std::make_unique<EffectsHost> (nullptr);

        if (chain->getNumSlots() < 1)
            chain->addSlot();

        chain->loadIntoFreeSlot (description);
        pumpUntil ([this] { auto slot = chain->getSlot (0); return slot != nullptr && slot->hasPluginLoaded(); });

        if (auto slot = chain->getSlot (0); slot == nullptr || ! slot->hasPluginLoaded())
            return false;

        chain->prepareToPlay (rate, block);
        return true;
    }

    /** The loaded plug-in, for setting it up before timing. */
    juce::AudioPluginInstance* instance() const { return chain != nullptr ? chain->getPluginInstance (0) : nullptr; }

    void process (juce::AudioBuffer<float>& buffer)
    {
        chain->updateParams (midi);
        chain->processBlock (buffer, midi);
    }

private:
    std::unique_ptr<EffectsHost> chain;
    juce::MidiBuffer midi;
};

using BlockWork = std::function<void (juce::AudioBuffer<float>&)>;

/** Times our work, a JUCE peer's and, when given, a hosted VST2's on equal blocks of
    the same signal in the same iterations. Reports ours as ns_per_sample and
    realtime_x, each other as "<name>_ns_per_sample" with "ratio_to_<name>" (ours
    over theirs). */
inline void timeEffect (benchmark::State& state, const BlockWork& ours, const BlockWork& peer, const std::string& peerName,
                        const BlockWork& vst2 = {}, const std::string& vst2Name = "vst2", int blockLength = blockSize,
                        double rate = sampleRate)
{
    block_bench::TestSignal ourSignal (rate), peerSignal (rate), vst2Signal (rate);
    block_bench::BlockSet ourBlocks (blockLength), peerBlocks (blockLength), vst2Blocks (blockLength);
    double ourSeconds = 0.0, peerSeconds = 0.0, vst2Seconds = 0.0;

    for (auto _ : state)
    {
        ourBlocks.refill (ourSignal);
        peerBlocks.refill (peerSignal);
        const auto a = ourBlocks.time (ours);
        peerSeconds += peerBlocks.time (peer);

        if (vst2)
        {
            vst2Blocks.refill (vst2Signal);
            vst2Seconds += vst2Blocks.time (vst2);
        }

        ourSeconds += a;
        state.SetIterationTime (a);
    }

    const auto samples = (double) state.iterations() * ourBlocks.numBlocks() * blockLength;
    block_bench::reportPerSample (state, ourSeconds, samples, rate);

    auto reportOther = [&] (const std::string& name, double seconds)
    {
        if (seconds <= 0.0)
            return;

        state.counters[name + "_ns_per_sample"] = seconds * 1.0e9 / samples;
        state.counters["ratio_to_" + name] = ourSeconds / seconds;
    };

    reportOther (peerName, peerSeconds);
    reportOther (vst2Name, vst2Seconds);
}
} // namespace effect_bench
