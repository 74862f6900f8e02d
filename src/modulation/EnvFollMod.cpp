/*
 * Turns an input signal into a smoothed envelope between 0 and 1. Each sample is mapped through a
 * dB window, a falling level is held for a while, and a one-pole filter then moves the envelope
 * toward it with separate attack and release speeds. process() reads its parameters once per block
 * and carries the envelope, the last level and the hold counter in the ModState, so consecutive
 * blocks join without a jump.
 */
#include "EnvFollMod.h"

#include "parameters/MySharedData.h"
#include "modulation/ModulatorSupport.h"

EnvFollMod::EnvFollMod()
{
    using ModulatorSupport::configureSlope, ModulatorSupport::configureTime;
    typeCode = envelopeFollowerType;

    // The same shapes as the ADSR's stages, under the short names the editor shows.
    attackParam.setParamName ("A");
    configureTime (attackParam, 0.1f, 6000.0f, 0.05f);
    // The starting value is set apart from the default given above: 0.3 here, 0.05 as the default.
    attackParam.setValueInternal (0.3f);
    releaseParam.setParamName ("R");
    configureTime (releaseParam, 1.0f, 5000.0f, 0.3f);
    releaseParam.setUnnormalisedValue (500.0f);
    attackSlopeParam.setParamName ("slope");
    configureSlope (attackSlopeParam, 0.3f);
    releaseSlopeParam.setParamName ("slope");
    configureSlope (releaseSlopeParam, 0.7f);
    holdParam.setParamName ("hold");
    configureTime (holdParam, 0.1f, 100.0f, 0.05f);
    holdParam.setValueInternal (0.3f);

    setOwnState (new ModState());
}

float EnvFollMod::mapLevel (float x, float minDb, float maxDb) noexcept
{
    const float a = std::abs (x);
    const float db = a > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (a)) : -100.0f; // NaN and 0 count as silence

    // A window of no width would divide by zero below, so it acts as a switch at minDb. An
    // inverted window takes this path too.
    if (! (maxDb > minDb))
        return db >= minDb ? 1.0f : 0.0f;

    // With a window of -60 to 0 dB, an input of 0.1 is -20 dB and maps to 40 / 60, about 0.67.
    const float level = (db - minDb) / (maxDb - minDb);
    return std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : (level > 0.0f ? 1.0f : 0.0f);
}

float EnvFollMod::coefficientFor (float ms, double sampleRate) noexcept
{
    // Written as a negation so that NaN also gives a jump.
    if (! (ms > 0.01f))
        return 1.0f;

    // The envelope covers about 63 % of a step in the given time. For 10 ms at 48000 Hz the
    // coefficient is 1 - exp(-1 / 480), about 0.0021.
    return (float) (1.0 - std::exp (-1.0 / ((double) ms * sampleRate * 0.001)));
}

void EnvFollMod::process (ModState::Ptr statePtr)
{
    if (statePtr == nullptr || ! enabled.load() || getTypeCode() == plainType)
        return;

    auto& state = *statePtr;
    const double sampleRate = sharedData->deviceSetup.sampleRate.get();

    if (! (sampleRate > 0.0))
        return;

    const float attackCoef = coefficientFor (attackParam.getModulatedValue(), sampleRate);
    const float releaseCoef = coefficientFor (releaseParam.getModulatedValue(), sampleRate);
    // Limited before the cast so that a huge time cannot overflow the int. 10 ms at 48000 Hz is
    // 480 samples.
    const int holdSamples = (int) juce::jlimit (0.0, 1.0e7, (double) holdParam.getModulatedValue() * sampleRate * 0.001);
    const float minDb = envMin.load();
    const float maxDb = envMax.load();

    // A non-finite value would feed back through the filter forever, so it restarts from 0.
    float env = std::isfinite (state.value) ? state.value : 0.0f;
    float previous = std::isfinite (state.previousLevel) ? state.previousLevel : 0.0f;
    int hold = std::isfinite (state.holdCounter) ? (int) juce::jlimit (0.0f, 1.0e7f, state.holdCounter) : 0;

    const int n = ModulatorSupport::resizeOutput (state);
    auto* out = state.output.getRawDataPointer();
    const int numInputs = state.input.size();
    const auto* input = state.input.getRawDataPointer();

    // Without per-sample input every sample follows the block's level: map it once.
    const float blockLevel = mapLevel (state.inputLevel, minDb, maxDb);

    for (int i = 0; i < n; ++i)
    {
        float level = i < numInputs ? mapLevel (input[i], minDb, maxDb) : blockLevel;

        // An equal level also rearms the hold, so the countdown starts only when the level really
        // falls.
        if (level >= previous)
        {
            hold = holdSamples;
        }
        else if (hold > 0)
        {
            --hold;
            // The held level also becomes the next sample's previous one. With a hold of 3, three
            // falling samples keep the old level and the fourth lets it drop.
            level = previous;
        }

        // The direction is judged against the envelope, not the previous level, so attack
        // continues during a hold until the envelope catches up.
        env += (level - env) * (level > env ? attackCoef : releaseCoef);
        env = juce::jlimit (0.0f, 1.0f, env);
        out[i] = env;
        previous = level;
    }

    state.value = env;
    state.previousLevel = previous;
    state.holdCounter = (float) hold;

    if (state.feedsDisplay)
    {
        lastInputLevel = std::isfinite (state.inputLevel) ? state.inputLevel : 0.0f;
        lastOutput = env;
        lastMappedInput = previous;
    }

    pushDisplayValue (state);
}

std::array<MidiParam*, 7> EnvFollMod::getStoredParams() noexcept
{
    return { &attackParam, &releaseParam, &attackSlopeParam, &releaseSlopeParam, &holdParam, &rangeParam, &syncParam };
}

void EnvFollMod::loadState (juce::ValueTree tree)
{
    clearLinks();

    for (auto* p : getStoredParams())
        p->loadState (tree);

    auto readDb = [&tree] (const char* key, float fallback)
    {
        const auto v = (float) (double) tree.getProperty (key, (double) fallback);
        return std::isfinite (v) ? v : fallback;
    };

    envMin = readDb ("envRange_min", -60.0f);

    // Lifts the maximum to a higher new minimum until its own key is read below.
    if (envMax.load() < envMin.load())
        envMax = envMin.load();

    envMax = readDb ("envRange_max", 0.0f);

    // When the stored limits are reversed the minimum gives way: -10 and -20 end as -20 and -20.
    if (envMin.load() > envMax.load())
        envMin = envMax.load();
}

void EnvFollMod::saveState (juce::ValueTree tree)
{
    for (auto* p : getStoredParams())
        p->saveState (tree);

    tree.setProperty ("envRange_min", envMin.load(), nullptr);
    tree.setProperty ("envRange_max", envMax.load(), nullptr);
}
