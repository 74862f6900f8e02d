/*
 * Runs each block through an equaliser, then a saturating curve and a low-pass that can each be
 * switched off. The constructor builds the parameters, partly from the equaliser's own, and
 * processInternal reads them back by index. prepareInternal must come first: until then blocks
 * pass unchanged. Samples are worked on in a private buffer and copied back over the host's, piece
 * by piece.
 */
#include "ZestoraProcessor.h"

#include "processor/MemberSessions.h"

#include <cmath>

namespace
{
MidiParam& addToggle (InternalPlugin& p, const char* name, const char* shown, juce::Colour colour, float brightness, float value)
{
    auto& t = p.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
    t.setParamName (shown);
    t.setCurrentRange (0.0f, 1.0f);
    t.buttonMode = 1;
    auto* vo = t.getValueObject();
    vo->isInteger = true;
    vo->isSwitch = true;
    vo->setColour (colour.withBrightness (brightness), true);
    t.setDefaultValue (value, true);
    t.setUnnormalisedValue (value);
    return t;
}

/** A host's NaN or infinity would stay in the filters' state for good: it enters as silence. */
void zeroNonFinite (juce::AudioBuffer<float>& b) noexcept
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        float* x = b.getWritePointer (ch);

        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                x[i] = 0.0f;
    }
}
} // namespace

ZestoraProcessor::ZestoraProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (0.0f);
    getEnabledParam().setDefaultValue (0.0f, true); // a reset leaves it off, as it starts

    // The parameters are added in the order of the Param enum, by whose indices processInternal
    // finds them; a new one has to go into both at the same place.
    addParam (std::make_unique<MidiParam> (getEnabledParam()));
    addParam (std::make_unique<MidiParam> (getMixParam())).setDefaultValue (1.0f, true);
    addToggle (*this, "Use Limiter", "Limit", juce::Colour (0xff008080), 0.5f, 0.0f);
    addParam (std::make_unique<MidiParam> (*equaliser.getParam (GraphicEQProcessor::qIndex)));
    addToggle (*this, "Filter Mix", "Filter", juce::Colour (0xff800080), 0.3f, 1.0f);

    // Registered under the equaliser's learn ids, shown under its names.
    for (int b = 0; b < numBands; ++b)
        addParam (std::make_unique<MidiParam> (*equaliser.getParam (GraphicEQProcessor::firstBandIndex + b)));

    equaliser.setUsesDefaultPreset (false);
    compressor.setUsesDefaultPreset (false);

    using C = CompressorProcessor::Param;
    compressor.getParam (C::autoReleaseIndex)->setUnnormalisedValue (1.0f);
    compressor.getParam (C::attackIndex)->setUnnormalisedValue (0.25f);
    compressor.getParam (C::softClipIndex)->setUnnormalisedValue (1.0f);
    compressor.getParam (C::autoMakeupIndex)->setUnnormalisedValue (1.0f);

    registerParameters();
}

ZestoraProcessor::~ZestoraProcessor()
{
    // The body runs before the members are destroyed, so the equaliser and compressor still exist
    // while the threads stop.
    stopWorkerThreads();
}

// Dividing by tanh(1) makes t = 1 at x = 1, where the cubic has its peak: 1.5 * (1 - 1/3) = 1.
// Louder input comes out lower again: t tends to 1.313 and the result to about 0.84.
float ZestoraProcessor::limit (float x) noexcept
{
    static const float tanhOne = std::tanh (1.0f);
    const float t = std::tanh (x) / tanhOne;
    return juce::jlimit (-1.0f, 1.0f, 1.5f * (t - t * t * t / 3.0f));
}

void ZestoraProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    compressor.setPlayHead (newPlayHead);
    equaliser.setPlayHead (newPlayHead);
}

void ZestoraProcessor::saveExtraState (juce::ValueTree tree)
{
    member_sessions::write (tree, { &compressor, &equaliser });
}

void ZestoraProcessor::loadExtraState (juce::ValueTree tree)
{
    member_sessions::apply (tree, { &compressor, &equaliser });
}

void ZestoraProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    // Raised to at least 1, so that a preparedBlock of 0 means only that prepare has not run.
    maxBlock = juce::jmax (1, maxBlock);
    preparedBlock = maxBlock;
    setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    workBuffer.setSize (2, maxBlock, false, true, true);

    for (auto* member : std::initializer_list<InternalPlugin*> { &compressor, &equaliser })
    {
        member->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        member->prepareToPlay (sampleRate, maxBlock);
    }

    // Each channel has its own filter, as the state must not mix left with right; the reset drops
    // what an earlier run left there.
    for (auto& f : lowPassFilters)
    {
        f.setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, 8000.0));
        f.reset();
    }
}

void ZestoraProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Switched off (as it starts), the block passes as it came.
    if (getParam (enabledIndex)->getModulatedValue() == 0.0f || preparedBlock == 0)
        return;

    const int channels = juce::jmin (2, buffer.getNumChannels());
    const bool limiterOn = getParam (useLimiterIndex)->getValue() != 0.0f;
    const bool filterOn = getParam (filterMixIndex)->getValue() != 0.0f;

    if (channels == 0)
        return;

    // A longer block than prepared is cut up: 1200 samples at a prepared 512 run as 512, 512 and
    // 176. The members were prepared for that length too.
    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlock)
    {
        const int n = juce::jmin (preparedBlock, buffer.getNumSamples() - start);
        // Refers to workBuffer's memory instead of owning any, and has just the channels and
        // length of this piece.
        juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), channels, n);

        for (int ch = 0; ch < channels; ++ch)
            work.copyFrom (ch, 0, buffer, ch, start, n);

        zeroNonFinite (work);

        equaliser.processBlock (work, midi);

        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = work.getWritePointer (ch);

            if (limiterOn)
                for (int i = 0; i < n; ++i)
                    x[i] = limit (x[i]);

            // Comes after the limiter, so it also softens the harmonics above 8 kHz that the curve
            // adds.
            if (filterOn)
                lowPassFilters[(size_t) ch].processSamples (x, n);

            buffer.copyFrom (ch, start, work, ch, 0, n);
        }
    }
}
