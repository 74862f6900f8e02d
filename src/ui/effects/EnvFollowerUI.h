#pragma once

#include "KnobArray.h"
#include "base/LockFreeQueue.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <array>

class EnvFollowerProcessor;

/** The follower's history: the input level (dB) as a filled outline in the lower
    band and the envelope (0..1) as a line in the upper band, oldest at the left.
    Both rings advance by one shared count per paint, taken from the two queues
    alike, so the traces stay aligned whatever either queue holds. */
class EnvGraph : public ColorShiftingComponent
{
public:
    static constexpr int historyLength = 300;
    static constexpr int repaintMs = 40;

    explicit EnvGraph (EnvFollowerProcessor* processorToShow);
    ~EnvGraph() override;

    void paint (juce::Graphics&) override;

    /** Moves what both queues hold alike (the smaller count) into the rings; an absent
        queue counts as holding as much as the other. Returns how many were taken. */
    int readQueues (LockFreeQueue* levels, LockFreeQueue* envelopes) noexcept;

    /** The rings oldest first. */
    std::array<float, historyLength> getLevelHistory() const noexcept;
    std::array<float, historyLength> getEnvelopeHistory() const noexcept;

    /** Height in the level band (0 at 0 dB, 100 at -100 dB and below, NaN as silence). */
    static float levelDepth (float levelDb) noexcept;
    /** The envelope limited to 0..1 (NaN as 0). */
    static float envelopeHeight (float envelope) noexcept;

private:
    /** Repaints when either queue brought something new. */
    void repaintIfFed();

    EnvFollowerProcessor* processor;
    std::array<float, historyLength> levelRing {}, envelopeRing {};
    int writePosition = 0;
    RefreshAttachment refresh { *this, [this] { repaintIfFed(); }, repaintMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvGraph)
};

/** The envelope follower's panel: the history above, one knob per parameter in a row below. */
class EnvFollowerUI : public ColorShiftingComponent
{
public:
    explicit EnvFollowerUI (EnvFollowerProcessor* processorToShow);

    void resized() override;

    EnvGraph& getGraph() noexcept { return graph; }
    const KnobArray& getKnobs() const noexcept { return knobs; }

private:
    EnvFollowerProcessor* processor;
    EnvGraph graph;
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EnvFollowerUI)
};
