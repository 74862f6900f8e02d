#include "BitCrusherProcessor.h"

#include "processor/MemberSessions.h"
#include "modulation/WaveGenMod.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int scopeDecimation = 10;

MidiParam& addRanged (InternalPlugin& p, const char* name, float lo, float hi, const char* units)
{
    auto& param = p.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (lo, hi)));
    param.setCurrentRange (lo, hi);
    param.setUnits (units);
    return param;
}

/** A default on the host's (skewed) scale; the value object keeps defaults in units. */
void setHostDefault (MidiParam& p, float normalised)
{
    p.setDefaultValue (p.getNormalisableRange().convertFrom0to1 (normalised), false);
}
} // namespace

BitCrusherProcessor::BitCrusherProcessor()
    : InternalPlugin (stereoInOut()),
      // Seeded here, off the audio thread; each instance draws from its own generator.
      noise ((std::uint64_t) juce::Random::getSystemRandom().nextInt64())
{
    uniqueId = effectTypeId;

    addParam (std::make_unique<MidiParam> (getEnabledParam()));
    addParam (std::make_unique<MidiParam> (getMixParam())).setDefaultValue (0.5f, true);

    auto& noiseLevel = addRanged (*this, "Noise", -100.0f, 0.0f, "dB");
    noiseLevel.setSkewForCentre (-20.0);
    setHostDefault (noiseLevel, 0.5f);
    noiseLevel.setUnnormalisedValue (-60.0f);

    // 2..24 from the start, so that one stored value always means one bit depth.
    auto& bits = addRanged (*this, "Bits", 2.0f, 24.0f, "");
    bits.getValueObject()->isInteger = true;
    bits.setSkewForCentre (16.0);
    setHostDefault (bits, 0.5f);
    bits.setUnnormalisedValue (2.0f);

    auto& hold = addRanged (*this, "Rate Reduction", 1.0f, 200.0f, "");
    hold.setParamName ("Rate Redux");
    hold.getValueObject()->isInteger = true;
    hold.setSkewForCentre (10.0);
    setHostDefault (hold, 0.25f);
    hold.setUnnormalisedValue (1.0f);

    auto& mode = addRanged (*this, "Noise Mode", 0.0f, 1.0f, "");
    mode.setParamName ("Noise Mode");
    mode.buttonMode = 1;
    mode.getValueObject()->isInteger = true;
    mode.getValueObject()->isSwitch = true;
    mode.setDefaultValue (1.0f, true);
    mode.setUnnormalisedValue (1.0f);

    auto& spread = addRanged (*this, "Spread", 0.0f, 200.0f, "%");
    spread.setDefaultValue (0.5f, true);
    spread.setUnnormalisedValue (150.0f);

    for (int i = 0; i < SweepwellProcessor::numParameters; ++i)
    {
        auto& source = *filter.getParam (i);
        const auto name = "Filter " + source.getParameterID();
        addParam (std::make_unique<MidiParam> (name, source)).setParamName (name);
    }

    if (auto mod = getOrCreateModulator (AutoMod::lfoType, getParam (filterFreqIndex)))
        mod->addLink (getParam (filterFreqIndex), 0.5f);

    adoptFilterLfo();

    addParamGroup (firstFilterIndex + 1, lfoPhaseIndex, "Filter");

    filter.setUsesDefaultPreset (false);
    stereoizer.setUsesDefaultPreset (false);
    // Always fully wet: the crusher mixes the widened side with a dry side delayed to match.
    stereoizer.getParam (StereoizerProcessor::mixIndex)->setValueInternal (1.0f, false);

    for (auto& q : scopeQueues)
    {
        q = new LockFreeQueue();
        q->setSize (1000);
    }

    noiseBuffer.setSize (2, 512);
    crushBuffer.setSize (2, 512);
    noiseSamples.resize (512);
    registerParameters();
}

BitCrusherProcessor::~BitCrusherProcessor()
{
    stopWorkerThreads();
}

void BitCrusherProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    filter.setPlayHead (newPlayHead);
    stereoizer.setPlayHead (newPlayHead);
}

//==============================================================================
void BitCrusherProcessor::saveExtraState (juce::ValueTree tree)
{
    filter.writeSessionInto (tree.getOrCreateChildWithName ("filter", nullptr));
}

void BitCrusherProcessor::loadExtraState (juce::ValueTree tree)
{
    if (const auto stored = tree.getChildWithName ("filter"); stored.isValid())
        member_sessions::apply (stored, { &filter });

    getParam (bitsIndex)->setRange (2.0f, 24.0f);
    getParam (bitsIndex)->setCurrentRange (2.0f, 24.0f);
    getParam (rateReductionIndex)->setRange (1.0f, 200.0f);
    getParam (rateReductionIndex)->setCurrentRange (1.0f, 200.0f);

    linkLfoToFilterFrequency();

    // A session without our LFO (one that kept no modulators) leaves a new one in the
    // list: the knobs, the editor and the display follow the one that runs.
    adoptFilterLfo();
    sendChangeMessage();
}

void BitCrusherProcessor::adoptFilterLfo()
{
    auto* freq = getParam (filterFreqIndex);
    juce::ReferenceCountedObjectPtr<WaveGenMod> lfo;

    for (const auto& mod : getModulators())
    {
        if (mod->getTypeCode() != AutoMod::lfoType)
            continue;

        const auto links = mod->getLinks();

        if (std::any_of (links.begin(), links.end(), [freq] (const ModLink& l)
                         { return l.target != nullptr && l.target->getValueObject() == freq->getValueObject(); }))
        {
            lfo = dynamic_cast<WaveGenMod*> (mod);
            break;
        }
    }

    if (lfo == nullptr || lfo == filterLfo)
        return;

    lfo->locked = true;

    const std::pair<int, MidiParam*> rebinds[] { { lfoFreqIndex, &lfo->freqParam },
                                                 { lfoAmpIndex, &lfo->ampParam },
                                                 { lfoSkewIndex, &lfo->skewParam },
                                                 { lfoPhaseIndex, &lfo->phaseParam } };

    for (const auto& [index, target] : rebinds)
    {
        // The session's knob values went to the LFO that left the list; they carry over.
        if (filterLfo != nullptr)
            target->setValueInternal (getParam (index)->getValue(), false);

        getParam (index)->linkTo (target, true);
    }

    // The old one leaves the lock first, so that its release never happens under it.
    juce::ReferenceCountedObjectPtr<WaveGenMod> previous (lfo);

    {
        const juce::SpinLock::ScopedLockType hold (filterLfoLock);
        std::swap (previous, filterLfo);
    }
}

juce::ReferenceCountedObjectPtr<WaveGenMod> BitCrusherProcessor::getFilterLfo() const
{
    const juce::SpinLock::ScopedLockType hold (filterLfoLock);
    return filterLfo;
}

void BitCrusherProcessor::linkLfoToFilterFrequency()
{
    auto* freq = getParam (filterFreqIndex);

    // A session brings its own links back; adding ours again would deepen the sweep with every load.
    for (const auto& mod : getModulators())
        if (mod->getTypeCode() == AutoMod::lfoType)
            for (const auto& link : mod->getLinks())
                if (link.target != nullptr && link.target->getValueObject() == freq->getValueObject())
                    return;

    if (auto mod = getOrCreateModulator (AutoMod::lfoType, freq))
    {
        if (mod->getNumLinks() == 0)
            mod->addLink (freq, 1.0f);

        mod->addLink (freq, 0.5f);
    }
}

//==============================================================================
void BitCrusherProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    maxBlock = juce::jmax (1, maxBlock);
    preparedBlock = maxBlock;

    for (auto* member : std::initializer_list<InternalPlugin*> { &filter, &stereoizer })
    {
        member->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
        member->prepareToPlay (sampleRate, maxBlock);
    }

    noiseBuffer.setSize (2, maxBlock, false, true, false);
    crushBuffer.setSize (2, maxBlock, false, true, false);
    wideBuffer.setSize (2, maxBlock, false, true, false);
    noiseBuffer.clear();
    crushBuffer.clear();
    wideBuffer.clear();

    // Every path waits for the widener, so Spread never moves the timing and the widened
    // side mixes with a dry side that lines up with it; the effect reports that wait.
    const int latency = juce::jmax (0, stereoizer.getLatencySamples());
    alignRing.setSize (2, juce::jmax (1, latency), false, true, false);
    alignRing.clear();
    alignPosition = 0;
    wideMix.reset (juce::jmax (1, (int) std::floor (0.005 * sampleRate)));
    wideMix.setCurrentAndTargetValue (wideMix.getTargetValue());

    if (latency != getLatencySamples())
        setLatencySamples (latency);
    noiseSamples.assign ((size_t) maxBlock, 0.0f);
    filterQuiet = true;
    holdPhase = {};
    heldSample = {};
}

void BitCrusherProcessor::markLfoTargetHeard (bool heard) noexcept
{
    // A preset load swapping the LFO holds the lock for a moment: the next block tells the new one.
    const juce::SpinLock::ScopedTryLockType hold (filterLfoLock);

    if (hold.isLocked() && filterLfo != nullptr)
        filterLfo->onlyLastValueRead.store (! heard, std::memory_order_relaxed);
}

void BitCrusherProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int channels = juce::jmin (2, buffer.getNumChannels());

    if (sharedState().deviceSetup.sampleRate.get() == 0.0 || preparedBlock == 0 || channels == 0)
        return;

    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlock)
        processPiece (buffer, start, juce::jmin (preparedBlock, buffer.getNumSamples() - start), channels, midi);

    // While the filter holds no tail and gets no noise its sweep is not heard; the cutoff
    // still follows the LFO's phase, so the filter starts again where it would have been.
    markLfoTargetHeard (! filterQuiet);
}

namespace
{
/** Towards zero onto a multiple of the step (exact for the power-of-two steps, like
    x - fmod (x, step)), in one branch-free loop the compiler vectorises. Values of 2^23
    steps and more are whole already; a non-finite sample enters as silence. */
void quantise (float* x, int n, float steps, float step) noexcept
{
    constexpr float whole = 8388608.0f;

    for (int j = 0; j < n; ++j)
    {
        const float v = x[j] * steps;
        const float a = std::abs (v);
        const float truncated = a < whole ? (float) (int) v : v;
        x[j] = a <= std::numeric_limits<float>::max() ? truncated * step : 0.0f;
    }
}

/** Holds each group of hold samples at its first, quantised. The group that was open
    when the previous block ended goes on: phase counts the samples of it already
    given, held is its value. */
void quantiseHeld (float* x, int n, int hold, float steps, float step, int& phase, float& held) noexcept
{
    if (phase >= hold)
        phase = 0;

    for (int i = 0; i < n;)
    {
        if (phase == 0)
        {
            quantise (x + i, 1, steps, step);
            held = x[i];
        }

        const int run = juce::jmin (n - i, hold - phase);
        std::fill (x + i, x + i + run, held);
        i += run;
        phase = (phase + run) % hold;
    }
}

/** Below any step the output can show: the swept filter's tail is over. */
constexpr float silentTail = 1.0e-20f;
} // namespace

void BitCrusherProcessor::alignDry (juce::AudioBuffer<float>& block, int n) noexcept
{
    if (getLatencySamples() <= 0)
        return;

    const int length = alignRing.getNumSamples();
    int position = alignPosition;

    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = block.getWritePointer (ch);
        float* ring = alignRing.getWritePointer (ch);
        position = alignPosition;

        // Each sample trades places with the one written a ring's length earlier, a run at a time.
        for (int i = 0; i < n;)
        {
            const int run = juce::jmin (n - i, length - position);
            std::swap_ranges (x + i, x + i + run, ring + position);
            i += run;
            position += run;

            if (position == length)
                position = 0;
        }
    }

    alignPosition = position;
}

void BitCrusherProcessor::processPiece (juce::AudioBuffer<float>& buffer, int start, int n, int channels, juce::MidiBuffer& midi)
{
    // A stereo block is crushed in place; a mono one as two equal channels that come back on its one.
    juce::AudioBuffer<float> crush = channels == 2 ? juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), 2, start, n)
                                                   : juce::AudioBuffer<float> (crushBuffer.getArrayOfWritePointers(), 2, n);
    juce::AudioBuffer<float> noiseWork (noiseBuffer.getArrayOfWritePointers(), 2, n);

    if (channels != 2)
        for (int ch = 0; ch < 2; ++ch)
            crush.copyFrom (ch, 0, buffer, 0, start, n);

    const float noiseDb = getParam (noiseIndex)->getModulatedValue();
    const float noiseGain = juce::jlimit (0.0f, 1.0f, noiseDb > -100.0f ? std::pow (10.0f, 0.05f * noiseDb) : 0.0f);
    const float bits = getParam (bitsIndex)->getModulatedValue();
    const int hold = juce::jmax (1, (int) getParam (rateReductionIndex)->getModulatedValue());
    const float step = 1.0f / std::pow (2.0f, bits);
    const float steps = 1.0f / step;

    for (int ch = 0; ch < 2; ++ch)
    {
        if (hold > 1)
        {
            quantiseHeld (crush.getWritePointer (ch), n, hold, steps, step, holdPhase[(size_t) ch], heldSample[(size_t) ch]);
        }
        else
        {
            quantise (crush.getWritePointer (ch), n, steps, step);
            holdPhase[(size_t) ch] = 0;
        }
    }

    // Silent noise into a filter whose tail is over adds nothing: no draws, no filter.
    if (noiseGain > 0.0f || ! filterQuiet)
    {
        const bool followSignal = getParam (noiseModeIndex)->getModulatedValue() != 0.0f;

        for (int ch = 0; ch < 2; ++ch)
        {
            if (noiseGain == 0.0f)
            {
                noiseWork.clear (ch, 0, n);
                continue;
            }

            noise.fill (noiseSamples.data(), n);
            float* w = noiseWork.getWritePointer (ch);
            const float* z = noiseSamples.data();

            // Scaled, and shaped by the crushed left channel, in one pass.
            if (followSignal)
            {
                const float* x = crush.getReadPointer (0);

                for (int i = 0; i < n; ++i)
                    w[i] = (z[i] * noiseGain) * x[i];
            }
            else
            {
                juce::FloatVectorOperations::multiply (w, z, noiseGain, n);
            }
        }

        filter.processBlock (noiseWork, midi);

        for (int ch = 0; ch < 2; ++ch)
            crush.addFrom (ch, 0, noiseWork, ch, 0, n);

        filterQuiet = noiseGain == 0.0f && noiseWork.getMagnitude (0, n) <= silentTail;

        if (filterQuiet)
            filter.reset();
    }

    const float s = 2.0f * getParam (spreadIndex)->getValue();

    // At 100 % the mid and side give back each sample exactly.
    if (s < 1.0f)
    {
        float* l = crush.getWritePointer (0);
        float* r = crush.getWritePointer (1);

        for (int i = 0; i < n; ++i)
        {
            const double mid = ((double) l[i] + r[i]) * 0.5;
            const double side = ((double) r[i] - l[i]) * 0.5 * s;
            l[i] = (float) (mid - side);
            r[i] = (float) (mid + side);
        }
    }

    // Above 100 % the widened signal is mixed in by Spread over a 5 ms ramp.
    const float t = s > 1.0f ? juce::jmin (1.0f, s - 1.0f) : 0.0f;
    wideMix.setTargetValue (t);

    if (t > 0.0f || wideMix.isSmoothing())
    {
        juce::AudioBuffer<float> wide (wideBuffer.getArrayOfWritePointers(), 2, n);

        for (int ch = 0; ch < 2; ++ch)
            wide.copyFrom (ch, 0, crush, ch, 0, n);

        stereoizer.getParam (StereoizerProcessor::widthIndex)->setValueInternal (juce::jmax (t, wideMix.getCurrentValue()), false);
        stereoizer.processBlock (wide, midi);
        alignDry (crush, n);

        float* l = crush.getWritePointer (0);
        float* r = crush.getWritePointer (1);
        const float* wl = wide.getReadPointer (0);
        const float* wr = wide.getReadPointer (1);

        if (! wideMix.isSmoothing())
        {
            // A settled Spread: one gain for the block, in a loop the compiler vectorises.
            const float g = wideMix.getCurrentValue();

            for (int i = 0; i < n; ++i)
            {
                l[i] += (wl[i] - l[i]) * g;
                r[i] += (wr[i] - r[i]) * g;
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float g = wideMix.getNextValue();
                l[i] += (wl[i] - l[i]) * g;
                r[i] += (wr[i] - r[i]) * g;
            }
        }
    }
    else
    {
        alignDry (crush, n);
    }

    const float* l = crush.getReadPointer (0);
    const float* r = crush.getReadPointer (1);

    // Gathered and written a run at a time: one look at each queue's space per run.
    std::array<float, 64> takenLeft, takenRight;
    int taken = 0;

    for (int i = (scopeDecimation - scopePhase % scopeDecimation) % scopeDecimation; i < n; i += scopeDecimation)
    {
        takenLeft[(size_t) taken] = l[i];
        takenRight[(size_t) taken] = r[i];

        if (++taken == (int) takenLeft.size() || i + scopeDecimation >= n)
        {
            scopeQueues[0]->write (takenLeft.data(), taken);
            scopeQueues[1]->write (takenRight.data(), taken);
            taken = 0;
        }
    }

    scopePhase = (scopePhase + n) % scopeDecimation;

    if (channels != 2)
        buffer.copyFrom (0, start, crush, 0, 0, n);
}
