/*
 * Runs modulators by hand, without a processor around them. Each modulator is paired with a state
 * at the same index of a snapshot. An iteration writes the block length and input level into every
 * state, processes the modulators, applies their outputs to the linked parameters and clears the
 * sums. If the kind has a peer, it then runs on the same block number, and the two wall-clock
 * totals become the counters at the end.
 */
#include "BlockBenchSupport.h"

#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "modulation/CurveMod.h"
#include "modulation/ModulatorFactory.h"

#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <memory>

// Each modulator kind as a processor runs it: 16 modulators of one kind, each with
// 4 links (64 links), 512-sample blocks at 48 kHz; one iteration is one block of all
// 16 plus applyModulation. Where JUCE has a comparable class (dsp::Oscillator for the
// LFO, ADSR, dsp::BallisticsFilter for the follower) 16 of them make 16 x 512 control
// samples in the same iteration, and "ratio" is our time over theirs.

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;
constexpr int blockLength = 512;
constexpr int numModulators = 16;
constexpr int linksPerModulator = 4;

/** The peer of a kind: 16 of JUCE's objects making one control signal each. */
struct Peer
{
    virtual ~Peer() = default;
    // Writes one block per object into out, each over the one before, so only the last signal
    // remains. The block number counts iterations and drives the note and level patterns.
    virtual void run (float* out, int block) noexcept = 0;
};

struct OscillatorPeer : Peer
{
    OscillatorPeer()
    {
        for (auto& o : oscillators)
        {
            o.initialise ([] (float x)
                          { return std::sin (x); },
                          2048);
            o.prepare ({ rate, (juce::uint32) blockLength, 1 });
            // The second argument sets the frequency at once, with no ramp towards it in the first
            // blocks.
            o.setFrequency (1.0f, true);
        }
    }

    void run (float* out, int) noexcept override
    {
        // processSample() adds the oscillator to its input, so an input of 0 gives the bare sine.
        // Halving brings it to about -0.5 to 0.5.
        for (auto& o : oscillators)
            for (int i = 0; i < blockLength; ++i)
                out[i] = (o.processSample (0.0f) + 0.0f) * 0.5f;
    }

    std::array<juce::dsp::Oscillator<float>, numModulators> oscillators;
};

struct AdsrPeer : Peer
{
    AdsrPeer()
    {
        for (auto& a : envelopes)
        {
            // The rate comes first because setParameters() works out its per-sample steps from it.
            // Attack and decay take 2400 + 4800 samples, about 14 blocks, so the sustain level is
            // reached before the note ends.
            a.setSampleRate (rate);
            a.setParameters ({ 0.05f, 0.1f, 0.5f, 0.3f });
        }
    }

    void run (float* out, int block) noexcept override
    {
        for (auto& a : envelopes)
        {
            // Notes start at blocks 0, 40, 80 and end at 20, 60, 100, in step with the input level
            // our modulators get. The release lasts 14400 samples but the next note comes after 20
            // * 512 = 10240, so the envelope restarts before it reaches zero.
            if (block % 40 == 0)
                a.noteOn();
            else if (block % 40 == 20)
                a.noteOff();

            for (int i = 0; i < blockLength; ++i)
                out[i] = a.getNextSample();
        }
    }

    std::array<juce::ADSR, numModulators> envelopes;
};

struct FollowerPeer : Peer
{
    FollowerPeer()
    {
        for (auto& f : followers)
        {
            f.prepare ({ rate, (juce::uint32) blockLength, 1 });
            f.setAttackTime (5.0f);
            f.setReleaseTime (100.0f);
        }
    }

    void run (float* out, int block) noexcept override
    {
        // Steps through 0, 0.15 and so on up to 0.9, then starts again, so the follower keeps
        // attacking and releasing.
        const float level = (block % 7) * 0.15f;

        // Maps -60 to 0 dB onto 0 to 1: an envelope of 0.1 is -20 dB and gives 40 / 60, about
        // 0.67. Silence is held at -100 dB and then limited to 0.
        for (auto& f : followers)
            for (int i = 0; i < blockLength; ++i)
                out[i] = juce::jlimit (0.0f, 1.0f, (juce::Decibels::gainToDecibels (f.processSample (0, level), -100.0f) + 60.0f) / 60.0f);
    }

    std::array<juce::dsp::BallisticsFilter<float>, numModulators> followers;
};

// Kinds without a comparable JUCE class get a null peer, and the caller then leaves out the ratio.
std::unique_ptr<Peer> makePeer (int code)
{
    switch (code)
    {
        case AutoMod::lfoType:
            return std::make_unique<OscillatorPeer>();
        case AutoMod::adsrType:
            return std::make_unique<AdsrPeer>();
        case AutoMod::envelopeFollowerType:
            return std::make_unique<FollowerPeer>();
        default:
            return nullptr;
    }
}

void BM_ModulatorKind (benchmark::State& state, int code)
{
    block_bench::useTemporaryDataFolders();
    auto shared = getSharedData();
    // Nothing below hands the modulators a sample rate, so it is put into the shared set-up before
    // they are created.
    shared->deviceSetup.sampleRate = rate;

    // Declared before the snapshot, so the parameters outlive the modulators, whose links are made
    // from raw pointers to them.
    std::vector<std::unique_ptr<MidiParam>> params;

    for (int i = 0; i < numModulators * linksPerModulator; ++i)
        params.push_back (std::make_unique<MidiParam> ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

    ModulatorSnapshot snapshot;

    for (int i = 0; i < numModulators; ++i)
    {
        auto m = ModulatorFactory::create (code);
        AutoMod::ModState::Ptr s (new AutoMod::ModState());
        m->addModState (s);

        // Each modulator gets four parameters of its own: modulator 2 drives 8 to 11. No parameter
        // has more than one link.
        for (int k = 0; k < linksPerModulator; ++k)
            m->addLink (params[(size_t) (i * linksPerModulator + k)].get(), 0.1f);

        // Gives the curves different rates, from 250 to 400 in steps of 10. The cast is null for
        // the other kinds, which are left as created.
        if (auto* curve = dynamic_cast<CurveMod*> (m.get()))
            curve->rateParam.setUnnormalisedValue (250.0f + 10.0f * (float) i);

        snapshot.modulators.add (m);
        snapshot.states.add (s);
    }

    auto peer = makePeer (code);
    std::vector<float> peerOut ((size_t) blockLength);
    double ours = 0.0, theirs = 0.0;
    int block = 0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        // A level that crosses the triggers now and then: envelopes start and release.
        const float level = (block % 40) < 20 ? 0.8f : 0.1f;

        for (int i = 0; i < numModulators; ++i)
        {
            auto* s = snapshot.states.getObjectPointerUnchecked (i);
            s->blockLength = blockLength;
            s->inputLevel = level;
            snapshot.modulators.getObjectPointerUnchecked (i)->process (s);
        }

        applyModulation (snapshot, blockLength);

        // Clears the sums so that the next iteration starts from zero. It lies before the second
        // clock reading, so it counts as our time.
        for (auto& p : params)
            p->getValueObject()->blockModulationSum.store (0.0f, std::memory_order_relaxed);

        const auto t1 = Clock::now();
        ours += std::chrono::duration<double> (t1 - t0).count();

        if (peer != nullptr)
        {
            peer->run (peerOut.data(), block);
            // Keeps the compiler from dropping the peer's work, as nothing else reads its output.
            benchmark::DoNotOptimize (peerOut.data());
            theirs += std::chrono::duration<double> (Clock::now() - t1).count();
        }

        ++block;
    }

    const auto iterations = (double) state.iterations();

    if (iterations > 0.0 && ours > 0.0)
    {
        state.counters["ns_per_block"] = ours * 1.0e9 / iterations;
        state.counters["ns_per_sample"] = ours * 1.0e9 / (iterations * blockLength);
        // Seconds of audio per second of work. A block is 512 / 48000 s, about 10.67 ms, so 0.1 ms
        // for all 16 modulators gives about 107.
        state.counters["realtime_factor"] = iterations * blockLength / rate / ours;

        if (theirs > 0.0)
            state.counters["ratio"] = ours / theirs;
    }

    // Undoes the addModState() calls of the set-up, using the same pairing by index.
    for (int i = 0; i < numModulators; ++i)
        snapshot.modulators[i]->removeModState (snapshot.states[i]);
}

// The framework's own time column covers the whole iteration, peer included. The time of our part
// alone is in the counters.
BENCHMARK_CAPTURE (BM_ModulatorKind, LFO, (int) AutoMod::lfoType)->UseRealTime();
BENCHMARK_CAPTURE (BM_ModulatorKind, EnvFollower, (int) AutoMod::envelopeFollowerType)->UseRealTime();
BENCHMARK_CAPTURE (BM_ModulatorKind, ADSR, (int) AutoMod::adsrType)->UseRealTime();
BENCHMARK_CAPTURE (BM_ModulatorKind, StepSeq, (int) AutoMod::stepSequencerType)->UseRealTime();
BENCHMARK_CAPTURE (BM_ModulatorKind, Curve, (int) AutoMod::curveType)->UseRealTime();
} // namespace
