/*
 * Implements a plug-in parameter whose value lives in a swappable ParameterValueObject, so that
 * linked parameters read and write one value. Host, MIDI, key and stored values go through
 * setValueInternal(), which undoes inversion, quantises and stores a 0..1 base value;
 * updateEffectiveValue() then adds the modulation offset and forms the value in units that
 * getModulatedValue() returns. applyModulationSum() moves only that effective value and leaves the
 * base alone. Values may be set away from the message thread, in which case tree writes and change
 * messages are posted to it. While a gesture is open, host writes are ignored.
 */
#include "MidiParam.h"
#include "ParameterEdits.h"

#include "base/DeferredRelease.h"
#include "base/Notices.h"
#include "base/StopRequests.h"

#include <cmath>
#include <utility>

// Shared by every parameter. While true, beginGesture() and endGesture() tell the host directly;
// while false, valueChanged() and timerCallback() open and close the host's gesture later on the
// message thread.
std::atomic<bool> MidiParam::hostGestures { true };

namespace
{
// Kept per thread, so a deferral on one thread does not silence host writes or notifications
// handled on another at the same time.
thread_local bool hostNotificationsDeferred = false;

/** How far a host's value may move on its way through a parameter's range without counting as snapped. */
constexpr float snapTolerance = 1.0e-6f;

const juce::NormalisableRange<float>& fallbackRange()
{
    static const juce::NormalisableRange<float> range;
    return range;
}

// Names the two state properties that hold one mode's working range. saveState() and loadState()
// both walk the table, so the keys cannot drift apart between them.
struct CurrentRangeKeys
{
    const char* min;
    const char* max;
    int mode;
};

// These names are part of the stored format: after renaming one, existing states would read that
// end as missing and fall back to the full range.
constexpr CurrentRangeKeys currentRangeKeys[] = {
    { "UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max", ParameterValueObject::unquantisedModeIndex },
    { "Beat_Prop_CurrentRange_min", "Beat_Prop_CurrentRange_max", ParameterValueObject::beatModeIndex },
    { "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max", ParameterValueObject::pitchModeIndex },
};

// Picks the identifier of a linked parameter: its own name if given, else the source's. The last
// resort is a fixed word because a juce::Identifier must not be empty.
juce::String identifierTextForLink (const juce::String& name, const MidiParam& source)
{
    if (name.isNotEmpty())
        return name;

    const auto sourceId = source.getIdentifier().toString();
    return sourceId.isNotEmpty() ? sourceId : juce::String ("invalid");
}

juce::String hostNameFor (const MidiParam& source)
{
    const auto sourceId = source.getIdentifier().toString();
    return sourceId.isNotEmpty() ? sourceId : juce::String ("invalid");
}
} // namespace

// Saves the flag's earlier state rather than assuming false, so scopes can nest: an inner scope
// ending inside an outer one leaves notifications deferred. The flag is thread-local, so the
// object must be destroyed on the thread that created it.
MidiParam::ScopedHostNotificationDeferral::ScopedHostNotificationDeferral()
    : previous (std::exchange (hostNotificationsDeferred, true))
{
}

MidiParam::ScopedHostNotificationDeferral::~ScopedHostNotificationDeferral()
{
    hostNotificationsDeferred = previous;
}

//==============================================================================
MidiParam::MidiParam (const juce::String& paramName, juce::NormalisableRange<float> range)
    : RangedAudioParameter (juce::ParameterID (paramName, 1), paramName),
      valueObject (new ParameterValueObject())
{
    liveValueObject = valueObject.get();
    valueObject->setRangeForMode (ParameterValueObject::unquantisedModeIndex, range, 0, true);
    // A range that does not start at 0 must read its start, not 0, before any value is set.
    valueObject->setEffectiveValue (formEffectiveValue (*valueObject, 0.0f), false);
    setIdentifier (paramName);
    // Registered last, so setting up the range and the first value does not call back into a
    // parameter still being constructed.
    registerWithValueObject();
}

// Creates a parameter that shares the source's value object instead of owning a separate value.
// The settings mode and session flag are copied so that both are stored by the same rules.
MidiParam::MidiParam (const juce::String& paramName, MidiParam& source)
    : RangedAudioParameter (juce::ParameterID (paramName, 1), paramName)
{
    setIdentifier (identifierTextForLink (paramName, source));
    settingsMode = source.settingsMode;
    storedInEverySession = source.storedInEverySession;
    linkTo (&source, true);
}

MidiParam::MidiParam (MidiParam& source)
    : MidiParam (hostNameFor (source), source)
{
}

MidiParam::~MidiParam()
{
    // The timer and the pending callbacks go first, since each of them calls into this object.
    // Clearing the weak reference makes a call already queued by valueChanged() find null and
    // return.
    stopTimer();
    paramStateWriter.cancel();
    changeNotifier.cancel();
    snappedValueNotifier.cancel();
    unregisterFromValueObject();
    masterReference.clear();
}

// Listens to three sources: the object itself, which reports to valueObjectChanged(), and its
// changing and active values, which both report to valueChanged(). Whatever is added here must
// also be removed in unregisterFromValueObject(), or a replaced object keeps calling this
// parameter.
void MidiParam::registerWithValueObject()
{
    if (getValueObject() == nullptr)
        return;

    getValueObject()->addListener (this);
    getValueObject()->changing.addListener (this);
    getValueObject()->active.addListener (this);
}

void MidiParam::unregisterFromValueObject()
{
    if (getValueObject() == nullptr)
        return;

    getValueObject()->removeListener (this);
    getValueObject()->changing.removeListener (this);
    getValueObject()->active.removeListener (this);
}

//==============================================================================
void MidiParam::setIdentifier (const juce::String& newName)
{
    const auto text = makeIdentifierText (newName);

    // A name that leaves no usable identifier text is ignored and the previous identifier stays.
    if (text.isEmpty())
        return;

    identifier = juce::Identifier (text);

    // Only the first name becomes the display name; a later identifier change does not overwrite
    // one already set.
    if (displayName.isEmpty())
        setParamName (newName);
}

void MidiParam::linkTo (MidiParam* source, bool copyName)
{
    if (source != nullptr)
    {
        if (copyName)
            setParamName (source->getParamName());

        setValueObject (source->getValueObject());
        // By now the active flag belongs to the shared object, so a source that is changing but
        // not yet active becomes active for both.
        setActive (source->isActiveOrChanging());
    }
    else
    {
        // Unlinking starts from a fresh value object: range, units and value of the shared one are
        // not carried over.
        setValueObject (new ParameterValueObject());
        setActive (false);
        setParamName ({});
    }

    sendChangeMessage();
}

void MidiParam::setValueObject (ParameterValueObject* newValueObject)
{
    // Must come before the swap, while the old object can still be reached; otherwise the
    // listeners would be removed from the wrong one.
    unregisterFromValueObject();
    // This extra reference keeps the old object alive past the assignment below, until
    // DeferredRelease has taken it over.
    ParameterValueObject::Ptr old = valueObject;
    valueObject = newValueObject;
    liveValueObject.store (newValueObject, std::memory_order_release);
    ParameterEdits::note();
    registerWithValueObject();

    // An audio thread may still be reading the old one in its current block.
    if (old != nullptr && old.get() != newValueObject)
        DeferredRelease::retain (old.get());

    sendChangeMessage();
}

//==============================================================================
float MidiParam::getValue() const
{
    if (getValueObject() == nullptr)
        return 0.0f;

    const float v = getValueObject()->value;
    // Inversion is applied on reading and undone in setValueInternal(): a stored 0.25 reads as
    // 0.75 when inverted, and writing 0.75 stores 0.25 again.
    return isInverted() ? 1.0f - v : v;
}

void MidiParam::setValue (float newValue)
{
    // While a control, MIDI or key gesture is open, the host's value is dropped and not counted as
    // a host write either.
    if (isChanging())
        return;

    // Counted even when the value stays: a host re-sending a value still means it.
    if (! hostNotificationsDeferred)
    {
        // The value is stored before the counter is raised, so a reader that acquires the new
        // count also sees this value or a later one.
        lastHostValue.store (newValue, std::memory_order_relaxed);
        hostWrites.fetch_add (1, std::memory_order_acq_rel);
    }

    if (newValue == getValue())
        return;

    // No notification, because the host already knows the value it sent; echoing it back could
    // start a loop.
    setValueInternal (newValue, false);

    // A step, a tempo-synced time or the range made it another value than the host sent: the
    // host is told the one held, from the message thread (this is often the audio thread).
    // A float's rounding on the way through the range is no snap, and would be told at every
    // value of the host's automation.
    if (! hostNotificationsDeferred && std::abs (getValue() - newValue) > snapTolerance)
        snappedValueNotifier.trigger();
}

float MidiParam::getDefaultValue() const
{
    // The value object keeps the default on the unskewed scale; the host and
    // setValueInternal() work on the parameter's own, skewed one.
    return getValueObject() != nullptr ? applySkew (getValueObject()->getDefaultValue()) : 0.0f;
}

// Ignores the requested maximum length and gives initialName, whereas getParamName() gives
// displayName.
juce::String MidiParam::getName (int) const
{
    return initialName;
}

juce::String MidiParam::getLabel() const
{
    return getUnits();
}

int MidiParam::getNumSteps() const
{
    if (isBoolean())
        return 2;

    const auto& range = getNormalisableRange();

    // Both ends count as steps: an integer range of 0 to 4 has 5.
    if (getValueObject() != nullptr && getValueObject()->isInteger)
        return (int) (range.end - range.start) + 1;

    // Beat and pitch modes report a fixed count instead of one derived from the range's interval.
    if (getValueObject() != nullptr && getValueObject()->activeMode != ParameterValueObject::unquantisedModeIndex)
        return 32767;

    // Again both ends count: 0 to 10 in steps of 0.5 gives 20 + 1 = 21.
    if (range.interval > 0.0f)
        return (int) ((range.end - range.start) / range.interval) + 1;

    return juce::AudioProcessor::getDefaultNumParameterSteps();
}

bool MidiParam::isDiscrete() const
{
    return isBoolean()
        || (getValueObject() != nullptr
            && (getValueObject()->isInteger || getValueObject()->activeMode != ParameterValueObject::unquantisedModeIndex));
}

bool MidiParam::isBoolean() const
{
    const auto& range = getNormalisableRange();
    return getValueObject() != nullptr && range.start == 0.0f && range.end == 1.0f && getValueObject()->isInteger;
}

juce::String MidiParam::getText (float normalisedValue, int) const
{
    return juce::String (convertFrom0to1 (normalisedValue));
}

float MidiParam::getValueForText (const juce::String& text) const
{
    // Reads the leading number and ignores what follows, so "12.5 ms" gives 12.5. Text without a
    // leading number reads as 0, which is then brought into the range.
    return convertTo0to1 (text.getFloatValue());
}

bool MidiParam::isOrientationInverted() const
{
    return isInverted();
}

juce::String MidiParam::getCurrentValueAsText() const
{
    return juce::String (getModulatedValue(), 2);
}

const juce::NormalisableRange<float>& MidiParam::getNormalisableRange() const
{
    return getValueObject() != nullptr ? getValueObject()->getFullRange() : fallbackRange();
}

const juce::NormalisableRange<float>& MidiParam::getCurrentRange() const
{
    return getValueObject() != nullptr ? getValueObject()->getCurrentRange() : fallbackRange();
}

//==============================================================================
void MidiParam::setValueInternal (float x, bool notify)
{
    // A host or a stored session may hand over NaN or infinity: never let it reach the value.
    if (getValueObject() == nullptr || ! std::isfinite (x) || x == getValue())
        return;

    // timerCallback() measures the quiet time from here. A call that leaves the value as it is
    // returns earlier and does not extend it.
    lastChangeTime = juce::Time::getMillisecondCounter();

    auto& vo = *getValueObject();
    // From here on the value runs in the value object's own direction, limited to 0..1.
    const auto h = juce::jlimit (0.0f, 1.0f, isInverted() ? 1.0f - x : x);
    const auto d = vo.getFullRange().convertFrom0to1 (h); // no snapping here: quantise() decides
    // Quantising happens in units, so the position goes out to units and back: on a linear 0 to
    // 200 range, 0.25 becomes 50, and if quantise() keeps 50 it is stored as 0.25.
    const auto n = convertTo0to1 (vo.quantise (d));
    // False when quantising lands on the step already held; then neither the edit count nor the
    // host's listeners hear of it.
    const bool hostChanged = n != vo.value;
    vo.value = n;

    if (hostChanged)
        ParameterEdits::note();

    updateEffectiveValue (notify, hostChanged);
}

// Turns a 0..1 position into the value in units. The position is mapped over the full range,
// confined to the working range, quantised, and confined to the full range again because
// quantising comes after the first limit. For an integer parameter a result of 2.99995 becomes 3,
// while 2.9 becomes 2.
float MidiParam::formEffectiveValue (const ParameterValueObject& vo, float normalised) const noexcept
{
    auto v = convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    v = vo.getCurrentRange().snapToLegalValue (v);
    v = vo.quantise (v);
    v = vo.getFullRange().snapToLegalValue (v);

    // Truncated, but a value a rounding error short of a whole number is that number.
    if (vo.isInteger)
        v = std::trunc (v + std::copysign (1.0e-4f, v));

    return v;
}

void MidiParam::updateEffectiveValue (bool notify, bool hostChanged)
{
    if (getValueObject() == nullptr)
        return;

    auto& vo = *getValueObject();
    bool changed = false;

    // Two threads may set the value at once (learned MIDI on the audio thread, a control on
    // the message thread). Whoever stores the effective value checks afterwards that the
    // value it was formed from is still the latest, so the two never stay apart.
    for (;;)
    {
        // Both are read once into locals, so the check at the end of the pass compares against
        // exactly what the effective value was formed from.
        const float base = vo.value, offset = vo.modulationOffset;
        const auto v = formEffectiveValue (vo, base + offset);

        if (v != vo.effectiveValue)
        {
            vo.setEffectiveValue (v, notify);
            changed = true;
        }

        // If another thread stored 0.6 while this one was forming the value from 0.2, the
        // comparison fails and the next pass uses 0.6.
        if (vo.value == base && vo.modulationOffset == offset)
            break;
    }

    // Everything below depends on the effective value having moved; a pass that confirms the old
    // one writes no state and calls nobody.
    if (! changed)
        return;

    // Trees and change messages belong to the message thread; from any other
    // thread they follow there (the check itself takes no lock).
    const bool onMessageThread = juce::MessageManager::existsAndIsLockedByCurrentThread();

    if (onMessageThread)
        writeParamStateValue();
    else
        paramStateWriter.trigger();

    // Runs on the thread that set the value, possibly the audio thread, and also when notify is
    // false, so the callback must not block or touch the interface.
    if (onValueChange)
        onValueChange();

    if (notify)
    {
        // Only a moved base value is reported to the host. A new working range or skew alone may
        // change the effective value without changing what the host holds.
        if (hostChanged && ! hostNotificationsDeferred)
            sendValueChangedMessageToListeners (getValue());

        if (onMessageThread)
            sendChangeMessage();
        else
            changeNotifier.trigger();
    }
}

void MidiParam::writeParamStateValue()
{
    juce::ValueTree state;

    {
        // Only the handle is copied under the spin lock. The property is set after its release,
        // because setProperty() calls the tree's listeners, which could be slow or ask for the
        // same lock.
        const juce::SpinLock::ScopedLockType sl (paramStateLock);
        state = paramState;
    }

    // Written as the 0..1 value the host sees, unlike saveState(), which stores units.
    if (state.isValid())
        state.setProperty ("value", getValue(), nullptr);
}

// Returns a handle to the live tree, not a copy of its contents: later value writes show up in it.
juce::ValueTree MidiParam::getParamState() const
{
    const juce::SpinLock::ScopedLockType sl (paramStateLock);
    return paramState;
}

void MidiParam::flushParamState()
{
    paramStateWriter.flush();
}

void MidiParam::setUnnormalisedValue (float v)
{
    setValueInternal (convertTo0to1 (v), true);
}

float MidiParam::getModulatedValue() const noexcept
{
    return getValueObject() != nullptr ? getValueObject()->effectiveValue.load() : 0.0f;
}

// Runs in the value object's own direction, so with inversion on it moves opposite to getValue().
float MidiParam::getModulatedValueNormalised() const
{
    return convertTo0to1 (getModulatedValue());
}

// Stores the offset only. The effective value follows at the next updateEffectiveValue(), or is
// formed at once when applyModulationSum() is used instead.
void MidiParam::setModulationOffset (float offset) noexcept
{
    if (getValueObject() != nullptr)
        getValueObject()->modulationOffset = offset;
}

void MidiParam::applyModulationSum (float sum) noexcept
{
    auto* vo = getValueObject();

    if (vo == nullptr)
        return;

    // A modulator gone wrong (NaN, infinity) contributes nothing rather than poisoning the value.
    if (! std::isfinite (sum))
        sum = 0.0f;

    // Kept as the offset of every target, a slot effect's as much as the top level's: a
    // knob moved meanwhile keeps its modulation, and the knob shows what moves it.
    vo->modulationOffset = sum;
    // The sum is limited inside formEffectiveValue(): a base of 0.9 with 0.3 of modulation acts as
    // 1.0. Going around updateEffectiveValue() means modulation writes no state and does not call
    // onValueChange.
    vo->setEffectiveValue (formEffectiveValue (*vo, vo->value + sum), false);
    vo->publishModulation();
}

bool MidiParam::isModulated() const noexcept
{
    const auto* vo = getValueObject();
    return vo != nullptr
           && (vo->modulationOffset.load (std::memory_order_relaxed) != 0.0f || vo->blockModulationSum.load (std::memory_order_relaxed) != 0.0f);
}

float MidiParam::getModDisplayValue() const noexcept
{
    return getValueObject() != nullptr ? getValueObject()->getDisplayedModulation() : 0.0f;
}

float MidiParam::applySkew (float d) const
{
    d = juce::jlimit (0.0f, 1.0f, d);
    const auto skew = getNormalisableRange().skew;

    if (skew != 1.0f && d != 0.0f)
        return std::pow (d, skew);

    return d;
}

//==============================================================================
void MidiParam::setRange (float min, float max)
{
    if (getValueObject() != nullptr)
        getValueObject()->setRange (min, max);
}

void MidiParam::setCurrentRange (float lo, float hi)
{
    if (getValueObject() == nullptr)
        return;

    auto& vo = *getValueObject();

    if (vo.getCurrentRange().start == lo && vo.getCurrentRange().end == hi)
        return;

    const auto& full = vo.getFullRange();

    // A full range of 0 to 1 is taken as not set up yet and replaced by the requested one, as is a
    // range the request reaches beyond. On 0 to 100, asking for 20 to 80 only narrows the working
    // range, but -10 to 50 becomes the new full range.
    if ((full.start == 0.0f && full.end == 1.0f) || lo < full.start || hi > full.end)
        setRange (lo, hi);

    vo.setCurrentRange (lo, hi);

    // The ends are sorted first because jlimit() needs its lower limit first, and lo may be above
    // hi.
    const auto clamped = juce::jlimit (juce::jmin (lo, hi), juce::jmax (lo, hi), vo.effectiveValue.load());
    setValueInternal (convertTo0to1 (clamped), true);
    // When the base value did not move, setValueInternal() stops early; the
    // effective value must still land inside the new working range.
    updateEffectiveValue (true, false);
    sendChangeMessage();
}

void MidiParam::setSkew (double skew)
{
    // The range keeps its skew as a float, so the request is rounded the same way before
    // comparing; a double 0.3 would otherwise never equal the stored one.
    if (getValueObject() == nullptr || (double) getNormalisableRange().skew == (double) (float) skew)
        return;

    // The 0..1 position is kept and the value in units moves: at 0.5 on an unquantised 0 to 100
    // range, going from skew 1 to 0.5 changes 50 to 25.
    const auto remembered = getValue();
    getValueObject()->setSkew (skew);
    setValueInternal (remembered, true);
    updateEffectiveValue (true, false); // same base value, new mapping to units
}

void MidiParam::setSkewForCentre (double centre)
{
    if (getValueObject() == nullptr)
        return;

    const auto remembered = getValue();
    getValueObject()->setSkewForCentre (centre);
    setValueInternal (remembered, true);
    updateEffectiveValue (true, false); // same base value, new mapping to units
}

void MidiParam::setUnits (const juce::String& units)
{
    if (getValueObject() == nullptr || units == getValueObject()->units)
        return;

    // Measures make sense only with beat mode; loadState() applies the same rule to stored units.
    if (units == "meas" && ! getValueObject()->beatMode.enabled)
        return;

    getValueObject()->setUnits (units);
}

juce::String MidiParam::getUnits() const
{
    return getValueObject() != nullptr ? getValueObject()->units : juce::String();
}

void MidiParam::setDefaultValue (float x, bool isNormalised)
{
    if (getValueObject() != nullptr)
        getValueObject()->setDefaultValue (x, isNormalised);
}

void MidiParam::setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable)
{
    if (getValueObject() != nullptr)
        getValueObject()->setRangeForMode (mode, range, baseKey, baseKeySelectable);
}

void MidiParam::setBeatQuantisation (int index)
{
    if (getValueObject() != nullptr)
        getValueObject()->setBeatQuantisation (index);
}

void MidiParam::setPitchQuantisation (int mask)
{
    if (getValueObject() != nullptr)
        getValueObject()->setPitchQuantisation (mask);
}

void MidiParam::setBaseKey (int key)
{
    if (getValueObject() != nullptr)
        getValueObject()->setBaseKey (key);
}

void MidiParam::setChoices (const juce::StringArray& newChoices, bool shouldShowFractions)
{
    choices = newChoices;
    showFractions = shouldShowFractions;
}

//==============================================================================
void MidiParam::beginHostGestureIfAllowed()
{
    // JUCE can report a gesture only for a parameter that belongs to a processor, hence the index
    // check.
    if (hostGestures.load() && hasHostIndex())
        beginChangeGesture();
}

void MidiParam::endHostGestureIfAllowed()
{
    if (hostGestures.load() && hasHostIndex())
        endChangeGesture();
}

// Gestures do not nest: a second begin is ignored, and the first end closes the gesture.
void MidiParam::beginGesture()
{
    if (getValueObject() == nullptr || isChanging())
        return;

    beginHostGestureIfAllowed();
    getValueObject()->beginChange();
}

void MidiParam::endGesture()
{
    if (getValueObject() == nullptr || ! isChanging())
        return;

    // The host is told before the changing flag is cleared, so a value it sends back from within
    // this call is still ignored by setValue().
    endHostGestureIfAllowed();
    getValueObject()->setChanging (false);
}

bool MidiParam::isChanging() const
{
    return getValueObject() != nullptr && getValueObject()->isChanging();
}

void MidiParam::setActive (bool shouldBeActive)
{
    if (getValueObject() == nullptr || getValueObject()->isActive() == shouldBeActive)
        return;

    getValueObject()->setActive (shouldBeActive);
    sendChangeMessage();
}

bool MidiParam::isActiveOrChanging() const
{
    return getValueObject() != nullptr && (getValueObject()->isActive() || isChanging());
}

// Both listened values arrive here and are told apart by their source. The changing flag drives
// the delayed host gestures, the active flag only a change message.
void MidiParam::valueChanged (juce::Value& value)
{
    if (getValueObject() == nullptr)
        return;

    if (value.refersToSameSourceAs (getValueObject()->changing))
    {
        if (hostGestures.load() || ! hasHostIndex())
            return;

        // The parameter may be deleted before the posted call runs, so the call holds a weak
        // reference.
        juce::WeakReference<MidiParam> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            auto* param = weakThis.get();

            if (param == nullptr)
                return;

            // The flag is read when the call runs, not when it was posted, so a begin and end in
            // quick succession are both judged by the final state.
            if (param->isChanging())
                param->beginChangeGesture();
            else
                param->startTimer (10);
        });
    }
    else if (value.refersToSameSourceAs (getValueObject()->active))
    {
        sendChangeMessage();
    }
}

void MidiParam::timerCallback()
{
    // Ends the host's gesture only after 100 ms without a change: with the last change at 5000,
    // the first tick at or after 5100 closes it and stops the timer.
    if (juce::Time::getMillisecondCounter() - lastChangeTime >= 100)
    {
        endChangeGesture();
        stopTimer();
    }
}

void MidiParam::valueObjectChanged (ParameterValueObject* source)
{
    // A notification from an object that has since been replaced is ignored.
    if (source == getValueObject())
        sendChangeMessage();
}

//==============================================================================
void MidiParam::setValueFromMidi (float v)
{
    // In this mode a release counts only when no mapping still holds 1. With two notes mapped and
    // both down, letting go of one keeps the parameter on.
    if (buttonMode == 2 && v == 0.0f)
    {
        // Only tried, because this can run on the audio thread. If the list is being edited, the
        // check is skipped and the release takes effect.
        const juce::ScopedTryLock stl (mappingsLock);

        if (stl.isLocked())
            for (auto* mapping : mappings)
                if (mapping->lastValue == 1.0f)
                    return;
    }

    // Toggle mode: a release is ignored, and each press flips the state by the current effective
    // value, so 0.7 goes to 0 and 0.2 goes to 1.
    if (buttonMode == 1)
    {
        if (v == 0.0f)
            return;

        v = getModulatedValue() >= 0.5f ? 0.0f : 1.0f;
    }

    // Uses setValueInternal() because setValue() would refuse the value while this gesture is
    // open.
    beginGesture();
    setValueInternal (v, true);
    endGesture();
}

int MidiParam::getMidiValue()
{
    // Truncated, not rounded: 0.5 gives 63.
    return (int) (getValue() * 127.0f);
}

// Returns true when the key was used here, even if nothing changed. While learning, the next key
// pressed becomes the mapping. Otherwise a plain mapped A also answers to shift + A, but a mapped
// ctrl + A does not answer to a plain A.
bool MidiParam::handleKeyPress (const juce::KeyPress& key, bool isKeyDown)
{
    if (isKeyLearning() && isKeyDown)
    {
        setMappedKey (key);
        showDisplayMessage ("Mapped Key: " + key.getTextDescription());
        return true;
    }

    if (mappedKey.getKeyCode() == 0)
        return false;

    if (key != mappedKey)
    {
        // A key mapped without modifiers also fires while modifiers are held.
        if (mappedKey.getModifiers().isAnyModifierKeyDown())
            return false;

        if (key.getKeyCode() != mappedKey.getKeyCode())
            return false;
    }

    float newValue;

    if (buttonMode == 1)
    {
        // In toggle mode the release does nothing but is still reported as used.
        if (! isKeyDown)
            return true;

        newValue = getModulatedValue() >= 0.5f ? 0.0f : 1.0f;
    }
    else
    {
        newValue = isKeyDown ? 1.0f : 0.0f;
    }

    beginGesture();
    setValueInternal (newValue, true);
    endGesture();
    return true;
}

//==============================================================================
void MidiParam::saveState (juce::ValueTree tree)
{
    if (getValueObject() == nullptr)
        return;

    auto child = tree.getOrCreateChildWithName (getChildName(), nullptr);
    auto& vo = *getValueObject();

    // An end is written only where it differs from the full range; loadState() reads a missing one
    // as the full range's end.
    for (const auto& keys : currentRangeKeys)
    {
        const auto& full = vo.getFullRange (keys.mode);
        const auto& current = vo.getCurrentRange (keys.mode);

        if (current.start != full.start)
            child.setProperty (keys.min, (double) current.start, nullptr);

        if (current.end != full.end)
            child.setProperty (keys.max, (double) current.end, nullptr);
    }

    child.setProperty ("units", vo.units, nullptr);
    child.setProperty ("QIndex", vo.beatQuantisation.load(), nullptr);
    child.setProperty ("pitch_QIndex", vo.pitchQuantisation.load(), nullptr);
    // Stored in units and in the direction getValue() gives, so loading needs the same inversion
    // setting to get the same base value back.
    child.setProperty ("value", (double) convertFrom0to1 (getValue()), nullptr);
    child.getOrCreateChildWithName ("Automator", nullptr);
}

void MidiParam::loadState (juce::ValueTree tree, bool withValue)
{
    // A load that its thread has been asked to abandon stops here, before anything of this
    // parameter is touched.
    if (isMeta || getValueObject() == nullptr || currentThreadAskedToStop())
        return;

    auto child = tree.getOrCreateChildWithName (getChildName(), nullptr);
    auto& vo = *getValueObject();

    {
        const juce::SpinLock::ScopedLockType sl (paramStateLock);
        // A private copy, so that later value writes do not alter the tree the caller passed in.
        paramState = child.createCopy();
    }

    // Cleared before the value is set, so that the loaded value is not shifted by modulation from
    // before the load.
    vo.displayedModulation.store (0.0f);
    vo.modulationOffset = 0.0f;

    // Without a stored value the entry counts as empty: the default is applied if values are
    // wanted, and ranges, units and quantisation stay as they are.
    if (! child.hasProperty ("value"))
    {
        if (withValue)
            setValueInternal (getDefaultValue(), true);

        return;
    }

    setActive (true);

    // In settings mode 2 only the value is restored; ranges, quantisation and units stay as the
    // parameter was set up.
    if (settingsMode != 2)
    {
        for (const auto& keys : currentRangeKeys)
        {
            const auto full = vo.getFullRange (keys.mode);

            // A stored end that is not a number inside the full range is treated as missing.
            auto readEnd = [&child, &full] (const char* key, float fallback)
            {
                // A finite end outside the full range is moved to the nearest end, so 250 on 0 to
                // 200 reads as 200. Only NaN or infinity gives the fallback.
                const auto v = (double) child.getProperty (key, (double) fallback);
                const auto lo = (double) juce::jmin (full.start, full.end);
                const auto hi = (double) juce::jmax (full.start, full.end);
                return std::isfinite (v) ? (float) juce::jlimit (lo, hi, v) : fallback;
            };

            vo.resetCurrentRange (keys.mode, readEnd (keys.min, full.start), readEnd (keys.max, full.end));
        }

        int beatIndex = child.getProperty ("QIndex", 0);
        const int pitchMask = child.getProperty ("pitch_QIndex", 1);

        // Older states stored "Mix" and "Pan" with other ranges.
        if (vo.units == "%" && initialName.contains ("Mix"))
        {
            setRange (0.0f, 100.0f);
            setCurrentRange (0.0f, 100.0f);
            beatIndex = 0;
        }

        if (initialName == "Pan")
        {
            setRange (-100.0f, 100.0f);
            setCurrentRange (-100.0f, 100.0f);
            beatIndex = 0;
        }

        if (vo.beatMode.enabled && beatIndex != vo.beatQuantisation)
            vo.setBeatQuantisation (beatIndex);

        if (vo.pitchMode.enabled && pitchMask != vo.pitchQuantisation)
            vo.setPitchQuantisation (pitchMask);

        const auto storedUnits = child.getProperty ("units", vo.units).toString();

        if (storedUnits != vo.units && ! (storedUnits == "meas" && ! vo.beatMode.enabled))
            vo.setUnits (storedUnits);

        // A working range that is empty or reversed leaves no room for a value, so it is not kept.
        if (const auto& r = vo.getCurrentRange (ParameterValueObject::unquantisedModeIndex); r.start >= r.end)
            vo.resetCurrentRanges();
    }

    // A stored value that is not a number keeps the current one.
    if (const auto stored = (double) child.getProperty ("value"); withValue && std::isfinite (stored))
    {
        // Read after the steps above, since they may have replaced the full range, and the stored
        // units must be converted over the range now in force.
        const auto& full = getNormalisableRange();
        const auto lo = (double) juce::jmin (full.start, full.end), hi = (double) juce::jmax (full.start, full.end);
        // Limited before conversion: a stored 150 on a 0 to 100 range loads as 100.
        setValueInternal (convertTo0to1 ((float) juce::jlimit (lo, hi, stored)), true);
    }

    sendChangeMessage();
}

void MidiParam::saveSettings (juce::ValueTree settingsTree)
{
    auto c = settingsTree.getOrCreateChildWithName (getChildName(), nullptr);
    c.setProperty ("inverted", isInverted(), nullptr);

    // In other modes the settings hold the inversion flag but not the value, ranges or units.
    if (settingsMode == 1 || settingsMode == 2)
        saveState (c);
}

void MidiParam::loadSettings (juce::ValueTree settingsTree, bool withValue)
{
    auto c = settingsTree.getOrCreateChildWithName (getChildName(), nullptr);
    loadMappings (c);
    // Must precede loadState(), which sets the value through the current inversion. On a linear 0
    // to 100 range, an inverted base of 0.25 is saved as 75, and only with the flag already set
    // does 75 turn back into 0.25.
    setInverted (c.getProperty ("inverted", false));

    if (settingsMode == 1 || settingsMode == 2)
        loadState (c, withValue);
}
