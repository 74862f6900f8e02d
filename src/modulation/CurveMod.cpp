/*
 * Plays a drawn curve as a modulation signal: elapsed time is divided by the period to give a
 * position from 0 to 1, and the curve's value there, times the depth, becomes the output sample.
 * process() reads the settings once per block and keeps its running time in the ModState it is
 * handed, not in the object. The four stored parameters and the curve report their changes to this
 * object, which passes them on to its own listeners.
 */
#include "CurveMod.h"

#include "parameters/MySharedData.h"
#include "modulation/ModulatorSupport.h"

CurveMod::CurveMod()
{
    typeCode = curveType;

    rateParam.setUnits ("ms");
    rateParam.setCurrentRange (0.1f, 10000.0f);
    rateParam.setUnnormalisedValue (1000.0f);
    depthParam.setUnnormalisedValue (1.0f);

    setOwnState (new ModState());

    ModulatorSupport::onMessageThread (*this, [this]
                                       {
        for (auto* p : getStoredParams())
            p->addChangeListener (this);

        curve.addChangeListener (this); });
}

CurveMod::~CurveMod()
{
    // "Loop Mode" and "Sync" belong to the base and outlive this part of the object.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        loopModeParam.removeChangeListener (this);
        syncParam.removeChangeListener (this);
    }
}

double CurveMod::getPeriodMs() const noexcept
{
    // The rate is in ms or in measures, depending on the mode. In measures, 1 at 120 bpm with 4
    // beats per bar gives 2000 ms.
    const double rate = rateParam.getModulatedValue();
    double period = rate;

    if (syncParam.getModulatedValue() == 1.0f || ModulatorSupport::isInMeasures (rateParam))
    {
        const auto t = ModulatorSupport::readTransport (sharedData->playHead);
        period = ModulatorSupport::measuresToMs (rate, t);
    }

    // process() divides by this result and uses it in fmod, so zero, negative and non-finite
    // periods become 0.001 ms.
    return (std::isfinite (period) && period > 0.001) ? period : 0.001;
}

void CurveMod::process (ModState::Ptr statePtr)
{
    if (statePtr == nullptr || ! enabled.load() || getTypeCode() == plainType)
        return;

    auto& state = *statePtr;
    const float level = state.inputLevel;

    // A rise through 0.5 restarts the curve.
    if (level > 0.5f && state.value <= 0.5f)
    {
        state.stageTime = 0.0f;
        state.active = true;
    }

    // Stored after the test above, because the next block compares against it. A level that stays
    // above 0.5 therefore does not restart the curve again.
    state.value = level;

    const double shared = sharedData->deviceSetup.sampleRate.get();
    const double sampleRate = shared > 0.0 ? shared : 44100.0;
    const double period = getPeriodMs();
    // Milliseconds per sample, about 0.0227 at 44100 Hz.
    const double step = 1000.0 / sampleRate;
    const bool looping = loopModeParam.getModulatedValue() > 0.5f;
    const float depth = depthParam.getModulatedValue();

    const auto* snapshot = curve.acquirePoints(); // this block's points
    const auto* pts = snapshot != nullptr ? snapshot->points.data() : nullptr;
    const int numPoints = snapshot != nullptr ? (int) snapshot->points.size() : 0;

    const int n = ModulatorSupport::resizeOutput (state);
    auto* out = state.output.getRawDataPointer();

    // The time runs in double within the block: a float sum of small steps drifts.
    double time = (std::isfinite (state.stageTime) && state.stageTime > 0.0f) ? state.stageTime : 0.0;
    float p = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        double position = time / period;

        if (looping)
        {
            // Keeps only the fraction of the pass: 2.25 periods become position 0.25.
            position -= std::floor (position);
        }
        else if (position >= 1.0)
        {
            // Clearing the flag stops the time below from advancing, and position 1 gives the
            // curve's end value for the rest of the block.
            state.active = false;
            position = 1.0;
        }

        p = (float) position;
        out[i] = depth * Curve::evaluate (pts, numPoints, p);

        if (state.active || looping)
        {
            time += step;

            // Keeps the time inside one period, where a float still resolves one sample.
            if (looping && time >= period)
                time = std::fmod (time, period);
        }
    }

    state.stageTime = (float) time;

    // An empty block evaluates no position, so the last one shown stays.
    if (n > 0)
        curve.lastPosition = p;

    pushDisplayValue (state);
}

std::array<MidiParam*, 4> CurveMod::getStoredParams() noexcept
{
    return { &rateParam, &depthParam, &loopModeParam, &syncParam };
}

void CurveMod::loadState (juce::ValueTree tree)
{
    clearLinks();

    for (auto* p : getStoredParams())
        p->loadState (tree);

    const auto child = tree.getChildWithName ("curve");

    // A tree without a curve child leaves the current curve in place.
    if (child.isValid())
        curve.loadState (child);
}

void CurveMod::saveState (juce::ValueTree tree)
{
    for (auto* p : getStoredParams())
        p->saveState (tree);

    juce::ValueTree child ("curve");
    curve.saveState (child);
    tree.appendChild (child, nullptr);
}
