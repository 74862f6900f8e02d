#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "base/AsyncCallback.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

/** The shared value of one or more parameters, with everything that shapes it:
    the three range modes (unquantised, beat in "meas", pitch in "semis"), units,
    defaults, beat and pitch quantisation, the integer flag, the modulation offset
    and the display attributes.

    Parameters never hold their value themselves; they point at one of these, so
    linked parameters (an XY Control bound to a slot parameter, a slot macro bound
    to a hosted parameter) see every change made through any of them.

    The plain floats are written without a lock from the message thread and the
    audio thread alike; a reader sees either the old or the new value. The ranges
    are replaced whole (see Ranges), so a reader never sees half of an edit. What the
    audio thread changes reaches the listeners and the `changing` and `active`
    values on the message thread, within one drain of AsyncCallback.
*/
class ParameterValueObject : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ParameterValueObject>;

    enum Mode
    {
        unquantisedModeIndex = 0,
        beatModeIndex = 1,
        pitchModeIndex = 2
    };

    /** The settings of one range mode; its ranges live in Ranges. */
    struct RangeMode
    {
        bool enabled = false;
        int32_t baseKey = 0;
        bool baseKeySelectable = false;
        juce::String units;
        float defaultValue = 0.0f;
    };

    /** The full and current range of every mode, indexed by Mode. Never changed once
        published: an edit publishes a changed copy, and every version stays alive with
        the value object. The ranges carry no conversion functions of their own. */
    struct Ranges : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Ranges>;
        std::array<juce::NormalisableRange<float>, 3> full, current;
    };

    struct Listener
    {
        virtual ~Listener() = default;
        /** Called after the effective value changed. */
        virtual void valueObjectChanged (ParameterValueObject* source) = 0;
    };

    ParameterValueObject();
    ~ParameterValueObject() override;

    //==============================================================================
    /** Any thread, audio included: ranges of the active mode, or of the given one. */
    const juce::NormalisableRange<float>& getFullRange() const noexcept { return getFullRange (activeMode); }
    const juce::NormalisableRange<float>& getCurrentRange() const noexcept { return getCurrentRange (activeMode); }
    const juce::NormalisableRange<float>& getFullRange (int mode) const noexcept { return getRanges().full[modeSlot (mode)]; }
    const juce::NormalisableRange<float>& getCurrentRange (int mode) const noexcept { return getRanges().current[modeSlot (mode)]; }

    // Not the audio thread: each edit publishes a new Ranges.
    void setRange (float start, float end);
    void setCurrentRange (float start, float end);
    /** The current range of a mode becomes its full range with these ends. */
    void resetCurrentRange (int mode, float start, float end);
    void setSkew (double skew);
    void setSkewForCentre (double centre);
    void setInterval (float interval);
    void resetCurrentRanges();
    void setRangeForMode (int mode, juce::NormalisableRange<float> range, int baseKey, bool baseKeySelectable);

    void setBeatQuantisation (int index);
    void setPitchQuantisation (int mask);
    void setBaseKey (int key) { pitchMode.baseKey = key; }
    void setUnits (const juce::String& newUnits);

    void setDefaultValue (float x, bool isNormalised);
    float getDefaultValue() const noexcept;

    float getEffectiveValue() const noexcept { return effectiveValue; }
    void setEffectiveValue (float x, bool notify);

    /** Snaps a value in units by the beat or pitch quantisation in force. */
    float quantise (float x) const noexcept;

    void beginChange() { setChanging (true); }

    /** Any thread: starts or ends a change gesture. The `changing` value follows on
        the message thread (at once when called there). */
    void setChanging (bool isChangingNow) noexcept;
    bool isChanging() const noexcept { return changingNow.load(); }

    /** Any thread but the audio thread: whether the parameter can be edited. */
    void setActive (bool isActiveNow);
    bool isActive() const noexcept { return activeNow.load(); }

    /** Copies the modulation offset into the displayed modulation; called once per audio block. */
    void publishModulation() noexcept;
    void clearModulationDisplay() noexcept { displayedModulation.store (0.0f); }
    float getDisplayedModulation() const noexcept { return displayedModulation.load(); }

    bool isModulated() const noexcept { return linkCount > 0; }

    juce::Colour getColour() const noexcept { return colour.withAlpha (1.0f); }
    void setColour (juce::Colour c, bool plain);
    void setIconPath (const juce::Path& p) { iconPath = p; }
    void setAlternateIconPath (const juce::Path& p) { alternateIconPath = p; }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    int getNumListeners() const noexcept { return listeners.size(); }
    /** Calls the listeners now (synchronous, on the message thread) or later on the
        message thread; a call from any other thread is always handed over. */
    void notifyListeners (bool synchronous);

    RangeMode& getActiveMode() noexcept;
    const RangeMode& getActiveMode() const noexcept;
    RangeMode& getMode (int mode) noexcept;

    /** Beat rule of the given index applied to x; indexes without a rule return x. */
    static float applyBeatRule (int index, float x) noexcept;
    /** Moves x (truncated to whole semitones) up to the next note of the scale mask rooted on baseKey. */
    static float snapToScale (float x, int mask, int baseKey) noexcept;

    //==============================================================================
    juce::ListenerList<Listener> listeners;
    juce::Path iconPath, alternateIconPath;
    juce::FillType iconFill { juce::Colour (0x00000000) };
    juce::FillType iconOutline { juce::Colour (0xffffffff) };
    juce::FillType alternateIconFill { juce::Colour (0x00000000) };
    juce::FillType alternateIconOutline { juce::Colour (0xffffffff) };
    juce::Colour colour { 0x00ffffff };
    juce::String units;
    // Set from editors, read by modulators and quantisation on the audio thread.
    std::atomic<int32_t> beatQuantisation { 0 };
    std::atomic<int32_t> pitchQuantisation { 1 };
    std::atomic<bool> isInteger { false };
    // Written by whichever thread sets the parameter, read by all (audio, loader, UI).
    std::atomic<float> value { 0.0f };
    std::atomic<float> effectiveValue { 0.0f };
    // Set by the audio thread's modulation pass, cleared by a load on the loader thread.
    std::atomic<float> modulationOffset { 0.0f };
    std::atomic<float> displayedModulation { 0.0f };
    // Summed and consumed by the audio thread, read by controls asking whether the value is
    // modulated: relaxed loads and stores, as cheap as a plain float there.
    std::atomic<float> blockModulationSum { 0.0f };
    // Audio thread: the modulation pass that last formed the effective value; 0 once it let go.
    uint32_t modulationPass = 0;
    int32_t linkCount = 0;
    RangeMode pitchMode, unquantisedMode, beatMode;
    std::atomic<int32_t> activeMode { unquantisedModeIndex };
    // Listened to on the message thread; set through setChanging() and setActive(),
    // whose flags are what other threads read.
    juce::Value changing { juce::var (false) };
    juce::Value active { juce::var (true) };
    bool debugDisplay = false;
    // Set by editors and modulators on the message thread, read by controls while they paint.
    std::atomic<bool> isSwitch { false };    // a 0..1 value that toggles rather than drags
    std::atomic<bool> isRecording { false }; // a gesture is writing recorded steps

private:
    static size_t modeSlot (int mode) noexcept { return mode == beatModeIndex || mode == pitchModeIndex ? (size_t) mode : (size_t) unquantisedModeIndex; }
    const Ranges& getRanges() const noexcept { return *publishedRanges.load (std::memory_order_acquire); }
    /** Applies an edit to a copy of the ranges and publishes it. */
    void editRanges (const std::function<void (Ranges&)>& edit);

    void callListeners();
    void clampEffectiveValueToCurrentRange();
    void updateChangingValue();

    std::atomic<bool> changingNow { false }, activeNow { true };
    std::atomic<bool> changingFlipped { false }; // changed off the message thread since the value last followed

    juce::CriticalSection rangeEditLock;    // editors only (message and loader threads)
    std::vector<Ranges::Ptr> rangeVersions; // under rangeEditLock
    std::atomic<const Ranges*> publishedRanges { nullptr };

    // Declared last: destroyed first, so a hand-over never meets a half-destroyed object.
    AsyncCallback listenerCall { [this] { callListeners(); } };
    AsyncCallback changingUpdate { [this] { updateChangingValue(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterValueObject)
};
