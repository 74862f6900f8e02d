/*
 * Times two hot paths of a MidiParam: setting its value and reading back the modulated result, and
 * handing it one block of MIDI controller events. Each benchmark builds and configures its
 * parameter before the timed loop, so setup costs stay out of the figures. The MIDI benchmark also
 * takes its own wall time around the whole loop, which reportPerSample turns into per-sample
 * counters.
 */
#include <benchmark/benchmark.h>

#include "parameters/MidiLearner.h"
#include "parameters/MidiParam.h"
#include "parameters/ParameterValueObject.h"

#include <array>
#include <chrono>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Distinct values, so that no call returns early on "value unchanged".
constexpr std::array<float, 8> normalisedValues { 0.11f, 0.83f, 0.37f, 0.62f, 0.05f, 0.91f, 0.48f, 0.26f };

enum class ParamSetup
{
    plain,
    modulated,
    beatQuantised
};

void configure (MidiParam& param, ParamSetup setup)
{
    switch (setup)
    {
        case ParamSetup::plain:
            break;

        case ParamSetup::modulated:
            param.setModulationOffset (0.15f);
            break;

        case ParamSetup::beatQuantised:
            param.setRangeForMode (ParameterValueObject::beatModeIndex, juce::NormalisableRange<float> (1.0f / 64.0f, 4.0f), 0, false);
            param.setBeatQuantisation (5);
            break;
    }
}

void BM_MidiParamSetValueInternal (benchmark::State& state, ParamSetup setup)
{
    MidiParam param ("Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f));
    configure (param, setup);

    size_t i = 0;

    for (auto _ : state)
    {
        // The index wraps from 0.26 back to 0.11, so consecutive calls differ across the wrap too.
        param.setValueInternal (normalisedValues[i++ % normalisedValues.size()], true);
        // The read is timed together with the set; DoNotOptimize keeps the compiler from
        // discarding its result.
        benchmark::DoNotOptimize (param.getModulatedValue());
    }
}

BENCHMARK_CAPTURE (BM_MidiParamSetValueInternal, plain, ParamSetup::plain);
BENCHMARK_CAPTURE (BM_MidiParamSetValueInternal, modulationOffset, ParamSetup::modulated);
BENCHMARK_CAPTURE (BM_MidiParamSetValueInternal, beatQuantised, ParamSetup::beatQuantised);

//==============================================================================
/** Adds ns per sample and the real-time factor at 48 kHz to a benchmark whose
    iterations each cover samplesPerIteration samples, from the loop's wall time. */
void reportPerSample (benchmark::State& state, double elapsedSeconds, int samplesPerIteration)
{
    const auto samples = static_cast<double> (state.iterations()) * samplesPerIteration;

    // Leaves both counters out rather than dividing by zero.
    if (samples <= 0.0 || elapsedSeconds <= 0.0)
        return;

    // For example, 1000 iterations of 512 samples in 0.01 s give about 19.5 ns per sample and a
    // real-time factor of about 1067.
    state.counters["ns_per_sample"] = elapsedSeconds * 1.0e9 / samples;
    state.counters["realtime_factor"] = samples / sampleRate / elapsedSeconds;
}

constexpr int numMappings = 8;
constexpr int numEventsPerBlock = 16;
constexpr int firstMappedController = 20;
constexpr int firstUnmappedController = 80;

/** One block's MIDI: controller events spread evenly over the block, cycling through
    eight controller numbers from firstController, with changing values. */
juce::MidiBuffer makeControllerBlock (int firstController)
{
    juce::MidiBuffer midi;

    for (int e = 0; e < numEventsPerBlock; ++e)
    {
        const auto controller = firstController + (e % numMappings);
        // A controller comes round again after eight events, which shifts its value by 296 mod 128
        // = 40: the first one gets 11, then 51. Replaying the same block therefore still changes
        // the value at every event.
        const auto value = (e * 37 + 11) % 128;
        // Events land 32 samples apart, from 0 to 480, all inside the block.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, controller, value), e * blockSize / numEventsPerBlock);
    }

    return midi;
}

// Arg 1: the events hit the parameter's mappings; arg 0: none match (the scan alone).
void BM_MidiLearnerHandleIncomingMidi (benchmark::State& state)
{
    const bool eventsMatch = state.range (0) != 0;

    MidiParam param ("Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f));

    for (int m = 0; m < numMappings; ++m)
        param.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, firstMappedController + m, 0), juce::String()));

    // Mapped controllers are 20 to 27 and unmapped ones 80 to 87, so the ranges must stay disjoint
    // for arg 0 to match nothing. Mappings and event count are the same in both cases.
    const auto midi = makeControllerBlock (eventsMatch ? firstMappedController : firstUnmappedController);

    const auto start = std::chrono::steady_clock::now();

    for (auto _ : state)
        benchmark::DoNotOptimize (param.handleIncomingMidi (midi, {}, param.getValue()));

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // The iteration count is final only once the loop has ended, so this has to follow it.
    reportPerSample (state, elapsed.count(), blockSize);
}

BENCHMARK (BM_MidiLearnerHandleIncomingMidi)->ArgName ("eventsMatch")->Arg (1)->Arg (0);
} // namespace
