#include "BlockBenchSupport.h"
#include "ControlPointBenchSupport.h"

#include "toplevel/BrindlexProcessor.h"
#include "base/LevelMetering.h"
#include "parameters/ChannelStripParams.h"
#include "effects/utility/GainProcessor.h"
#include "processor/InternalPlugin.h"
#include "dsp/SimpleLimiter.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <functional>
#include <thread>

// The processor base's block procedure as a top-level processor runs it (stereo,
// nothing of its own in processInternal), per host sample, at 44.1 kHz (2x
// oversampled) and 96 kHz (1x). Beside it, in the same iterations, JUCE's own
// oversampler up and down with the pipeline's settings: the floor any 2x path pays.
// Each stage of the procedure is also timed alone at the size it runs at there,
// counted per host sample so that the parts add up against the whole.

namespace
{
using namespace block_bench;

constexpr int blockSizes[] { 32, 64, 128, 512, 2048 };
constexpr double rates[] { 44100.0, 96000.0 };

/** The base pipeline and nothing else. */
class BaseOnly : public InternalPlugin
{
public:
    BaseOnly() : InternalPlugin (stereoInOut()) {}

    const juce::String getName() const override { return "BaseOnly"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

int factorAt (double rate) { return rate < 96000.0 ? 2 : 1; }

/** Runs about a third of a second of blocks, past the strips' 100 ms ramps and the 50 ms load fade. */
template <typename Work>
void settle (double rate, int blockLength, Work&& work)
{
    TestSignal signal (rate);
    juce::AudioBuffer<float> b (2, blockLength);

    for (int i = 0; i < (int) (0.3 * rate) / blockLength + 1; ++i)
    {
        signal.fill (b);
        work (b);
    }
}

std::unique_ptr<BaseOnly> makeTopLevel (double rate, int block, float mixPercent)
{
    auto p = std::make_unique<BaseOnly>();
    p->setEffectsHostMode (true);
    p->waitForLoader (2000); // the switch reads the settings first
    p->setUsesDefaultPreset (false);
    p->prepareToPlay (rate, block);
    p->getMixParam().setUnnormalisedValue (mixPercent);

    juce::MidiBuffer midi;
    settle (rate, block, [&] (auto& b) { p->processBlock (b, midi); });
    return p;
}

/** JUCE's oversampler set up as the pipeline sets up its own. */
struct PeerOversampler
{
    explicit PeerOversampler (int block)
    {
        os.initProcessing ((size_t) block);
    }

    void run (juce::AudioBuffer<float>& b)
    {
        auto up = os.processSamplesUp (juce::dsp::AudioBlock<const float> (b));
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        juce::dsp::AudioBlock<float> out (b);
        os.processSamplesDown (out);
    }

    juce::dsp::Oversampling<float> os { 2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false };
};

//==============================================================================
/** One stage of work timed on its own blocks, refilled from its own signal before each run. */
struct TimedStage
{
    using Work = std::function<void (juce::AudioBuffer<float>&)>;

    TimedStage (double hostRate, double stageRate, int length, Work workToTime, float inputGain = 1.0f)
        : signal (stageRate), blocks (length), work (std::move (workToTime)), gain (inputGain),
          hostSamplesPerRun ((double) blocks.numBlocks() * length * hostRate / stageRate)
    {
        settle (stageRate, length, work);
    }

    double run()
    {
        blocks.refill (signal, gain);
        const auto t = blocks.time (work);
        seconds += t;
        return t;
    }

    /** ns per host sample over every run so far. */
    double nsPerHostSample (int64_t runs) const { return seconds * 1.0e9 / (hostSamplesPerRun * (double) runs); }

    TestSignal signal;
    BlockSet blocks;
    Work work;
    float gain;
    double hostSamplesPerRun;
    double seconds = 0.0;
};

/** The whole block procedure, JUCE's oversampler, and each stage of the procedure
    alone at the size it runs at there, all timed in the same iterations so that
    the parts and the whole see the same machine. */
void BM_Pipeline (benchmark::State& state, double rate, int block, float mixPercent)
{
    useTemporaryDataFolders();
    const juce::ScopedNoDenormals noDenormals;

    const int factor = factorAt (rate);
    const double workRate = factor * rate;
    const int workLength = factor * block;

    auto processor = makeTopLevel (rate, block, mixPercent);
    auto mixer = makeTopLevel (rate, block, mixPercent);
    PeerOversampler peer (block), resampler (block);
    juce::AudioBuffer<float> workStorage (2, block);
    ChannelStripParams inputStrip ("in"), outputStrip ("out");
    inputStrip.prepare (rate, block);
    outputStrip.prepare (workRate, workLength);
    SimpleLimiter limiter, overLimiter;

    for (auto* l : { &limiter, &overLimiter })
    {
        l->setThreshold (0.0f);
        l->setAttack (44.1f);
        l->setRelease (4410.0f);
    }

    juce::MidiBuffer midi;

    // 2x: up and down as the block procedure calls them; 1x: the copy into the work buffer and back.
    auto resample = [&] (juce::AudioBuffer<float>& b)
    {
        if (factor == 2)
        {
            auto up = resampler.os.processSamplesUp (juce::dsp::AudioBlock<const float> (b));
            float* channels[2] { up.getChannelPointer (0), up.getChannelPointer (1) };
            juce::AudioBuffer<float> workBuffer (channels, 2, (int) up.getNumSamples());
            benchmark::DoNotOptimize (workBuffer.getReadPointer (0));
            juce::dsp::AudioBlock<float> out (b);
            resampler.os.processSamplesDown (out);
            return;
        }

        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::copy (workStorage.getWritePointer (ch), b.getReadPointer (ch), b.getNumSamples());

        benchmark::ClobberMemory();

        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, workStorage, ch, 0, b.getNumSamples());
    };

    TimedStage whole (rate, rate, block, [&] (auto& b) { processor->processBlock (b, midi); });
    TimedStage juceOversampling (rate, rate, block, [&] (auto& b) { peer.run (b); });
    TimedStage resampling (rate, rate, block, resample);
    TimedStage inStrip (rate, rate, block, [&] (auto& b) { inputStrip.process (b); });
    TimedStage outStrip (rate, workRate, workLength, [&] (auto& b) { outputStrip.process (b); });
    TimedStage limiting (rate, workRate, workLength, [&] (auto& b) { limiter.process (b); });
    TimedStage limitingOver (rate, workRate, workLength, [&] (auto& b) { overLimiter.process (b); }, 2.0f);
    TimedStage mixing (rate, workRate, workLength, [&] (auto& b) { mixer->applyDryWetMix (b); });

    TimedStage* const parts[] { &resampling, &inStrip, &outStrip, &limiting, &mixing };

    for (auto _ : state)
    {
        state.SetIterationTime (whole.run());
        juceOversampling.run();
        limitingOver.run();

        for (auto* part : parts)
            part->run();
    }

    const auto runs = (int64_t) state.iterations();
    const auto total = whole.nsPerHostSample (runs);
    reportPerSample (state, whole.seconds, whole.hostSamplesPerRun * (double) runs, rate);
    state.counters["factor"] = processor->getBlockProcedure().getOversamplingFactor();
    state.counters["juce_os_ns"] = juceOversampling.nsPerHostSample (runs);
    state.counters["ratio_to_juce_oversampling"] = whole.seconds / juceOversampling.seconds;
    // The output limiter alone on the work buffer (under its threshold, as here): at 1x the floor of the procedure.
    state.counters["ratio_to_limiter"] = total / limiting.nsPerHostSample (runs);

    // The parts, in ns per host sample; "rest" is what the whole spends outside them
    // (a few ns below zero when the parts alone miss the caches the whole keeps warm).
    double sum = 0.0;
    const char* const names[] { "p_resampling", "p_in_strip", "p_out_strip", "p_limiter", "p_mix" };

    for (size_t i = 0; i < std::size (parts); ++i)
    {
        const auto ns = parts[i]->nsPerHostSample (runs);
        state.counters[names[i]] = ns;
        sum += ns;
    }

    state.counters["p_rest"] = total - sum;
    state.counters["x_limiter_6dB_over"] = limitingOver.nsPerHostSample (runs);
}

//==============================================================================
/** The gain effect's own processing at 48 kHz stereo beside juce::dsp::Gain doing the
    same: a constant -6 dB, or a gain that moves every block (ramped over the block). */
void BM_GainEffect (benchmark::State& state, int block, bool moving, bool wholeProcessor)
{
    useTemporaryDataFolders();
    const juce::ScopedNoDenormals noDenormals;
    constexpr double rate = 48000.0;

    GainProcessor gain;
    gain.setUsesDefaultPreset (false);
    gain.setPlayConfigDetails (2, 2, rate, block);
    gain.prepareToPlay (rate, block);
    auto& param = gain.getGainParam();

    // Normalised positions of -6 dB and -3 dB, for cheap per-block automation.
    param.setUnnormalisedValue (-3.0f);
    const float minus3 = param.getValue();
    param.setUnnormalisedValue (-6.0f);
    const float minus6 = param.getValue();

    juce::dsp::Gain<float> peer;
    peer.prepare ({ rate, (juce::uint32) block, 2 });
    peer.setRampDurationSeconds (moving ? block / rate : 0.0);
    peer.setGainDecibels (-6.0f);

    juce::MidiBuffer midi;
    bool flip = false;

    auto ourWork = [&] (juce::AudioBuffer<float>& b)
    {
        if (moving)
            param.setValueInternal ((flip = ! flip) ? minus3 : minus6, false);

        // Whole: the processor as a slot or a host runs it, through the base's block procedure.
        if (wholeProcessor)
            gain.processBlock (b, midi);
        else
            gain.processInternal (b, midi);
    };

    bool peerFlip = false;

    auto peerWork = [&] (juce::AudioBuffer<float>& b)
    {
        if (moving)
            peer.setGainDecibels ((peerFlip = ! peerFlip) ? -3.0f : -6.0f);

        juce::dsp::AudioBlock<float> audio (b);
        peer.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    settle (rate, block, ourWork);
    settle (rate, block, peerWork);

    if (! moving && std::abs (gain.getLastGain() - juce::Decibels::decibelsToGain (-6.0f)) > 1.0e-3f)
    {
        state.SkipWithError ("the gain parameter did not reach -6 dB");
        return;
    }

    timeBesidePeer (state, block, rate, ourWork, peerWork, "juce_gain");
}

//==============================================================================
/** One block's MIDI while a performer plays: a note on and off, two values of a
    controller and SysEx of 3, 9, 40 and 300 bytes, written as raw bytes into
    reserved storage (so filling costs the audio thread no allocation). */
struct PlayedMidi
{
    static constexpr int controller = 74;

    PlayedMidi()
    {
        for (int size : { 3, 9, 40, 300 })
        {
            std::vector<juce::uint8> bytes ((size_t) size, 0x11);
            bytes.front() = 0xf0;
            bytes.back() = 0xf7;
            sysEx.push_back (std::move (bytes));
        }
    }

    void fill (juce::MidiBuffer& midi, int block, int length) const
    {
        midi.clear();
        const int step = juce::jmax (1, length / 8);
        const juce::uint8 noteOn[] { 0x90, 60, (juce::uint8) (1 + block % 127) };
        const juce::uint8 first[] { 0xb0, controller, (juce::uint8) (block % 128) };
        const juce::uint8 second[] { 0xb0, controller, (juce::uint8) ((block + 64) % 128) };
        const juce::uint8 noteOff[] { 0x80, 60, 0 };
        midi.addEvent (noteOn, 3, 0);
        midi.addEvent (first, 3, step);

        for (size_t i = 0; i < sysEx.size(); ++i)
            midi.addEvent (sysEx[i].data(), (int) sysEx[i].size(), step * (int) (2 + i));

        midi.addEvent (second, 3, step * 6);
        midi.addEvent (noteOff, 3, length - 1);
    }

    std::vector<std::vector<juce::uint8>> sysEx;
};

/** The product's top-level processor (48 kHz stereo, 2x inside, empty slots) as a host
    runs it while a performer plays: the host moves the pad before every block (its
    automation, on the audio thread), all eight control points are on with "Engage" up,
    and MIDI arrives with every block, one controller of which "Rec Auto" has learned.
    The blocks run on an audio thread of their own, timed there, while the message
    thread takes what they hand over, as in a host. */
void BM_TopLevelPadAndMidi (benchmark::State& state, int block)
{
    useTemporaryDataFolders();
    constexpr double rate = 48000.0;

    BrindlexProcessor processor;
    processor.setUsesDefaultPreset (false);
    processor.setEffectsHostMode (true);
    processor.waitForLoader (5000);
    processor.rebindControls();

    spreadControlPointsAlongX (processor);

    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);
    processor.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);
    processor.getParam (BrindlexProcessor::recAutoIndex)
        ->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, PlayedMidi::controller, 0), {}));

    auto& x = *processor.getParam (BrindlexProcessor::xIndex);
    const PlayedMidi played;
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    TestSignal signal (rate);
    BlockSet blocks (block);
    double phase = 0.0, seconds = 0.0;
    int blockNumber = 0;

    auto work = [&] (juce::AudioBuffer<float>& b)
    {
        const juce::ScopedNoDenormals noDenormals;
        phase += 0.01;
        x.setValueNotifyingHost (0.5f + 0.45f * (float) std::sin (phase));
        played.fill (midi, blockNumber++, block);
        processor.processBlock (b, midi);
    };

    // A batch of blocks on an audio thread while this (message) thread runs its loop.
    auto runBatch = [&]
    {
        blocks.refill (signal);
        std::atomic<bool> done { false };
        double t = 0.0;
        std::thread audio ([&]
        {
            t = blocks.time (work);
            done = true;
        });

        while (! done.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        audio.join();
        return t;
    };

    // Past the strips' ramps, the load fade and the first-use work.
    for (int i = 0; i < (int) (0.3 * rate) / (blocks.numBlocks() * block) + 1; ++i)
        runBatch();

    for (auto _ : state)
    {
        const auto t = runBatch();
        seconds += t;
        state.SetIterationTime (t);
    }

    reportPerSample (state, seconds, (double) state.iterations() * blocks.numBlocks() * block, rate);
    state.counters["factor"] = processor.getBlockProcedure().getOversamplingFactor();
}

//==============================================================================
juce::String rateName (double rate) { return juce::String (rate / 1000.0, 1) + "k"; }

const bool registered = []
{
    for (auto rate : rates)
        for (auto block : blockSizes)
            benchmark::RegisterBenchmark (("Pipeline/topLevel/" + rateName (rate) + "/block:" + juce::String (block)).toRawUTF8(),
                                          BM_Pipeline, rate, block, 100.0f)
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond)
                ->MinTime (0.2);

    // The same with a meter open somewhere in the process: the strips' level windows run.
    for (auto block : { 32, 128 })
        benchmark::RegisterBenchmark (("Pipeline/topLevel/meterOpen/96.0k/block:" + juce::String (block)).toRawUTF8(),
                                      [block] (benchmark::State& state)
                                      {
                                          const LevelMetering::Reader meter;
                                          BM_Pipeline (state, 96000.0, block, 100.0f);
                                      })
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.2);

    for (auto rate : rates)
        benchmark::RegisterBenchmark (("Pipeline/topLevelMix50/" + rateName (rate) + "/block:512").toRawUTF8(),
                                      BM_Pipeline, rate, 512, 50.0f)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.2);

    for (auto block : { 64, 512 })
        benchmark::RegisterBenchmark (("TopLevelPadAndMidi/48.0k/block:" + juce::String (block)).toRawUTF8(),
                                      BM_TopLevelPadAndMidi, block)
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond)
            ->MinTime (0.3);

    for (auto whole : { false, true })
        for (auto moving : { false, true })
            for (auto block : { 64, 512, 2048 })
                benchmark::RegisterBenchmark ((juce::String ("GainEffect/") + (whole ? "wholeProcessor/" : "") + (moving ? "moving" : "static")
                                               + "/48.0k/block:" + juce::String (block)).toRawUTF8(),
                                              BM_GainEffect, block, moving, whole)
                    ->UseManualTime()
                    ->Unit (benchmark::kMicrosecond)
                    ->MinTime (0.1);

    benchmark::RegisterBenchmark ("GainEffect/wholeProcessor/static/meterOpen/48.0k/block:64",
                                  [] (benchmark::State& state)
                                  {
                                      const LevelMetering::Reader meter;
                                      BM_GainEffect (state, 64, false, true);
                                  })
        ->UseManualTime()
        ->Unit (benchmark::kMicrosecond)
        ->MinTime (0.1);

    return true;
}();
} // namespace
