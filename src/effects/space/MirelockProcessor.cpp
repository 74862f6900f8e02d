/*
 * Builds a reverb from three nested plugins and runs each block through them in a fixed order. The
 * input is copied into wetBuffer, which the convolver, the pre-delay ring, the equaliser and the
 * compressor rework in turn; the result is blended with the dry block and scaled by Out.
 * prepareInternal must come first, since processInternal returns at once while the ring is empty.
 * State loading and the user's file choice both end in the convolver, which holds the current
 * impulse response.
 */
#include "MirelockProcessor.h"
#include "processor/WebExchange.h"

#include "ImpulseResponseFiles.h"
#include "processor/MemberSessions.h"
#include "dsp/RingWithRamp.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** True when any of the first n samples is NaN or infinite (all exponent bits set): one
    pass of integer lanes, four samples at a time, with no chain of float additions. */
bool hasNonFinite (const float* x, int n) noexcept
{
    using Bits = std::uint32_t __attribute__ ((vector_size (16)));
    // Infinity is 0x7f800000 and a quiet NaN 0x7fc00000: both keep every exponent bit under the
    // mask, while 1.0f (0x3f800000) does not. The sign bit is masked off, so negative infinity is
    // caught too.
    constexpr std::uint32_t exponent = 0x7f800000u;
    const Bits mask { exponent, exponent, exponent, exponent };
    Bits found {};
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        Bits v;
        // Copied instead of cast, since x + i need not be 16-byte aligned.
        std::memcpy (&v, x + i, sizeof (v));
        found |= (Bits) ((v & mask) == mask);
    }

    bool any = (found[0] | found[1] | found[2] | found[3]) != 0;

    // The last 0 to 3 samples: with n = 10 the vector loop takes 0 to 7 and this one 8 and 9.
    for (; i < n; ++i)
        any = any || ! std::isfinite (x[i]);

    return any;
}

bool anyChannelNonFinite (const juce::AudioBuffer<float>& b, int channels, int n) noexcept
{
    for (int ch = 0; ch < channels; ++ch)
        if (hasNonFinite (b.getReadPointer (ch), n))
            return true;

    return false;
}

float outGain (float dB) noexcept
{
    // -6 dB gives about 0.501. At -100 dB the formula would still give 0.00001, so that level and
    // below become exact silence.
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB / 20.0f);
}
} // namespace

// The addParam calls must keep the order of ParameterIndex, because getParam is asked for each
// parameter by that position.
MirelockProcessor::MirelockProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    // The members load no preset of their own; the convolver clears its own flag.
    equaliser.setUsesDefaultPreset (false);
    compressor.setUsesDefaultPreset (false);

    auto& baseMix = getMixParam();
    baseMix.setDefaultValue (0.85f, true);
    baseMix.setValueInternal (0.85f);
    addParam (std::make_unique<MidiParam> ("Mix", baseMix));

    addParam (std::make_unique<MidiParam> ("PreGain", *compressor.getParam (CompressorProcessor::preGainIndex))).setParamName ("Push");

    auto& preDelay = addParam (std::make_unique<MidiParam> ("PreDelay", juce::NormalisableRange<float> (0.0f, 1.0f)));
    preDelay.setUnits ("ms");
    preDelay.setRange (0.0f, maxPreDelayMs);
    preDelay.setCurrentRange (0.0f, maxPreDelayMs);
    preDelay.setSkewForCentre (15.0);
    preDelay.setDefaultValue (0.0f, true);
    preDelay.setValueInternal (0.0f);

    const std::pair<const char*, const char*> bands[] { { "Hi", "Hi" }, { "MidHi", "Mid Hi" }, { "Mid", "Mid" }, { "Low", "Lo" } };
    // Parallel to bands and in the order hiIndex to lowIndex, so entry i is the band that bands[i]
    // names.
    const int bandIndices[] { MultiBandEQProcessor::hiIndex, MultiBandEQProcessor::midHiIndex, MultiBandEQProcessor::midIndex,
                              MultiBandEQProcessor::lowIndex };

    for (int i = 0; i < 4; ++i)
        addParam (std::make_unique<MidiParam> (bands[i].first, *equaliser.getParam (bandIndices[i]))).setParamName (bands[i].second);

    addParam (std::make_unique<MidiParam> ("Volume", getOutputStrip().getVolume())).setParamName ("Out");

    // The wet path's fixed dynamics.
    compressor.getParam (CompressorProcessor::thresholdIndex)->setUnnormalisedValue (-16.0f);
    compressor.getParam (CompressorProcessor::ratioIndex)->setValueInternal (0.75f);
    compressor.getParam (CompressorProcessor::autoReleaseIndex)->setValueInternal (1.0f);
    compressor.getParam (CompressorProcessor::postGainIndex)->setUnnormalisedValue (0.0f);

    // No default preset is loaded here: a slot asks for "Default" only when it has
    // no stored state, so a restored state is never overwritten by it.
    registerParameters();
}

MirelockProcessor::~MirelockProcessor()
{
    stopWorkerThreads();
}

// Counts the longest pre-delay instead of the current setting, so the tail does not change with
// that control: a 2 s response gives 0.2 + 2 + 0.1 = 2.3 s.
double MirelockProcessor::getTailLengthSeconds() const
{
    // The equaliser's crossover filters ring on a little: 0.1 s takes them 80 dB down at 20 Hz.
    return maxPreDelayMs / 1000.0 + convolver.getImpulseResponseSeconds() + 0.1;
}

void MirelockProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    convolver.setPlayHead (newPlayHead);
    compressor.setPlayHead (newPlayHead);
    equaliser.setPlayHead (newPlayHead);
}

bool MirelockProcessor::loadImpulseResponseFile (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return false;

    juce::String refusal;
    const auto copy = ImpulseResponseFiles::importChosenFile (file, ConvolutionProcessor::maxSeconds, &refusal);

    if (refusal.isNotEmpty())
        convolver.setLoadError (file.getFileName() + ": " + refusal);

    // The convolver gets the copy, not the chosen file, so the bare name saved in a preset can be
    // found again in the user folder.
    return copy != juce::File() && convolver.loadImpulseResponse (copy);
}

//==============================================================================
void MirelockProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    const int size = juce::jmax (1, maxBlock);
    setPlayConfigDetails (2, 2, sampleRate, size);

    if (wetBuffer.getNumChannels() != 2 || wetBuffer.getNumSamples() != size)
        wetBuffer.setSize (2, size);

    for (auto* member : std::initializer_list<InternalPlugin*> { &convolver, &compressor, &equaliser })
    {
        member->setPlayConfigDetails (2, 2, sampleRate, size);
        member->prepareToPlay (sampleRate, size);
    }

    // Half a second holds the longest pre-delay plus a block: at 48 kHz it is 24000 samples, of
    // which 200 ms takes 9600 and leaves 14400 for the block.
    const int ringLength = juce::jmax (1, (int) (0.5 * sampleRate));

    if (preDelayRing.getNumChannels() != 2 || preDelayRing.getNumSamples() != ringLength)
        preDelayRing.setSize (2, ringLength);

    preDelayRing.clear();
    preDelayWritePosition = 0;

    if (convolver.getLatencySamples() != getLatencySamples())
        setLatencySamples (convolver.getLatencySamples());
}

void MirelockProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    InternalPlugin::processBlock (buffer, midi);
    silenceIfFeedbackFlagged (buffer);
}

void MirelockProcessor::processSlotBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    InternalPlugin::processSlotBlock (buffer, midi);
    silenceIfFeedbackFlagged (buffer);
}

void MirelockProcessor::silenceIfFeedbackFlagged (juce::AudioBuffer<float>& buffer) noexcept
{
    // Checked after the base has run its block, so processing goes on under a raised flag and only
    // the output is dropped.
    if (isFeedbackFlagged())
        buffer.clear();
}

void MirelockProcessor::clearWetPath() noexcept
{
    // The write position can stay as it is: a zeroed ring reads as silence from any offset.
    wetBuffer.clear();
    preDelayRing.clear();
    convolver.resetEngineState();
}

void MirelockProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const int ringLength = preDelayRing.getNumSamples();

    if (n <= 0 || channels <= 0 || ringLength <= 0)
        return;

    // Non-finite input enters as silence, and the block it came in is silenced.
    const bool badInput = anyChannelNonFinite (buffer, channels, n);

    if (badInput)
        replaceNonFinite (buffer, n);

    // Keeps the memory allocated in prepareInternal when n fits into it, so a shorter block costs
    // no allocation on the audio thread.
    wetBuffer.setSize (2, n, true, true, true);

    for (int ch = 0; ch < 2; ++ch)
    {
        if (ch < buffer.getNumChannels())
            wetBuffer.copyFrom (ch, 0, buffer, ch, 0, n);
        else
            wetBuffer.clear (ch, 0, n);
    }

    convolver.processNestedBlock (wetBuffer, midi);

    // Pre-delay, counted at the shared rate; at most what the ring holds beyond this block.
    const double delayMs = getParam (preDelayIndex)->getModulatedValue();
    // Writing the block overwrites the n oldest samples, hence the limit of ringLength - n. At 48
    // kHz 50 ms is 2400 samples; a fraction is cut off.
    const int delay = juce::jlimit (0, juce::jmax (0, ringLength - n), (int) (shared->deviceSetup.sampleRate / 1000.0 * delayMs));
    writeRingWithRamp (preDelayRing, preDelayWritePosition, wetBuffer, 1.0f, 1.0f);
    // The block is written before this read, so a delay of 0 returns it unchanged. The double
    // modulo keeps the start in range: position 100 minus 2400 is -2300, which becomes 21700 in a
    // ring of 24000.
    readRingWithRamp (wetBuffer, preDelayRing, ((preDelayWritePosition - delay) % ringLength + ringLength) % ringLength, 1.0f, 1.0f);
    preDelayWritePosition = (preDelayWritePosition + n) % ringLength;

    equaliser.processNestedBlock (wetBuffer, midi);

    // Puts the compressor's post gain back to 0 dB before it runs, should anything have moved it
    // since the last block.
    if (auto& postGain = *compressor.getParam (CompressorProcessor::postGainIndex); postGain.getValue() != postGain.convertTo0to1 (0.0f))
        postGain.setValueInternal (postGain.convertTo0to1 (0.0f), false);

    compressor.processNestedBlock (wetBuffer, midi);

    // Bad values would otherwise live on in the ring and the convolver. wetBuffer is zeroed as
    // well, so this block still carries its dry part.
    if (anyChannelNonFinite (wetBuffer, 2, n))
        clearWetPath();

    // A linear blend: at 0.85 the dry signal keeps 0.15.
    const float m = getParam (mixIndex)->getValue();
    buffer.applyGain (0, n, 1.0f - m);

    if (! isBusyOrSaving())
        for (int ch = 0; ch < channels; ++ch)
            buffer.addFrom (ch, 0, wetBuffer, ch, 0, n, m);

    // Out acts here and again in the output strip, whose "Volume" it is.
    buffer.applyGain (0, n, outGain (getParam (outIndex)->getModulatedValue()));

    if (badInput || anyChannelNonFinite (buffer, channels, n))
        buffer.clear (0, n);
}

//==============================================================================
void MirelockProcessor::loadExtraState (juce::ValueTree tree)
{
    const auto asset = getWebExchange().getAssetFile();
    convolver.reset();

    // The preset's asset first; else the impulse response the user chose for it; else the one held.
    if (! (asset.existsAsFile() && convolver.loadImpulseResponse (asset)))
        convolver.loadImpulseResponse (ImpulseResponseFiles::resolveStoredReference (tree.getProperty ("convFile", juce::String()).toString()));

    member_sessions::apply (tree, { &equaliser });
    getParam (mixIndex)->getValueObject()->isInteger = true;
    sendChangeMessage();
}

// A ValueTree is a handle to shared data, so what is set on this by-value argument reaches the
// caller's tree. Without an existing file, convFile is not written.
void MirelockProcessor::saveExtraState (juce::ValueTree tree)
{
    if (const auto file = convolver.getImpulseResponseFile(); file.existsAsFile())
        tree.setProperty ("convFile", ImpulseResponseFiles::referenceFor (file), nullptr);

    equaliser.writeSessionInto (tree);
}

void MirelockProcessor::uploadAsset()
{
    if (! sharedState().isDeveloperAccount())
        return;

    const auto file = convolver.getImpulseResponseFile();

    if (! ImpulseResponseFiles::isInsideFolders (file) || ! ImpulseResponseFiles::readAudioInfo (file).has_value())
        return;

    const auto reply = getApi().uploadAudioClip (file, "Mirelock", true);

    if (reply.isValid() && reply.getNumProperties() > 0)
        getWebExchange().updateAsset (reply, false);
}
