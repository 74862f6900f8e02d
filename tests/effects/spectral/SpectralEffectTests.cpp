/*
 * Feeds synthetic signals to the stereoizer, ring modulator, vocoder and analyser effects and
 * checks what comes out by sample comparison, correlation or spectrum. The helpers generate sines
 * or band noise, run them in blocks, and measure the result; tests usually set parameters first,
 * then prepare and settle the effect, then process. Many call processInternal to observe the
 * effect itself, while others go through processBlock with its surrounding fades and strips and
 * skip the first part of the output. Parameter notices and state loads travel through other
 * threads and the message loop, so those tests wait for delivery before they count or compare.
 * Closing tests run the four effects on an audio thread and count allocations.
 */
#include "effects/EffectFactory.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/effects/RingModUI.h"
#include "effects/spectral/AudioVisualAP.h"
#include "effects/spectral/RingModProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"
#include "effects/EffectTestSupport.h"
#include "support/Snapshots.h"
#include "dsp/WavetableManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <vector>
#include "support/MessageLoop.h"

namespace spectral_effect_tests
{
using namespace effect_testing;

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

/** Prepares p and waits for its settings job, which holds the output faded while it runs. */
void prepare (InternalPlugin& p, double fs = rate, int block = 512)
{
    effect_testing::prepareAndSettle (p, fs, block);
}

// Goes through processBlock, so the base's fades and strips take part; tests that want the bare
// effect call processInternal instead. The signal is a copy that is processed in place and
// returned.
juce::AudioBuffer<float> run (juce::AudioProcessor& p, juce::AudioBuffer<float> signal, int block = 512)
{
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }, signal, block);
    return signal;
}

/** Sines per channel: channel ch gets the sum of its (frequency, amplitude) pairs. */
juce::AudioBuffer<float> sines (int n, const std::vector<std::vector<std::pair<double, float>>>& channels, double fs = rate)
{
    juce::AudioBuffer<float> b ((int) channels.size(), n);
    b.clear();

    // The outer list sets the channel count, so one inner list makes a mono buffer and three make
    // a three-channel one. Phases start at zero, and amplitudes add without any scaling, so the
    // caller keeps the sum in range.
    for (int ch = 0; ch < (int) channels.size(); ++ch)
        for (const auto& [f, a] : channels[(size_t) ch])
            for (int i = 0; i < n; ++i)
                b.addSample (ch, i, a * (float) std::sin (twoPi * f * i / fs));

    return b;
}

/** Noise between lo and hi Hz, the same on both channels: many sines at random phases. */
juce::AudioBuffer<float> bandNoise (int n, double lo, double hi)
{
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    juce::Random r (17);
    const int count = 120;

    for (int s = 0; s < count; ++s)
    {
        // Splits the band into 120 equal slots and puts one sine at a random place in each. From
        // 3000 to 6000 Hz a slot is 25 Hz wide, so the first sine lies between 3000 and 3025 Hz.
        // This covers the band evenly without a regular spacing, which would make the signal
        // repeat.
        const double f = lo + (hi - lo) * (s + r.nextDouble()) / count;
        const double phase = twoPi * r.nextDouble();

        for (int i = 0; i < n; ++i)
        {
            // Both channels get the identical value, so their correlation is 1 on entry and any
            // loss measured later comes from the effect. 120 sines of amplitude 0.02 give an RMS
            // of about 0.15.
            const auto v = 0.02f * (float) std::sin (twoPi * f * i / rate + phase);
            b.addSample (0, i, v);
            b.addSample (1, i, v);
        }
    }

    return b;
}

// Normalised correlation at lag zero: 1 for the same shape at any positive level, -1 when
// inverted, near 0 when unrelated. Means are not subtracted, so an offset would count as
// correlation.
double correlation (const float* a, const float* b, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;

    for (int i = 0; i < n; ++i)
    {
        ab += (double) a[i] * b[i];
        aa += (double) a[i] * a[i];
        bb += (double) b[i] * b[i];
    }

    // The floor keeps two silent inputs from dividing zero by zero; they give 0.
    return ab / std::sqrt (juce::jmax (aa * bb, 1.0e-30));
}

/** Magnitude spectrum (Hann window) of the newest 2^16 samples (or fewer) of x. */
struct Spectrum
{
    Spectrum (const float* x, int numSamples, double fs) : sampleRate (fs)
    {
        int order = 0;

        // Finds the largest power of two that fits, up to 2^16: 48000 samples give order 15 and
        // 32768 points, 96000 give order 16 and 65536. The input needs at least one sample.
        while ((2 << order) <= numSamples && order < 16)
            ++order;

        size = 1 << order;
        juce::dsp::FFT fft (order);
        // The JUCE transform works in place and needs room for twice the FFT size, though the
        // windowed input fills just the first half.
        magnitudes.assign ((size_t) (2 * size), 0.0f);

        // The window is laid over the end of the signal, so a start-up transient is left out as
        // far as the length allows.
        for (int i = 0; i < size; ++i)
            magnitudes[(size_t) i] = x[numSamples - size + i] * (float) (0.5 - 0.5 * std::cos (twoPi * i / size));

        fft.performFrequencyOnlyForwardTransform (magnitudes.data(), true);
    }

    double peakHz() const
    {
        // Bin 0 is left out so that an offset cannot win. The answer is a bin centre, so it is
        // exact to half a bin: at 48 kHz and 65536 points the bins are 0.73 Hz apart.
        int best = 1;

        for (int k = 1; k < size / 2; ++k)
            if (magnitudes[(size_t) k] > magnitudes[(size_t) best])
                best = k;

        return best * sampleRate / size;
    }

    /** The largest magnitude within three bins of f, in dB. */
    double levelDb (double f) const
    {
        // 3500 Hz at 48 kHz and 32768 points falls on bin 2389.3, so the search runs from 2386 to
        // 2392. That spans the Hann main lobe of two bins to either side. Magnitudes are not
        // scaled by the FFT size, so levels are useful as differences within one spectrum.
        const int centre = (int) std::lround (f / sampleRate * size);
        float peak = 1.0e-20f;

        for (int k = juce::jmax (0, centre - 3); k <= juce::jmin (size / 2, centre + 3); ++k)
            peak = juce::jmax (peak, magnitudes[(size_t) k]);

        return 20.0 * std::log10 (peak);
    }

    double sampleRate;
    int size = 0;
    std::vector<float> magnitudes;
};

/** Threads of this process with the given name. */
int countThreadsNamed (const juce::String& name)
{
    int count = 0;

    // Linux lists a process's threads as folders here, each with its name in comm followed by a
    // line break, hence the trim. The kernel keeps 15 characters of a name; "Frame Allocator" has
    // exactly 15, and a longer one would never match.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == name)
            ++count;

    return count;
}

struct ChangeCounter : public juce::ChangeListener
{
    // Counts deliveries, not sendChangeMessage calls: a juce::ChangeBroadcaster merges requests
    // that are still pending into one callback. That is why a single message can answer two
    // parameter changes in the tests below.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

/** Lets what the processor handed over to the message thread so far, and what was posted to it, arrive. */
void deliverHandOffs (const InternalPlugin& p)
{
    // The hand-off is waited for first because it may itself post messages; delivering before it
    // would leave those for later and upset the counts.
    EXPECT_TRUE (testing_support::waitForHandOff (p));
    EXPECT_TRUE (testing_support::deliverPostedMessages());
}

/** The ring modulator's carrier at a fixed rate in hertz. */
void setCarrierHz (RingModProcessor& ring, float hz)
{
    // The range is replaced before the value is set, because the value in hertz is converted
    // through it; hz has to lie within 0 to 2000. Beat quantisation is switched off first so that
    // the number means hertz and not a musical length, and updateFrequency passes the result on to
    // the oscillator.
    auto& freq = *ring.getCarrier().getParam (WaveGenProcessor::freqIndex);
    freq.setBeatQuantisation (0);
    freq.setCurrentRange (0.0f, 2000.0f);
    freq.setUnnormalisedValue (hz);
    ring.getCarrier().updateFrequency();
}
} // namespace

//==============================================================================
TEST (SpectralEffects, FactoryBuildsEachWithItsIdNameAndParameters)
{
    struct Case
    {
        int id;
        const char* name;
        std::vector<const char*> params, displayNames;
    };

    // Identifiers and displayed names are listed separately because they part ways in the ring
    // modulator: "Tone" is shown as "Tear" and "ToneDepth" as "Tone". The positions in that list
    // are the bare indices used further down, such as 7, 11 and 15 for the three enable switches.
    const std::vector<Case> cases {
        { 54, "Stereoizer", { "Mix", "Width", "Min Freq", "Max Freq" }, { "Mix", "Width", "Min Freq", "Max Freq" } },
        { 31, "Vocoder", { "Mix", "Pitch Shift", "Pitch Shift 2" }, { "Mix", "Pitch Shift", "Pitch Shift 2" } },
        { 21, "AudioVisual", {}, {} },
        { 35, "RingMod",
          { "intPlugEnabled", "Mix", "Freq", "Warp", "Phase", "Tone", "ToneDepth", "Flanger Enable", "Flanger Mix", "Flanger F",
            "Flanger Feedback", "Chorus Enable", "Chorus Mix", "Chorus F", "Chorus Depth", "Stereo Enable", "Stereo Mix",
            "Stereo Width", "Stereo Min", "Stereo Max" },
          { "Enabled", "Mix", "Freq", "Skew", "Phase", "Tear", "Tone", "Flanger Enable", "Flanger Mix", "Flanger F",
            "Flanger Feedback", "Chorus Enable", "Chorus Mix", "Chorus F", "Chorus Depth", "Stereo Enable", "Stereo Mix",
            "Stereo Width", "Stereo Min", "Stereo Max" } },
    };

    snapshots::Sheet sheet ("Spectral effects: the analyser and ring modulator panels", 2, 720, 460);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto effect = effect_testing::makeCheckedFactoryEffect (c.id, c.name, c.params, c.displayNames);
        ASSERT_NE (effect, nullptr);

        std::unique_ptr<juce::Component> ui (effect->createUI());
        ASSERT_NE (ui, nullptr);
        EXPECT_EQ (dynamic_cast<ParameterKnobPanel*> (ui.get()), nullptr) << "has a panel of its own";

        if (c.id == 21)
        {
            EXPECT_NE (dynamic_cast<AudioVisualUI*> (ui.get()), nullptr);
        }

        if (c.id == 35)
        {
            EXPECT_NE (dynamic_cast<RingModUI*> (ui.get()), nullptr);
        }

        if (c.id == 21 || c.id == 35)
            sheet.add (c.name, *ui);

        // The panel is deleted while its effect still exists, and before the effect's workers are
        // stopped, so it never looks at a processor that is being taken down.
        ui.reset();
        effect->stopWorkerThreads();
    }

    EXPECT_TRUE (sheet.save ("spectral-effect-panels").existsAsFile());
}

//==============================================================================
TEST (StereoizerProcessor, StartsAtItsValuesWithDefaultsApartAndASeededPhaseTable)
{
    StereoizerProcessor a (42), b (42), c (43);
    // The seed alone decides the phase table: equal seeds must give equal tables, and a different
    // seed a different one. That makes the correlation figures further down repeatable.
    EXPECT_EQ (a.getPhaseTable(), b.getPhaseTable());
    EXPECT_NE (a.getPhaseTable(), c.getPhaseTable());
    ASSERT_EQ (a.getPhaseTable().size(), 4096u);

    for (const float p : a.getPhaseTable())
        ASSERT_TRUE (p >= -juce::MathConstants<float>::pi && p < juce::MathConstants<float>::pi);

    EXPECT_FLOAT_EQ (a.getParam (StereoizerProcessor::widthIndex)->getModulatedValue(), 0.5f);
    EXPECT_NEAR (a.getParam (StereoizerProcessor::minFreqIndex)->getModulatedValue(), 20.0f, 0.1f);
    EXPECT_NEAR (a.getParam (StereoizerProcessor::maxFreqIndex)->getModulatedValue(), 20000.0f, 0.1f);
    EXPECT_EQ (a.getParam (StereoizerProcessor::maxFreqIndex)->getUnits(), "Hz");
    // The value a new instance starts at and the default it can be reset to are two things here:
    // Min starts at 20 Hz but defaults to 200 Hz, and Max starts at 20 kHz but defaults to 8 kHz.
    // The default is stored normalised and is converted before it is compared.
    EXPECT_NEAR (a.getParam (StereoizerProcessor::minFreqIndex)->convertFrom0to1 (a.getParam (StereoizerProcessor::minFreqIndex)->getDefaultValue()), 200.0f, 1.0f);
    EXPECT_NEAR (a.getParam (StereoizerProcessor::maxFreqIndex)->convertFrom0to1 (a.getParam (StereoizerProcessor::maxFreqIndex)->getDefaultValue()), 8000.0f, 10.0f);
}

TEST (StereoizerProcessor, FrameAndLatencyFollowTheRateNotTheHostBlock)
{
    for (const int block : { 1, 3, 64, 512, 4096 })
    {
        SCOPED_TRACE (block);
        StereoizerProcessor s (1);
        // At width 0 the channels get no phase spread, so an impulse comes out as one impulse
        // whose position can be measured. The expected delay is the frame size less one, 512 - 1 =
        // 511, for host blocks shorter as well as longer than the frame.
        s.getParam (StereoizerProcessor::widthIndex)->setValueInternal (0.0f);
        prepare (s, rate, block);
        EXPECT_EQ (s.getFrameSize(), 512);
        EXPECT_EQ (s.getAnalyser().getFFTSize(), 512);
        EXPECT_EQ (s.getLatencySamples(), 511);
        EXPECT_EQ (impulseDelay ([&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer m; s.processInternal (b, m); }, 4096, block), 511);
    }
}

TEST (StereoizerProcessor, WidthZeroGivesTheDelayedMonoSumOnBothChannelsAtUnity)
{
    StereoizerProcessor s (7);
    s.getParam (StereoizerProcessor::widthIndex)->setValueInternal (0.0f);
    prepare (s);
    const int n = 24000;
    // Different tones left and right, so the mono sum can be told from either input channel.
    const auto input = sines (n, { { { 1000.0, 0.5f } }, { { 3100.0, 0.3f } } });
    auto output = input;
    juce::MidiBuffer midi;
    // 333 does not divide the 512-sample frame, so block and frame borders keep shifting against
    // each other and an error at the seams would show.
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { s.processInternal (b, midi); }, output, 333);
    const int latency = s.getLatencySamples();

    float worst = 0.0f;

    // Starts at sample 1535, two frames after the first delayed input arrives, so the build-up of
    // the overlapping frames is not judged.
    for (int i = latency + 1024; i < n; ++i)
    {
        const float mono = 0.5f * (input.getSample (0, i - latency) + input.getSample (1, i - latency));
        worst = juce::jmax (worst, std::abs (output.getSample (0, i) - mono), std::abs (output.getSample (1, i) - mono));
    }

    EXPECT_LT (worst, 1.0e-3f);
}

TEST (StereoizerProcessor, OnlyTheBandBetweenTheEdgesLosesCorrelationAndMoreSoWithWidth)
{
    struct Case
    {
        double lo, hi;
        float width;
        double minCorrelation, maxCorrelation;
    };

    // Edges 2 kHz .. 8 kHz; a uniform phase spread of +-pi w leaves a correlation near sin (pi w) / (pi w).
    const Case cases[] {
        { 300.0, 900.0, 1.0f, 0.99, 1.01 },    // below the band
        { 12000.0, 16000.0, 1.0f, 0.99, 1.01 }, // above the band
        { 3000.0, 6000.0, 0.0f, 0.99, 1.01 },
        { 3000.0, 6000.0, 0.25f, 0.8, 0.97 },
        { 3000.0, 6000.0, 0.5f, 0.45, 0.8 },
        { 3000.0, 6000.0, 1.0f, -0.3, 0.3 },
    };

    // The formula gives 0.90 for width 0.25, 0.64 for 0.5 and 0 for 1, and the limits bracket
    // those figures because a finite table only approximates them. The upper limit of 1.01 leaves
    // room for rounding when the channels are identical.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.lo << " .. " << c.hi << " Hz, width " << c.width);
        StereoizerProcessor s (99);
        s.getParam (StereoizerProcessor::widthIndex)->setUnnormalisedValue (c.width);
        s.getParam (StereoizerProcessor::minFreqIndex)->setUnnormalisedValue (2000.0f);
        s.getParam (StereoizerProcessor::maxFreqIndex)->setUnnormalisedValue (8000.0f);
        prepare (s);
        const int n = 48000;
        const auto output = run (s, bandNoise (n, c.lo, c.hi));
        // The first 4096 samples are skipped, which covers the latency and the start-up.
        const double r = correlation (output.getReadPointer (0, 4096), output.getReadPointer (1, 4096), n - 4096);
        EXPECT_GT (r, c.minCorrelation);
        EXPECT_LT (r, c.maxCorrelation);
    }
}

TEST (StereoizerProcessor, TheFrequencyEdgesStayATenthApart)
{
    struct Case
    {
        int moved;
        float minBefore, maxBefore, value, expectedMin, expectedMax;
    };

    // Values are normalised positions, not hertz. Moving Min to 0.55 needs Max at 0.65 or more, so
    // Max follows from 0.6. Moving Min to 0.97 would need 1.07: Max stops at 1.0 and Min is pushed
    // back to 0.9. The last row is the mirror image, where Max at 0.04 would need Min at -0.06.
    const Case cases[] {
        { StereoizerProcessor::minFreqIndex, 0.2f, 0.6f, 0.4f, 0.4f, 0.6f },  // far enough: nothing else moves
        { StereoizerProcessor::minFreqIndex, 0.2f, 0.6f, 0.55f, 0.55f, 0.65f }, // Min drags Max up
        { StereoizerProcessor::minFreqIndex, 0.2f, 0.6f, 0.97f, 0.9f, 1.0f },  // Max stops at the top and holds Min below it
        { StereoizerProcessor::maxFreqIndex, 0.5f, 0.9f, 0.55f, 0.45f, 0.55f }, // Max drags Min down
        { StereoizerProcessor::maxFreqIndex, 0.3f, 0.9f, 0.04f, 0.0f, 0.1f },  // Min stops at the bottom
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "param " << c.moved << " to " << c.value);
        StereoizerProcessor s (1);
        auto& minFreq = *s.getParam (StereoizerProcessor::minFreqIndex);
        auto& maxFreq = *s.getParam (StereoizerProcessor::maxFreqIndex);
        maxFreq.setValueInternal (c.maxBefore);
        minFreq.setValueInternal (c.minBefore);
        // Goes through setValueInternal so that the listener that keeps the gap takes part. A
        // plain setValue passes it by, as the test with crossed edges relies on.
        s.getParam (c.moved)->setValueInternal (c.value);
        EXPECT_NEAR (minFreq.getValue(), c.expectedMin, 2.0e-3f);
        EXPECT_NEAR (maxFreq.getValue(), c.expectedMax, 2.0e-3f);
    }
}

TEST (StereoizerProcessor, OffPassesAndFeedsNoScopeOnFeedsEveryTenthSample)
{
    StereoizerProcessor s (3);
    prepare (s);
    const auto input = sines (1003, { { { 440.0, 0.5f } }, { { 660.0, 0.5f } } });

    s.getEnabledParam().setUnnormalisedValue (0.0f);
    juce::MidiBuffer midi;
    auto off = input;
    // Switched off, the effect must return the very same bits without delay, even for a block of
    // 1003 samples, which is longer than the 512 it was prepared for.
    s.processInternal (off, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < off.getNumSamples(); ++i)
            ASSERT_EQ (off.getSample (ch, i), input.getSample (ch, i));

    EXPECT_EQ (s.scopeQueues[0]->getNumReady(), 0);

    s.getEnabledParam().setUnnormalisedValue (1.0f);
    auto on = input;
    // Blocks of 7 do not line up with the step of 10, so the count has to carry over between
    // blocks: after sample 0 in the first block, sample 10 is the fourth of the second. Restarting
    // the count per block would queue far too many values.
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { s.processInternal (b, midi); }, on, 7);
    ASSERT_EQ (s.scopeQueues[0]->getNumReady(), 101) << "samples 0, 10, ... 1000";
    ASSERT_EQ (s.scopeQueues[1]->getNumReady(), 101);
    std::vector<float> left (101), right (101);
    s.scopeQueues[0]->read (left.data(), 101);
    s.scopeQueues[1]->read (right.data(), 101);

    // The scope is compared with the processed signal, not with the input, so it must be fed after
    // the effect has done its work.
    for (int j = 0; j < 101; ++j)
    {
        ASSERT_EQ (left[(size_t) j], on.getSample (0, 10 * j)) << j;
        ASSERT_EQ (right[(size_t) j], on.getSample (1, 10 * j)) << j;
    }
}

TEST (StereoizerProcessor, ASessionWithMinAboveMaxLoadsToAWorkingEffect)
{
    juce::MemoryBlock state;
    {
        StereoizerProcessor saved (5);
        // The host's path sets values without the listener, so the stored edges cross.
        saved.getParam (StereoizerProcessor::minFreqIndex)->setValue (0.8f);
        saved.getParam (StereoizerProcessor::maxFreqIndex)->setValue (0.2f);
        saved.getParam (StereoizerProcessor::widthIndex)->setValue (1.0f);
        saved.getStateInformation (state);
    }

    StereoizerProcessor s (5);
    s.setStateInformation (state.getData(), (int) state.getSize());
    // The load is finished on another thread and then on the message thread. Both steps are
    // awaited before prepare, so that the effect is set up from the stored values and not from
    // those of its constructor.
    ASSERT_TRUE (s.waitForLoader (testing_support::patientWaitMs));
    deliverHandOffs (s);
    prepare (s);

    const auto output = run (s, bandNoise (24000, 300.0, 12000.0));
    EXPECT_TRUE (isFinite (output));
    EXPECT_GT (rms (output.getReadPointer (0, 4096), 20000 - 4096), 0.01);
    const float lo = s.getParam (StereoizerProcessor::minFreqIndex)->getModulatedValue();
    const float hi = s.getParam (StereoizerProcessor::maxFreqIndex)->getModulatedValue();
    const double r = correlation (output.getReadPointer (0, 4096), output.getReadPointer (1, 4096), output.getNumSamples() - 4096);
    // Accepts two outcomes: the load put the edges back in order, or they stay crossed and the
    // channels leave as alike as they came in. The checks before it demand finite and audible
    // sound either way.
    EXPECT_TRUE (lo < hi || r > 0.99) << "crossed edges widen nothing";
}

//==============================================================================
TEST (RingModProcessor, StagesOffGiveTwiceTheProductOfInputAndCarrier)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    RingModProcessor ring;
    setCarrierHz (ring, 500.0f);
    prepare (ring);

    juce::MidiBuffer midi;
    const int n = 48000;
    auto product = sines (n, { { { 3000.0, 0.5f } }, { { 3000.0, 0.5f } } });
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { ring.processInternal (b, midi); }, product, 512);

    // Multiplying 3000 Hz by 500 Hz leaves the sum, 3500 Hz, and the difference, 2500 Hz, at equal
    // strength. Input and carrier themselves must lie at least 40 dB lower.
    const Spectrum spectrum (product.getReadPointer (0), n, rate);
    const double sum = spectrum.levelDb (3500.0), difference = spectrum.levelDb (2500.0);
    EXPECT_NEAR (sum, difference, 1.0);
    EXPECT_LT (spectrum.levelDb (3000.0), sum - 40.0) << "no input left";
    EXPECT_LT (spectrum.levelDb (500.0), sum - 40.0) << "no carrier left";

    // The same carrier on a constant 0.5 is the carrier itself: the product is exactly twice in x carrier.
    RingModProcessor reference;
    setCarrierHz (reference, 500.0f);
    prepare (reference);
    juce::AudioBuffer<float> carrier (2, n);

    // With a constant input of 0.5 the output is 2 * 0.5 * carrier, which is the carrier itself.
    // Both rings are built and prepared in the same way, so their carriers run in step and can be
    // compared from the first sample, fades included.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (carrier.getWritePointer (ch), 0.5f, n);

    processInBlocks ([&] (juce::AudioBuffer<float>& b) { reference.processInternal (b, midi); }, carrier, 512);
    const auto input = sines (n, { { { 3000.0, 0.5f } } });
    float worst = 0.0f;

    for (int i = 0; i < n; ++i)
        worst = juce::jmax (worst, std::abs (product.getSample (0, i) - 2.0f * input.getSample (0, i) * carrier.getSample (0, i)));

    EXPECT_LT (worst, 1.0e-5f);
}

TEST (RingModProcessor, MonoUsesChannelZeroAndWiderBuffersTheirFirstTwo)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    juce::MidiBuffer midi;

    RingModProcessor stereo;
    setCarrierHz (stereo, 300.0f);
    prepare (stereo);
    auto reference = sines (4096, { { { 1000.0, 0.5f } }, { { 1500.0, 0.5f } } });
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { stereo.processInternal (b, midi); }, reference, 512);

    RingModProcessor mono;
    setCarrierHz (mono, 300.0f);
    prepare (mono);
    auto one = sines (4096, { { { 1000.0, 0.5f } } });
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { mono.processInternal (b, midi); }, one, 512);

    RingModProcessor wide;
    setCarrierHz (wide, 300.0f);
    prepare (wide);
    auto three = sines (4096, { { { 1000.0, 0.5f } }, { { 1500.0, 0.5f } }, { { 2000.0, 0.5f } } });
    // A separate copy of the third channel's input, because the buffer is processed in place. It
    // is compared for exact equality, since that channel must not be touched at all.
    const auto third = sines (4096, { { { 2000.0, 0.5f } } });
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { wide.processInternal (b, midi); }, three, 512);

    for (int i = 0; i < 4096; ++i)
    {
        ASSERT_NEAR (one.getSample (0, i), reference.getSample (0, i), 1.0e-6f) << i;
        ASSERT_NEAR (three.getSample (0, i), reference.getSample (0, i), 1.0e-6f) << i;
        ASSERT_NEAR (three.getSample (1, i), reference.getSample (1, i), 1.0e-6f) << i;
        ASSERT_EQ (three.getSample (2, i), third.getSample (0, i)) << "channel 2 is left alone";
    }
}

TEST (RingModProcessor, AStageRunsOnlyWhenOnAndFlangerAtMixZeroIsIdentity)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    juce::MidiBuffer midi;
    const auto input = sines (9600, { { { 1000.0, 0.5f } }, { { 1500.0, 0.5f } } });

    // Builds a new ring for each variant, so no delay line or oscillator phase carries over and
    // the rendered signals differ solely by what setUp changed. The change comes before prepare,
    // so the ring settles with it.
    auto render = [&] (const std::function<void (RingModProcessor&)>& setUp)
    {
        RingModProcessor ring;
        setCarrierHz (ring, 300.0f);
        setUp (ring);
        prepare (ring);
        auto b = input;
        processInBlocks ([&] (juce::AudioBuffer<float>& x) { ring.processInternal (x, midi); }, b, 480);
        return b;
    };

    const auto plain = render ([] (RingModProcessor&) {});
    const auto flangerOffMixHalf = render ([] (RingModProcessor& r) { r.getParam (8)->setValueInternal (0.5f); });
    const auto flangerOnMixZero = render ([] (RingModProcessor& r)
    {
        r.getParam (7)->setUnnormalisedValue (1.0f);
        r.getParam (8)->setValueInternal (0.0f);
    });
    // Turns the flanger on and leaves its mix at the starting value. This is the counter-check:
    // without it, a switch that did nothing would pass the other two comparisons.
    const auto flangerOn = render ([] (RingModProcessor& r) { r.getParam (7)->setUnnormalisedValue (1.0f); });

    float offDiff = 0.0f, mixZeroDiff = 0.0f, onDiff = 0.0f;

    // The members' strips and the carrier fade in over their first 100 ms after construction.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 4800; i < input.getNumSamples(); ++i)
        {
            offDiff = juce::jmax (offDiff, std::abs (flangerOffMixHalf.getSample (ch, i) - plain.getSample (ch, i)));
            mixZeroDiff = juce::jmax (mixZeroDiff, std::abs (flangerOnMixZero.getSample (ch, i) - plain.getSample (ch, i)));
            onDiff = juce::jmax (onDiff, std::abs (flangerOn.getSample (ch, i) - plain.getSample (ch, i)));
        }

    // Exact equality is possible because a skipped stage does no arithmetic. The stage that runs
    // at mix 0 still calculates, so it is allowed a rounding error of 1e-5.
    EXPECT_EQ (offDiff, 0.0f) << "a stage that is off is skipped, its mix too";
    EXPECT_LT (mixZeroDiff, 1.0e-5f);
    EXPECT_GT (onDiff, 0.05f) << "the flanger on at full mix changes the sound";
}

TEST (RingModProcessor, DisplayTakesOneValuePerFiveMillisecondsWithAStepOfAtLeastOne)
{
    juce::MidiBuffer midi;
    {
        ScopedSharedTransport transport (rate, 120.0, 4);
        RingModProcessor ring;
        prepare (ring);
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        ring.processInternal (block, midi);
        // Five milliseconds at 48 kHz are 240 samples, and 512 = 2 * 240 + 32: two values are
        // queued and the counter is left at 32, from where the next block goes on.
        EXPECT_EQ (ring.displayQueue->getNumReady(), 2) << "positions 0 and 240";
        EXPECT_EQ (ring.getDisplayCounter(), 32);
    }

    {
        // Below 200 Hz five milliseconds are less than a sample: every sample is shown.
        ScopedSharedTransport transport (150.0, 120.0, 4);
        RingModProcessor ring;
        // 0.005 * 150 is 0.75, which would be a step of 0 as a whole number. Held at 1, the step
        // queues a value for each of the 64 samples and the counter ends at 0.
        prepare (ring, 150.0, 64);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        ring.processInternal (block, midi);
        EXPECT_EQ (ring.displayQueue->getNumReady(), 64);
        EXPECT_EQ (ring.getDisplayCounter(), 0);
    }
}

TEST (RingModProcessor, StateKeepsEachModulationOscillatorAndReadsOlderSessions)
{
    RingModProcessor saved;
    // Two different shapes, so that a load which swapped the oscillators, or gave both the same
    // one, would fail.
    saved.getFlanger().getOscillator().getGenerator().waveType = 2;
    saved.getChorus().getOscillator().getGenerator().waveType = 3;
    juce::ValueTree tree ("RingMod");
    saved.saveExtraState (tree);

    RingModProcessor loaded;
    auto& flangerF = *loaded.getParam (9);
    auto& chorusF = *loaded.getParam (13);
    // The frequency ranges are narrowed before the load, which has to set them back to the full
    // range. Without this step the range checks below would hold even if loading left the ranges
    // alone.
    flangerF.setCurrentRange (0.5f, 1.0f);
    chorusF.setCurrentRange (1.0f, 2.0f);
    loaded.loadExtraState (tree);
    // The carrier's loader works in the background, so it is awaited before the ring is inspected
    // and before it goes out of scope.
    ASSERT_TRUE (loaded.getCarrier().waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (loaded.getFlanger().getOscillator().getGenerator().waveType.load(), 2);
    EXPECT_EQ (loaded.getChorus().getOscillator().getGenerator().waveType.load(), 3);

    for (auto* freq : { &flangerF, &chorusF })
    {
        EXPECT_EQ (freq->getCurrentRange().start, freq->getFullRange().start);
        EXPECT_EQ (freq->getCurrentRange().end, freq->getFullRange().end);
    }

    // An older session kept one shared oscillator child: both members read it.
    WaveGenProcessor shared;
    shared.getGenerator().waveType = 5;
    juce::ValueTree older ("RingMod");
    // The lone oscillator writes its child straight into the tree, with nothing that names the
    // flanger or the chorus. Both are expected to fall back on it and take shape 5.
    shared.saveExtraState (older);
    RingModProcessor fromOlder;
    fromOlder.loadExtraState (older);
    ASSERT_TRUE (fromOlder.getCarrier().waitForLoader (testing_support::patientWaitMs));
    EXPECT_EQ (fromOlder.getFlanger().getOscillator().getGenerator().waveType.load(), 5);
    EXPECT_EQ (fromOlder.getChorus().getOscillator().getGenerator().waveType.load(), 5);
}

TEST (RingModProcessor, ASessionWithoutMemberChildrenLoadsToAWorkingEffect)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    RingModProcessor ring;

    // The three stages are switched on so that each one has to work without stored settings of its
    // own. If they were off they would be skipped, and the test would show little.
    for (const int stage : { 7, 11, 15 })
        ring.getParam (stage)->setUnnormalisedValue (1.0f);

    ring.loadExtraState (juce::ValueTree ("RingMod"));
    ASSERT_TRUE (ring.getCarrier().waitForLoader (testing_support::patientWaitMs));
    prepare (ring);
    juce::MidiBuffer midi;
    auto b = sines (24000, { { { 1000.0, 0.5f } }, { { 1000.0, 0.5f } } });
    processInBlocks ([&] (juce::AudioBuffer<float>& x) { ring.processInternal (x, midi); }, b, 512);
    EXPECT_TRUE (isFinite (b));
    // Looks at the second half alone, from 250 ms on, to be past the fades and the filling of the
    // stages' delays.
    EXPECT_GT (rms (b.getReadPointer (0, 12000), 12000), 0.01);
}

TEST (RingModProcessor, SettingsChangedBetweenBlocksAreHeardFromTheNextBlock)
{
    // Two rings run the same 32-sample blocks, settled; one gets a change between two
    // blocks. Whatever the carrier keeps from block to block, the two must agree bit for
    // bit up to the change and differ within the very next block.
    ScopedSharedTransport transport (rate, 120.0, 4);

    for (const int shape : { 0, 4 })
    {
        auto tables = WavetableManager::getInstance();
        tables->requestTable (shape);
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        // Tables are requested and turn up later, so this polls for up to 20 seconds. The two
        // shapes are fetched before any rendering, so that both runs of a case find the same
        // tables.
        while (! tables->hasTable (shape) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);

        ASSERT_TRUE (tables->hasTable (shape)) << "a table arriving mid-run would change the sound by itself";
    }

    using Change = std::function<void (RingModProcessor&)>;
    auto generator = [] (RingModProcessor& r) -> WaveGenerator& { return r.getCarrier().getGenerator(); };
    auto carrierParam = [] (RingModProcessor& r, int index) -> MidiParam& { return *r.getCarrier().getParam (index); };
    const Change inHz = [] (RingModProcessor& r) { setCarrierHz (r, 200.0f); };
    // Prepares a case of its own because the overtone depth is tried on shape 4. The wave type is
    // set first and the table refreshed after it, so that the refresh picks the table of the new
    // shape.
    const Change squareInHz = [&] (RingModProcessor& r)
    {
        setCarrierHz (r, 200.0f);
        generator (r).waveType = 4;
        generator (r).refreshWavetable();
    };

    struct Case
    {
        const char* name;
        Change setUp, change;
    };

    // The cases named "rate in measures" have an empty setUp and keep the carrier's starting rate,
    // so that tempo and beats per bar decide its speed. With a rate in hertz, changing the
    // transport would not be heard.
    const Case cases[] {
        { "shape", inHz, [&] (RingModProcessor& r) { generator (r).waveType = 4; generator (r).refreshWavetable(); } },
        { "skew", inHz, [&] (RingModProcessor& r) { carrierParam (r, WaveGenProcessor::warpIndex).setUnnormalisedValue (50.0f); } },
        { "frequency in Hz", inHz, [&] (RingModProcessor& r) { carrierParam (r, WaveGenProcessor::freqIndex).setUnnormalisedValue (400.0f); } },
        { "tempo, rate in measures", {}, [&] (RingModProcessor&) { transport.set (90.0, 4); } },
        { "beats per bar, rate in measures", {}, [&] (RingModProcessor&) { transport.set (120.0, 3); } },
        { "sync (tear)", inHz, [&] (RingModProcessor& r) { carrierParam (r, WaveGenProcessor::toneIndex).setUnnormalisedValue (7.0f); } },
        { "overtone depth", squareInHz, [&] (RingModProcessor& r) { carrierParam (r, WaveGenProcessor::toneDepthIndex).setUnnormalisedValue (60.0f); } },
        { "flanger on", inHz, [] (RingModProcessor& r) { r.getParam (7)->setUnnormalisedValue (1.0f); } },
        { "chorus on", inHz, [] (RingModProcessor& r) { r.getParam (11)->setUnnormalisedValue (1.0f); } },
        { "stereoizer on", inHz, [] (RingModProcessor& r) { r.getParam (15)->setUnnormalisedValue (1.0f); } },
    };

    // changeAt must be a multiple of the block, or the loop below would never meet it: 12000 / 32
    // = 375. Four further blocks follow, so a change that is heard late is reported as late and
    // not as missing.
    constexpr int block = 32, changeAt = 12000; // past the fades and the strips' ramps
    const auto input = sines (changeAt + 4 * block, { { { 1000.0, 0.5f } }, { { 1500.0, 0.5f } } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The transport is shared by all runs, and two of the cases alter it. It is put back here
        // and again after each rendering, so the steady and the changed run both start at 120 with
        // 4 beats.
        transport.set (120.0, 4);

        auto render = [&] (bool changed)
        {
            RingModProcessor ring;

            if (c.setUp)
                c.setUp (ring);

            prepare (ring, rate, block);
            auto b = input;
            juce::MidiBuffer midi;

            for (int start = 0; start < b.getNumSamples(); start += block)
            {
                if (changed && start == changeAt)
                    c.change (ring);

                // A view onto b's own memory, so the ring writes its output straight into the
                // result.
                juce::AudioBuffer<float> piece (b.getArrayOfWritePointers(), 2, start, block);
                midi.clear();
                ring.processBlock (piece, midi);
            }

            transport.set (120.0, 4);
            return b;
        };

        const auto steady = render (false), changed = render (true);
        int firstDifference = -1;

        // Searches for the first sample at which either channel differs in any bit. A tolerance
        // would hide the small first effect of a gradual change and make it look late.
        for (int i = 0; i < input.getNumSamples() && firstDifference < 0; ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (steady.getSample (ch, i) != changed.getSample (ch, i))
                    firstDifference = i;

        // Reported without leaving the test, so the remaining cases still run.
        if (firstDifference < 0)
        {
            ADD_FAILURE() << "the change is never heard";
            continue;
        }

        // Together the two limits allow samples 12000 to 12031, the one block that follows the
        // change. An earlier difference would mean that the runs are not repeatable, and the
        // comparison would then prove nothing.
        EXPECT_GE (firstDifference, changeAt) << "the runs differ before the change";
        EXPECT_LT (firstDifference, changeAt + block) << "the change is heard only after the block that follows it";
    }
}

//==============================================================================
TEST (Vocoder, NoShiftGivesTheInputBackAfterTheLatency)
{
    Vocoder v;
    prepare (v);
    EXPECT_EQ (v.getFrameSize(), 512);
    EXPECT_EQ (v.getLatencySamples(), 511);
    juce::MidiBuffer midi;
    const auto input = sines (24000, { { { 440.0, 0.4f }, { 3000.0, 0.2f } }, { { 1234.0, 0.5f } } });
    auto output = input;
    // Blocks of 300 do not divide the 512-sample frame, so frames begin at changing places within
    // a block.
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { v.processInternal (b, midi); }, output, 300);

    float worst = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 511; i < input.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - 511)));

    EXPECT_LT (worst, 1.0e-3f);
}

TEST (Vocoder, ShiftMovesThePitchAndDropsWhatPassesHalfTheRate)
{
    struct Case
    {
        float semitones;
        double inHz, outHz; // outHz 0: nothing comes out
    };

    // A shift of s semitones multiplies the frequency by 2^(s / 12): 7 semitones turn 440 Hz into
    // 659.3 Hz. The last two rows would land on 30 kHz and 32 kHz, above the 24 kHz limit at this
    // rate, where folded-back tones would show up as sound.
    const Case cases[] { { 12.0f, 440.0, 880.0 }, { -12.0f, 440.0, 220.0 }, { 7.0f, 440.0, 440.0 * std::exp2 (7.0 / 12.0) },
                         { 12.0f, 15000.0, 0.0 }, { 24.0f, 8000.0, 0.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.inHz << " Hz shifted " << c.semitones);
        Vocoder v;
        v.getParam (Vocoder::pitchShiftIndex)->setUnnormalisedValue (c.semitones);
        prepare (v);
        juce::MidiBuffer midi;
        const int n = 96000;
        auto b = sines (n, { { { c.inHz, 0.5f } }, { { c.inHz, 0.5f } } });
        processInBlocks ([&] (juce::AudioBuffer<float>& x) { v.processInternal (x, midi); }, b, 512);

        if (c.outHz == 0.0)
        {
            // The bound is a thousandth of the input sine's RMS of 0.5 * 0.707, so 60 dB down. The
            // first half is left out because a sine that starts abruptly spreads over the spectrum
            // for a moment.
            EXPECT_LT (rms (b.getReadPointer (0, n / 2), n / 2), 0.5 * 0.707 * 1.0e-3);
            continue;
        }

        const Spectrum spectrum (b.getReadPointer (0), n, rate);
        EXPECT_NEAR (spectrum.peakHz(), c.outHz, c.outHz * 0.01);
    }
}

TEST (Vocoder, AShiftedSineKeepsItsLevelAndLeavesNoStrayLines)
{
    // A 440 Hz sine shifted an octave either way, or a fifth up, comes out as loud, as
    // one clean line.
    struct Case
    {
        float semitones;
        double maxLossDb, maxStrayDb;
    };

    const Case cases[] { { 12.0f, 1.0, -40.0 }, { -12.0f, 1.0, -40.0 }, { 7.0f, 1.0, -40.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shifted " << c.semitones);
        Vocoder v;
        v.getParam (Vocoder::pitchShiftIndex)->setUnnormalisedValue (c.semitones);
        prepare (v);
        juce::MidiBuffer midi;
        constexpr int n = 3 * 32768, order = 15, size = 1 << order;
        auto b = sines (n, { { { 440.0, 0.5f } }, { { 440.0, 0.5f } } });
        processInBlocks ([&] (juce::AudioBuffer<float>& x) { v.processInternal (x, midi); }, b, 512);

        // The level relative to the RMS of the input sine, 0.5 / sqrt (2), so 0 dB means equally
        // loud. It uses the last 32768 of the 98304 samples, well after the start.
        const double levelDb = 20.0 * std::log10 (rms (b.getReadPointer (0, n - size), size) / (0.5 / std::sqrt (2.0)));

        // Four-term Blackman-Harris: side lobes below -90 dB, so any line above -40 dB shows.
        std::vector<float> x ((size_t) (2 * size), 0.0f);

        for (int i = 0; i < size; ++i)
        {
            const double t = twoPi * i / size;
            const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
            x[(size_t) i] = b.getSample (0, n - size + i) * (float) w;
        }

        juce::dsp::FFT (order).performFrequencyOnlyForwardTransform (x.data(), true);
        const double target = 440.0 * std::exp2 (c.semitones / 12.0);
        const auto binHz = rate / size;
        float line = 0.0f, stray = 0.0f;

        for (int k = 1; k < size / 2; ++k)
        {
            // A bin is 48000 / 32768 = 1.46 Hz wide and this window's main lobe reaches four bins
            // to either side, about 5.9 Hz. The 10 Hz margin therefore takes in the whole line,
            // and what lies outside it counts as stray.
            const bool near = std::abs (k * binHz - target) < 10.0;
            (near ? line : stray) = juce::jmax (near ? line : stray, x[(size_t) k]);
        }

        const double strayDb = 20.0 * std::log10 (juce::jmax (stray, 1.0e-20f) / line);
        EXPECT_GT (levelDb, -c.maxLossDb) << "level " << levelDb << " dB";
        EXPECT_LT (levelDb, c.maxLossDb) << "level " << levelDb << " dB";
        EXPECT_LT (strayDb, c.maxStrayDb) << "strongest other line " << strayDb << " dB";
    }
}

TEST (Vocoder, MonoBlocksAreProcessedOnChannelZero)
{
    Vocoder v;
    prepare (v);
    juce::MidiBuffer midi;
    // A single channel, so code that reached for a second one would read past the buffer's
    // channels.
    const auto input = sines (8192, { { { 700.0, 0.5f } } });
    auto output = input;
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { v.processInternal (b, midi); }, output, 512);

    for (int i = 511; i < 8192; ++i)
        ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i - 511), 1.0e-3f) << i;
}

TEST (Vocoder, TinyAndChangingBlocksNeitherHangNorLeaveGaps)
{
    struct Case
    {
        int prepared;
        bool randomLengths;
    };

    // Covers blocks far shorter than the 512-sample frame, at fixed length and at random lengths
    // from 1 up to the prepared size. The constant seed repeats the same lengths on each run.
    for (const auto& c : { Case { 1, false }, Case { 2, false }, Case { 3, false }, Case { 3, true }, Case { 512, true } })
    {
        SCOPED_TRACE (testing::Message() << "prepared " << c.prepared << (c.randomLengths ? ", random lengths" : ""));
        Vocoder v;
        prepare (v, rate, c.prepared);
        juce::MidiBuffer midi;
        const auto input = sines (6000, { { { 500.0, 0.5f } }, { { 500.0, 0.5f } } });
        auto output = input;
        juce::Random r (2);

        for (int start = 0; start < output.getNumSamples();)
        {
            // Limited by what remains, and never below 1, so the loop advances on each pass and
            // ends exactly at the buffer's end.
            const int length = juce::jmin (output.getNumSamples() - start, c.randomLengths ? 1 + r.nextInt (c.prepared) : c.prepared);
            juce::AudioBuffer<float> piece (output.getArrayOfWritePointers(), 2, start, length);
            v.processInternal (piece, midi);
            start += length;
        }

        // A gap or a repeated sample at any seam would shift the rest of the signal against the
        // input, so following the delayed input over the entire length rules out both.
        for (int i = 511; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (0, i), input.getSample (0, i - 511), 1.0e-3f) << i;
    }
}

TEST (Vocoder, AParameterChangeTellsTheListenersOnceTheRateIsKnown)
{
    for (const double sharedRate : { 0.0, rate })
    {
        SCOPED_TRACE (sharedRate);
        ScopedSharedTransport transport (sharedRate, 120.0, 4);
        Vocoder v;
        // Messages left over from construction are delivered before the counter is attached, so
        // they are not counted.
        deliverHandOffs (v);
        ChangeCounter counter;
        v.addChangeListener (&counter);
        v.getParam (Vocoder::pitchShiftIndex)->setValueInternal (0.75f);
        v.getParam (Vocoder::pitchShift2Index)->setValueInternal (0.25f);
        deliverHandOffs (v);
        v.removeChangeListener (&counter);
        // Two changes made in a row reach the listener as one message. With a shared rate of 0 no
        // message may arrive at all.
        EXPECT_EQ (counter.count, sharedRate > 0.0 ? 1 : 0);
    }
}

//==============================================================================
TEST (AudioVisualAP, LeavesTheAudioUnchangedForAnyMix)
{
    ScopedSharedTransport transport (rate, 120.0, 4);

    for (const float mix : { 0.0f, 37.0f, 100.0f })
    {
        SCOPED_TRACE (mix);
        AudioVisualAP effect;
        effect.getMixParam().setUnnormalisedValue (mix);
        prepare (effect);
        const auto input = sines (19200, { { { 440.0, 0.5f } }, { { 660.0, 0.5f } } });
        const auto output = run (effect, input, 256);

        // Past the base's fade-in of the strips over the first 100 ms after construction.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 9600; i < 19200; ++i)
                ASSERT_NEAR (output.getSample (ch, i), input.getSample (ch, i), 1.0e-6f);
    }
}

TEST (AudioVisualAP, HistoryThreadRunsFromPrepareFollowsTheSizeAndStopsWithTheEffect)
{
    ScopedSharedTransport transport (44100.0, 120.0, 4);
    // Other threads of that name may already exist in the process, so the test works with the
    // difference from this count.
    const int before = countThreadsNamed ("Frame Allocator");
    {
        AudioVisualAP effect;
        EXPECT_EQ (effect.getAnalyser().getFFTSize(), 4096);
        EXPECT_TRUE (effect.getAnalyser().isMeasureRingEnabled());

        // Blocks before any prepare start nothing.
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        juce::MidiBuffer midi;
        effect.processInternal (block, midi);
        EXPECT_FALSE (effect.getHistory().isThreadRunning());

        prepare (effect, 44100.0, 512);
        // The analyser starts with 4096 points, and preparing at 44.1 kHz doubles that. The
        // history has to follow, which is checked through the length of a frame's spectrum.
        EXPECT_EQ (effect.getAnalyser().getFFTSize(), 8192);
        EXPECT_TRUE (effect.getHistory().isThreadRunning());

        auto frameSize = [&]
        {
            // The lock is held across both calls, so the frame cannot be removed or replaced
            // between asking whether there is one and reading its size. No frame yet gives 0,
            // which keeps the wait going.
            const juce::ScopedLock sl (effect.getHistory().getFrameLock());
            return effect.getHistory().getNumFrames() > 0 ? (int) effect.getHistory().getFrame (0)->frameSpectrum.size() : 0;
        };

        EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return frameSize() == 8192; })) << frameSize();

        // A restart names its new thread from inside it, a moment after it begins.
        EXPECT_TRUE (testing_support::waitUntil ([&] { return countThreadsNamed ("Frame Allocator") == before + 1; }))
            << countThreadsNamed ("Frame Allocator");
    }

    // The framework detaches its threads: a stopped thread's task leaves the list a moment after stopThread returns.
    EXPECT_TRUE (testing_support::waitUntil ([&] { return countThreadsNamed ("Frame Allocator") == before; }))
        << countThreadsNamed ("Frame Allocator");
}

TEST (AudioVisualAP, NonFiniteSamplesPassButNeverReachTheMeasureRing)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    AudioVisualAP effect;
    prepare (effect);
    auto ring = effect.getAnalyser().getMeasureRing();
    ASSERT_NE (ring, nullptr);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 2; ++ch)
            block.setSample (ch, i, i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.25f);

    const auto input = block;
    effect.processInternal (block, midi);
    // NaN is unequal even to itself, so the untouched bad sample has to be checked with isnan and
    // not by comparing it with the input.
    EXPECT_TRUE (std::isnan (block.getSample (0, 0))) << "the audio is not the analyser's to change";
    EXPECT_EQ (block.getSample (1, 1), input.getSample (1, 1));
    EXPECT_TRUE (isFinite (ring->buffer));
    EXPECT_EQ (ring->buffer.getSample (0, 1), 0.25f) << "the clean samples arrive";
}

TEST (AudioVisualAP, LoadingSendsOneChangeMessage)
{
    AudioVisualAP effect;
    // Clears what construction left pending, so the single message counted below belongs to the
    // load.
    deliverHandOffs (effect);
    ChangeCounter counter;
    effect.addChangeListener (&counter);
    effect.loadExtraState (juce::ValueTree ("AudioVisual"));
    deliverHandOffs (effect);
    effect.removeChangeListener (&counter);
    EXPECT_EQ (counter.count, 1);
}

//==============================================================================
namespace
{
// Switches on what would otherwise be skipped: the ring modulator's three stages at indices 7, 11
// and 15, and a shift of 5 semitones in the vocoder, so that it does not run with nothing to
// shift. The other two effects keep their starting values.
std::unique_ptr<InternalPlugin> makeWithEverythingOn (int id)
{
    auto effect = createInternalPlugin (id);

    if (id == RingModProcessor::effectTypeId)
        for (const int stage : { 7, 11, 15 })
            effect->getParam (stage)->setUnnormalisedValue (1.0f);

    if (id == Vocoder::effectTypeId)
        effect->getParam (Vocoder::pitchShiftIndex)->setUnnormalisedValue (5.0f);

    return effect;
}
} // namespace

// One case per effect, so that the runner spreads the four long runs over its jobs.
class SpectralEffectRobustness : public testing::TestWithParam<int>
{
};

// Tries the rates, four block lengths and the test signals in all combinations, each with a new
// effect and a transport at the matching rate. Finiteness is judged on the last block, so a bad
// input may disturb the output for a while but must not stay in the effect's state.
TEST_P (SpectralEffectRobustness, StaysFiniteRecoversAndNeverAllocates)
{
    const int id = GetParam();

    for (const double fs : sampleRates)
        for (const int block : { 1, 64, 512, 8192 })
            for (const auto signal : signals)
            {
                SCOPED_TRACE (testing::Message() << "effect " << id << " at " << fs << " Hz, block " << block << ", " << signalName (signal));
                ScopedSharedTransport transport (fs, 120.0, 4);
                auto effect = makeWithEverythingOn (id);
                // One-sample blocks run 64 times and the longer ones 6 times, since a single
                // sample per block gives little to work on.
                const auto report = runOnAudioThread (*effect, fs, block, signal, block == 1 ? 64 : 6);
                EXPECT_TRUE (report.lastBlockFinite);
                EXPECT_EQ (report.allocations, 0u);
                EXPECT_EQ (report.writes, 0u);
            }
}

// The generated names contain letters and digits alone, as googletest requires, and the id keeps
// them distinct and tells which effect failed.
INSTANTIATE_TEST_SUITE_P (SpectralEffects, SpectralEffectRobustness, testing::Values (54, 35, 31, 21),
                          [] (const testing::TestParamInfo<int>& p) { return "Effect" + std::to_string (p.param); });

TEST (SpectralEffects, BlocksOfChangingLengthNeverAllocate)
{
    for (const int id : { 54, 35, 31, 21 })
    {
        SCOPED_TRACE (testing::Message() << "effect " << id);
        ScopedSharedTransport transport (rate, 120.0, 4);
        auto effect = makeWithEverythingOn (id);
        prepare (*effect, rate, 512);

        std::size_t allocations = 0, writes = 0;
        bool finite = true;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;
            midi.ensureSize (256);
            SignalSource source (Signal::noise, rate);
            juce::Random r (8);

            for (int b = 0; b < 200; ++b)
            {
                // The first block has the full prepared length and the later ones 1 to 512
                // samples. Each is a view onto the same buffer, so no piece needs storage of its
                // own.
                juce::AudioBuffer<float> piece (block.getArrayOfWritePointers(), 2, 0, b == 0 ? 512 : 1 + r.nextInt (512));
                source.fill (piece);
                // Created after the noise has been written, so the count is taken around the
                // effect's own work.
                const testing_support::ScopedAllocationCounter counter;
                effect->processBlock (piece, midi);

                // The first block is left out of the totals, while its output still has to be
                // finite.
                if (b > 0)
                {
                    allocations += counter.count();
                    writes += counter.writes();
                }

                finite = finite && isFinite (piece);
            }
        });

        // Joining makes the plain counters readable here without atomics and ensures that the
        // thread is done with the effect before it is destroyed.
        audio.join();
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (writes, 0u);
        EXPECT_TRUE (finite);
    }
}

} // namespace spectral_effect_tests
