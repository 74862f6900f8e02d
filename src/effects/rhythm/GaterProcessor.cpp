#include "GaterProcessor.h"

#include "RhythmTiming.h"
#include "effects/time/StartDefaults.h"

#include <cmath>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

namespace
{
/** Sixteenth notes whole up to a position, towards zero. */
double sixteenthsTo (double ppq) noexcept
{
    return std::trunc (ppq * 4.0);
}

/** The step of a count of sixteenths, remainder 16 with the sign of the count. */
int stepOfCount (double steps) noexcept
{
    if (! std::isfinite (steps) || std::abs (steps) > 1.0e15)
        return 0;

    return (int) ((juce::int64) steps % 16);
}

/** Each level, held to 0..1 (NaN as 0), to its fourth root: the volume law's table is
    spaced evenly in it. */
void fourthRoots (const float* levels, float* roots, int count) noexcept
{
    int k = 0;

   #if JUCE_USE_SSE_INTRINSICS
    // Four at a time: one at a time, each sample waited on two roots in a row. The same
    // correctly rounded roots either way.
    const auto zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);

    for (; k + 4 <= count; k += 4)
        _mm_storeu_ps (roots + k, _mm_sqrt_ps (_mm_sqrt_ps (_mm_min_ps (_mm_max_ps (_mm_loadu_ps (levels + k), zero), one))));
   #endif

    for (; k < count; ++k)
        roots[k] = std::sqrt (std::sqrt (juce::jmax (0.0f, juce::jlimit (0.0f, 1.0f, levels[k]))));
}

// Points of the volume law's table: its gain is within 2e-5 of the law's, relative, at every level.
constexpr size_t volumeLawPoints = 4096;
} // namespace

GaterProcessor::GaterProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);

    envelope->hasDecayStage = false;
    envelope->sendChangeMessage();

    addParam (std::make_unique<MidiParam> ("Attack", envelope->attackParam));
    addParam (std::make_unique<MidiParam> ("Release", envelope->releaseParam));

    // The strip does the gating; the base passes the result as it is.
    getMixParam().setValueInternal (1.0f, false);

    const auto& volumeRange = gateStrip.getVolume().getNormalisableRange();
    volumeLaw.resize (volumeLawPoints);

    for (size_t k = 0; k < volumeLawPoints; ++k)
    {
        const float root = (float) k / (float) (volumeLawPoints - 1);
        volumeLaw[k] = juce::Decibels::decibelsToGain (volumeRange.convertFrom0to1 (juce::square (root * root)), -100.0f);
    }
    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

void GaterProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    envelope->setSampleRate ((int) sampleRate);
    gateStrip.prepare (sampleRate, maxBlock);
    declick = sampleRate > 0.0 ? (float) (1.0 - std::exp (-1.0 / (0.001 * sampleRate))) : 1.0f;
}

void GaterProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto play = RhythmTiming::readPlayState (sharedState());
    const double ppq = play.hasPosition ? play.ppq : 0.0;
    const double rate = sharedState().deviceSetup.sampleRate.get();
    // The position moves on through the block while the transport plays, so each
    // step lands on its own sample whatever the block size.
    const double beatsPerSample = play.playing && play.bpm > 0.0 && rate > 0.0 ? play.bpm / (60.0 * rate) : 0.0;
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    int previous = stepOfCount (sixteenthsTo (lastPosition));
    double counted = std::numeric_limits<double>::quiet_NaN(); // unlike any count: the first sample takes its step

    envelope->updateTimes();

    // The strip's pan; its volume law taken per sample from the envelope.
    const float pan = gateStrip.getPan().getValue();
    const float sideGains[] { juce::Decibels::decibelsToGain (ChannelStripParams::panGainDb (pan, true), -100.0f),
                              juce::Decibels::decibelsToGain (ChannelStripParams::panGainDb (pan, false), -100.0f) };
    const bool silent = gateStrip.getMute().getModulatedValue() != 0.0f;
    float* samples[] { channels > 0 ? buffer.getWritePointer (0) : nullptr, channels > 1 ? buffer.getWritePointer (1) : nullptr };
    ADSRMod::SampleSteps steps (*envelope);
    const float* law = volumeLaw.data();
    constexpr int lastPoint = (int) volumeLawPoints - 1;

    // Between the table's points, along a straight line.
    auto gainAtRoot = [law] (float root) noexcept
    {
        const float x = root * (float) lastPoint;
        const int k = juce::jmin ((int) x, lastPoint - 1);
        return law[k] + (x - (float) k) * (law[k + 1] - law[k]);
    };

    auto gainOfLevel = [gainAtRoot] (float level) noexcept
    {
        float root;
        fourthRoots (&level, &root, 1);
        return gainAtRoot (root);
    };

    // The level holds still at sustain for as long as the gate stays open: a mute
    // or unmute must not wait for it to move.
    if (silent != wasSilent)
    {
        wasSilent = silent;
        targetGain = silent ? 0.0f : gainOfLevel (envelopeLevel);
    }

    // Held in locals and worked a run of samples at a time: stepped within the per-sample
    // loop, the envelope's call and the stores to the buffer sent these through memory
    // at every sample.
    float lastLevel = envelopeLevel, target = targetGain, g = gain;
    const float smoothing = declick;
    constexpr int runLength = 64;
    float levels[runLength], roots[runLength], gains[runLength], sided[runLength];

    for (int i = 0; i < n;)
    {
        // The step can only change where the count of sixteenths does.
        if (const double count = sixteenthsTo (ppq + (double) i * beatsPerSample); count != counted)
        {
            counted = count;

            if (const int step = stepOfCount (count); step != previous)
            {
                previous = step;
                // A negative step (pre-roll) has no chance of its own.
                const int idx = step % chances.size();
                const float p = chances.getProbability (idx);
                const float u = chances.nextDraw();

                if (p > u)
                {
                    chances.currentStep = idx;
                    envelope->startEnvelope (true);
                }
                else
                {
                    envelope->releaseEnvelope (true);
                }
            }
        }

        // The samples up to the next change of count, the same sum as above deciding it. The
        // position only moves forwards, so the samples that keep the count come before any
        // that change it: halving finds the change in a few sums, not one per sample. A NaN
        // count equals nothing, so each of its samples is a run of one, as before.
        int length = 1;

        for (int beyond = juce::jmin (n, i + runLength) - i + 1; beyond - length > 1;)
        {
            const int mid = (length + beyond) / 2;

            if (sixteenthsTo (ppq + (double) (i + mid - 1) * beatsPerSample) == counted)
                length = mid;
            else
                beyond = mid;
        }

        steps.next (levels, length);
        fourthRoots (levels, roots, length);

        for (int k = 0; k < length; ++k)
        {
            const float level = juce::jlimit (0.0f, 1.0f, levels[k]);

            if (level != lastLevel)
            {
                lastLevel = level;
                target = silent ? 0.0f : gainAtRoot (roots[k]);
            }

            // A restart drops the envelope to nothing at once; the gain follows within a millisecond.
            g += (target - g) * smoothing;
            gains[k] = g;
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            juce::FloatVectorOperations::multiply (sided, gains, sideGains[ch], length);
            juce::FloatVectorOperations::multiply (samples[ch] + i, sided, length);
        }

        i += length;
    }

    envelopeLevel = lastLevel;
    targetGain = target;
    gain = g;

    lastPosition = ppq + (double) juce::jmax (0, n - 1) * beatsPerSample;

    // Set without notification: the audio thread posts nothing. The strip shows the level.
    gateStrip.getVolume().setValueInternal (lastLevel, false);
}

void GaterProcessor::loadExtraState (juce::ValueTree tree)
{
    chances.loadFrom (tree);
    // The strip gates; a stored "Mix" must not mix the dry signal back in.
    getMixParam().setValueInternal (1.0f, false);
}
