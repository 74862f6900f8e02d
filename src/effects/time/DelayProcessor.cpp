#include "DelayProcessor.h"

#include "processor/MemberSessions.h"
#include "dsp/RingWithRamp.h"
#include "base/MidiBlockRoom.h"

#include <cmath>
#include <optional>

namespace
{
constexpr float sweepCentreHz = 8000.1f;

/** The tap filters take their swept cutoff this often rather than every sample: each tap's
    LFO gives the cutoff a new ramp every block, and a per-sample sweep of both taps cost
    the delay a tenth more than its filters standing still. Far below what an ear follows. */
constexpr double tapCutoffStepSeconds = 0.001;

/** A default given where the host's normalised scale (skew included) puts it. */
void setDefaultAtNormalised (MidiParam& p, float normalised)
{
    p.setDefaultValue (p.getNormalisableRange().convertFrom0to1 (normalised), false);
}

float decibelsToGain (float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow (10.0f, dB * 0.05f);
}

void makeLevel (MidiParam& p, float defaultNormalised)
{
    p.setUnits ("dB");
    p.setRange (-80.0f, 0.0f);
    p.setCurrentRange (-80.0f, 0.0f);
    p.setSkew (3.0);
    setDefaultAtNormalised (p, defaultNormalised);
}

/** Time and Offset: units and unquantised range first, then beat mode, whose range rules from then on. */
void makeBeatTime (MidiParam& p, float unquantisedStart)
{
    p.getValueObject()->setUnits ("meas");
    p.setRange (unquantisedStart, 1.0f);
    p.setCurrentRange (unquantisedStart, 1.0f);
    p.setBeatQuantisation (5);
}

/** Copies the MIDI events that fit into destination's storage, so the copy never allocates. */
void copyMidiWithinCapacity (juce::MidiBuffer& destination, const juce::MidiBuffer& source, int capacity)
{
    destination.clear();

    for (const auto event : source)
        if (destination.data.size() + midiBufferBytesFor (event.numBytes) <= capacity)
            destination.addEvent (event.data, event.numBytes, event.samplePosition);
}

std::optional<double> numberIn (const juce::var& v)
{
    double x = 0.0;

    if (v.isInt() || v.isInt64() || v.isDouble())
        x = (double) v;
    else if (const auto text = v.toString().trim(); v.isString() && text.isNotEmpty() && text.containsOnly ("0123456789.-+eE"))
        x = text.getDoubleValue();
    else
        return std::nullopt;

    return std::isfinite (x) ? std::optional<double> (x) : std::nullopt;
}
} // namespace

DelayProcessor::DelayProcessor()
    : InternalPlugin (stereoInOut())
{
    uniqueId = effectTypeId;
    getEnabledParam().setUnnormalisedValue (1.0f);
    addParam (std::make_unique<MidiParam> (getEnabledParam()));

    auto& wet = addParam (std::make_unique<MidiParam> ("Wet", juce::NormalisableRange<float> (0.0f, 1.0f)));
    makeLevel (wet, 0.7f);
    wet.setUnnormalisedValue (0.0f);

    auto& dry = addParam (std::make_unique<MidiParam> ("Dry", juce::NormalisableRange<float> (0.0f, 1.0f)));
    makeLevel (dry, 1.0f);
    dry.setUnnormalisedValue (0.0f);

    for (auto& u : unquantisedUnits)
        u = TimeUnit::measures;

    for (int tap = 0; tap < numTaps; ++tap)
        buildTap (tap);

    tapParam (0, sweepOffset).setUnnormalisedValue (3000.0f);
    tapParam (0, timeOffset).setUnnormalisedValue (0.5f);
    tapParam (1, sweepOffset).setUnnormalisedValue (18000.0f);
    tapParam (1, resOffset).setValueInternal (0.2f);
    tapParam (1, timeOffset).setUnnormalisedValue (0.25f);

    // The delay mixes its own Dry and Wet; the base mix must not dilute them.
    getMixParam().setValueInternal (1.0f);
    updateTimeUnits();
    tapMidi.ensureSize ((size_t) midiBlockRoomBytes);
    lastBlockTime = (double) juce::Time::currentTimeMillis();
    registerParameters();
}

void DelayProcessor::buildTap (int tap)
{
    taps[(size_t) tap] = std::make_unique<DelayTap>();
    auto& filter = taps[(size_t) tap]->filter;
    const juce::String n (tap + 1);

    auto& gain = addParam (std::make_unique<MidiParam> ("Gain " + n, juce::NormalisableRange<float> (0.0f, 1.0f)));
    gain.setParamName ("Mix " + n);
    gain.setUnits ("dB");
    gain.setRange (-80.0f, 0.0f);
    gain.setCurrentRange (-80.0f, 0.0f);
    gain.setSkewForCentre (-12.0);
    gain.setDefaultValue (-6.0f, false);
    gain.setUnnormalisedValue (-10.0f);

    auto& feedback = addParam (std::make_unique<MidiParam> ("Feedback " + n, juce::NormalisableRange<float> (0.0f, 1.0f)));
    feedback.setUnits ("%");
    feedback.setRange (0.0f, 97.0f);
    feedback.setCurrentRange (0.0f, 97.0f);
    feedback.setDefaultValue (0.0f, true);
    feedback.setUnnormalisedValue (0.5f);

    auto& time = addParam (std::make_unique<MidiParam> ("Time " + n, juce::NormalisableRange<float> (0.0f, 1.0f)));
    makeBeatTime (time, 0.015625f);
    time.setSkewForCentre (0.25);
    time.setDefaultValue (0.25f, false);

    auto& offset = addParam (std::make_unique<MidiParam> ("Offset " + n, juce::NormalisableRange<float> (0.0f, 1.0f)));
    makeBeatTime (offset, 0.0f);
    offset.setDefaultValue (0.0f, true);
    offset.setUnnormalisedValue (1.0f / 64.0f);

    auto& pan = addParam (std::make_unique<MidiParam> ("Pan " + n, juce::NormalisableRange<float> (0.0f, 1.0f)));
    pan.setUnits ("%");
    pan.setRange (-100.0f, 100.0f);
    pan.setCurrentRange (-100.0f, 100.0f);
    pan.setDefaultValue (0.5f, true);
    pan.setUnnormalisedValue (0.0f);

    const std::tuple<const char*, const char*, int> proxies[] {
        { "Sweep ", "Freq ", SweepwellProcessor::freqIndex },
        { "Res ", "Res ", SweepwellProcessor::resIndex },
        { "Filter Gain ", "Gain ", SweepwellProcessor::driveIndex },
        { "Filter Shape ", "Shape ", SweepwellProcessor::slopeIndex },
    };

    for (const auto& [name, shown, index] : proxies)
    {
        auto& proxy = addParam (std::make_unique<MidiParam> (name + n, *filter.getParam (index)));
        proxy.setParamName (shown + n);

        if (index == SweepwellProcessor::freqIndex)
            proxy.setUnits ("Hz");
        else
            proxy.setValueInternal (0.5f);
    }

    // The tap's own LFO sweeps the filter: locked, with a second link at half depth.
    auto& sweep = tapParam (tap, sweepOffset);

    if (auto lfo = getOrCreateModulator (AutoMod::lfoType, &sweep))
    {
        lfo->locked = true;
        lfo->addLink (&sweep, 0.5f);

        // Its links and its picture read a block's last value alone: the others, formed
        // sample by sample, reach nothing that is heard, and cost a slot most of its time.
        if (auto* wave = dynamic_cast<WaveGenMod*> (lfo.get()))
            wave->onlyLastValueRead = true;
    }

    filter.getEnabledParam().setUnnormalisedValue (1.0f);
    filter.setFilterMode (FilterMode::bandPass);
    filter.setUsesDefaultPreset (false);
    filter.addChangeListener (this);
}

DelayProcessor::~DelayProcessor()
{
    stopWorkerThreads();

    for (auto& tap : taps)
        tap->filter.removeChangeListener (this);
}

//==============================================================================
DelayProcessor::TimeUnit DelayProcessor::unitFromText (const juce::String& units) noexcept
{
    if (units == "meas")
        return TimeUnit::measures;

    if (units == "Hz")
        return TimeUnit::hertz;

    if (units == "sec")
        return TimeUnit::seconds;

    return TimeUnit::milliseconds;
}

double DelayProcessor::toMilliseconds (double value, TimeUnit unit, double bpm, double beatsPerBar) noexcept
{
    switch (unit)
    {
        case TimeUnit::measures: return value / (bpm / (beatsPerBar * 60.0)) * 1000.0;
        case TimeUnit::hertz: return value > 0.0 ? 1000.0 / value : 0.0;
        case TimeUnit::seconds: return value * 1000.0;
        case TimeUnit::milliseconds: break;
    }

    return value;
}

void DelayProcessor::updateTimeUnits()
{
    for (int tap = 0; tap < numTaps; ++tap)
        for (int k = 0; k < 2; ++k)
        {
            auto* vo = tapParam (tap, k == 0 ? timeOffset : offsetOffset).getValueObject();
            unquantisedUnits[(size_t) (tap * 2 + k)] = vo != nullptr ? unitFromText (vo->unquantisedMode.units) : TimeUnit::milliseconds;
        }
}

DelayProcessor::TimeUnit DelayProcessor::unitOf (int tap, TapParameter which) noexcept
{
    auto* vo = tapParam (tap, which).getValueObject();

    // The audio thread reads no unit text: beat mode always counts measures.
    if (vo != nullptr && vo->activeMode.load() == ParameterValueObject::beatModeIndex)
        return TimeUnit::measures;

    return unquantisedUnits[(size_t) (tap * 2 + (which == timeOffset ? 0 : 1))].load();
}

void DelayProcessor::updateTapTimes()
{
    double bpm = 120.0, beatsPerBar = 4.0;

    if (const auto position = shared->playHead.getPosition())
    {
        bpm = position->getBpm().orFallback (120.0);

        if (const auto signature = position->getTimeSignature())
            beatsPerBar = signature->numerator;
    }

    if (! (bpm > 0.0) || ! std::isfinite (bpm))
        bpm = 120.0;

    if (beatsPerBar <= 0.0)
        beatsPerBar = 4.0;

    const double rate = shared->deviceSetup.sampleRate;

    for (int tap = 0; tap < numTaps; ++tap)
    {
        auto& t = *taps[(size_t) tap];
        const double time = toMilliseconds (tapParam (tap, timeOffset).getModulatedValue(), unitOf (tap, timeOffset), bpm, beatsPerBar);
        const double offset = toMilliseconds (tapParam (tap, offsetOffset).getModulatedValue(), unitOf (tap, offsetOffset), bpm, beatsPerBar);
        t.delaySamples = rate / 1000.0 * time;
        t.offsetSamples = rate * 0.001 * offset;
    }
}

//==============================================================================
void DelayProcessor::prepareInternal (double sampleRate, int maxBlock)
{
    const int block = juce::jmax (1, maxBlock);

    for (auto& tap : taps)
    {
        // A preparation starts playback anew, as a pause does: what came before is not
        // replayed, or a bounce would echo whatever played before it.
        tap->ring.prepare ((int) (ringSeconds * sampleRate), block, juce::roundToInt (timeFadeSeconds * sampleRate));
        tap->ring.forgetHistory();
        tap->filter.setUsesDefaultPreset (false);
        tap->filter.setPlayConfigDetails (2, 2, sampleRate, block);
        tap->filter.prepareToPlay (sampleRate, block);
        tap->filter.getFilter().setCutoffStepInterval (juce::roundToInt (tapCutoffStepSeconds * sampleRate));
    }

    tapMidi.ensureSize ((size_t) midiBlockRoomBytes);
}

void DelayProcessor::processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());

    if (n <= 0 || channels <= 0 || taps[0]->ring.getRingLength() < 2)
        return;

    for (auto& tap : taps)
        tap->ring.setBlockLength (n);

    updateTapTimes();

    // After a pause, what the rings hold is from before it: it reads as silence.
    const double now = (double) juce::Time::currentTimeMillis();

    if (now - lastBlockTime > pauseMs)
        for (auto& tap : taps)
            tap->ring.forgetHistory();

    lastBlockTime = now;

    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);

    if (! buffer.hasBeenCleared())
        replaceNonFinite (block, n);

    for (auto& tap : taps)
        tap->ring.write (block, n);

    const float dryGain = decibelsToGain (getParam (dryIndex)->getModulatedValue());

    if (! buffer.hasBeenCleared())
        for (int ch = 0; ch < channels; ++ch)
            block.applyGainRamp (ch, 0, n, lastDryGain, dryGain);

    lastDryGain = dryGain;
    const float w = decibelsToGain (getParam (wetIndex)->getModulatedValue());

    for (int i = 0; i < numTaps; ++i)
    {
        auto& tap = *taps[(size_t) i];
        const float g = decibelsToGain (tapParam (i, gainOffset).getModulatedValue());
        const float k = w * g;
        const float feedback = juce::jlimit (0.0f, 0.97f, tapParam (i, feedbackOffset).getModulatedValue() / 100.0f);

        // A quiet tap keeps its ring running, so turning it up plays what came in meanwhile.
        tap.ring.process (n, tap.delaySamples, tap.offsetSamples, feedback);

        if (k < quietTapGain)
        {
            tap.lastOutputGains = {};
            continue;
        }

        const float p = juce::jlimit (0.0f, 1.0f, (tapParam (i, panOffset).getModulatedValue() + 100.0f) / 200.0f);
        const std::array<float, 2> pan { decibelsToGain (-3.0f * std::pow (2.0f * p, 3.0f)),
                                         decibelsToGain (-3.0f * std::pow (2.0f - 2.0f * p, 3.0f)) };

        auto& scratch = tap.ring.getScratch();
        buffer.setNotClear(); // the echoes land in a block the host may have sent silent
        copyMidiWithinCapacity (tapMidi, midi, midiBlockRoomBytes);
        tap.filter.processBlock (scratch, tapMidi);

        for (int ch = 0; ch < channels; ++ch)
        {
            const float target = k * pan[(size_t) ch];
            const float start = tap.lastOutputGains[(size_t) ch];
            block.addFromWithRamp (ch, 0, scratch.getReadPointer (0), n, start, target);
            block.addFromWithRamp (ch, 0, scratch.getReadPointer (1), n, start, target);
            tap.lastOutputGains[(size_t) ch] = target;
        }
    }
}

//==============================================================================
void DelayProcessor::restoreSweepRange (MidiParam& sweep)
{
    // Range, unit and default as a fresh delay has them; the restored frequency stays. Its base
    // value: the effective one carries the sweep of the tap's oscillator while the delay plays.
    const auto* vo = sweep.getValueObject();
    const float restored = vo != nullptr ? vo->getFullRange().convertFrom0to1 (vo->value.load()) : sweepCentreHz;
    sweep.setRange (20.0f, 20000.0f);
    sweep.setCurrentRange (20.0f, 20000.0f);
    sweep.setUnits ("Hz");
    setDefaultAtNormalised (sweep, 0.5f);
    sweep.setUnnormalisedValue (std::isfinite (restored) ? juce::jlimit (20.0f, 20000.0f, restored) : sweepCentreHz);
}

void DelayProcessor::loadExtraState (juce::ValueTree tree)
{
    for (int i = 0; i < numTaps; ++i)
    {
        auto child = tree.getChildWithName ("filter" + juce::String (i));
        member_sessions::apply (child.isValid() ? child : tree, { &taps[(size_t) i]->filter });
    }

    auto& wet = *getParam (wetIndex);
    auto& dry = *getParam (dryIndex);

    if (auto legacyMix = tree.getChildWithName ("Mix"); legacyMix.isValid())
    {
        // Older sessions kept the wet level as a percentage; anything but a number is ignored.
        if (const auto percent = numberIn (legacyMix.getProperty ("value")))
        {
            wet.setValueInternal (juce::jlimit (0.0f, 1.0f, (float) (*percent / 100.0)));
            tree.getOrCreateChildWithName ("wet", nullptr).setProperty ("value", wet.getValue(), nullptr);
        }
    }

    if (wet.getCurrentRange().start == 0.0f)
    {
        for (auto* level : { &wet, &dry })
        {
            const float value = level->getValue();
            makeLevel (*level, 0.7f);
            level->setValueInternal (value);
        }
    }

    for (int tap = 0; tap < numTaps; ++tap)
    {
        auto* res = tapParam (tap, resOffset).getValueObject();

        if (res != nullptr)
        {
            const auto& full = res->getFullRange();
            tapParam (tap, resOffset).setCurrentRange (full.start, full.end);
        }

        restoreSweepRange (tapParam (tap, sweepOffset));

        // Stored times are read within the beat range, whatever a session says.
        for (auto which : { timeOffset, offsetOffset })
        {
            auto& p = tapParam (tap, which);
            const auto& range = p.getCurrentRange();
            const float value = p.getModulatedValue();

            if (! std::isfinite (value) || value < range.start || value > range.end)
                p.setUnnormalisedValue (std::isfinite (value) ? juce::jlimit (range.start, range.end, value) : range.start);
        }
    }

    getMixParam().setValueInternal (1.0f);

    for (auto& tap : taps)
        tap->filter.getAnalyser().getEnabledParam().setUnnormalisedValue (1.0f);

    updateTimeUnits();
}

void DelayProcessor::saveExtraState (juce::ValueTree tree)
{
    for (int i = 0; i < numTaps; ++i)
        taps[(size_t) i]->filter.writeSessionInto (tree.getOrCreateChildWithName ("filter" + juce::String (i), nullptr));
}

void DelayProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    InternalPlugin::setPlayHead (newPlayHead);

    for (auto& tap : taps)
        tap->filter.setPlayHead (newPlayHead);
}

void DelayProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    InternalPlugin::changeListenerCallback (source);
    updateTimeUnits();

    // The editor listens to the delay alone: a tap filter's change reaches it from here.
    for (auto& tap : taps)
        if (source == &tap->filter)
        {
            sendChangeMessage();
            break;
        }
}
