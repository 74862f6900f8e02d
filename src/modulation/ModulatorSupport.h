#pragma once

#include "parameters/MidiParam.h"
#include "modulation/AutoMod.h"
#include "dsp/TempoConversions.h"
#include "parameters/CustomPlayHead.h"

#include <cmath>

/** Small helpers the modulator kinds share: the transport as they read it, the
    unit test of a parameter, phase wrapping and the output buffer, all safe on the
    audio thread; and the set-up of their time and slope parameters, which is not. */
namespace ModulatorSupport
{
/** Tempo, beats per bar and position as the modulators use them: a missing,
    zero or invalid tempo counts as 120 bpm, a missing or zero beats per bar as 4,
    a missing position as 0. */
struct Transport
{
    double bpm = 120.0;
    double beatsPerBar = 4.0;
    double ppq = 0.0;
};

inline Transport readTransport (const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    Transport t;

    if (! position.hasValue())
        return t;

    const auto bpm = position->getBpm().orFallback (120.0);
    t.bpm = (std::isfinite (bpm) && bpm > 0.0) ? bpm : 120.0;

    if (const auto sig = position->getTimeSignature())
        t.beatsPerBar = sig->numerator > 0 ? (double) sig->numerator : 4.0;

    const auto ppq = position->getPpqPosition().orFallback (0.0);
    t.ppq = std::isfinite (ppq) ? ppq : 0.0;
    return t;
}

inline Transport readTransport (const CustomPlayHead& playHead) noexcept { return readTransport (playHead.getPosition()); }

/** Milliseconds of a length in measures at the transport's tempo. */
inline double measuresToMs (double measures, const Transport& t) noexcept
{
    return ::measuresToMs (measures, t.bpm, t.beatsPerBar);
}

/** True when the parameter's value counts measures ("meas"). Decided by its range
    mode, an integer, so the audio thread never reads the units text the message
    thread may be replacing. */
inline bool isInMeasures (const MidiParam& p) noexcept
{
    const auto* vo = p.getValueObject();
    return vo != nullptr && vo->activeMode == ParameterValueObject::beatModeIndex;
}

/** Wraps an angle into [0, 2 pi); anything not finite becomes 0. */
inline float wrapTwoPi (float angle) noexcept
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    if (! std::isfinite (angle))
        return 0.0f;

    if (angle >= 0.0f && angle < twoPi)
        return angle;

    angle -= twoPi * std::floor (angle / twoPi);
    return (angle >= 0.0f && angle < twoPi) ? angle : 0.0f;
}

/** Sizes the state's output for its block within the reserved storage, so it never
    allocates; returns the number of samples to write. */
inline int resizeOutput (AutoMod::ModState& state) noexcept
{
    return state.output.resize (state.blockLength);
}

/** A stage time in ms over lo..hi, skewed toward the short times. */
inline void configureTime (MidiParam& p, float lo, float hi, float defaultNormalised)
{
    p.setUnits ("ms");
    p.setCurrentRange (lo, hi);
    p.setSkew (0.3);
    p.setDefaultValue (defaultNormalised, true);
}

/** A stage slope in % (-100..100), set straight (0.5). */
inline void configureSlope (MidiParam& p, float defaultNormalised)
{
    p.setUnits ("%");
    p.setCurrentRange (-100.0f, 100.0f);
    p.setDefaultValue (defaultNormalised, true);
    p.setValueInternal (0.5f);
}

/** Runs fn now on the message thread, else later there unless the modulator is gone by then.
    Change listeners may only be added on the message thread, and modulators are also built
    on the preset loader's thread. */
template <typename Fn>
void onMessageThread (AutoMod& modulator, Fn fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return;
    }

    juce::WeakReference<AutoMod> weak (&modulator);
    juce::MessageManager::callAsync ([weak, fn]
                                     {
        if (weak.get() != nullptr)
            fn(); });
}
} // namespace ModulatorSupport
