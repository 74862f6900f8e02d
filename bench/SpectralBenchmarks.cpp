// The spectral effects and the ring modulator per sample at 48 kHz stereo in blocks
// of 32, 512 and 2048: the stereoizer and the vocoder beside a bare juce::dsp::FFT
// analysis and resynthesis of both channels at the same frame and hop (the vocoder
// also beside the MaPitchshift VST2, each in a one-slot chain of ours); the ring
// modulator with its stages off beside juce::dsp::Oscillator times the input, and
// with all stages on beside that plus juce::dsp::Chorus.

#include "EffectBenchSupport.h"

#include "effects/spectral/RingModProcessor.h"
#include "effects/spectral/SpectralFramer.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"

#include <juce_dsp/juce_dsp.h>

namespace
{
using namespace effect_bench;

// This overload hides the one it calls, so the namespace must be spelled out.
void useBenchTransport() { effect_bench::useBenchTransport (sampleRate); }

void prepare (InternalPlugin& p, int block) { effect_bench::prepareAndSettle (p, sampleRate, block); }

/** The least a short-time transform effect does: per channel a sample FIFO, a Hann
    windowed forward transform every hop, the inverse, the synthesis window and
    overlap-add, written plainly on juce::dsp::FFT. */
class BareStft
{
public:
    // The transform takes its size as a power of two, so n must be one: for n = 1024 the order is
    // 10 and the hop 256. The initialisers rely on n being declared before hop and fft.
    BareStft()
        : n (SpectralFramer::frameSizeForRate (sampleRate)), hop (n / 4), fft (juce::roundToInt (std::log2 ((double) n)))
    {
        window.resize ((size_t) n);

        // Dividing by n rather than n - 1 makes the window periodic. It is applied twice, and its
        // squares at a hop of n / 4 sum to a constant 1.5, so the overlapped frames carry an even
        // gain without ripple.
        for (int i = 0; i < n; ++i)
            window[(size_t) i] = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) n);

        for (auto& c : channels)
        {
            c.input.assign ((size_t) n, 0.0f);
            c.output.assign ((size_t) n, 0.0f);
            // The real-only transforms work in place on interleaved complex values and need room
            // for 2 * n floats.
            c.work.assign ((size_t) (2 * n), 0.0f);
        }
    }

    // Works in place for any block length, since the position within the hop carries over between
    // calls. With a hop of 256 and fill at 200, a block of 512 runs a frame after 56 and after 312
    // samples and ends at 200 again. A block shorter than the hop often runs no frame at all, so
    // the cost comes in bursts.
    void process (juce::AudioBuffer<float>& b)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& c = channels[(size_t) ch];
            float* x = b.getWritePointer (ch);
            int f = fill;

            for (int i = 0; i < b.getNumSamples(); ++i)
            {
                // The input must be stored before the next line overwrites it. New samples enter
                // the last hop of the frame while output leaves from the first, so a sample comes
                // out n samples later, when all four frames that cover it have been added.
                c.input[(size_t) (n - hop + f)] = x[i];
                x[i] = c.output[(size_t) f];

                if (++f == hop)
                {
                    f = 0;
                    frame (c);
                }
            }

            // Both channels must start from the same position, so fill is written back only after
            // the second one.
            if (ch == 1)
                fill = f;
        }
    }

private:
    struct Channel
    {
        std::vector<float> input, output, work;
    };

    // Runs once per full hop: window, transform, inverse, window again and add to the output. The
    // spectrum is left unchanged between the two transforms, so the cost is that of the framing
    // alone.
    void frame (Channel& c)
    {
        juce::FloatVectorOperations::multiply (c.work.data(), c.input.data(), window.data(), n);
        fft.performRealOnlyForwardTransform (c.work.data(), true);
        fft.performRealOnlyInverseTransform (c.work.data());
        // The hop just played is dropped before the new frame is added, so index 0 is again the
        // next sample to play. The regions overlap, hence memmove.
        std::memmove (c.output.data(), c.output.data() + hop, sizeof (float) * (size_t) (n - hop));
        // The move leaves old values in the last hop; without the fill they would be added into
        // the output a second time.
        std::fill (c.output.end() - hop, c.output.end(), 0.0f);
        juce::FloatVectorOperations::addWithMultiply (c.output.data(), c.work.data(), window.data(), n);
        // Keeps the newest n - hop samples for the next frame. The last hop needs no clearing,
        // because process overwrites all of it before the next call.
        std::memmove (c.input.data(), c.input.data() + hop, sizeof (float) * (size_t) (n - hop));
    }

    const int n, hop;
    juce::dsp::FFT fft;
    std::vector<float> window;
    std::array<Channel, 2> channels;
    int fill = 0;
};

void BM_Stereoizer (benchmark::State& state)
{
    useBenchTransport();
    const int block = (int) state.range (0);
    StereoizerProcessor stereoizer;
    stereoizer.getParam (StereoizerProcessor::minFreqIndex)->setUnnormalisedValue (200.0f);
    stereoizer.getParam (StereoizerProcessor::maxFreqIndex)->setUnnormalisedValue (8000.0f);
    prepare (stereoizer, block);
    BareStft peer;
    juce::MidiBuffer midi;
    // Both sides are called without a host layer: processInternal leaves out the processBlock
    // around it, and the peer has none.
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { stereoizer.processInternal (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "bareStft", {}, "vst2", block);
}

void BM_Vocoder (benchmark::State& state)
{
    useBenchTransport();
    const int block = (int) state.range (0);
    Vocoder vocoder;
    vocoder.getParam (Vocoder::pitchShiftIndex)->setUnnormalisedValue (7.0f);
    prepare (vocoder, block);
    BareStft peer;
    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { vocoder.processInternal (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "bareStft", {}, "vst2", block);
}

void BM_VocoderInChainBesideMaPitchshift (benchmark::State& state)
{
    useBenchTransport();
    const int block = (int) state.range (0);
    ChainedPlugin peer;

    if (! peer.load (vst2Description ("/usr/lib/vst/MaPitchshift-vst.so"), sampleRate, block))
    {
        // SkipWithError only marks the run and does not leave the function, so the return is
        // needed to keep the timing from starting.
        state.SkipWithError ("MaPitchshift is not installed");
        return;
    }

    // The vocoder has no entry in the effect list, so it runs as the chain's slot would run it.
    Vocoder vocoder;
    // The same shift as in BM_Vocoder, but timed through processBlock, so this row also includes
    // what the base class adds.
    vocoder.getParam (Vocoder::pitchShiftIndex)->setUnnormalisedValue (7.0f);
    prepare (vocoder, block);
    juce::MidiBuffer midi;
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { vocoder.processBlock (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        "maPitchshift", {}, "vst2", block);
}

/** juce::dsp::Oscillator times the input, and optionally a juce::dsp::Chorus after it. */
struct PeerRingMod
{
    PeerRingMod (int block, bool withChorus) : chorusOn (withChorus)
    {
        const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) block, 2 };
        oscillator.prepare (spec);
        oscillator.setFrequency (2.0f);
        // The carrier holds one block, so process must not be given more samples than the block
        // size passed here.
        carrier.setSize (2, block);
        chorus.prepare (spec);
        chorus.setRate (2.0f);
        chorus.setDepth (0.5f);
        chorus.setCentreDelay (12.5f);
        chorus.setMix (0.5f);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        const int n = b.getNumSamples();
        // The oscillator adds its wave to what the buffer already holds, so without the clear each
        // block would pile onto the last.
        carrier.clear();
        juce::dsp::AudioBlock<float> c (carrier.getArrayOfWritePointers(), 2, (size_t) n);
        oscillator.process (juce::dsp::ProcessContextReplacing<float> (c));

        for (int ch = 0; ch < 2; ++ch)
        {
            // The two passes give 2 * input * carrier: an input of 0.25 at a carrier of 0.5 comes
            // out as 0.25.
            juce::FloatVectorOperations::multiply (b.getWritePointer (ch), carrier.getReadPointer (ch), n);
            juce::FloatVectorOperations::multiply (b.getWritePointer (ch), 2.0f, n);
        }

        if (chorusOn)
        {
            juce::dsp::AudioBlock<float> block (b);
            chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    bool chorusOn;
    // The 128 makes the oscillator read the sine from a table of that many points instead of
    // calling std::sin for every sample.
    juce::dsp::Oscillator<float> oscillator { [] (float x) { return std::sin (x); }, 128 };
    juce::dsp::Chorus<float> chorus;
    juce::AudioBuffer<float> carrier;
};

void BM_RingMod (benchmark::State& state, bool stagesOn)
{
    useBenchTransport();
    const int block = (int) state.range (0);
    RingModProcessor ring;

    // These are plain parameter indices, so they must follow the processor's parameter order. With
    // stagesOn false the parameters keep their defaults.
    if (stagesOn)
        for (const int stage : { 7, 11, 15 })
            ring.getParam (stage)->setUnnormalisedValue (1.0f);

    prepare (ring, block);
    PeerRingMod peer (block, stagesOn);
    juce::MidiBuffer midi;
    // The label depends on the same flag that switches the peer's chorus, so the row names what it
    // was compared with.
    timeEffect (
        state, [&] (juce::AudioBuffer<float>& b) { ring.processInternal (b, midi); }, [&] (juce::AudioBuffer<float>& b) { peer.process (b); },
        stagesOn ? "juceOscillatorChorus" : "juceOscillator", {}, "vst2", block);
}
} // namespace

// Each Arg is a block size in samples. UseManualTime reports the times handed to the state, not
// the framework's own clock.
BENCHMARK (BM_Stereoizer)->Arg (32)->Arg (512)->Arg (2048)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_Vocoder)->Arg (32)->Arg (512)->Arg (2048)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_VocoderInChainBesideMaPitchshift)->Arg (32)->Arg (512)->Arg (2048)->UseManualTime()->Unit (benchmark::kMicrosecond);
// The captured bool becomes stagesOn, so one function gives two families of rows.
BENCHMARK_CAPTURE (BM_RingMod, stagesOff, false)->Arg (32)->Arg (512)->Arg (2048)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_RingMod, allStagesOn, true)->Arg (32)->Arg (512)->Arg (2048)->UseManualTime()->Unit (benchmark::kMicrosecond);
