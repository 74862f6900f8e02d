#pragma once

#include "MessageLoop.h"
#include "toplevel/BrindlexProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/time/DelayProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "hosting/PluginReferencer.h"
#include "parameters/MySharedData.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testing_support
{
/** The session a DAW user makes with the top-level processor: a Sweepwell, a compressor,
    a delay and a chorus in slots 0 to 3, each at settings of its own, and the host's own
    values over them: Mix, Fade Speeed, Makeup, Engage off, the pad, Control 1-8 from 0.15
    to 0.85 (each moving the slot parameter its point is bound to) and Rec Auto off. */
namespace daw_session
{
inline constexpr int chainEffects[] { SweepwellProcessor::effectTypeId, CompressorProcessor::effectTypeId, DelayProcessor::effectTypeId,
                                      ChorusProcessor::effectTypeId };
inline constexpr int numEffects = (int) std::size (chainEffects);
inline constexpr int loadTimeoutMs = 20000;

/** A top-level processor made as the given wrapper makes it. */
inline std::unique_ptr<BrindlexProcessor> makeAs (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    std::unique_ptr<BrindlexProcessor> p (dynamic_cast<BrindlexProcessor*> (createPluginFilter()));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    p->setUsesDefaultPreset (false);
    return p;
}

inline InternalPlugin* moduleIn (BrindlexProcessor& p, int slot)
{
    auto* chain = p.getExistingEffectsHost();
    auto* effect = chain != nullptr && slot < chain->getNumSlots() ? chain->getEffect (slot) : nullptr;
    return effect != nullptr ? effect->getNativeModule() : nullptr;
}

/** The effects of a session's slots 0 to 3, the four above unless a test says otherwise. */
using ChainEffects = std::array<int, (size_t) numEffects>;
inline constexpr ChainEffects usualChain { chainEffects[0], chainEffects[1], chainEffects[2], chainEffects[3] };

inline bool chainLoaded (BrindlexProcessor& p, const ChainEffects& effects = usualChain)
{
    for (int s = 0; s < numEffects; ++s)
        if (auto* module = moduleIn (p, s); module == nullptr || module->getUniqueId() != effects[(size_t) s])
            return false;

    return true;
}

inline std::vector<float> hostValues()
{
    // Fade Speeed at its fastest: the slots' dry/wet ramps, which an instance that played while
    // it loaded has been through and a fresh one starts, end within the blocks a render skips.
    std::vector<float> values { 0.8f, 1.0f, 0.55f, 0.0f, 0.3f, 0.65f };

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        values.push_back (0.15f + 0.1f * (float) j);

    values.push_back (0.0f);
    return values;
}

/** Puts the four effects (or the given ones) into p's slots and moves every setting of theirs
    off its default; false when they did not load. */
inline bool buildChain (BrindlexProcessor& p, const ChainEffects& effects = usualChain)
{
    runMessageLoopUntil ([&] { return ! p.isBusy(); }, loadTimeoutMs);
    auto* chain = p.getExistingEffectsHost();

    for (int s = 0; s < numEffects; ++s)
        for (const auto& d : getSharedData()->knownPlugins.getTypes())
            if (d.category == "Native" && d.uniqueId == effects[(size_t) s])
                chain->getSlot (s)->setDescription (d, true);

    if (! runMessageLoopUntil ([&] { return chainLoaded (p, effects) && ! p.isBusy(); }, loadTimeoutMs))
        return false;

    juce::Random random (17);

    for (int s = 0; s < numEffects; ++s)
    {
        for (auto* param : moduleIn (p, s)->getParameters())
        {
            const auto name = param->getName (100);

            // Each effect stays on and out of "Live".
            if (name == "intPlugEnabled" || name == "Live")
                continue;

            // What no preparation resets stays off, so that no sound depends on how long an
            // instance played before (a restored one plays while it loads): the Sweepwell's and
            // the chorus's oscillators, which run on from their first block (at zero depth), and
            // the compressor's automatic release and make-up, held from block to block.
            const bool carriesItsPast = (s == 0 && name == "LFO Amp") || (s == 3 && name == "Amp")
                                        || (s == 1 && (name == "AutoRelease" || name == "AutoMakeup"));
            const auto value = carriesItsPast ? 0.0f : param->getNumSteps() == 2 ? (float) random.nextInt (2) : 0.1f + 0.8f * random.nextFloat();

            if (auto* m = dynamic_cast<MidiParam*> (param))
                m->setValueInternal (value, true);
        }
    }

    return true;
}

inline constexpr double rate = 48000.0;
inline constexpr int blockSize = 512;
inline constexpr int numRenderBlocks = 48;
// The slots' dry/wet ramps start again with each preparation: renders compare after them.
inline constexpr int firstComparedBlock = 24;

/** A signal with content over the band, other on each side. */
inline juce::AudioBuffer<float> testSignal()
{
    juce::AudioBuffer<float> signal (2, numRenderBlocks * blockSize);
    juce::Random random (5);
    double phase = 0.0;

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const double f = 80.0 * std::pow (100.0, (double) i / signal.getNumSamples());
        phase += juce::MathConstants<double>::twoPi * f / rate;
        signal.setSample (0, i, 0.4f * (float) std::sin (phase) + 0.05f * (random.nextFloat() - 0.5f));
        signal.setSample (1, i, 0.3f * (float) std::cos (1.3 * phase) + 0.05f * (random.nextFloat() - 0.5f));
    }

    return signal;
}

/** Plays the test signal through p after a fresh preparation, twice, and gives the second:
    what an instance's past left in its effects (a compressor's slow envelope) has gone by
    then. transportAt places a host's play head at a sample position: 0 before each pass,
    and after each block where it has moved on to. */
inline juce::AudioBuffer<float> render (juce::AudioProcessor& p, const std::function<void (juce::int64)>& transportAt)
{
    juce::AudioBuffer<float> signal;
    juce::MidiBuffer midi;

    for (int pass = 0; pass < 2; ++pass)
    {
        p.releaseResources();
        p.prepareToPlay (rate, blockSize);
        transportAt (0);
        signal = testSignal();

        for (int b = 0; b < numRenderBlocks; ++b)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            p.processBlock (block, midi);
            midi.clear();
            transportAt ((juce::int64) (b + 1) * blockSize);
        }
    }

    return signal;
}

/** render() of a processor of this process, on the process's own transport at 120 bpm. */
inline juce::AudioBuffer<float> render (BrindlexProcessor& p)
{
    p.setPlayConfigDetails (2, 2, rate, blockSize);
    runMessageLoopUntil ([&] { return ! p.isBusy(); }, loadTimeoutMs); // a job running holds the output dry

    return render (static_cast<juce::AudioProcessor&> (p), [] (juce::int64 position)
    {
        if (position != 0)
            return;

        auto shared = getSharedData();
        shared->playHead.position = juce::AudioPlayHead::PositionInfo();
        shared->playHead.position.setBpm (120.0);
        shared->playHead.publish();
    });
}

/** How far apart two renders of one session may be: a float step or two. The compressor keeps
    its envelope, level windows and ramps through a preparation, and its level windows sum in
    runs split where their ring wraps, which moves with all an instance has played; the faults
    this catches moved the sound by tenths. */
inline constexpr float renderRounding = 1.0e-6f;

/** The largest difference of two renders after their ramps, and where. */
inline std::pair<float, int> largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    int at = -1;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = firstComparedBlock * blockSize; i < a.getNumSamples(); ++i)
            if (const auto d = std::abs (a.getSample (ch, i) - b.getSample (ch, i)); d > worst || std::isnan (d))
            {
                worst = std::isnan (d) ? 1.0e9f : d;
                at = i;
            }

    return { worst, at };
}

inline float rmsAfterRamps (const juce::AudioBuffer<float>& b)
{
    const int start = firstComparedBlock * blockSize;
    return b.getRMSLevel (0, start, b.getNumSamples() - start);
}

/** The host's values, set as a host sets them. */
inline void setHostValues (BrindlexProcessor& p)
{
    const auto values = hostValues();

    for (size_t i = 0; i < values.size(); ++i)
        p.getParameters()[(int) i]->setValueNotifyingHost (values[i]);
}
} // namespace daw_session
} // namespace testing_support
