#include "FilterTestHarness.h"

#include "dsp/filters/CreativeFilter.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <thread>

namespace creative_filter_tests
{
using namespace filter_test;

namespace
{
/** A holder with a buffer, fed a sine block by block. */
struct Rig
{
    explicit Rig (double sampleRate = 48000.0, int block = 256, int channels = 2)
        : rate (sampleRate)
        , blockSize (block)
        , buffer (channels, block)
    {
    }

    void prepare() { filter.prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) buffer.getNumChannels() }); }

    /** Feeds numSamples of a sine (in blocks) and returns the left channel's output RMS
        over the last `measure` samples, relative to the sine's. */
    double runSine (double frequency, int numSamples, int measure = 4096)
    {
        double sum = 0.0;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - done);
            juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(), (size_t) n);

            for (int i = 0; i < n; ++i)
            {
                const auto x = (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) (phase + i) / rate);

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.setSample (ch, i, x);
            }

            phase += n;
            filter.process (juce::dsp::ProcessContextReplacing<float> (block));

            for (int i = 0; i < n; ++i)
                if (done + i >= numSamples - measure)
                    sum += juce::square ((double) buffer.getSample (0, i));
        }

        return std::sqrt (sum / measure) / std::sqrt (0.5);
    }

    /** Processes silence, to let smoothers and fades run. */
    void runSilence (int numSamples)
    {
        for (int done = 0; done < numSamples; done += blockSize)
        {
            buffer.clear();
            juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), (size_t) buffer.getNumChannels(), (size_t) std::min (blockSize, numSamples - done));
            filter.process (juce::dsp::ProcessContextReplacing<float> (block));
        }
    }

    double rate;
    int blockSize;
    juce::AudioBuffer<float> buffer;
    CreativeFilter filter;
    juce::int64 phase = 0;
};

/** Runs n samples from start of two separate channels through the filter in place. */
void processStereoAt (CreativeFilter& filter, float* left, float* right, int start, int n)
{
    float* channels[] { left + start, right + start };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void setKnobs (CreativeFilter& filter, float cutoff, float resonance, float drive, float order)
{
    filter.setCutoff (cutoff);
    filter.setResonance (resonance);
    filter.setDrive (drive);
    filter.setOrder (order);
}

//==============================================================================
TEST (CreativeFilterState, StartsOnTheCleanModelInPeakMode)
{
    CreativeFilter filter;

    EXPECT_EQ (filter.getTopologyIndex(), 13);
    EXPECT_EQ (filter.getFilterMode(), 7);
    EXPECT_FALSE (filter.isTopologyPending());
    EXPECT_EQ (filter.getParameterName (1), "Boost");
    EXPECT_EQ (filter.getParameterName (2), "Spread");

    filter.setTopology (13);
    EXPECT_FALSE (filter.isTopologyPending());
}

TEST (CreativeFilterState, CutoffTargetIsClampedToTheAudibleRange)
{
    CreativeFilter filter;

    for (auto [asked, target] : { std::pair { 5.0f, 20.0f }, std::pair { 30000.0f, 20000.0f }, std::pair { 440.0f, 440.0f } })
    {
        filter.setCutoff (asked);
        EXPECT_EQ (filter.getCutoffTarget(), target);
    }
}

TEST (CreativeFilterState, IndexesFromNineteenUpAreIgnored)
{
    Rig rig;
    rig.prepare();

    for (auto index : { 19, 40 })
    {
        rig.filter.setTopology (index);
        EXPECT_FALSE (rig.filter.isTopologyPending()) << index;
        EXPECT_EQ (rig.filter.getPendingTopologyIndex(), 13);
    }

    rig.runSilence (256);
    EXPECT_EQ (rig.filter.getTopologyIndex(), 13);
    EXPECT_FALSE (rig.filter.isFading());

    // A negative index is taken, and built as the fallback model.
    rig.filter.setTopology (-1);
    EXPECT_TRUE (rig.filter.isTopologyPending());
    rig.runSilence (256);
    EXPECT_EQ (rig.filter.getTopologyIndex(), -1);
}

TEST (CreativeFilterState, DescriptorsFollowModeAndRequestedTopology)
{
    CreativeFilter filter;

    filter.setFilterMode (1);
    EXPECT_EQ (filter.getParameterInfo (1).name, "Res");
    EXPECT_EQ (filter.getParameterInfo (1).max, 10.0f);

    filter.setFilterMode (10);
    EXPECT_EQ (filter.getParameterName (1), "Res");

    filter.setFilterMode (7);
    const auto boost = filter.getParameterInfo (1);
    EXPECT_EQ (boost.name, "Boost");
    EXPECT_EQ (boost.min, -24.0f);
    EXPECT_EQ (boost.unit, "dB");

    // The editors see the requested model before the audio thread takes it.
    filter.setFilterMode (1);
    filter.setTopology (18);
    EXPECT_EQ (filter.getParameterName (2), "Morph");
    EXPECT_EQ (filter.getTopologyIndex(), 13);

    EXPECT_TRUE (filter.getParameterInfo (4).name.isEmpty());
    EXPECT_TRUE (filter.getParameterInfo (-1).name.isEmpty());
}

TEST (CreativeFilterState, ResponseCurveFollowsTheRequestNotTheAudioThread)
{
    CreativeFilter filter;
    filter.prepare ({ 48000.0, 256, 2 });

    filter.setTopology (18);
    filter.setFilterMode (9);
    setKnobs (filter, 800.0f, 2.0f, 50.0f, 24.0f);

    const auto expected = makeModel (18, 48000.0, { 9, 800.0f, 2.0f, 50.0f, 24.0f });

    for (auto f : { 100.0f, 800.0f, 5000.0f })
        EXPECT_FLOAT_EQ (filter.getMagnitudeForFrequency (f, 48000.0f), expected->getMagnitudeForFrequency (f, 48000.0f)) << f;
}

//==============================================================================
struct FadeCase
{
    double rate;
    int blockSize;
};

/** The output during a switch, measured against the two models run on their own:
    it moves linearly from the old to the new over 10 ms and is the new one after. */
void checkCrossfade (const FadeCase c)
{
    const FilterSettings settings { 3, 1000.0f, 0.707f, 0.0f, 12.0f };
    const auto fadeFrames = 0.01 * c.rate;
    const int settle = 2048;
    const int total = settle + (int) fadeFrames + 2048;

    std::vector<float> input ((size_t) total);

    for (int i = 0; i < total; ++i)
        input[(size_t) i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / c.rate);

    auto oldModel = makeModel (13, c.rate, settings);
    auto newModel = makeModel (3, c.rate, settings);

    Rig rig (c.rate, c.blockSize);
    setKnobs (rig.filter, settings.cutoff, settings.resonance, settings.drive, settings.slope);
    rig.filter.setFilterMode (settings.mode);
    rig.prepare();

    std::vector<float> output (input);
    int switchAt = -1;
    int gains = 0;

    for (int start = 0; start < total; start += c.blockSize)
    {
        const auto n = std::min (c.blockSize, total - start);

        if (switchAt < 0 && start >= settle)
        {
            rig.filter.setTopology (3);
            switchAt = start;
        }

        float* channels[] = { output.data() + start, rig.buffer.getWritePointer (1) };
        std::copy (input.begin() + start, input.begin() + start + n, channels[1]);
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        rig.filter.process (juce::dsp::ProcessContextReplacing<float> (block));

        if (start == switchAt)
        {
            // Taken at the start of the block; a block longer than the fade also ends it.
            const auto stillFading = n < fadeFrames;
            EXPECT_EQ (rig.filter.getTopologyIndex(), 3);
            EXPECT_EQ (rig.filter.getPreviousTopologyIndex(), stillFading ? 13 : 3);
            EXPECT_EQ (rig.filter.isFading(), stillFading);
        }
    }

    EXPECT_FALSE (rig.filter.isFading());
    EXPECT_EQ (rig.filter.getPreviousTopologyIndex(), 3);

    for (int i = 0; i < total; ++i)
    {
        const auto oldY = oldModel->processSample (input[(size_t) i]);
        const auto newY = i >= switchAt ? newModel->processSample (input[(size_t) i]) : 0.0f;
        const auto y = output[(size_t) i];

        if (i < switchAt)
        {
            ASSERT_NEAR (y, oldY, 1.0e-6f) << "before the switch, sample " << i;
            continue;
        }

        const auto frame = i - switchAt;
        const auto expectedGain = std::min (frame / fadeFrames, 1.0);

        if (frame > fadeFrames + 1)
            ASSERT_NEAR (y, newY, 1.0e-6f) << "after the fade, frame " << frame;
        else if (std::abs (newY - oldY) > 0.05f)
        {
            EXPECT_NEAR ((y - oldY) / (newY - oldY), expectedGain, 2.0e-3) << "frame " << frame;
            ++gains;
        }
    }

    EXPECT_GT (gains, (int) fadeFrames / 4);
}

TEST (CreativeFilterSwitch, CrossfadesOverTenMilliseconds)
{
    for (auto c : { FadeCase { 48000.0, 64 }, FadeCase { 44100.0, 100 }, FadeCase { 96000.0, 512 }, FadeCase { 48000.0, 1000 } })
    {
        SCOPED_TRACE (std::to_string ((int) c.rate) + " Hz, blocks of " + std::to_string (c.blockSize));
        checkCrossfade (c);
    }
}

TEST (CreativeFilterSwitchState, ARequestDuringAFadeStartsANewOne)
{
    Rig rig (48000.0, 64);
    rig.prepare();

    rig.filter.setTopology (3);
    rig.runSilence (64);
    EXPECT_NEAR (rig.filter.getFadeGain(), 64.0f / 480.0f, 1.0e-5f);

    rig.filter.setTopology (18);
    rig.runSilence (64);
    EXPECT_EQ (rig.filter.getTopologyIndex(), 18);
    EXPECT_EQ (rig.filter.getPreviousTopologyIndex(), 3);
    EXPECT_TRUE (rig.filter.isFading());

    rig.runSilence (448);
    EXPECT_FALSE (rig.filter.isFading());
    EXPECT_EQ (rig.filter.getPreviousTopologyIndex(), 18);

    // Only the last of several requests before a block is built into the fade.
    rig.filter.setTopology (0);
    rig.filter.setTopology (3);
    rig.runSilence (64);
    EXPECT_EQ (rig.filter.getTopologyIndex(), 3);
    EXPECT_EQ (rig.filter.getPreviousTopologyIndex(), 18);
}

TEST (CreativeFilterSwitchState, LongCrossfadeCallsWorkThroughTheScratchInChunks)
{
    // The scratch is sized for 512-sample blocks; calls of up to 10000 samples must
    // come out exactly as the same signal in small calls.
    const auto input = makeTestSignal (10000, 1.0f, 96000.0);

    // Both runs crossfade into the morph model at 96 kHz.
    auto setUp = [] (CreativeFilter& filter)
    {
        filter.setFilterMode (1);
        setKnobs (filter, 2000.0f, 2.0f, 0.0f, 24.0f);
        filter.prepare ({ 96000.0, 512, 2 });
        filter.setTopology (18);
    };

    auto runMono = [&] (int callSize)
    {
        CreativeFilter filter;
        setUp (filter);
        std::vector<float> samples (input);

        for (int start = 0; start < (int) samples.size(); start += callSize)
            filter.processMono (samples.data() + start, std::min (callSize, (int) samples.size() - start));

        return samples;
    };

    auto runStereo = [&] (int callSize)
    {
        CreativeFilter filter;
        setUp (filter);
        std::vector<float> left (input), right (input);

        for (int start = 0; start < (int) left.size(); start += callSize)
        {
            float* channels[] = { left.data() + start, right.data() + start };
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) std::min (callSize, (int) left.size() - start));
            filter.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        return left;
    };

    EXPECT_EQ (runMono (10000), runMono (100));
    EXPECT_EQ (runStereo (3000), runStereo (100));
}

//==============================================================================
TEST (CreativeFilterSound, SineLevelAgreesWithTheReportedMagnitude)
{
    for (auto topology : { 13, 0, 3, 18 })
    {
        for (auto mode : { 1, 2, 3 })
        {
            Rig rig;
            rig.filter.setTopology (topology);
            rig.filter.setFilterMode (mode);
            setKnobs (rig.filter, 400.0f, 1.5f, 0.0f, 24.0f);
            rig.prepare();
            rig.runSilence (1024); // take the topology and finish its fade

            const auto f = binFrequency (440.0, rig.rate, 4096);
            const auto measured = rig.runSine (f, 16384);
            const auto expected = rig.filter.getMagnitudeForFrequency ((float) f, (float) rig.rate);
            EXPECT_NEAR (toDb (measured), toDb (expected), 0.01) << "topology " << topology << " mode " << mode;
        }
    }
}

struct KnobChangeCase
{
    const char* name;
    int topology;
    int mode;
    FilterSettings before;
    FilterSettings after;
    double probe;
};

void checkKnobChange (const KnobChangeCase& c)
{
    const auto f = binFrequency (c.probe, 48000.0, 4096);

    Rig rig;
    rig.filter.setTopology (c.topology);
    rig.filter.setFilterMode (c.mode);
    setKnobs (rig.filter, c.before.cutoff, c.before.resonance, c.before.drive, c.before.slope);
    rig.prepare();
    rig.runSine (f, 8192);

    setKnobs (rig.filter, c.after.cutoff, c.after.resonance, c.after.drive, c.after.slope);
    const auto measured = toDb (rig.runSine (f, 16384));
    EXPECT_FALSE (rig.filter.isSmoothing());

    const auto expected = toDb (makeModel (c.topology, 48000.0, c.after)->getMagnitudeForFrequency ((float) f, 48000.0f));
    const auto previous = toDb (makeModel (c.topology, 48000.0, c.before)->getMagnitudeForFrequency ((float) f, 48000.0f));

    ASSERT_GT (std::abs (expected - previous), 0.003) << "the change must be measurable";
    EXPECT_NEAR (measured, expected, 0.001);
}

const auto peakCutoff = (float) binFrequency (1000.0, 48000.0, 4096);

const KnobChangeCase knobChangeCases[] {
    KnobChangeCase { "tiny boost in peak mode", 13, 7, { 7, peakCutoff, 0.0f, 0.0f, 12.0f }, { 7, peakCutoff, 0.005f, 0.0f, 12.0f }, 1000.0 },
    KnobChangeCase { "small boost in peak mode", 13, 7, { 7, peakCutoff, 0.0f, 0.0f, 12.0f }, { 7, peakCutoff, 0.5f, 0.0f, 12.0f }, 1000.0 },
    KnobChangeCase { "large boost in peak mode", 13, 7, { 7, peakCutoff, 0.0f, 0.0f, 12.0f }, { 7, peakCutoff, 6.0f, 0.0f, 12.0f }, 1000.0 },
    KnobChangeCase { "shelf boost on the fallback model", 0, 5, { 5, 1000.0f, 3.0f, 0.0f, 24.0f }, { 5, 1000.0f, 3.004f, 0.0f, 24.0f }, 100.0 },
    KnobChangeCase { "tiny slope change", 13, 1, { 1, 1000.0f, 0.707f, 0.0f, 24.0f }, { 1, 1000.0f, 0.707f, 0.0f, 24.05f }, 2000.0 },
    KnobChangeCase { "small spread change", 0, 1, { 1, 1000.0f, 0.707f, 0.0f, 24.0f }, { 1, 1000.0f, 0.707f, 0.5f, 24.0f }, 2000.0 },
    KnobChangeCase { "small morph change", 18, 9, { 9, 1000.0f, 0.707f, 50.0f, 24.0f }, { 9, 1000.0f, 0.707f, 50.5f, 24.0f }, 2000.0 },
    KnobChangeCase { "small cutoff change", 13, 1, { 1, 1000.0f, 0.707f, 0.0f, 24.0f }, { 1, 1000.5f, 0.707f, 0.0f, 24.0f }, 1500.0 },
};

// However small the change, once the knob stops the sound is that of the final setting.
TEST (CreativeFilterKnobChange, IsHeardOnceTheKnobStops)
{
    for (const auto& c : knobChangeCases)
    {
        SCOPED_TRACE (c.name);
        checkKnobChange (c);
    }
}

TEST (CreativeFilterSound, ModeChangeIsHeardAtTheNextBlock)
{
    for (auto topology : { 13, 0, 18, 3 })
    {
        Rig rig;
        rig.filter.setTopology (topology);
        rig.filter.setFilterMode (1);
        setKnobs (rig.filter, 1000.0f, 0.707f, 0.0f, 24.0f);
        rig.prepare();
        rig.runSilence (1024);

        const auto f = binFrequency (100.0, rig.rate, 4096);
        EXPECT_GT (toDb (rig.runSine (f, 8192)), -3.0) << "topology " << topology;

        rig.filter.setFilterMode (2);
        EXPECT_LT (toDb (rig.runSine (f, 8192)), -30.0) << "topology " << topology;
    }
}

//==============================================================================
TEST (CreativeFilterChannels, OneChannelGoesThroughTheLeftModel)
{
    const auto input = makeTestSignal (2048, 1.0f, 48000.0);
    const FilterSettings settings { 1, 1000.0f, 0.707f, 100.0f, 24.0f }; // full spread: the sides differ
    auto left = makeModel (13, 48000.0, settings, 0.0f);
    auto right = makeModel (13, 48000.0, settings, 1.0f);

    CreativeFilter filter;
    filter.setFilterMode (settings.mode);
    setKnobs (filter, settings.cutoff, settings.resonance, settings.drive, settings.slope);
    filter.prepare ({ 48000.0, 2048, 1 });

    std::vector<float> samples (input);
    float* channels[] = { samples.data() };
    juce::dsp::AudioBlock<float> block (channels, 1, samples.size());
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));

    auto fromLeft = 0.0f, fromRight = 0.0f;

    for (size_t i = 0; i < input.size(); ++i)
    {
        fromLeft = std::max (fromLeft, std::abs (samples[i] - left->processSample (input[i])));
        fromRight = std::max (fromRight, std::abs (samples[i] - right->processSample (input[i])));
    }

    EXPECT_LT (fromLeft, 1.0e-6f);
    EXPECT_GT (fromRight, 1.0e-2f);
}

TEST (CreativeFilterChannels, MovingKnobsGiveTheLeftChannelWhatTheMonoPathGives)
{
    // The stereo path hands its models runs of per-sample knob values; the mono path sets the
    // left model sample by sample. Fed the same knob moves (fast and slow ramps, a ramp whose
    // steps are too small to pass on every sample, all four knobs, a mode change), the left
    // channel must equal the mono output bit for bit. Analog is left out: it draws its detune
    // per instance.
    const int sizes[] { 1, 37, 256, 64, 500, 3, 129 };

    for (auto topology : { 10, 9, 13, 0, 3, 4, 6, 7, 11, 14, 15, 18 })
    {
        CreativeFilter stereo, mono;
        std::vector<float> left, alone;
        int b = 0;

        for (auto* f : { &stereo, &mono })
        {
            f->setTopology (topology);
            f->setFilterMode (FilterMode::lowPass);
            setKnobs (*f, 800.0f, 2.0f, 30.0f, 24.0f);
            f->prepare ({ 48000.0, 512, 2 });
        }

        for (int start = 0; start < 12000; ++b)
        {
            const auto n = sizes[b % 7];
            const auto input = makeTestSignal (n, 0.5f, 48000.0, b + 1);

            for (auto* f : { &stereo, &mono })
            {
                if (b == 3)
                    f->setCutoff (6000.0f); // a fast ramp
                if (b == 12)
                    f->setCutoff (6000.5f); // steps far below the pass-on threshold
                if (b == 20)
                    setKnobs (*f, 300.0f, 5.0f, 80.0f, 60.0f);
                if (b == 27)
                    f->setFilterMode (FilterMode::peak);
                if (b == 30)
                    setKnobs (*f, 2500.0f, 1.0f, 10.0f, 12.0f);
            }

            auto l = input, r = input, m = input;
            std::reverse (r.begin(), r.end());
            float* channels[] { l.data(), r.data() };
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
            stereo.process (juce::dsp::ProcessContextReplacing<float> (block));
            mono.processMono (m.data(), n);

            left.insert (left.end(), l.begin(), l.end());
            alone.insert (alone.end(), m.begin(), m.end());
            start += n;
        }

        int firstDifference = -1;

        for (size_t i = 0; i < left.size() && firstDifference < 0; ++i)
            if (left[i] != alone[i])
                firstDifference = (int) i;

        EXPECT_EQ (firstDifference, -1) << "topology " << topology;
    }
}

TEST (CreativeFilterChannels, MonoPathTurnsNonFiniteResultsIntoSilence)
{
    CreativeFilter filter;
    filter.setFilterMode (1);
    filter.prepare ({ 48000.0, 256, 1 });

    std::vector<float> samples (256, 0.5f);
    samples[10] = std::numeric_limits<float>::quiet_NaN();
    filter.processMono (samples.data(), (int) samples.size());

    // The NaN sample comes out as silence; the model then recovers by itself.
    EXPECT_EQ (samples[10], 0.0f);

    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_TRUE (std::isfinite (samples[i])) << i;

    EXPECT_GT (samples.back(), 0.1f);

    filter.reset();
    std::fill (samples.begin(), samples.end(), 0.5f);
    filter.processMono (samples.data(), (int) samples.size());
    EXPECT_GT (samples.back(), 0.1f);
}

TEST (CreativeFilterChannels, ChannelsBeyondTheSecondAreLeftAlone)
{
    Rig rig (48000.0, 512, 4);
    rig.filter.setFilterMode (1);
    setKnobs (rig.filter, 500.0f, 0.707f, 0.0f, 24.0f);
    rig.prepare();

    const auto input = makeTestSignal (512, 1.0f, 48000.0);

    for (int ch = 0; ch < 4; ++ch)
        rig.buffer.copyFrom (ch, 0, input.data(), 512);

    juce::dsp::AudioBlock<float> block (rig.buffer);
    rig.filter.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int ch = 0; ch < 4; ++ch)
    {
        auto changed = 0.0f;

        for (int i = 0; i < 512; ++i)
            changed = std::max (changed, std::abs (rig.buffer.getSample (ch, i) - input[(size_t) i]));

        if (ch < 2)
            EXPECT_GT (changed, 0.1f) << "channel " << ch;
        else
            EXPECT_EQ (changed, 0.0f) << "channel " << ch;
    }

    // An empty block is no work.
    juce::dsp::AudioBlock<float> empty;
    rig.filter.process (juce::dsp::ProcessContextReplacing<float> (empty));
}

//==============================================================================
TEST (CreativeFilterRealTime, AudioThreadPathsDoNotAllocate)
{
    Rig rig (48000.0, 256);
    rig.filter.setFilterMode (1);
    rig.prepare();
    rig.runSilence (512);

    const auto input = makeTestSignal (256, 1.0f, 48000.0);
    std::vector<float> mono (input);

    auto block = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            rig.buffer.copyFrom (ch, 0, input.data(), 256);

        juce::dsp::AudioBlock<float> audio (rig.buffer);
        rig.filter.process (juce::dsp::ProcessContextReplacing<float> (audio));
    };

    for (auto topology : { 3, 18, 0, 13, 1, 2, 16, 17, 11, 12, 9, 10, 14, 15, 4, 5, 6, 7, 8 })
    {
        rig.filter.setTopology (topology); // builds the models here, off the audio path

        testing_support::ScopedAllocationCounter counter;

        for (int i = 0; i < 16; ++i)
        {
            rig.filter.setCutoff (300.0f + 100.0f * (float) i);
            rig.filter.setResonance (0.5f + 0.1f * (float) i);
            rig.filter.setDrive ((float) i);
            rig.filter.setOrder (12.0f + 5.0f * (float) i);

            if (i == 8)
                rig.filter.setFilterMode (i % 2 == 0 ? 7 : 1);

            block();
            std::copy (input.begin(), input.end(), mono.begin());
            rig.filter.processMono (mono.data(), (int) mono.size());
        }

        rig.filter.reset();
        EXPECT_EQ (counter.count(), 0u) << "topology " << topology;
        EXPECT_EQ (counter.writes(), 0u) << "topology " << topology;
    }
}

TEST (CreativeFilterRealTime, EditorsReadWhileTheAudioThreadSwitches)
{
    CreativeFilter filter;
    filter.setFilterMode (1);
    filter.prepare ({ 48000.0, 64, 2 });

    std::atomic<bool> running { true };
    std::atomic<bool> allFinite { true };

    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::Random random (3);

        while (running)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            juce::dsp::AudioBlock<float> block (buffer);
            filter.process (juce::dsp::ProcessContextReplacing<float> (block));

            for (int i = 0; i < 64; ++i)
                if (! std::isfinite (buffer.getSample (0, i)))
                    allFinite = false;
        } });

    const int topologies[] = { 3, 18, 0, 13 };

    for (int round = 0; round < 200; ++round)
    {
        filter.setTopology (topologies[round % 4]);

        for (int point = 0; point < 20; ++point)
        {
            EXPECT_TRUE (std::isfinite (filter.getMagnitudeForFrequency (100.0f * (float) (point + 1), 48000.0f)));
            EXPECT_TRUE (filter.getParameterName (point % 4).isNotEmpty());
        }

        std::this_thread::sleep_for (std::chrono::microseconds (300));
    }

    running = false;
    audio.join();
    EXPECT_TRUE (allFinite);
}
} // namespace

//==============================================================================
// Filters in series taking turns on pieces of each block must sound exactly as each
// filter processing the whole block in turn: with knobs at rest, knobs moving, a
// topology crossfade, different models and block sizes that do not divide into pieces.
TEST (CreativeFilterSeries, SoundsExactlyAsEachFilterInTurn)
{
    constexpr double fs = 48000.0;
    constexpr int numFilters = 4;
    const int topologies[numFilters] { 0, 18, 13, 3 };
    const int modes[numFilters] { FilterMode::peak, FilterMode::lowPass, FilterMode::highShelf, FilterMode::bandPass };
    std::array<std::array<CreativeFilter, numFilters>, 2> sets;

    for (auto& set : sets)
    {
        for (int f = 0; f < numFilters; ++f)
        {
            set[(size_t) f].setTopology (topologies[f]);
            set[(size_t) f].setFilterMode (modes[f]);
            set[(size_t) f].setCutoff (200.0f * (float) (f + 1));
            set[(size_t) f].setResonance (3.0f);
            set[(size_t) f].setOrder (24.0f);
            set[(size_t) f].prepare ({ fs, 512, 2 });
        }
    }

    auto l = makeTestSignal (20000, 0.7f, fs, 5);
    auto r = makeTestSignal (20000, 0.4f, fs, 6);
    auto l2 = l, r2 = r;
    const int sizes[] { 512, 37, 256, 1, 300 };
    int changes = 0;

    for (int start = 0, b = 0; start < (int) l.size(); ++b)
    {
        const int n = juce::jmin (sizes[b % 5], (int) l.size() - start);

        // Knobs move in some blocks, a topology changes in one; the same on both sets.
        for (auto& set : sets)
        {
            if (b == 6)
                set[1].setCutoff (3000.0f);
            if (b == 12)
                set[2].setTopology (0);
            if (b == 20)
                set[0].setResonance (-4.0f);
        }

        if (b == 6 || b == 12 || b == 20)
            ++changes;

        for (auto& f : sets[0])
        {
            float* channels[] { l.data() + start, r.data() + start };
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
            f.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        std::array<CreativeFilter*, numFilters> series;

        for (int f = 0; f < numFilters; ++f)
            series[(size_t) f] = &sets[1][(size_t) f];

        CreativeFilter::processInSeries (series.data(), numFilters, l2.data() + start, r2.data() + start, n);
        start += n;
    }

    ASSERT_EQ (changes, 3);
    int mismatches = 0;

    for (size_t i = 0; i < l.size(); ++i)
        mismatches += (l[i] != l2[i]) + (r[i] != r2[i]);

    EXPECT_EQ (mismatches, 0);
    EXPECT_TRUE (sets[1][2].getTopologyIndex() == 0 && ! sets[1][2].isFading()) << "the crossfade ran to its end";
}

//==============================================================================
// Silence into a filter whose state is clear comes out as silence without running the
// models; what comes after must sound exactly as if they had run. The references never
// see a silent block: their other channel carries sound throughout, and each channel's
// model hears only its own. A long silence first (where the models are clear), then
// bursts and gaps, in blocks that do not divide into the models' flush stretches; knobs
// jump, glide and sweep as an LFO would, and the topology changes, in the silences.
// Topology 3 never reports a clear state and runs until it is replaced.
TEST (CreativeFilterSilence, GapsSoundAsIfTheModelsHadRunThem)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        int topology, mode;
        float order;
    };
    const Case cases[] { { 13, FilterMode::bandPass, 24.0f }, { 0, FilterMode::lowPass, 48.0f }, { 18, FilterMode::highShelf, 12.0f },
                         { 0, FilterMode::peak, 24.0f },      { 3, FilterMode::lowPass, 24.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("topology " + std::to_string (c.topology) + ", mode " + std::to_string (c.mode));
        std::array<CreativeFilter, 4> filters; // skipping stereo, left reference, right reference, skipping mono

        for (auto& f : filters)
        {
            f.setTopology (c.topology);
            f.setFilterMode (c.mode);
            setKnobs (f, 900.0f, 2.0f, 1.0f, c.order);
            f.prepare ({ fs, 512, 2 });
        }

        // 20000 samples of silence, then bursts of 700 samples with gaps of 5000.
        constexpr size_t quiet = 20000;
        auto l = makeTestSignal (60000, 0.7f, fs, 5);
        auto r = makeTestSignal (60000, 0.4f, fs, 6);

        for (size_t i = 0; i < l.size(); ++i)
            if (i < quiet || (i - quiet) % 5700 >= 700)
                l[i] = r[i] = 0.0f;

        const auto noise = makeTestSignal ((int) l.size(), 0.5f, fs, 7);
        auto leftReference = l, rightReference = r, leftNoise = noise, rightNoise = noise, mono = l;
        const int sizes[] { 512, 37, 256, 1, 300, 64 };
        int b = 0;

        for (int start = 0; start < (int) l.size(); ++b)
        {
            const int n = juce::jmin (sizes[b % 6], (int) l.size() - start);

            for (auto& f : filters)
            {
                if (b == 3)
                    f.setCutoff (2500.0f);
                if (b == 6)
                    f.setResonance (0.9f);
                if (b >= 9 && b < 40)
                    f.setCutoff (1000.0f + 300.0f * (float) (b % 7)); // an LFO's sweep
                if (b == 50)
                    f.setTopology (c.topology == 13 ? 0 : 13); // crossfades in the silence
                if (b == 60)
                    f.setOrder (36.0f);
                if (b >= 90 && b < 200)
                    f.setCutoff (1000.0f + 300.0f * (float) (b % 5));
            }

            const auto run = [&] (CreativeFilter& f, float* a, float* z) { processStereoAt (f, a, z, start, n); };

            run (filters[0], l.data(), r.data());
            run (filters[1], leftReference.data(), rightNoise.data());
            run (filters[2], leftNoise.data(), rightReference.data());
            filters[3].processMono (mono.data() + start, n);
            start += n;
        }

        ASSERT_GT (b, 200);
        int mismatches = 0, monoMismatches = 0, heard = 0;

        for (size_t i = 0; i < l.size(); ++i)
        {
            mismatches += (l[i] != leftReference[i]) + (r[i] != rightReference[i]);
            monoMismatches += mono[i] != leftReference[i];
            heard += i >= quiet && (i - quiet) % 5700 >= 700 && leftReference[i] != 0.0f;
        }

        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (monoMismatches, 0);
        EXPECT_GT (heard, 0) << "the tails ring into the gaps";
    }
}

//==============================================================================
// A sweep through the silence before sound: the skipping filter must leave every knob,
// ramp and coefficient exactly where running the models would have, however fast the
// cutoff moves per sample (well under, about, and well over the one-hertz step at which
// a change is taken) and wherever the sound starts in a ramp. The reference's right
// channel carries noise, so its left model runs through the silence sample by sample.
// One case glides the resonance too, and one the slope, taking the filter's other path.
TEST (CreativeFilterSilence, SweepsThroughSilenceLeaveTheKnobsWhereRunningWould)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        int topology, mode;
        float sweepHz; // the cutoff's change from one block to the next, per step of b % 5
        bool resonanceGlides, slopeGlides;
    };
    const Case cases[] { { 0, FilterMode::lowPass, 24.0f, false, false },    { 13, FilterMode::bandPass, 240.0f, false, false },
                         { 18, FilterMode::highShelf, 264.0f, false, false }, { 0, FilterMode::peak, 4800.0f, false, false },
                         { 13, FilterMode::lowPass, 100.0f, true, false },    { 0, FilterMode::bandPass, 60.0f, false, true } };
    const int soundStarts[] { 7000, 7103, 7237, 7401, 7590 };
    const int sizes[] { 512, 37, 256, 1, 300, 64 };

    for (const auto& c : cases)
    {
        for (int run = 0; run < 10; ++run)
        {
            // Half the runs end the sweep well before the sound, so the knobs rest when it comes.
            const int soundStart = soundStarts[run % 5];
            const int sweepEnd = run < 5 ? soundStart : soundStart - 700;
            SCOPED_TRACE ("topology " + std::to_string (c.topology) + ", sweep " + std::to_string (c.sweepHz) + ", sound from "
                          + std::to_string (soundStart) + ", sweep to " + std::to_string (sweepEnd));
            std::array<CreativeFilter, 3> filters; // skipping stereo, reference, skipping mono

            for (auto& f : filters)
            {
                f.setTopology (c.topology);
                f.setFilterMode (c.mode);
                setKnobs (f, 1500.0f, 2.0f, 1.0f, 24.0f);
                f.prepare ({ fs, 512, 2 });
            }

            constexpr int length = 8000;
            auto l = makeTestSignal (length, 0.7f, fs, 5);
            auto r = makeTestSignal (length, 0.4f, fs, 6);
            std::fill (l.begin(), l.begin() + soundStart, 0.0f);
            std::fill (r.begin(), r.begin() + soundStart, 0.0f);
            auto reference = l, mono = l, noise = makeTestSignal (length, 0.5f, fs, 7);

            for (int start = 0, b = 0; start < length; ++b)
            {
                const int n = juce::jmin (sizes[b % 6], length - start);

                for (auto& f : filters)
                {
                    if (start < sweepEnd)
                        f.setCutoff (1500.0f + c.sweepHz * (float) (b % 5));

                    if (c.resonanceGlides)
                        f.setResonance (2.0f + 0.5f * (float) (b % 3));
                    if (c.slopeGlides && b % 20 == 10)
                        f.setOrder (b % 40 == 10 ? 36.0f : 24.0f);
                }

                const auto stereo = [&] (CreativeFilter& f, float* a, float* z) { processStereoAt (f, a, z, start, n); };

                stereo (filters[0], l.data(), r.data());
                stereo (filters[1], reference.data(), noise.data());
                filters[2].processMono (mono.data() + start, n);
                start += n;
            }

            int mismatches = 0, monoMismatches = 0;

            for (int i = 0; i < length; ++i)
            {
                mismatches += l[(size_t) i] != reference[(size_t) i];
                monoMismatches += mono[(size_t) i] != reference[(size_t) i];
            }

            EXPECT_EQ (mismatches, 0);
            EXPECT_EQ (monoMismatches, 0);
            EXPECT_NE (reference[(size_t) soundStart + 10], 0.0f);
        }
    }
}

//==============================================================================
/** A delay tap's filter (clean band-pass, wide spread, steep) swept block by block by an
    LFO, over noise; the outputs of a holder that follows the ramps sample by sample and of
    one that steps them every `interval` samples, and of one that stands still. */
struct CoarseSweepRun
{
    std::vector<float> perSample, coarse, still;
};

CoarseSweepRun runCoarseSweep (double rate, int block, int interval, int sweptSamples, int settleSamples)
{
    CreativeFilter perSample, coarse, still;
    coarse.setCutoffStepInterval (interval);

    for (auto* f : { &perSample, &coarse, &still })
    {
        f->setTopology (13);
        f->setFilterMode (FilterMode::bandPass);
        setKnobs (*f, 3000.0f, 0.707f, 50.0f, 54.0f);
        f->prepare ({ rate, (juce::uint32) block, 2 });
    }

    const int total = sweptSamples + settleSamples;
    CoarseSweepRun out { std::vector<float> ((size_t) total * 2), {}, {} };
    juce::Random random (5);

    for (auto& x : out.perSample)
        x = random.nextFloat() * 2.0f - 1.0f;

    out.coarse = out.still = out.perSample;

    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);

        if (start < sweptSamples)
        {
            // Two octaves either side of the centre at 3 Hz: the block's last value, as the taps' LFOs give it.
            const auto t = (double) (start + n) / rate;
            const auto hz = (float) (3000.0 * std::exp2 (2.0 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * t)));
            perSample.setCutoff (hz);
            coarse.setCutoff (hz);
        }

        for (auto [f, samples] : { std::pair { &perSample, &out.perSample }, std::pair { &coarse, &out.coarse }, std::pair { &still, &out.still } })
            processStereoAt (*f, samples->data(), samples->data() + total, start, n);
    }

    return out;
}

double rmsOfDifference (const std::vector<float>& a, const std::vector<float>& b, int total, int from, int to)
{
    double sum = 0.0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = from; i < to; ++i)
            sum += juce::square ((double) a[(size_t) (ch * total + i)] - (double) b[(size_t) (ch * total + i)]);

    return std::sqrt (sum / (2.0 * (to - from)));
}

double rmsOf (const std::vector<float>& a, int total, int from, int to)
{
    return rmsOfDifference (a, std::vector<float> (a.size()), total, from, to);
}

// Stepped every millisecond, a sweep sounds as the per-sample one does to well within
// what is heard, at every rate and block size, is heard at all, and rests where it does.
TEST (CreativeFilterCoarseSweep, FollowsThePerSampleSweepAndLandsOnItsTarget)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const int block : { 1, 7, 64, 512, 8192 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block));
            const int interval = juce::roundToInt (0.001 * rate);
            const int swept = (int) rate / 2, settle = (int) rate / 4, total = swept + settle;
            const auto run = runCoarseSweep (rate, block, interval, swept, settle);

            const auto level = rmsOf (run.perSample, total, 0, swept);
            const auto error = rmsOfDifference (run.coarse, run.perSample, total, 0, swept);
            const auto sweep = rmsOfDifference (run.coarse, run.still, total, 0, swept);

            ASSERT_GT (level, 0.01);
            // The worst case is a block of thousands of samples, whose jumps of octaves each
            // ramp over 5 ms in five steps: about -17 dB of the level there (a sweep a fraction
            // of a millisecond late, in a narrow band), -22 dB or better at 512 and below.
            EXPECT_LT (error / level, 0.2) << "far from the per-sample sweep";
            EXPECT_GT (sweep / level, 0.5) << "the sweep must be heard";
            EXPECT_LT (error * 6.0, sweep) << "the steps must follow the sweep";

            if (block <= 512)
            {
                EXPECT_LT (error / level, 0.1);
            }

            // Both rest on the last target: their states' difference dies away.
            const auto tail = rmsOfDifference (run.coarse, run.perSample, total, total - (int) rate / 20, total);
            EXPECT_LT (tail / level, 1.0e-4);
        }
    }
}

} // namespace creative_filter_tests

namespace creative_filter_tests
{
// A stepped sweep gives the same samples, bit for bit, whether a block comes in one call or
// in pieces of one step each: where a ramp ends, the rest of the block stays as it would.
TEST (CreativeFilterCoarseSweep, OneCallSoundsAsPiecesOfOneStep)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        for (const int block : { 512, 1000 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block));
            const int interval = juce::roundToInt (0.001 * rate), total = (int) rate / 4;
            CreativeFilter whole, pieces;

            for (auto* f : { &whole, &pieces })
            {
                f->setCutoffStepInterval (interval);
                f->setTopology (13);
                f->setFilterMode (FilterMode::bandPass);
                setKnobs (*f, 3000.0f, 0.707f, 50.0f, 54.0f);
                f->prepare ({ rate, (juce::uint32) block, 2 });
            }

            std::vector<float> a ((size_t) total * 2);
            juce::Random random (11);

            for (auto& x : a)
                x = random.nextFloat() * 2.0f - 1.0f;

            auto b = a;

            for (int start = 0, k = 0; start < total; start += block, ++k)
            {
                const int n = std::min (block, total - start);
                // Jumps that ramp for less than a block, and a block that holds still.
                const float hz = k % 4 == 3 ? 0.0f : 3000.0f * std::exp2 ((float) (k % 5) - 2.0f);

                for (auto* f : { &whole, &pieces })
                    if (hz > 0.0f)
                        f->setCutoff (hz);

                processStereoAt (whole, a.data(), a.data() + total, start, n);

                for (int p = 0; p < n; p += interval)
                    processStereoAt (pieces, b.data(), b.data() + total, start + p, std::min (interval, n - p));
            }

            int mismatches = 0;

            for (size_t i = 0; i < a.size(); ++i)
                mismatches += a[i] != b[i];

            EXPECT_EQ (mismatches, 0);
        }
    }
}
} // namespace creative_filter_tests
