#pragma once

#include "WaveformComboBox.h"
#include "XY_Graph.h"
#include "base/LockFreeQueue.h"

#include <memory>

class WaveGenerator;

/** Paints a waveform line over the shared display background: a vertical
    gradient, the area between the path's first subpath and the baseline, and the
    line itself. Nothing for a component under 20 x 10 px or a path without width
    or height. Shared by the waveform, step-sequencer and envelope graphs. */
void drawWaveformPath (juce::Graphics& g, juce::Component& c, juce::Path path, float baseline);

/** Shows one oscillator's output as a line across the graph: live values from a
    value queue the owner attaches (a ring of one value per pixel column), or else
    the computed waveform around the oscillator's current phase, 100 samples per
    column. A waveform chooser "wave" fades in at the top right while the mouse is
    over the graph. Message thread only; the queue is filled by an audio thread. */
class WaveGeneratorGraph : public XY_Graph, public juce::ChangeListener
{
public:
    explicit WaveGeneratorGraph (std::shared_ptr<WaveGenerator> generatorToShow);
    ~WaveGeneratorGraph() override;

    /** Live values to show instead of the computed cycle; null for none. */
    void setValueQueue (LockFreeQueue::Ptr queue) { valueQueue = std::move (queue); }

    /** Selects the generator's waveform in the chooser when it differs (after code changed it). */
    void updateWaveSelector();

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void resized() override;
    void renderGraph() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    WaveformComboBox& getWaveSelector() noexcept { return waveSelector; }

    const juce::Array<float>& getTrail() const noexcept { return trail; }
    int getWriteIndex() const noexcept { return writeIndex; }
    int getTrailLength() const noexcept { return trailLength; }

    /** The line's y for a trail value on a graph of height h (values that are not finite count as 0). */
    static float valueToPixelY (float value, float h) noexcept;

private:
    void fillTrail();
    juce::Path buildLinePath();

    std::shared_ptr<WaveGenerator> generator;
    WaveformComboBox waveSelector { "wave" };
    juce::ComponentAnimator animator;
    std::shared_ptr<MySharedData> sharedData;
    juce::Array<float> trail;
    int writeIndex = 0;
    int trailLength = 512;
    bool updating = false;
    LockFreeQueue::Ptr valueQueue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGeneratorGraph)
};
