/*
 * Steps an envelope through the stages attack, decay, sustain and release, with the stage, the
 * time in it and the last output kept in a ModState and the stage times and sustain level in
 * atomics. updateTimes() derives those atomics from the parameters, currentShape() snapshots them,
 * and stepping then means adding elapsed ms, letting transition() change the stage and reading the
 * curve with levelOf(). process() does this for a state passed in, triggered by its input level,
 * while startEnvelope(), releaseEnvelope(), advance(), applyToBuffer() and SampleSteps work on the
 * state behind drivenState. Times and sustain follow parameter changes only after updateTimes()
 * has run, which process() and applyToBuffer() do per block but advance() and SampleSteps do not.
 */
#include "ADSRMod.h"

#include "parameters/MySharedData.h"
#include "modulation/ModulatorSupport.h"

namespace
{
// The last output value doubles as the envelope's current level: timeForLevel() and
// releaseEnvelope() read it back, so each step has to store its level here.
void setLastOutput (AutoMod::ModState& state, float v) noexcept
{
    if (state.output.isEmpty())
        state.output.add (v); // within the reserved storage
    else
        state.output.getReference (state.output.size() - 1) = v;
}

// Maps 0 to 0 and 1 to 1 for any d, and d = 0.5 cancels the square to give a straight line. With d
// = 0.7, f = 0.5 gives 0.25 + 1.4 * 0.25 = 0.6. For d from 0 to 1 the curve never falls, which the
// search in timeForLevel() relies on.
float bend (float f, float d) noexcept
{
    return f * f + 2.0f * d * (f - f * f);
}

// The division relies on length being above zero; updateTimes() keeps stage times at 0.1 ms or
// more.
float fractionOf (float stageTime, float length) noexcept
{
    return juce::jlimit (0.0f, 1.0f, stageTime / length);
}
} // namespace

ADSRMod::ADSRMod()
    : ownEnvelope (new ModState())
{
    using ModulatorSupport::configureSlope, ModulatorSupport::configureTime;
    typeCode = adsrType;

    configureTime (attackParam, 0.1f, 6000.0f, 0.05f);
    attackParam.setValueInternal (0.3f);
    configureTime (decayParam, 0.1f, 5000.0f, 0.1f);
    decayParam.setValueInternal (0.3f);

    sustainParam.setUnits ("%");
    sustainParam.setCurrentRange (0.0f, 100.0f);
    sustainParam.setDefaultValue (0.5f, true);
    sustainParam.setUnnormalisedValue (50.0f);

    configureTime (releaseParam, 1.0f, 5000.0f, 0.3f);
    releaseParam.setUnnormalisedValue (500.0f);

    configureSlope (attackSlopeParam, 0.3f);
    configureSlope (decaySlopeParam, 0.7f);
    configureSlope (releaseSlopeParam, 0.7f);

    setOwnState (ownEnvelope);
    // envelopeState() dereferences this pointer unchecked, so it has to be set before any envelope
    // call.
    drivenState = ownEnvelope.get();
    // The units come first because updateTimes() picks the sustain conversion by them.
    refreshSustainUnits();
    updateTimes();

    ModulatorSupport::onMessageThread (*this, [this]
                                       {
        for (auto* p : getEnvelopeParams())
            p->addChangeListener (this); });
}

ADSRMod::~ADSRMod() = default; // the parameters listened to are members and go first

std::array<MidiParam*, 7> ADSRMod::getEnvelopeParams() noexcept
{
    return { &attackParam, &decayParam, &sustainParam, &releaseParam, &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam };
}

// Beyond the listened-to parameters this includes rangeParam and syncParam, so a new parameter
// must be added here to be saved and in getEnvelopeParams() to be listened to.
std::array<MidiParam*, 9> ADSRMod::getStoredParams() noexcept
{
    return { &attackParam, &decayParam, &releaseParam, &attackSlopeParam, &decaySlopeParam, &releaseSlopeParam, &rangeParam, &syncParam, &sustainParam };
}

//==============================================================================
void ADSRMod::setSampleRate (int newRate)
{
    // The rate is a divisor in advanceState() and SampleSteps, so zero must never be stored.
    if (newRate <= 0)
        return;

    sampleRate = (float) newRate;
    updateTimes();
}

// Reduces the unit text to an enum value, so that updateTimes(), which runs every block, compares
// no strings. It must run again whenever the units may have changed.
void ADSRMod::refreshSustainUnits()
{
    const auto units = sustainParam.getUnits();
    sustainUnits = units == "%" ? percentUnits : (units == "dB" ? decibelUnits : plainUnits);
}

void ADSRMod::updateTimes() noexcept
{
    const bool anyInMeasures = ModulatorSupport::isInMeasures (attackParam) || ModulatorSupport::isInMeasures (decayParam)
                               || ModulatorSupport::isInMeasures (releaseParam);
    // The play head is queried only when at least one stage time is in measures.
    const auto transport = anyInMeasures ? ModulatorSupport::readTransport (sharedData->playHead) : ModulatorSupport::Transport {};

    auto timeOf = [&transport] (const MidiParam& p, std::atomic<float>& target)
    {
        const auto* vo = p.getValueObject();

        if (vo == nullptr)
            return;

        double ms;

        if (vo->activeMode == ParameterValueObject::beatModeIndex)
            ms = ModulatorSupport::measuresToMs (p.getModulatedValue(), transport);
        else if (vo->activeMode == ParameterValueObject::unquantisedModeIndex)
            ms = p.getModulatedValue();
        else
            return; // a unit the envelope has no time for

        // A non-finite result leaves the previous time in place, and the lower limit keeps
        // fractionOf() from dividing by zero.
        if (std::isfinite (ms))
            target = (float) juce::jlimit (0.1, 10000.0, ms);
    };

    timeOf (attackParam, attackMs);
    timeOf (decayParam, decayMs);
    timeOf (releaseParam, releaseMs);

    // Sustain ends up as a gain from 0 to 1: 50 % becomes 0.5, and -6 dB becomes 10^(-0.3), about
    // 0.5. At -100 dB and below it is plain silence.
    float v = sustainParam.getModulatedValue();

    switch (sustainUnits.load())
    {
        case decibelUnits:
            v = v > -100.0f ? std::pow (10.0f, v * 0.05f) : 0.0f;
            break;
        case percentUnits:
            v /= 100.0f;
            break;
        default:
            break;
    }

    v = std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f;

    if (v != sustainLevel.load())
        sustainLevel = v;
}

// Loads each value once, so a run of steps using the same Shape isn't affected by parameters that
// move meanwhile.
ADSRMod::Shape ADSRMod::currentShape() const noexcept
{
    return { attackMs.load(), decayMs.load(), releaseMs.load(), sustainLevel.load(), attackSlopeParam.getValue(), decaySlopeParam.getValue(), releaseSlopeParam.getValue() };
}

// Inlined into the per-sample steps.
forcedinline float ADSRMod::levelOf (const ModState& s, const Shape& shape) noexcept
{
    switch (s.stage)
    {
        case 1:
        {
            const float f = fractionOf (s.stageTime, shape.attack);
            // The slope is inverted here, unlike in decay and release: an attack slope of 0.3
            // bends with 0.7, which puts the level at 0.6 halfway through.
            return bend (f, 1.0f - shape.attackSlope);
        }

        case 2:
            // Falls from 1 to exactly the sustain level, so neither end of the decay jumps. With
            // sustain 0.5 and slope 0.7, halfway gives 0.5 + 0.5 * (1 - 0.6) = 0.7.
            return shape.sustain + (1.0f - shape.sustain) * (1.0f - bend (fractionOf (s.stageTime, shape.decay), shape.decaySlope));
        case 3:
            return shape.sustain;
        case 4:
            // Scales from the level captured when the release began, so a release out of an
            // unfinished attack starts where that attack had got to.
            return s.releaseLevel * (1.0f - bend (fractionOf (s.stageTime, shape.release), shape.releaseSlope));
        default:
            return 0.0f;
    }
}

float ADSRMod::stageLevel (const ModState& state) const noexcept
{
    return levelOf (state, currentShape());
}

float ADSRMod::attackLevelAt (float ms) const noexcept
{
    return bend (fractionOf (ms, attackMs.load()), 1.0f - attackSlopeParam.getValue());
}

// Inverts the attack curve by bisection, which needs no closed form for the bend. startEnvelope()
// uses it to resume an attack at the level already sounding.
float ADSRMod::timeForLevel (const ModState& state) const noexcept
{
    const float c = state.getLastOutput();
    const float attack = attackMs.load();

    // Written as a negation so that a NaN level also yields 0.
    if (! (c > 0.001f))
        return 0.0f;

    if (c >= 0.999f)
        return attack;

    float lo = 0.0f, hi = attack;

    // Twelve halvings narrow the interval to 1/4096 of the attack, about 0.24 ms for 1000 ms; the
    // interpolation below refines that further.
    for (int i = 0; i < 12; ++i)
    {
        const float m = (lo + hi) * 0.5f;

        if (attackLevelAt (m) > c)
            hi = m;
        else
            lo = m;
    }

    const float h = attackLevelAt (lo);
    const float g = attackLevelAt (hi);

    // A flat interval would make the interpolation divide by zero.
    if (h >= g)
        return hi;

    return lo + (hi - lo) * (c - h) / (g - h);
}

/** At most one stage change for the state's stage time; false once the envelope is idle. */
bool ADSRMod::transition (ModState& s, const Shape& shape, bool hasDecay) noexcept
{
    switch (s.stage)
    {
        case 1:
            if (s.stageTime >= shape.attack)
            {
                // The overshoot carries into the next stage, so timing doesn't depend on step
                // size: 12 ms into a 10 ms attack becomes 2 ms into the decay.
                s.stageTime -= shape.attack;
                s.stage = hasDecay ? 2 : 3;
                return true;
            }
            break;

        case 2:
            if (s.stageTime >= shape.decay)
            {
                s.stageTime -= shape.decay;
                s.stage = 3;
                return true;
            }
            break;

        case 4:
            if (s.stageTime >= shape.release)
            {
                s.stage = 0;
                s.active = false;
                return false;
            }
            break;

        case 0:
            s.active = false;
            return false;

        default:
            break;
    }

    // False means no stage was left for another running one, which tells stepState() to stop
    // looping; sustain therefore holds until a release is asked for.
    return false;
}

//==============================================================================
void ADSRMod::setModState (ModState::Ptr state, bool retrigger)
{
    // A null state leaves the current one driven, so drivenState never becomes null.
    if (state != nullptr && state.get() != drivenState.load())
    {
        handedState = state;
        drivenState = state.get();
    }

    AutoMod::setModState (state, retrigger); // display follows it; then trigger()
}

void ADSRMod::trigger (bool retrigger)
{
    startEnvelope (retrigger, nullptr);
}

void ADSRMod::startEnvelope (bool restart, ModState* state) noexcept
{
    auto& s = state != nullptr ? *state : envelopeState();
    s.stage = 1;
    s.active = true;

    if (restart)
    {
        s.sampleCounter = 0;
        s.stageTime = 0.0f;
        setLastOutput (s, 0.0f);
    }
    else
    {
        // Continues the attack from the last output to avoid a jump. At level 0.6 with a 1000 ms
        // attack and slope 0.3, the attack resumes at about 500 ms.
        s.stageTime = timeForLevel (s);
    }
}

void ADSRMod::releaseEnvelope (bool tail) noexcept
{
    auto& s = envelopeState();

    if (tail)
    {
        // A repeated release must not restart the stage, or the fall would begin again from the
        // lower level and last longer.
        if (s.stage != 4)
        {
            // Captured before the stage changes, since levelOf() scales the whole release by it.
            s.releaseLevel = s.getLastOutput();
            s.stage = 4;
            s.stageTime = 0.0f;
        }

        return;
    }

    setLastOutput (s, 0.0f);
    s.stage = 0;
    s.stageTime = 0.0f;
    s.active = false;
}

// An idle state is left untouched. Otherwise samples become ms at the envelope's own rate: 441
// samples at 44100 Hz are 10 ms.
float ADSRMod::advanceState (ModState& s, int numSamples) noexcept
{
    if (s.stage == 0)
        return 0.0f;

    return stepState (s, currentShape(), (float) numSamples * 1000.0f / sampleRate.load());
}

float ADSRMod::stepState (ModState& s, const Shape& shape, float ms) const noexcept
{
    s.stageTime += ms;

    // Several stages can pass in one call.
    for (int guard = 0; guard < 4; ++guard)
    {
        // Handled ahead of transition(), which would end the release too but leave the old stage
        // time standing.
        if (s.stage == 4 && s.stageTime >= shape.release)
        {
            s.stage = 0;
            s.active = false;
            s.stageTime = 0.0f;
            break;
        }

        if (! transition (s, shape, hasDecayStage))
            break;
    }

    const float level = levelOf (s, shape);
    setLastOutput (s, level);
    return level;
}

// Kept apart from stepping so that per-sample loops can publish once per block.
void ADSRMod::publish (ModState& s) noexcept
{
    publishStage (s);
    pushDisplayValue (s);
}

float ADSRMod::advance (int numSamples) noexcept
{
    auto& s = envelopeState();
    const float level = advanceState (s, numSamples);
    publish (s);
    return level;
}

// The shape is fixed for this object's lifetime, so updateTimes() has to run before construction
// for new settings to count.
ADSRMod::SampleSteps::SampleSteps (ADSRMod& envelopeToRun) noexcept
    : envelope (envelopeToRun),
      shape (envelopeToRun.currentShape()),
      msPerSample (1000.0f / envelopeToRun.sampleRate.load()) // the step advance (1) takes, to the bit
{
}

// Publishing happens here, so the envelope must outlive this object.
ADSRMod::SampleSteps::~SampleSteps() { envelope.publish (envelope.envelopeState()); }

void ADSRMod::SampleSteps::next (float* levels, int count) noexcept
{
    // One call a run rather than one a sample: the call saved and reloaded the caller's state.
    auto& s = envelope.envelopeState();

    // The stage is checked for each sample because a release can end within the run; the remaining
    // levels are then 0.
    for (int k = 0; k < count; ++k)
        levels[k] = s.stage == 0 ? 0.0f : envelope.stepState (s, shape, msPerSample);
}

void ADSRMod::applyToBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    updateTimes();
    auto& s = envelopeState();
    const int numChannels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    // An idle envelope at zero would multiply everything by 0, so the buffer is cleared without
    // stepping.
    if (s.getLastOutput() == 0.0f && s.stage == 0)
    {
        buffer.clear();
        return;
    }

    // Only the channels the buffer has: a mono caller gets channel 0 alone.
    std::array<float*, 8> channels {};
    const int used = juce::jmin (numChannels, (int) channels.size());

    for (int ch = 0; ch < used; ++ch)
        channels[(size_t) ch] = buffer.getWritePointer (ch);

    for (int i = 0; i < n; ++i)
    {
        const float level = advanceState (s, 1);

        for (int ch = 0; ch < used; ++ch)
            channels[(size_t) ch][i] *= level;
    }

    publish (s);
}

void ADSRMod::publishStage (const ModState& state) noexcept
{
    if (! state.feedsDisplay)
        return;

    lastStage = (int) state.stage;
    lastStageTime = std::isfinite (state.stageTime) ? state.stageTime : 0.0f;
}

// Stays true through the release and turns false once that has run out or the envelope is dropped
// without a tail.
bool ADSRMod::isActive() const noexcept
{
    return envelopeState().active;
}

bool ADSRMod::isReleasing() const noexcept
{
    return envelopeState().stage == 4;
}

//==============================================================================
void ADSRMod::process (ModState::Ptr statePtr)
{
    if (statePtr == nullptr || ! enabled.load() || getTypeCode() == plainType)
        return;

    auto& state = *statePtr;
    updateTimes();

    const float level = state.inputLevel;
    lastInputLevel = level;
    const float threshold = triggerLevel.load();

    if (state.active || level > threshold)
    {
        // Only an idle or releasing state is triggered, so a held input doesn't restart the attack
        // each block. Both comparisons are strict: a level equal to the threshold neither starts
        // nor releases.
        if ((! state.active || state.stage == 4 || state.stage == 0) && level > threshold)
        {
            state.stage = 1;
            state.active = true;
            // Unlike startEnvelope() without restart, a new trigger during the release begins
            // again at 0.
            setLastOutput (state, 0.0f);
            state.stageTime = 0.0f;
        }
        else if (state.active && state.stage != 4 && state.stage != 0 && level < threshold)
        {
            state.stage = 4;
            state.releaseLevel = state.getLastOutput();
            state.stageTime = 0.0f;
        }

        if (state.active)
        {
            // Stages are timed at the rate the modulators run at.
            const double shared = sharedData->deviceSetup.sampleRate.get();
            // Falls back to the envelope's own rate while the device reports none, which also
            // keeps the step finite.
            const float rate = shared > 0.0 ? (float) shared : sampleRate.load();
            const double step = 1000.0 / (double) rate;
            const auto shape = currentShape();
            const int n = ModulatorSupport::resizeOutput (state);
            // Fetched after the resize, which may move the storage.
            auto* out = state.output.getRawDataPointer();

            // The stage time runs in double within the block: a float sum of small steps drifts.
            double time = state.stageTime;

            for (int i = 0; i < n; ++i)
            {
                time += step;
                state.stageTime = (float) time;

                if (transition (state, shape, hasDecayStage))
                    time = state.stageTime;

                // Once the release ends inside the block, the remaining samples are written as
                // silence.
                out[i] = state.active ? levelOf (state, shape) : 0.0f;
            }
        }
    }

    if (! state.active)
        state.stage = 0;

    publishStage (state);
    pushDisplayValue (state);
}

//==============================================================================
void ADSRMod::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (sampleRate.load() == 0.0f)
        return;

    // A change may have altered the units as well as the value, so they are read again before the
    // level is derived; this object's own listeners are told last, when the new values are in
    // place.
    refreshSustainUnits();
    updateTimes();
    sendChangeMessage();
}

void ADSRMod::loadState (juce::ValueTree tree)
{
    clearLinks();

    for (auto* p : getStoredParams())
        p->loadState (tree);

    // Older states kept the sustain in dB; it is a percentage now.
    sustainParam.setUnits ("%");
    sustainParam.setRange (0.0f, 100.0f);
    sustainParam.setCurrentRange (0.0f, 100.0f);

    const auto stored = (float) (double) tree.getProperty ("triggerLevel", (double) triggerLevel.load());

    // A non-finite stored level is dropped, since comparisons with NaN are false and the modulator
    // could then never trigger.
    if (std::isfinite (stored))
        triggerLevel = stored;

    refreshSustainUnits();
    updateTimes();
}

void ADSRMod::saveState (juce::ValueTree tree)
{
    for (auto* p : getStoredParams())
        p->saveState (tree);

    // No undo manager is passed, so saving leaves no undo step.
    tree.setProperty ("triggerLevel", triggerLevel.load(), nullptr);
}
