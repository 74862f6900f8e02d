#pragma once

#include "KnobArray.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/foundation/RefreshClock.h"

#include <memory>

class ChorusProcessor;
class WaveGeneratorGraph;

/** The chorus panel: the LFO graph over four knobs, and two marks at the top of the
    graph, the ring's centre and where the delayed signal is read from now. */
class ChorusUI : public ColorShiftingComponent, public juce::Button::Listener
{
public:
    explicit ChorusUI (ChorusProcessor* processorToShow);
    ~ChorusUI() override;

    /** Where the read mark stands on a panel of width w, for a ring of length n with its
        write position and current delay (0 for an empty ring or a value that is not finite). */
    static int readMarkX (float writePosition, float delay, int n, int w) noexcept;

    void resized() override;
    void paintOverChildren (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override {}

    const KnobArray& getKnobs() const noexcept { return knobs; }
    WaveGeneratorGraph* getGraph() const noexcept { return graph.get(); }
    int getShownReadMarkX() const noexcept { return shownMarkX; }

    /** The marks move with the audio; 25 refreshes a second are smooth enough. */
    static constexpr int refreshHz = 25;
    static constexpr int markHeight = 40;

private:
    int currentReadMarkX() const;
    void followReadMark();

    ChorusProcessor* processor;
    KnobArray knobs;
    std::unique_ptr<WaveGeneratorGraph> graph;
    int shownMarkX = -1;
    RefreshAttachment refresh { *this, [this] { followReadMark(); }, 1000 / refreshHz };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChorusUI)
};
