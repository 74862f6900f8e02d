/*
 * Holds a value with the ranges, quantisation and change notices around it. Range edits go through
 * editRanges(), which publishes a whole new version for lock-free readers; the quantisation
 * setters pick the active mode, and so the range, then clamp the effective value into it. Such
 * changes are stored first and counted in ParameterEdits afterwards. Listeners are walked on the
 * message thread, and other threads hand the call over through AsyncCallback.
 */
#include "ParameterValueObject.h"
#include "ParameterEdits.h"

#include <cmath>
#include <algorithm>

namespace
{
constexpr float smallestBeat = 0.00390625f; // 1/256 measure

juce::NormalisableRange<float> makeRange (float start, float end)
{
    juce::NormalisableRange<float> r;
    r.start = start;
    r.end = end;
    return r;
}

// Rounds the exponent, so the border between two powers is their geometric mean: 1.4 goes to 1,
// 1.5 to 2.
float nearestPowerOfTwo (float a) noexcept
{
    return a == 0.0f ? 0.0f : std::exp2 (std::round (std::log2 (a)));
}

// Compares the numbers only: ranges that differed just in conversion functions would pass as equal
// and share a version in editRanges().
bool sameRange (const juce::NormalisableRange<float>& a, const juce::NormalisableRange<float>& b) noexcept
{
    return a.start == b.start && a.end == b.end && a.interval == b.interval && a.skew == b.skew && a.symmetricSkew == b.symmetricSkew;
}

// Expects p to be the power nearest to a, and lowers the border to 1.1 times the smaller power:
// 1.05 stays at 1, while 1.2 and 2.1 give 2.
float nextPowerIfAbove (float a, float p, bool inclusive) noexcept
{
    return (inclusive ? a >= 1.1f * p : a > 1.1f * p) ? 2.0f * p : p;
}
} // namespace

ParameterValueObject::ParameterValueObject()
{
    rangeVersions.push_back (new Ranges());
    auto& r = *rangeVersions.back();
    r.full[pitchModeIndex] = r.current[pitchModeIndex] = makeRange (-24.0f, 24.0f);
    pitchMode.units = "semis";
    r.full[unquantisedModeIndex] = r.current[unquantisedModeIndex] = makeRange (0.0f, 1.0f);
    r.full[beatModeIndex] = r.current[beatModeIndex] = makeRange (smallestBeat * 4.0f, 4.0f);
    beatMode.units = "meas";
    // Must be set before any range is read, since getRanges() dereferences it without a null
    // check.
    publishedRanges.store (rangeVersions.back().get(), std::memory_order_release);
}

ParameterValueObject::~ParameterValueObject()
{
    listenerCall.cancel();
    changingUpdate.cancel();
}

//==============================================================================
ParameterValueObject::RangeMode& ParameterValueObject::getMode (int mode) noexcept
{
    switch (mode)
    {
        case beatModeIndex: return beatMode;
        case pitchModeIndex: return pitchMode;
        default: return unquantisedMode;
    }
}

ParameterValueObject::RangeMode& ParameterValueObject::getActiveMode() noexcept
{
    return getMode (activeMode);
}

const ParameterValueObject::RangeMode& ParameterValueObject::getActiveMode() const noexcept
{
    return const_cast<ParameterValueObject*> (this)->getMode (activeMode);
}

// Copies, edits and publishes under one lock, so two editors cannot start from the same version
// and lose a change. The edit must not call editRanges() itself: the outer copy, taken earlier,
// would replace the inner result.
void ParameterValueObject::editRanges (const std::function<void (Ranges&)>& edit)
{
    const juce::ScopedLock sl (rangeEditLock);
    Ranges::Ptr next (new Ranges (*publishedRanges.load()));
    edit (*next);

    // Every thread reads the ranges by reference (the host, the loader and the audio thread
    // alike), so no version is freed while the value object lives. Edits mostly return to
    // ranges seen before (each load, each switch of a mode), and those reuse their version.
    const auto same = [&next] (const Ranges::Ptr& v)
    {
        for (size_t m = 0; m < next->full.size(); ++m)
            if (! sameRange (v->full[m], next->full[m]) || ! sameRange (v->current[m], next->current[m]))
                return false;

        return true;
    };

    // On a match the fresh copy is dropped. The published raw pointer owns nothing and relies on
    // the reference that rangeVersions holds.
    if (const auto it = std::find_if (rangeVersions.begin(), rangeVersions.end(), same); it != rangeVersions.end())
        next = *it;
    else
        rangeVersions.push_back (next);

    publishedRanges.store (next.get(), std::memory_order_release);
    ParameterEdits::note();
}

// Keeps interval and skew. Like the other range setters it does not move the effective value; only
// the quantisation setters clamp.
void ParameterValueObject::setRange (float start, float end)
{
    const auto m = modeSlot (activeMode);
    editRanges ([m, start, end] (Ranges& r)
    {
        r.full[m].start = r.current[m].start = start;
        r.full[m].end = r.current[m].end = end;
    });
}

void ParameterValueObject::setCurrentRange (float start, float end)
{
    const auto m = modeSlot (activeMode);
    editRanges ([m, start, end] (Ranges& r)
    {
        r.current[m].start = start;
        r.current[m].end = end;
    });
}

void ParameterValueObject::resetCurrentRange (int mode, float start, float end)
{
    const auto m = modeSlot (mode);
    editRanges ([m, start, end] (Ranges& r)
    {
        r.current[m] = r.full[m];
        r.current[m].start = start;
        r.current[m].end = end;
    });
}

void ParameterValueObject::setSkew (double skew)
{
    const auto m = modeSlot (activeMode);
    // Only the full range takes the new skew; the current one keeps its own until next copied from
    // the full range.
    editRanges ([m, skew] (Ranges& r) { r.full[m].skew = (float) skew; });
}

void ParameterValueObject::setSkewForCentre (double centre)
{
    const auto m = modeSlot (activeMode);
    editRanges ([m, centre] (Ranges& r)
    {
        auto& full = r.full[m];
        full.symmetricSkew = false;
        // Solves proportion ^ skew = 0.5: in 0 to 100 a centre of 25 gives log 0.5 / log 0.25 =
        // 0.5. The centre must lie strictly between the ends, where the inner logarithm is finite
        // and not zero.
        full.skew = (float) (std::log (0.5) / std::log ((centre - full.start) / (full.end - full.start)));
    });
}

void ParameterValueObject::setInterval (float interval)
{
    const auto m = modeSlot (activeMode);
    editRanges ([m, interval] (Ranges& r) { r.full[m].interval = r.current[m].interval = interval; });
}

void ParameterValueObject::resetCurrentRanges()
{
    const auto m = modeSlot (activeMode);
    editRanges ([m] (Ranges& r) { r.current[m] = r.full[m]; });
}

void ParameterValueObject::setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable)
{
    switch (mode)
    {
        case pitchModeIndex:
            pitchMode.enabled = true;
            pitchMode.units = "semis";
            pitchMode.baseKey = baseKey;
            pitchMode.baseKeySelectable = baseKeySelectable;
            break;

        case beatModeIndex:
            beatMode.enabled = true;
            beatMode.units = "meas";
            break;

        case unquantisedModeIndex:
            break;

        default:
            // Leaving here keeps the unchecked cast below within the three array slots.
            return;
    }

    editRanges ([mode, &range] (Ranges& r) { r.full[(size_t) mode] = r.current[(size_t) mode] = range; });
}

void ParameterValueObject::setUnits (const juce::String& newUnits)
{
    if (units != newUnits)
    {
        units = newUnits;
        unquantisedMode.units = newUnits;
    }
}

//==============================================================================
void ParameterValueObject::setBeatQuantisation (int index)
{
    // Rules 6 and 9 both round to whole numbers. Here they only raise the integer flag; mode,
    // units and the quantisation in force stay as they are.
    if (index == 6 || index == 9)
    {
        isInteger = true;
        return;
    }

    beatQuantisation = index;
    juce::String newUnits;

    if (index != 0)
    {
        activeMode = beatModeIndex;
        beatMode.enabled = true;
        // One quantisation at a time: a pitch mask of 1 means none, so a beat rule switches pitch
        // off.
        pitchQuantisation = 1;
        beatMode.units = "meas";
        newUnits = "meas";
    }
    else
    {
        activeMode = unquantisedModeIndex;
        newUnits = unquantisedMode.units;
    }

    setUnits (newUnits);
    ParameterEdits::note(); // the mode picks the ranges
    // Follows the mode switch because it reads the active mode's current range. With the initial
    // beat range an effective value of 10 becomes 4, and 0 becomes 0.015625.
    clampEffectiveValueToCurrentRange();
}

void ParameterValueObject::setPitchQuantisation (int mask)
{
    if (mask == 1)
    {
        activeMode = unquantisedModeIndex;
        setUnits (unquantisedMode.units);
    }
    else
    {
        pitchMode.enabled = true;
        activeMode = pitchModeIndex;
        pitchMode.units = "semis";
        setUnits ("semis");
        editRanges ([] (Ranges& r)
        {
            r.current[pitchModeIndex].start = r.full[pitchModeIndex].start;
            r.current[pitchModeIndex].end = r.full[pitchModeIndex].end;
        });
        beatQuantisation = 0;
    }

    pitchQuantisation = mask;
    ParameterEdits::note(); // the mode picks the ranges
    clampEffectiveValueToCurrentRange();
}

void ParameterValueObject::clampEffectiveValueToCurrentRange()
{
    const auto& r = getCurrentRange();
    const auto lo = r.start;
    // A range whose end lies below its start collapses to the start, so lo never exceeds hi.
    const auto hi = juce::jmax (r.start, r.end);
    const float current = effectiveValue;
    auto clamped = current < lo ? lo : juce::jmin (hi, current);

    if (clamped == effectiveValue)
        return;

    if (clamped >= -1.0e-8f && clamped <= 1.0e-8f)
        clamped = 0.0f;

    effectiveValue = clamped;
    ParameterEdits::note();
    notifyListeners (true);
}

//==============================================================================
void ParameterValueObject::setDefaultValue (float x, bool isNormalised)
{
    if (! isNormalised)
    {
        const auto& r = getFullRange();
        // Defaults are kept as a linear share of the active mode's full range, without its skew: 0
        // in -24 to 24 becomes 0.5. The range must not have zero width.
        x = (x - r.start) / (r.end - r.start);
    }

    if (beatQuantisation != 0)
        beatMode.defaultValue = x;
    else if (pitchQuantisation == 1)
        unquantisedMode.defaultValue = x;
    else
        pitchMode.defaultValue = x;
}

float ParameterValueObject::getDefaultValue() const noexcept
{
    if (beatQuantisation != 0)
        return beatMode.defaultValue;

    if (pitchQuantisation == 1)
        return unquantisedMode.defaultValue;

    return pitchMode.defaultValue;
}

void ParameterValueObject::setEffectiveValue (float x, bool notify)
{
    // An unchanged value ends here, so a listener that writes the same value back starts no second
    // round of calls.
    if (x == effectiveValue)
        return;

    if (x >= -1.0e-8f && x <= 1.0e-8f)
        x = 0.0f;

    effectiveValue = x;
    ParameterEdits::note();

    if (notify)
        notifyListeners (true);
}

//==============================================================================
float ParameterValueObject::applyBeatRule (int index, float x) noexcept
{
    if (index < 2 || index > 11)
        return x;

    const float sign = x < 0.0f ? -1.0f : 1.0f;
    float a = std::abs (x);

    if (a > 0.0f && a < smallestBeat)
        a = 0.0f;

    const float p = nearestPowerOfTwo (a);
    float r = a;

    switch (index)
    {
        case 2: r = 0.75f * nextPowerIfAbove (a, p, false); break;
        case 3: r = p; break;
        case 4: r = nextPowerIfAbove (a, p, false) * 2.0f / 3.0f; break;

        case 5:
        {
            // A positive length now lies between about 0.55 q and 1.1 q, so the first branch takes
            // only zero. For a = 0.7, p is 0.5, q is 1 and the result 0.75; 0.6 gives 2/3.
            const float q = nextPowerIfAbove (a, p, true);

            if (a <= 0.52f * q)      r = a;
            else if (a <= 0.68f * q) r = 2.0f * q / 3.0f;
            else if (a <= 0.8f * q)  r = 0.75f * q;
            else                     r = q;
            break;
        }

        case 6:
        case 9:
            r = std::round (a);
            break;

        case 7:
        {
            // The next even number above the whole part: 2.5 and 3 give 4, and 4 gives 6.
            const auto n = (int) a;
            r = (float) (n - (n % 2) + 2);
            break;
        }

        case 8:
        {
            // From 1 upwards an odd whole part rises to the next even number and an even one
            // stays: 3 and 4 both give 4.
            const auto n = (int) a;
            const auto m = (int) (a - 1.0f);
            r = (float) (n - (m % 2) + 1);
            break;
        }

        case 10:
            // Above one measure: whole measures. At or below: the nearest power of two,
            // never less than the smallest beat, so the length stays positive.
            r = a > 1.0f ? std::round (a) : juce::jmax (smallestBeat, p);
            break;

        case 11:
            // Steps of five starting from 1: 4 gives 1, 7 gives 6, 12 gives 11.
            r = (float) (5 * ((int) a / 5) + 1);
            break;

        default:
            break;
    }

    return sign * r;
}

// Bit n of the mask allows the note n semitones above the base key. With bits 0, 4 and 7 and base
// key 0, 5.8 is truncated to 5 and rises to 7, while 9 finds no higher bit and wraps to 12.
float ParameterValueObject::snapToScale (float x, int mask, int baseKey) noexcept
{
    mask &= 0xfff;

    if (mask == 0)
        return x;

    int k = baseKey;

    // Brings the root down to x or below by whole octaves, so the remainder used as a bit index is
    // not negative.
    while ((float) k > x)
        k -= 12;

    const int d = (int) x;
    const int e = (d - k) % 12;

    int f = -1;

    for (int bit = e; bit < 12 && f < 0; ++bit)
        if ((mask >> bit) & 1)
            f = bit;

    if (f < 0)
    {
        for (int bit = 0; bit < 12 && f < 0; ++bit)
            if ((mask >> bit) & 1)
                f = bit + 12;
    }

    return (float) (d + f - e);
}

float ParameterValueObject::quantise (float x) const noexcept
{
    // A beat rule takes precedence over a pitch mask; the integer flag is not consulted here.
    if (beatQuantisation != 0)
        return applyBeatRule (beatQuantisation, x);

    if (pitchQuantisation < 2)
        return x;

    return snapToScale (x, pitchQuantisation, pitchMode.baseKey);
}

//==============================================================================
void ParameterValueObject::publishModulation() noexcept
{
    // Compares first, so an unchanged offset costs two relaxed loads and no write to a value other
    // threads read.
    if (const auto offset = modulationOffset.load (std::memory_order_relaxed);
        displayedModulation.load (std::memory_order_relaxed) != offset)
        displayedModulation.exchange (offset);
}

void ParameterValueObject::setColour (juce::Colour c, bool plain)
{
    colour = c;
    alternateIconOutline = juce::FillType (c);
    iconOutline = juce::FillType (plain ? c : c.withMultipliedAlpha (0.33f));
}

void ParameterValueObject::notifyListeners (bool synchronous)
{
    // The message thread adds and removes listeners (re-binding a parameter does); another
    // thread, the audio thread above all, must not walk the list meanwhile, so it hands the call over.
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        listenerCall.trigger();
        return;
    }

    if (listeners.isEmpty())
        return;

    if (synchronous)
        callListeners();
    else
        listenerCall.trigger();
}

void ParameterValueObject::callListeners()
{
    // juce::ListenerList walks from the last added listener to the first.
    listeners.call ([this] (Listener& l) { l.valueObjectChanged (this); });
}

//==============================================================================
void ParameterValueObject::setChanging (bool isChangingNow) noexcept
{
    // The exchange tests and sets in one step, so of two threads reporting the same state only one
    // goes on.
    if (changingNow.exchange (isChangingNow) == isChangingNow)
        return;

    if (juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        changing = isChangingNow;
        return;
    }

    changingFlipped = true;
    changingUpdate.trigger();
}

void ParameterValueObject::updateChangingValue()
{
    // Cleared before the state is read: a flip arriving in between sets the mark again and is
    // drained once more, so none is lost.
    if (! changingFlipped.exchange (false))
        return;

    const bool now = changingNow.load();

    // A gesture that began and ended between two drains still tells the listeners,
    // as a coalesced update of the value would have.
    if ((bool) changing.getValue() != now)
        changing = now;
    else
        changing.getValueSource().sendChangeMessage (false);
}

void ParameterValueObject::setActive (bool isActiveNow)
{
    // The flag goes first, so whoever reacts to the Value finds isActive() already in agreement.
    activeNow = isActiveNow;
    active = isActiveNow;
}
