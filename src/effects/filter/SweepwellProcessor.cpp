#include "SweepwellProcessor.h"

#include "base/SharedConstants.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace
{
/** A stored number as an int; text reads as its leading number, anything not finite as fallback. */
int storedInt (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const double v = tree.getProperty (key, fallback);

    if (! std::isfinite (v))
        return fallback;

    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), v);
}
} // namespace

SweepwellProcessor::SweepwellProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;

    // The analyser records this processor as its parent; later processors of the thread do not.
    setCurrentParentPlugin (savedParentPlugin, this);
    analyser = std::make_unique<FFTProcessor>();
    restoreCurrentParentPlugin (savedParentPlugin);

    outputLimiter.setThreshold (-6.0f);
    outputLimiter.setAttack (100.0f); // hold 50
    outputLimiter.setRelease (10000.0f);

    getEnabledParam().setUnnormalisedValue (1.0f);
    addParam (std::make_unique<MidiParam> (getEnabledParam()));
    addParam (std::make_unique<MidiParam> (getMixParam()));
    knob (mixIndex).setDefaultValue (1.0f, true);

    // A plain range: a parameter keeps a range's own mapping, and a Mel mapping would
    // outlive relabelling (centre 800 Hz instead of 2000, the default off 1000 Hz).
    const auto& mel = SharedConstants::melFrequencyRange();
    auto& freq = addParam (std::make_unique<MidiParam> ("Freq", juce::NormalisableRange<float> (mel.start, mel.end)));
    freq.setUnits ("Hz");
    freq.setUnnormalisedValue (8000.1f);
    freq.setDefaultValue (0.5f, true);

    // The LFO that sweeps the cutoff: locked, so no session or link edit takes it away.
    if (auto lfo = getOrCreateModulator (AutoMod::lfoType, &freq))
        lfo->locked = true;

    auto& res = addParam (std::make_unique<MidiParam> ("Res", juce::NormalisableRange<float> (0.0f, 1.0f)));
    res.setCurrentRange (0.01f, 10.0f);
    res.setSkewForCentre (2.0);
    res.setUnnormalisedValue (1.0f);
    res.setDefaultValue (0.707f, false);

    auto& drive = addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 1.0f)));
    drive.setCurrentRange (0.1f, 10.0f);
    drive.setSkewForCentre (2.0);
    drive.setDefaultValue (1.0f, false);
    drive.setUnnormalisedValue (1.0f);

    auto& slope = addParam (std::make_unique<MidiParam> ("Slope", juce::NormalisableRange<float> (0.0f, 1.0f)));
    slope.setCurrentRange (12.0f, 96.0f);
    slope.setUnits ("dB");
    slope.setUnnormalisedValue (24.0f);
    slope.setDefaultValue (24.0f, false);

    // Declared, saved and automatable, but never applied: hosts and presets rely on the index order.
    auto& mode = addParam (std::make_unique<MidiParam> ("Mode", juce::NormalisableRange<float> (0.0f, 1.0f)));
    mode.setCurrentRange (0.0f, 18.0f);
    mode.setDefaultValue (0.0f, true);
    mode.setUnnormalisedValue (0.0f);

    filter.setCutoff (freq.getModulatedValue());
    filter.setResonance (res.getModulatedValue());

    auto* lfo = getLfo();
    jassert (lfo != nullptr);

    // Swept by "LFO %" alone: a new effect does not move until the user asks.
    lfo->ampParam.setDefaultValue (0.0f, false);
    lfo->ampParam.setUnnormalisedValue (0.0f);

    const std::pair<const char*, MidiParam*> lfoParams[] { { "LFO Freq", &lfo->freqParam },
                                                           { "LFO %", &lfo->ampParam },
                                                           { "LFO Skew", &lfo->skewParam },
                                                           { "LFO Phase", &lfo->phaseParam } };
    const char* createdNames[] { "LFO Freq", "LFO Amp", "LFO Warp", "LFO Phase" };

    for (size_t i = 0; i < std::size (lfoParams); ++i)
        addParam (std::make_unique<MidiParam> (createdNames[i], *lfoParams[i].second)).setParamName (lfoParams[i].first);

    knob (lfoWarpIndex).setDefaultValue (0.5f, true);
    knob (lfoPhaseIndex).setDefaultValue (0.5f, true);

    listenToParameters();

    if (! lfo->enabled.exchange (true))
        lfo->sendChangeMessage();

    addModulator (AutoMod::plainType);

    setFilterMode (FilterMode::lowPass);
    setTopology (defaultFilterTopology);
    filter.setDrive (1.0f);

    // Relabelling moved ranges under the values; a new effect plays at its defaults.
    for (int i = freqIndex; i < numParameters; ++i)
        knob (i).setValueInternal (knob (i).getDefaultValue(), false);

    registerParameters();
}

SweepwellProcessor::~SweepwellProcessor()
{
    stopWorkerThreads();

    for (int i = 0; i < getNumParams(); ++i)
        knob (i).removeChangeListener (this);

    analyser.reset();
}

void SweepwellProcessor::listenToParameters()
{
    // Listeners are added on the message thread; preset loads build effects on the loader.
    auto addAll = [] (SweepwellProcessor& p)
    {
        for (int i = 0; i < p.getNumParams(); ++i)
            p.knob (i).addChangeListener (&p);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        addAll (*this);
        return;
    }

    juce::WeakReference<SweepwellProcessor> weakThis (this);
    juce::MessageManager::callAsync ([weakThis, addAll]
    {
        if (auto* p = weakThis.get())
            addAll (*p);
    });
}

WaveGenMod* SweepwellProcessor::getLfo() const
{
    return dynamic_cast<WaveGenMod*> (getModulators()[0].get());
}

//==============================================================================
void SweepwellProcessor::prepareInternal (double sampleRate, int maxBlockSize)
{
    preparedRate = sampleRate;
    filter.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, maxBlockSize), 2 });
    analyser->prepareToPlay (sampleRate, maxBlockSize);
    outputLimiter.setAttack ((float) (sampleRate / 1000.0));
    outputLimiter.setRelease ((float) (sampleRate * 0.1));
    filter.curveDirty = true;
}

void SweepwellProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const float freq = knob (freqIndex).getModulatedValue();
    const float res = knob (resIndex).getModulatedValue();
    const float drive = knob (driveIndex).getModulatedValue();

    if (freq != lastFreq || res != lastRes)
    {
        lastFreq = freq;
        lastRes = res;
        filter.curveDirty = true;
    }

    if (const float slope = knob (slopeIndex).getModulatedValue(); slope != lastSlope)
    {
        filter.setOrder (slope);
        lastSlope = slope;
    }

    filter.setCutoff (freq);
    filter.setResonance (res);
    filter.setDrive (drive);

    buffer.setNotClear();
    juce::dsp::AudioBlock<float> block (buffer);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    blocksRun.store (blocksRun.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    if (isTopLevel())
        outputLimiter.process (buffer);

    analyser->analyseBlock (buffer);
}

void SweepwellProcessor::reset()
{
    filter.reset();
}

void SweepwellProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);
    analyser->setPlayHead (newPlayHead);
}

//==============================================================================
void SweepwellProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);

    for (int i = freqIndex; i <= slopeIndex; ++i)
        if (source == static_cast<juce::ChangeBroadcaster*> (&knob (i)))
            filter.curveDirty = true;
}

void SweepwellProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (sharedRate() == 0.0)
        return;

    InternalPlugin::parameterValueChanged (parameterIndex, newValue);

    if (parameterIndex >= freqIndex && parameterIndex <= driveIndex)
        filter.curveDirty = true;
}

//==============================================================================
void SweepwellProcessor::setFilterMode (int mode)
{
    filter.setFilterMode (mode);
    filter.curveDirty = true;
    relabelControls();
}

void SweepwellProcessor::setTopology (int index)
{
    filter.setTopology (index);
    filter.curveDirty = true;
    relabelControls();
}

void SweepwellProcessor::relabelControls()
{
    for (int i = 0; i < FilterTopology::numKnobs; ++i)
    {
        const auto info = filter.getParameterInfo (i);

        if (info.name.isEmpty())
            continue;

        auto& p = knob (freqIndex + i);
        p.setParamName (info.name);
        p.setUnits (info.unit);
        p.setRange (info.min, info.max);
        p.setCurrentRange (info.min, info.max);

        if (info.centre >= 0.0f)
            p.setSkewForCentre (info.centre);
        else
            p.setSkew (1.0);

        p.setDefaultValue (info.defaultValue, false);
    }

    sendChangeMessage();
}

void SweepwellProcessor::followKnobsWithoutAudio()
{
    const std::array<float, 4> knobs { knob (freqIndex).getModulatedValue(), knob (resIndex).getModulatedValue(),
                                       knob (driveIndex).getModulatedValue(), knob (slopeIndex).getModulatedValue() };

    // While blocks run, each hands the knobs (modulation included) over itself: what they
    // handed over is what the filter has, should the blocks stop.
    const auto blocks = blocksRun.load (std::memory_order_relaxed);
    const bool audioRuns = blocks != blocksAtLastCurve;
    blocksAtLastCurve = blocks;

    if (audioRuns || knobs == idleKnobs)
    {
        idleKnobs = knobs;
        return;
    }

    idleKnobs = knobs;
    filter.setCutoff (knobs[0]);
    filter.setResonance (knobs[1]);
    filter.setDrive (knobs[2]);
    filter.setOrder (knobs[3]);
    filter.curveDirty = true;
}

void SweepwellProcessor::updateResponseCurve (int points)
{
    followKnobsWithoutAudio();
    const int n = juce::jlimit (0, maxCurvePoints, points);
    auto& magnitudes = responseCurve;

    // A new point count needs new values as much as a knob change does.
    const bool resized = magnitudes.size() != n;
    magnitudes.resize (n);

    if (! resized && ! filter.curveDirty.load())
        return;

    // Cleared first: a change during the loop leaves the curve dirty for the next call.
    filter.curveDirty = false;
    const auto& axis = SharedConstants::melFrequencyRange();

    for (int i = 0; i < n; ++i)
    {
        const float t = juce::jlimit (0.0f, 1.0f, (float) (i + 1) / (float) n);
        const float m = filter.getMagnitudeForFrequency (axis.convertFrom0to1 (t), (float) preparedRate);
        const float floored = std::isfinite (m) ? juce::jmax (m, curveFloor) : curveFloor;
        magnitudes.set (i, -20.0 * std::log10 ((double) floored));
    }
}

//==============================================================================
void SweepwellProcessor::saveExtraState (juce::ValueTree tree)
{
    tree.setProperty ("topology", filter.isTopologyPending() ? filter.getPendingTopologyIndex() : filter.getTopologyIndex(), nullptr);
    tree.setProperty ("filterType", filter.getFilterMode(), nullptr);
}

void SweepwellProcessor::loadExtraState (juce::ValueTree tree)
{
    const int topology = storedInt (tree, "topology", defaultFilterTopology);
    filter.setTopology (topology == 0 ? defaultFilterTopology : topology);
    filter.setFilterMode (storedInt (tree, "filterType", FilterMode::lowPass));
    filter.curveDirty = true;

    // The base read the knobs through the ranges before this topology and mode
    // (a Boost of -12 dB would land on the bottom of Res): read them again.
    relabelControls();

    for (int i = freqIndex; i <= slopeIndex; ++i)
        knob (i).loadState (tree);

    if (tree.hasProperty ("order"))
    {
        const double order = tree.getProperty ("order");
        auto& slope = knob (slopeIndex);
        const auto& range = slope.getCurrentRange();

        if (std::isfinite (order))
            slope.setUnnormalisedValue ((float) juce::jlimit ((double) range.start, (double) range.end, order));
    }

    if (auto child = tree.getChildWithName ("LFO"); child.isValid())
    {
        auto& freq = knob (freqIndex);

        if (auto lfo = getOrCreateModulator (AutoMod::lfoType, &freq))
        {
            lfo->loadState (child);

            // Loading a modulator's state drops its links; this one drives the cutoff.
            if (lfo->getNumLinks() == 0)
                lfo->addLink (&freq, 1.0f);
        }
    }

    filter.reset();
    sendChangeMessage();
}
