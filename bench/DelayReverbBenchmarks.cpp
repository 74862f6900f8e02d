// The delay and the reverb per sample at 48 kHz stereo in 512-sample blocks.
// Delay: the ring work of two taps with feedback beside two juce::dsp::DelayLine
// taps with feedback, and the whole effect with both tap filters swept by their
// LFOs, with the two filters' share shown; the block that resumes after a pause
// and the time to build a delay. Reverb: its sound without the filter beside
// juce::dsp::Reverb and the MaFreeverb VST2 in a one-slot chain of ours, and the
// whole effect.

#include "EffectBenchSupport.h"

#include "effects/space/ReverbProcessor.h"
#include "effects/time/DelayProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{
using namespace effect_bench;

// In samples: 0.5 s and 0.25 s at 48 kHz.
constexpr double tapDelays[] { 24000.0, 12000.0 }; // 0.5 and 0.25 measures at 120 bpm in 4/4
// Added to both taps, which makes the peer's delays 25500 and 13500 samples.
constexpr double tapOffset = 1500.0;
constexpr float feedback = 0.5f;

// The qualifier is needed: this function hides the one of the same name in effect_bench, so an
// unqualified call would find only this one, which takes no argument.
void useBenchTransport() { effect_bench::useBenchTransport (sampleRate); }

// Call it after the parameters are set, so that the plugin settles with the values it will be
// timed with.
void prepare (InternalPlugin& p) { effect_bench::prepareAndSettle (p, sampleRate, blockSize); }

/** Two taps of juce::dsp::DelayLine, each fed back into itself and added to the block. */
struct PeerTaps
{
    PeerTaps()
    {
        for (auto& line : lines)
        {
            // The maximum has to be set before setDelay below, because JUCE limits the delay to
            // it.
            line.setMaximumDelayInSamples ((int) (DelayProcessor::ringSeconds * sampleRate));
            line.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        }

        for (size_t t = 0; t < lines.size(); ++t)
            lines[t].setDelay ((float) (tapDelays[t] + tapOffset));
    }

    void process (juce::AudioBuffer<float>& b)
    {
        const int n = b.getNumSamples();

        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = b.getWritePointer (ch);

            for (int i = 0; i < n; ++i)
            {
                // The input is kept aside because x[i] is overwritten with the mix. Each line is
                // fed only the input and its own echo, never the other line's. An impulse of 1
                // returns first at 0.35, then at 0.175, as half of each echo is fed back.
                const float in = x[i];
                float out = in;

                for (auto& line : lines)
                {
                    const float y = line.popSample (ch);
                    line.pushSample (ch, in + feedback * y);
                    out += 0.35f * y;
                }

                x[i] = out;
            }
        }
    }

    // No interpolation is needed, as both delays are whole numbers of samples.
    std::array<juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>, 2> lines;
};

/** The delay's ring work for two taps: input written, echoes read with feedback, added to the block. */
struct OurTaps
{
    OurTaps()
    {
        for (auto& r : rings)
            r.prepare ((int) (DelayProcessor::ringSeconds * sampleRate), blockSize, juce::roundToInt (DelayProcessor::timeFadeSeconds * sampleRate));
    }

    void process (juce::AudioBuffer<float>& b)
    {
        const int n = b.getNumSamples();

        // Both rings take in the block before any echo is added to it. Writing and adding in one
        // loop would feed the first tap's echo into the second ring.
        for (size_t t = 0; t < rings.size(); ++t)
        {
            rings[t].setBlockLength (n);
            rings[t].write (b, n);
        }

        for (size_t t = 0; t < rings.size(); ++t)
        {
            rings[t].process (n, tapDelays[t], tapOffset, feedback);
            // The echo is read from the ring's scratch buffer after process and added at 0.35, the
            // same gain as the peer's.
            const auto& echo = rings[t].getScratch();

            for (int ch = 0; ch < 2; ++ch)
                b.addFrom (ch, 0, echo, ch, 0, n, 0.35f);
        }
    }

    std::array<DelayTapRing, 2> rings;
};

// Both sides work from fixed delays in samples, so no plugin or transport is set up here.
void BM_DelayRingWork (benchmark::State& state)
{
    OurTaps ours;
    PeerTaps peer;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { ours.process (b); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juceDelayLines");
}

/** A delay as an effect slot holds it, both tap LFOs sweeping their filters. */
struct SweptDelay
{
    // The transport and all settings come first and prepare last, so the delay settles with its
    // filters already swept and its feedback in place.
    SweptDelay()
    {
        useBenchTransport();
        delay.setSlotModule (true);

        // Modulators of another type give a null pointer from the cast and are left as they are.
        for (auto& m : delay.getModulators())
            if (auto* lfo = dynamic_cast<WaveGenMod*> (m))
                lfo->ampParam.setValueInternal (0.5f);

        for (int tap = 0; tap < DelayProcessor::numTaps; ++tap)
            delay.tapParam (tap, DelayProcessor::feedbackOffset).setUnnormalisedValue (50.0f);

        prepare (delay);
    }

    DelayProcessor delay;
    juce::MidiBuffer midi;
};

void BM_DelayEffect (benchmark::State& state)
{
    SweptDelay swept;
    auto& delay = swept.delay;
    PeerTaps peer;

    // The two tap filters' share: filters set like the taps' (mode, knobs), their
    // cutoffs swept block by block as the LFOs do, timed alone on the same blocks.
    std::array<std::unique_ptr<SweepwellProcessor>, 2> filters;
    double sweepPhase = 0.0;

    for (int tap = 0; tap < 2; ++tap)
    {
        auto& f = filters[(size_t) tap];
        f = std::make_unique<SweepwellProcessor>();
        f->setFilterMode (FilterMode::bandPass);
        f->setUsesDefaultPreset (false);

        // Values are read from the delay's own tap parameters, so the filters follow its settings
        // without a second set of numbers here.
        for (const auto& [knob, offset] : { std::pair { SweepwellProcessor::resIndex, DelayProcessor::resOffset },
                                           std::pair { SweepwellProcessor::driveIndex, DelayProcessor::filterGainOffset },
                                           std::pair { SweepwellProcessor::slopeIndex, DelayProcessor::filterShapeOffset } })
            f->getParam (knob)->setValueInternal (delay.tapParam (tap, offset).getValue());

        prepare (*f);
    }

    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { delay.processBlock (b, swept.midi); },
        [&] (juce::AudioBuffer<float>& b) { peer.process (b); }, "juceDelayLines",
        [&] (juce::AudioBuffer<float>& b)
        {
            // Moves on once per block, before the loop, so both filters get the same cutoff. The
            // sweep runs at 0.5 Hz: with 512 samples at 48 kHz, one full turn takes 187.5 blocks,
            // or 2 s.
            sweepPhase += juce::MathConstants<double>::twoPi * 0.5 * blockSize / sampleRate;

            for (auto& f : filters)
            {
                // The cutoff moves an octave either way around 3000, from 1500 to 6000.
                f->getParam (SweepwellProcessor::freqIndex)->setUnnormalisedValue ((float) (3000.0 * std::exp2 (std::sin (sweepPhase))));
                // The filters run one after the other on the same buffer, so the time given is
                // that of the two together.
                f->processBlock (b, midi);
            }
        },
        "twoTapFilters");
}

void BM_DelayResumeBlock (benchmark::State& state)
{
    SweptDelay swept;
    auto& delay = swept.delay;
    block_bench::TestSignal signal (sampleRate);
    juce::AudioBuffer<float> b (2, blockSize);

    for (int i = 0; i < 1000; ++i) // the rings hold audio
    {
        signal.fill (b);
        delay.processBlock (b, swept.midi);
    }

    std::vector<double> ordinary;

    // These blocks run back to back and give the normal cost to compare with. The count is odd, so
    // the element at index 50 after sorting is the true median, which a few interrupted blocks
    // hardly move.
    for (int i = 0; i < 101; ++i)
    {
        signal.fill (b);
        const auto start = block_bench::threadSeconds();
        delay.processBlock (b, swept.midi);
        ordinary.push_back (block_bench::threadSeconds() - start);
    }

    std::sort (ordinary.begin(), ordinary.end());
    double resumeSeconds = 0.0;

    for (auto _ : state)
    {
        // This sleep is the pause itself. The clock starts only after it and after the signal is
        // filled, so the time holds nothing but the one block that resumes.
        juce::Thread::sleep (600);
        signal.fill (b);
        const auto start = block_bench::threadSeconds();
        delay.processBlock (b, swept.midi);
        const auto t = block_bench::threadSeconds() - start;
        resumeSeconds += t;
        state.SetIterationTime (t);
    }

    state.counters["resume_block_us"] = resumeSeconds * 1.0e6 / (double) state.iterations();
    state.counters["median_block_us"] = ordinary[ordinary.size() / 2] * 1.0e6;
}

void BM_DelayConstruction (benchmark::State& state)
{
    useBenchTransport();
    double seconds = 0.0;

    for (auto _ : state)
    {
        const auto start = block_bench::threadSeconds();
        auto delay = std::make_unique<DelayProcessor>();
        const auto t = block_bench::threadSeconds() - start;
        // Keeps the compiler from dropping the construction, as nothing else uses the delay.
        benchmark::DoNotOptimize (delay.get());
        seconds += t;
        state.SetIterationTime (t);
        // Destruction and the pumping after it come once the time has been taken, so they do not
        // count. The condition given to the pump is never true, so it ends only by its limit.
        delay.reset();
        pumpUntil ([] { return false; }, 5);
    }

    state.counters["construction_ms"] = seconds * 1.0e3 / (double) state.iterations();
}

//==============================================================================
struct PeerReverb
{
    // Wet only, so that the dry signal is not part of the result. Room size and damping are not
    // set and stay at JUCE's default of 0.5.
    PeerReverb()
    {
        reverb.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        juce::Reverb::Parameters p;
        p.wetLevel = 1.0f;
        p.dryLevel = 0.0f;
        p.width = 0.5f;
        reverb.setParameters (p);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        juce::dsp::AudioBlock<float> block (b);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::Reverb reverb;
};

void BM_ReverbWithoutFilter (benchmark::State& state)
{
    useBenchTransport();
    ReverbWetPath ours;
    ours.setSettings ({ 0.5f, 0.5f, 0.5f, 0.0f });
    ours.prepare (sampleRate, blockSize);
    // At 48 kHz this is 2400 samples.
    const float preDelay = (float) (sampleRate * 0.05); // the reverb's 50 ms
    PeerReverb peer;
    ChainedPlugin freeverb;

    // The third reverb is a plugin that must be installed at this path. Without it the benchmark
    // reports an error and stops before timing, so there are no figures for the other two either.
    if (! freeverb.load (vst2Description ("/usr/lib/vst/MaFreeverb-vst.so")))
    {
        state.SkipWithError ("MaFreeverb is not installed");
        return;
    }

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            // The two steps work on the same block and both count as our time: the reverb's sound
            // is rendered first, then delayed and added.
            ours.render (b, b.getNumSamples());
            ours.delayAndAdd (b, preDelay);
        },
        [&] (juce::AudioBuffer<float>& b) { peer.process (b); }, "juceReverb", [&] (juce::AudioBuffer<float>& b) { freeverb.process (b); },
        "maFreeverb");
}

void BM_ReverbEffect (benchmark::State& state)
{
    useBenchTransport();
    ReverbProcessor reverb;
    reverb.setSlotModule (true);
    // Set before prepare, so that any change the new mix brings is over when timing starts.
    reverb.getParam (ReverbProcessor::mixIndex)->setUnnormalisedValue (50.0f);
    prepare (reverb);
    PeerReverb peer;
    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { reverb.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juceReverb");
}
} // namespace

BENCHMARK (BM_DelayRingWork)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_DelayEffect)->UseManualTime()->Unit (benchmark::kMicrosecond);
// The count is fixed because each round sleeps for 600 ms while reporting only the time of one
// block; left to choose, the library would run a great many rounds to fill its minimum time.
BENCHMARK (BM_DelayResumeBlock)->UseManualTime()->Iterations (5)->Unit (benchmark::kMicrosecond);
// Fixed here too, as each round also destroys the delay and pumps, which the reported time leaves
// out.
BENCHMARK (BM_DelayConstruction)->UseManualTime()->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReverbWithoutFilter)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ReverbEffect)->UseManualTime()->Unit (benchmark::kMicrosecond);
