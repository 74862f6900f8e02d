/*
 * Splits the signal into adjacent bands, scales each by its own gain and writes their sum back in
 * place. A Q change only triggers a deferred callback, which designs the filters for the edges
 * between bands and publishes them as one set; the next block copies that set into the bands
 * before filtering. Gains skip this route and are read from the parameters at every block.
 * Preparing comes first, as it sets the design rate and sizes the work buffers.
 */
#include "GraphicEQProcessor.h"

#include "base/SharedConstants.h"

#include <cmath>

float GraphicEQProcessor::bandFrequency (int band, int count) noexcept
{
    return SharedConstants::melFrequencyRange().convertFrom0to1 ((float) (band + 1) / (float) count);
}

float GraphicEQProcessor::designFrequency (float f, double sampleRate) noexcept
{
    // The designers need a frequency below Nyquist; edges above it fold down onto this one.
    return juce::jmin (f, (float) (0.45 * sampleRate));
}

// Parameters are read back by index, so they must be added in the order mix, Q, bands. At least
// one band is kept, since the edge positions divide by the count.
GraphicEQProcessor::GraphicEQProcessor (int bandCount) : InternalPlugin (stereoInOut()), numBands (juce::jmax (1, bandCount))
{
    uniqueId = effectTypeId;

    auto& mix = addParam (std::make_unique<MidiParam> (getMixParam()));
    mix.setDefaultValue (1.0f, true);
    mix.setValueInternal (1.0f, false);

    auto& q = addParam (std::make_unique<MidiParam> ("Q", juce::NormalisableRange<float> (0.1f, 20.0f)));
    q.setCurrentRange (0.1f, 20.0f);
    q.setSkewForCentre (0.7071);
    q.setDefaultValue (0.7071f, false);
    q.setUnnormalisedValue (0.7071f);

    for (int i = 0; i < numBands; ++i)
    {
        // The first band gets no high-pass and the last no low-pass, leaving the outer ends open;
        // a single band has neither and only applies its gain.
        bands.add (new GraphicEQBand (i < numBands - 1, i > 0));

        const auto hz = juce::String ((int) bandFrequency (i, numBands));
        auto& p = addParam (std::make_unique<MidiParam> (juce::String (i) + "Band " + hz, juce::NormalisableRange<float> (-100.0f, 20.0f)));
        p.setParamName ("Freq " + hz);
        p.setUnits ("dB");
        p.setCurrentRange (-100.0f, 20.0f);
        p.setSkewForCentre (0.0);
        p.setDefaultValue (0.0f, false);
        p.setUnnormalisedValue (0.0f);
    }

    registerParameters();
}

GraphicEQProcessor::~GraphicEQProcessor()
{
    // Cancelled while the members still exist, because the callback designs from them and
    // publishes through them.
    coefficientUpdate.cancel();
    stopWorkerThreads();
}

void GraphicEQProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser.setPlayHead (newPlayHead);
}

void GraphicEQProcessor::parameterValueChanged (int parameterIndex, float)
{
    // Any thread, the audio thread included: the design waits for the message thread.
    if (parameterIndex == qIndex)
        coefficientUpdate.trigger();
}

//==============================================================================
juce::ReferenceCountedObjectPtr<GraphicEQProcessor::CoefficientSet> GraphicEQProcessor::makeCoefficients()
{
    juce::ReferenceCountedObjectPtr<CoefficientSet> set (new CoefficientSet());
    const int rate = coefficientSampleRate.load();
    auto* qParam = getParam (qIndex);
    set->q = juce::jlimit (0.01f, 20.0f, qParam != nullptr ? qParam->getModulatedValue() : 0.7071f);

    for (int b = 0; b < numBands - 1; ++b)
    {
        const double f = designFrequency (bandFrequency (b, numBands), rate);
        set->lowPass.push_back (GraphicEQBand::design (true, rate, f, (double) set->q));
        set->highPass.push_back (GraphicEQBand::design (false, rate, f, (double) set->q));
    }

    return set;
}

void GraphicEQProcessor::updateCoefficients()
{
    // The rate is 0 until the first prepare, which stores it and then calls this itself, so an
    // earlier Q change is not lost.
    if (coefficientSampleRate.load() <= 0)
        return;

    coefficientPublisher.publish (makeCoefficients());
}

void GraphicEQProcessor::takePublishedCoefficients() noexcept
{
    auto* set = coefficientPublisher.acquire();

    if (set == nullptr || set->generation == appliedGeneration)
        return;

    // Edge b closes band b and opens band b + 1. Both filters come from the same set, so
    // neighbours meet at one frequency and Q.
    for (int b = 0; b < numBands - 1; ++b)
    {
        bands.getUnchecked (b)->setStageCoefficients (0, set->lowPass[(size_t) b]);
        bands.getUnchecked (b + 1)->setStageCoefficients (1, set->highPass[(size_t) b]);
    }

    appliedGeneration = set->generation;
    appliedQ.store (set->q, std::memory_order_relaxed);
}

void GraphicEQProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    // Stored first because the design reads it; taking the set straight away gives the first block
    // its filters.
    coefficientSampleRate.store ((int) sampleRate);
    updateCoefficients();
    takePublishedCoefficients();

    for (auto* band : bands)
        band->getGain().reset ((int) std::floor ((double) coefficientSampleRate.load() * 0.01));

    analyser.prepareToPlay (sampleRate, maxBlock);

    for (auto* b : { &sumBuffer, &bandBuffer })
        if (b->getNumChannels() != 2 || b->getNumSamples() < maxBlock)
            b->setSize (2, maxBlock, false, false, true);
}

void GraphicEQProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();

    // With sumBuffer unsized the piece length would be 0 and the loop below would never advance.
    if (n == 0 || buffer.getNumChannels() == 0 || sumBuffer.getNumSamples() == 0)
        return;

    takePublishedCoefficients();

    const auto& published = getPublishedParams();

    for (int i = 0; i < numBands; ++i)
    {
        auto* p = published[firstBandIndex + i];
        const float db = p != nullptr ? p->getModulatedValue() : 0.0f;
        // -100 dB becomes exactly 0 instead of 0.00001, which lets processPiece skip the band; 20
        // dB gives 10.
        const float target = db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
        auto& gain = bands.getUnchecked (i)->getGain();

        if (! juce::approximatelyEqual (target, gain.getTargetValue()))
            gain.setTargetValue (target);
    }

    int active = 0;
    const int piece = sumBuffer.getNumSamples();

    for (int start = 0; start < n; start += piece)
    {
        active = juce::jmax (active, processPiece (buffer, start, juce::jmin (piece, n - start)));
    }

    lastActiveBands.store (active, std::memory_order_relaxed);
    analyser.processBlock (buffer, midi);
}

int GraphicEQProcessor::processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int channels = juce::jmin (2, buffer.getNumChannels());
    sumBuffer.clear (0, n);
    int active = 0;

    for (auto* band : bands)
    {
        auto& gain = band->getGain();
        const float h = gain.getCurrentValue();
        // Advanced once per piece, outside the channel loop, so both channels share one ramp from
        // h to m. A ramp that ends inside the piece is stretched over all n samples.
        const float m = gain.skip (n);

        if (h == 0.0f && m == 0.0f)
            continue; // silent: its filters rest, their state frozen

        ++active;

        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = bandBuffer.getWritePointer (ch);
            // Filtering works in place, so each band takes a fresh copy; buffer must keep the
            // input until the last band has read it.
            juce::FloatVectorOperations::copy (x, buffer.getReadPointer (ch, start), n);
            band->filter (ch, x, n);
            sumBuffer.addFromWithRamp (ch, 0, x, n, h, m);
        }
    }

    for (int ch = 0; ch < channels; ++ch)
        buffer.copyFrom (ch, start, sumBuffer, ch, 0, n);

    return active;
}
