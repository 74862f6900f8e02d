/*
 * Turns the loudness of the audio into starts and releases of an envelope, only reading the
 * buffer. The constructor puts the envelope's own parameters behind this effect's, prepareInternal
 * sizes the level window and empties it, and processInternal carries a part-filled window from
 * block to block. Results reach other threads through atomics and the two queues, while the
 * window's sums and fill count belong to processing alone.
 */
#include "EnvFollowerProcessor.h"

#include "effects/time/StartDefaults.h"

#include <cmath>

EnvFollowerProcessor::EnvFollowerProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (0.0f);
    getEnabledParam().setDefaultValue (0.0f, true); // a reset leaves it off, as it starts
    envelope->sendChangeMessage();

    for (auto& q : displayQueues)
        q->setSize (1000);

    auto& mode = addParam (std::make_unique<MidiParam> ("Mode", juce::NormalisableRange<float> (0.0f, 1.0f)));
    mode.buttonMode = 1;
    mode.setUnits ({});
    if (auto* vo = mode.getValueObject())
        vo->isInteger = true;
    mode.setUnnormalisedValue (0.0f);

    // Must stay the second parameter added: processInternal reads it as parameter 1.
    auto& threshold = addParam (std::make_unique<MidiParam> ("Threshold", juce::NormalisableRange<float> (-100.0f, -6.0f)));
    threshold.setUnits ("dB");
    threshold.setSkewForCentre (-40.0);
    threshold.setUnnormalisedValue (-40.0f);
    threshold.setDefaultValue (-40.0f, false);

    const std::pair<const char*, MidiParam*> proxies[] { { "A", &envelope->attackParam }, { "D", &envelope->decayParam }, { "S", &envelope->sustainParam }, { "R", &envelope->releaseParam }, { "A Slope", &envelope->attackSlopeParam }, { "R Slope", &envelope->releaseSlopeParam } };
    // Paired by index with the proxies above, so both lists must keep the same order.
    const char* ids[] { "Attack", "Decay", "Sustain", "Release", "Attack Slope", "Release Slope" };

    for (size_t i = 0; i < std::size (proxies); ++i)
        addParam (std::make_unique<MidiParam> (ids[i], *proxies[i].second)).setParamName (proxies[i].first);

    adoptStartValuesAsDefaults (*this);
    registerParameters();
}

void EnvFollowerProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    envelope->setSampleRate ((int) sampleRate);
    // At 44100 Hz this gives 44 samples. The minimum of 1 matters: with a zero length the loop in
    // processInternal would take no samples and never end.
    windowLength = juce::jmax (1, juce::roundToInt (levelWindowSeconds * sampleRate));
    windowFill = 0;
    windowSums = {};
}

void EnvFollowerProcessor::parameterValueChanged (int, float)
{
    // Changes made on other threads, such as automation during processing, send no message from
    // here.
    if (sharedState().deviceSetup.sampleRate.get() != 0.0 && juce::MessageManager::existsAndIsCurrentThread())
        sendChangeMessage();
}

void EnvFollowerProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    // An empty block leaves levels, window and queues as they were.
    if (channels == 0 || n == 0)
        return;

    auto rmsOf = [&] (int ch)
    {
        const float r = buffer.getRMSLevel (ch, 0, n);
        return std::isfinite (r) ? r : 0.0f;
    };

    // A mono block measures its one channel for both sides; a stale right level would halve it.
    const float r0 = rmsOf (0);
    const float r1 = channels >= 2 ? rmsOf (1) : r0;
    inputLevels[0] = r0;
    inputLevels[1] = r1;

    previousLevels[0] = envelopeLevels[0].load();
    previousLevels[1] = envelopeLevels[1].load();

    const float threshold = getParam (1)->getModulatedValue();
    envelope->updateTimes();

    // The level is measured over windows of a fixed length that run on across blocks,
    // and the envelope moves window by window: the same at every block size.
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (channels >= 2 ? 1 : 0);
    float e = envelopeLevels[0].load();

    for (int i = 0; i < n;)
    {
        // Takes what the window still lacks or what the block has left. At 48 samples per window,
        // a block of 64 completes one and leaves 16; the next block first takes 32.
        const int take = juce::jmin (n - i, windowLength - windowFill);

        for (int k = i; k < i + take; ++k)
        {
            windowSums[0] += (double) left[k] * left[k];
            windowSums[1] += (double) right[k] * right[k];
        }

        i += take;
        windowFill += take;

        if (windowFill < windowLength)
            break;

        auto levelOf = [this] (double sum)
        {
            const auto r = (float) std::sqrt (sum / (double) windowLength);
            // A NaN sample silences only its own window, as the sums restart at zero afterwards.
            return std::isfinite (r) ? r : 0.0f;
        };

        const float level = 0.5f * levelOf (windowSums[1]) + 0.5f * levelOf (windowSums[0]);
        const float levelDb = level <= 0.0f ? -100.0f : juce::jmax (-100.0f, 20.0f * std::log10 (level));
        windowSums = {};
        windowFill = 0;

        // Starts once per rise, or again during a release; a level equal to the threshold changes
        // nothing. An RMS of 0.01 is -40 dB.
        if (levelDb > threshold && (! envelope->isActive() || envelope->isReleasing()))
            envelope->startEnvelope (true);
        else if (levelDb < threshold && envelope->isActive() && ! envelope->isReleasing())
            envelope->releaseEnvelope (true);

        e = envelope->advance (windowLength);
    }

    // A block that completes no window repeats the previous level.
    envelopeLevels[0] = e;
    envelopeLevels[1] = e;

    const float blockLevel = 0.5f * r1 + 0.5f * r0;
    displayQueues[0]->pushSingle (blockLevel <= 0.0f ? -100.0f : juce::jmax (-100.0f, 20.0f * std::log10 (blockLevel)));
    displayQueues[1]->pushSingle (e);
}
