// The modulation effects per sample at 48 kHz stereo in 512-sample blocks: vibrato,
// chorus and flanger (sine, and square at full depth, whose edges are crossfaded
// jumps) beside juce::dsp::Chorus; the LFO with Tear beside juce::dsp::Oscillator;
// the tremolo beside a Debian VST2 panner, both in a one-slot chain of ours.

#include "EffectBenchSupport.h"

#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/time/WaveGenProcessor.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;

// Wave type that timeDelayEffect() writes to the generator for the square shape.
constexpr int squareWave = 4;

/** The shared transport the oscillators read: 48 kHz, 120 bpm in 4/4. */
void useBenchTransport() { effect_bench::useBenchTransport (sampleRate); }

/** Prepares p and waits for its settings job, which holds the output faded while it runs. */
void prepare (InternalPlugin& p) { effect_bench::prepareAndSettle (p, sampleRate, blockSize); }

// The framework's chorus at settings that never change, so the vibrato, chorus and flanger are all
// measured against the same work. It does not follow the shape or the depth under test.
struct PeerChorus
{
    PeerChorus()
    {
        // The spec asks for two channels, as process() is handed stereo buffers.
        chorus.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
        chorus.setRate (2.0f);
        chorus.setDepth (0.5f);
        chorus.setCentreDelay (12.5f);
        chorus.setFeedback (0.0f);
        // Half dry and half wet, with no feedback.
        chorus.setMix (0.5f);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        // The block only refers to the buffer's samples, so the chorus writes its result in place
        // and no copy is added to the peer's cost.
        juce::dsp::AudioBlock<float> block (b);
        chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    juce::dsp::Chorus<float> chorus;
};

enum class Shape
{
    sine,
    squareAtFullDepth
};

/** Times the effect's own block work (processInternal, without the base's strips and mix). */
void timeDelayEffect (benchmark::State& state, InternalPlugin& effect, WaveGenProcessor& oscillator, MidiParam& depth, float fullDepth,
                      Shape shape)
{
    // The wave type is written first because refreshWavetable() works from the generator's state.
    // In the sine case nothing is changed here: the oscillator and the depth keep what the effect
    // was constructed with, and fullDepth is unused.
    if (shape == Shape::squareAtFullDepth)
    {
        oscillator.getGenerator().waveType = squareWave;
        oscillator.getGenerator().refreshWavetable();
        depth.setUnnormalisedValue (fullDepth);
    }

    // Comes after the changes above, so that the wait also covers them and the timed blocks do not
    // run on faded output.
    prepare (effect);
    PeerChorus peer;
    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { effect.processInternal (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "juceChorus");
}

void BM_Vibrato (benchmark::State& state, Shape shape)
{
    useBenchTransport();
    VibratoProcessor vibrato;
    // Parameter 2 is handed over as the depth, and 100 is its full value in the parameter's own
    // units, not a normalised 0 to 1.
    timeDelayEffect (state, vibrato, vibrato.getOscillator(), *vibrato.getParam (2), 100.0f, shape);
}

void BM_Chorus (benchmark::State& state, Shape shape)
{
    useBenchTransport();
    ChorusProcessor chorus;
    timeDelayEffect (state, chorus, chorus.getOscillator(), *chorus.getParam (3), 100.0f, shape);
}

void BM_Flanger (benchmark::State& state, Shape shape)
{
    useBenchTransport();
    FlangerProcessor flanger;
    // The flanger's full depth is 10, where the vibrato and the chorus take 100.
    timeDelayEffect (state, flanger, flanger.getOscillator(), *flanger.getParam (1), 10.0f, shape);
}

void BM_LfoWithTear (benchmark::State& state)
{
    useBenchTransport();
    WaveGenProcessor lfo;
    lfo.getParam (WaveGenProcessor::toneIndex)->setUnnormalisedValue (7.0f);
    lfo.getParam (WaveGenProcessor::toneDepthIndex)->setUnnormalisedValue (100.0f);
    prepare (lfo);

    // The sine is sampled into a 128-point table at construction, so the peer interpolates a table
    // and does not call std::sin for each sample.
    juce::dsp::Oscillator<float> peer ([] (float x) { return std::sin (x); }, 128);
    peer.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    peer.setFrequency (2.0f);

    timeEffect (
        state,
        [&] (juce::AudioBuffer<float>& b)
        {
            // The LFO renders into a buffer of its own. Copying it into the block is part of our
            // call, so both sides end with their result in the same kind of buffer.
            lfo.renderBlock (b.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, lfo.getOutputBuffer(), ch, 0, b.getNumSamples());
        },
        [&] (juce::AudioBuffer<float>& b)
        {
            juce::dsp::AudioBlock<float> block (b);
            peer.process (juce::dsp::ProcessContextReplacing<float> (block));
        },
        "juceOscillator");
}

// Looks up one of the program's own effects by id. The category is compared too, so a plugin of
// another category with the same id is passed over. The first match wins, and an empty description
// is returned if there is none.
juce::PluginDescription builtInDescription (int effectTypeId)
{
    for (const auto& d : getSharedData()->knownPlugins.getTypes())
        if (d.category == "Native" && d.uniqueId == effectTypeId)
            return d;

    return {};
}

void BM_TremoloInChain (benchmark::State& state)
{
    useBenchTransport();
    ChainedPlugin tremolo, peer;

    if (! tremolo.load (builtInDescription (TremoloProcessor::effectTypeId)))
    {
        state.SkipWithError ("the tremolo did not load");
        return;
    }

    // This depends on a plugin installed at a fixed path. Without it the benchmark reports an
    // error and times neither side.
    if (! peer.load (vst2Description ("/usr/lib/vst/PingPongPan-vst.so")))
    {
        state.SkipWithError ("PingPongPan is not installed");
        return;
    }

    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { tremolo.process (b); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "pingPongPan");
}
} // namespace

// The second argument becomes the end of the name, as in BM_Vibrato/sine. Manual time means the
// reported figure is the one handed over during the run, not the length of the whole iteration.
BENCHMARK_CAPTURE (BM_Vibrato, sine, Shape::sine)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_Vibrato, squareFullDepth, Shape::squareAtFullDepth)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_Chorus, sine, Shape::sine)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_Chorus, squareFullDepth, Shape::squareAtFullDepth)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_Flanger, sine, Shape::sine)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_Flanger, squareFullDepth, Shape::squareAtFullDepth)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LfoWithTear)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TremoloInChain)->UseManualTime()->Unit (benchmark::kMicrosecond);
