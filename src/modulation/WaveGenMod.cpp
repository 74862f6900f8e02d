/*
 * Turns an LFO's parameters into one block of modulation values. process() passes level, skew,
 * phase target and increment to the generator, picks one table row for the block and reads it
 * along a running phase, which the ModState keeps from block to block unless sync derives it from
 * the transport. Shape and table must be set before the row is picked, since makeLookup() reads
 * both.
 */
#include "WaveGenMod.h"

#include "parameters/MySharedData.h"
#include "dsp/TempoConversions.h"
#include "modulation/ModulatorSupport.h"

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

juce::NormalisableRange<float> freqBeatRange()
{
    juce::NormalisableRange<float> r (1.0f / 64.0f, 2.0f);
    r.setSkewForCentre (0.5f);
    return r;
}
} // namespace

WaveGenMod::WaveGenMod()
    : generator (std::make_shared<WaveGenerator>())
{
    typeCode = lfoType;

    freqParam.setUnits ("Hz");
    freqParam.setCurrentRange (0.1f, 10.0f);
    freqParam.setSkew (0.5);
    freqParam.setRangeForMode (ParameterValueObject::beatModeIndex, freqBeatRange(), 0, false);
    freqParam.setBeatQuantisation (0);
    freqParam.setDefaultValue (0.5f, true);
    freqParam.setUnnormalisedValue (1.0f);

    ampParam.setUnits ("%");
    ampParam.setCurrentRange (0.0f, 100.0f);
    ampParam.setDefaultValue (50.0f, false);
    ampParam.setUnnormalisedValue (50.0f);

    phaseParam.setUnits (juce::String::fromUTF8 ("\xc2\xb0"));
    phaseParam.setCurrentRange (-180.0f, 180.0f);
    phaseParam.setDefaultValue (0.0f, false);
    phaseParam.setUnnormalisedValue (0.0f);

    skewParam.setUnits ("%");
    skewParam.setCurrentRange (-100.0f, 100.0f);
    skewParam.setDefaultValue (0.0f, false);
    skewParam.setUnnormalisedValue (0.0f);

    setOwnState (new ModState());
    generator->refreshWavetable();
}

double WaveGenMod::getFrequencyHz() const noexcept
{
    if (ModulatorSupport::isInMeasures (freqParam))
    {
        const auto t = ModulatorSupport::readTransport (sharedData->playHead);
        return measuresToHz (freqParam.getModulatedValue(), t.bpm, t.beatsPerBar);
    }

    return freqParam.getModulatedValue();
}

void WaveGenMod::updateFrequency()
{
    const double sampleRate = sharedData->deviceSetup.sampleRate.get();

    // Without a device rate no increment can be formed, so the generator keeps the one it has.
    if (sampleRate == 0.0)
        return;

    if (! ModulatorSupport::isInMeasures (freqParam) && freqParam.getUnits() != "Hz")
        freqParam.setUnits ("Hz");

    // Radians per sample: 1 Hz at a rate of 48000 gives about 0.000131.
    generator->setFrequency ((float) (getFrequencyHz() / sampleRate * juce::MathConstants<double>::twoPi));
}

void WaveGenMod::setShapeFromParameters() noexcept
{
    generator->volume = juce::jlimit (0.0f, 1.0f, ampParam.getModulatedValue() / 100.0f);
    generator->skew = juce::jlimit (-1.0f, 1.0f, skewParam.getModulatedValue() / 100.0f);
}

void WaveGenMod::followParameters()
{
    setShapeFromParameters();
    updateFrequency();
}

void WaveGenMod::process (ModState::Ptr statePtr)
{
    if (statePtr == nullptr || ! enabled.load() || getTypeCode() == plainType)
        return;

    auto& state = *statePtr;
    const double sampleRate = sharedData->deviceSetup.sampleRate.get();
    const double hz = getFrequencyHz();
    const float amplitude = ampParam.getModulatedValue() / 100.0f;
    const float offset = phaseParam.getModulatedValue() / 180.0f * pi;

    setShapeFromParameters();
    generator->updateWavetable();

    generator->setPhaseTarget (offset);
    generator->updateRamps();

    // Written so that a NaN rate returns too. Output and phase stay as they were, though the
    // generator already has its new shape.
    if (! (sampleRate > 0.0))
        return;

    const float increment = (float) (hz / sampleRate * juce::MathConstants<double>::twoPi);
    generator->setFrequency (increment);

    const int n = ModulatorSupport::resizeOutput (state);

    // The lift moves the wave from -1..1 to 0..2 before scaling. With "Amp" at 50 the scale is
    // 0.25, so unipolar output spans 0..0.5 and bipolar output -0.25..0.25.
    const float lift = rangeParam.getModulatedValueNormalised() != 0.0f ? 0.0f : 1.0f;
    float phase = state.value;

    if (syncParam.getModulatedValue() != 0.0f)
    {
        const auto t = ModulatorSupport::readTransport (sharedData->playHead);
        // At 120 bpm and 0.5 Hz a cycle lasts 4 beats, so quarter note 6 is 1.5 cycles in and the
        // phase is pi. Floor keeps the phase positive for positions before zero; a rate of 0 takes
        // one beat per cycle to avoid the division.
        const double beatsPerCycle = hz > 0.0 ? (t.bpm / 60.0) / hz : 1.0;
        const double cycles = t.ppq / beatsPerCycle;
        phase = (float) ((cycles - std::floor (cycles)) * juce::MathConstants<double>::twoPi);
    }

    // One table row for the whole block; the skew is in the row's frame, so the phase is warped once.
    const auto lookup = generator->makeLookup (1.0f);
    auto* out = state.output.getRawDataPointer();
    const float scale = 0.5f * amplitude;
    constexpr double twoPiD = juce::MathConstants<double>::twoPi;
    // Reduced below one turn so that a single subtraction wraps the phase in the loop. An infinite
    // or NaN increment holds the phase instead of spoiling it for later blocks.
    const double step = std::isfinite (increment) ? std::fmod ((double) increment, twoPiD) : 0.0;
    double running = ModulatorSupport::wrapTwoPi (phase); // a float sum would drift at low rates

    // A negative offset gains one turn, so -90 degrees becomes 1.5 pi, and one subtraction then
    // brings the summed angle back into range.
    const double shift = (double) offset < 0.0 ? (double) offset + twoPiD : (double) offset;

    // At no amplitude every sample is 0 (the wave times 0): nothing to look up, and the phase
    // moves on as an unheard one's does.
    const bool still = amplitude == 0.0f;

    if (still && n > 0)
        juce::FloatVectorOperations::clear (out, n);

    if ((still || onlyLastValueRead.load (std::memory_order_relaxed)) && n > 0)
    {
        // Where the sample-by-sample sum would arrive, to rounding (about 1e-13 rad a block).
        auto wrap = [] (double a)
        {
            a = std::fmod (a, twoPiD);
            return a < 0.0 ? a + twoPiD : a;
        };

        // The last sample lies n - 1 steps on and the next block starts one step later: from 0
        // with a step of 0.1 and n = 4, they are 0.3 and 0.4.
        const double last = wrap (running + (double) (n - 1) * step);
        double angle = last + shift;

        if (angle >= twoPiD)
            angle -= twoPiD;

        out[n - 1] = (WaveGenerator::sampleAt (lookup, (float) angle) + lift) * scale;
        running = wrap (last + step);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            double angle = running + shift;

            if (angle >= twoPiD)
                angle -= twoPiD;

            out[i] = (WaveGenerator::sampleAt (lookup, (float) angle) + lift) * scale;
            running += step;

            if (running >= twoPiD)
                running -= twoPiD;
        }
    }

    phase = (float) running;
    // Kept without the "Phase" offset, which is added afresh in each block; storing the sum would
    // add it again every time.
    state.value = phase;
    state.sampleCounter += (uint64_t) n;
    pushDisplayValue (state);

    if (state.feedsDisplay)
        generator->displayPhase = ModulatorSupport::wrapTwoPi (phase + offset + twoPi);
}

std::array<MidiParam*, 7> WaveGenMod::getStoredParams() noexcept
{
    return { &freqParam, &ampParam, &offsetParam, &phaseParam, &skewParam, &rangeParam, &syncParam };
}

void WaveGenMod::loadState (juce::ValueTree tree)
{
    clearLinks();

    for (auto* p : getStoredParams())
        p->loadState (tree);

    // saveState() writes the generator's properties into the tree itself, so a tree without this
    // child is read directly.
    const auto child = tree.getChildWithName ("WaveGenProcessor");
    generator->loadState (child.isValid() ? child : tree);
    updateFrequency();
}

void WaveGenMod::saveState (juce::ValueTree tree)
{
    for (auto* p : getStoredParams())
        p->saveState (tree);

    generator->saveState (tree);
}
