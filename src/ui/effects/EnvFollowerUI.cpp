/*
 * Plots a scrolling history of two signals and lays out knobs beneath it. The refresh callback
 * looks at the processor's two display queues and asks for a repaint when one holds data. Painting
 * then drains the queues into two rings that share one write position, unrolls the rings oldest
 * first and strokes them as scaled paths. Because draining happens in paint, values wait in the
 * queues until the graph is really painted. The panel gives its upper half to the graph and its
 * lower half to the knobs.
 */
#include "EnvFollowerUI.h"

#include "effects/rhythm/EnvFollowerProcessor.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

juce::Component* EnvFollowerProcessor::createUI()
{
    // The caller owns the returned component.
    return new EnvFollowerUI (this);
}

namespace
{
const juce::Colour baseLineColour { 0xffd3d3d3 }; // light grey
// Used both as the clamp in levelDepth and as the floor of the outline in paint; the two must
// agree, or silence would no longer lie on the closing edge.
constexpr float depthRange = 100.0f;
} // namespace

//==============================================================================
EnvGraph::EnvGraph (EnvFollowerProcessor* processorToShow)
    : processor (processorToShow)
{
}

EnvGraph::~EnvGraph() = default;

void EnvGraph::repaintIfFed()
{
    if (processor == nullptr)
        return;

    // Only the fill counts are read here, nothing is taken out. The first queue with data ends the
    // search, since one repaint serves both.
    for (int q = 0; q < 2; ++q)
        if (const auto queue = processor->getDisplayQueue (q); queue != nullptr && queue->getNumReady() > 0)
        {
            repaint();
            return;
        }
}

float EnvGraph::levelDepth (float levelDb) noexcept
{
    // jlimit would pass a NaN through, because every comparison with it is false, and the path
    // would receive an invalid point.
    if (std::isnan (levelDb))
        return depthRange;

    // The sign is flipped because y grows downwards: -30 dB gives 30, +6 dB gives 0 and -140 dB
    // gives 100.
    return juce::jlimit (0.0f, depthRange, -levelDb);
}

float EnvGraph::envelopeHeight (float envelope) noexcept
{
    return std::isnan (envelope) ? 0.0f : juce::jlimit (0.0f, 1.0f, envelope);
}

int EnvGraph::readQueues (LockFreeQueue* levels, LockFreeQueue* envelopes) noexcept
{
    // With 12 levels and 9 envelopes ready, 9 of each are taken and 3 levels stay queued until
    // their partners arrive.
    int count = 0;

    if (levels != nullptr && envelopes != nullptr)
        count = juce::jmin (levels->getNumReady(), envelopes->getNumReady());
    else if (levels != nullptr)
        count = levels->getNumReady();
    else if (envelopes != nullptr)
        count = envelopes->getNumReady();

    if (count <= 0)
        return 0;

    // Both read from the same position and the same count: one index serves both rings.
    int moved = 0;

    if (levels != nullptr)
        moved = levels->readIntoRing (levelRing.data(), historyLength, writePosition, count);

    if (envelopes != nullptr)
        moved = envelopes->readIntoRing (envelopeRing.data(), historyLength, writePosition, count);

    // Wraps at the ring's end: position 295 plus 10 new values gives 5.
    writePosition = (writePosition + moved) % historyLength;
    return moved;
}

std::array<float, EnvGraph::historyLength> EnvGraph::getLevelHistory() const noexcept
{
    // The write position is the slot to be overwritten next, so it holds the oldest value: at
    // position 5, out[0] comes from slot 5 and out[299] from slot 4. Slots not yet written hold
    // their initial 0.
    std::array<float, historyLength> out {};

    for (int i = 0; i < historyLength; ++i)
        out[(size_t) i] = levelRing[(size_t) ((writePosition + i) % historyLength)];

    return out;
}

std::array<float, EnvGraph::historyLength> EnvGraph::getEnvelopeHistory() const noexcept
{
    std::array<float, historyLength> out {};

    for (int i = 0; i < historyLength; ++i)
        out[(size_t) i] = envelopeRing[(size_t) ((writePosition + i) % historyLength)];

    return out;
}

void EnvGraph::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int w = getWidth(), h = getHeight();
    g.fillAll (getPaintColours().shadow);

    // Drained before the histories are copied, so this frame shows the newest values. Without a
    // processor the rings are drawn as they stand.
    if (processor != nullptr)
    {
        const auto levels = processor->getDisplayQueue (0);
        const auto envelopes = processor->getDisplayQueue (1);
        readQueues (levels.get(), envelopes.get());
    }

    const auto level = getLevelHistory();
    const auto envelope = getEnvelopeHistory();
    const auto last = (float) (historyLength - 1);

    // Oldest at the left, newest at the right.
    juce::Path outline;
    outline.startNewSubPath (0.0f, depthRange);

    for (int i = 0; i < historyLength; ++i)
        outline.lineTo ((float) i, levelDepth (level[(size_t) i]));

    outline.lineTo (last, depthRange);
    outline.closeSubPath();
    // scaleToFit stretches the path's own bounds, so without a point at 0 a level that stayed
    // below -40 dB would be pulled up to the top of the band.
    outline.startNewSubPath (0.0f, 0.0f); // pins the extent to 0..100

    juce::Path line;
    line.startNewSubPath (0.0f, 1.0f);

    for (int i = 0; i < historyLength; ++i)
        line.lineTo ((float) i, envelopeHeight (envelope[(size_t) i]));

    line.lineTo (last, 1.0f);
    line.startNewSubPath (0.0f, 0.0f); // pins the extent to 0..1

    const juce::PathStrokeType levelStroke (0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    const juce::PathStrokeType envelopeStroke (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    // At a height of 300 this band starts at y 100 and is 192 high; the envelope's band below
    // starts at 8 and is 100 high. Both keep 4 pixels free at each side.
    outline.scaleToFit (4.0f, (float) (h / 3), (float) (w - 8), (float) (2 * h / 3 - 8), false);
    g.setColour (getPaintColours().text.withBrightness (0.4f));
    g.strokePath (outline, levelStroke);

    line.scaleToFit (4.0f, 8.0f, (float) (w - 8), (float) (h / 3), false);
    g.setColour (getPaintColours().accent.withBrightness (0.4f));
    g.strokePath (line, envelopeStroke);

    g.setColour (baseLineColour.withAlpha (0.77f));
    g.fillRect (0, 2 * h / 3 + h / 3, w, 1);

    drawGlowBackground (g, *this);
}

//==============================================================================
namespace
{
constexpr int minimumKnobWidth = 64;
}

EnvFollowerUI::EnvFollowerUI (EnvFollowerProcessor* processorToShow)
    : processor (processorToShow), graph (processorToShow)
{
    // The processor is dereferenced here, so the panel needs a real one, although EnvGraph accepts
    // null.
    knobs.build (*this, *processor);

    // Tall narrow cells: knobs still, with their names upright under them.
    for (int k = 0; k < knobs.size(); ++k)
        if (auto* knob = knobs.knob (k))
            knob->forceKnobShape = true;

    addAndMakeVisible (graph);
    // No size of its own: the editor shell's minimum applies.
}

void EnvFollowerUI::resized()
{
    const int w = getWidth(), h = getHeight(), n = knobs.size();
    graph.setBounds (0, 0, w, h / 2);

    // Also guards the division by n below.
    if (n == 0)
        return;

    // Too narrow for eight names side by side: two rows of four.
    const int perRow = w / n >= minimumKnobWidth ? n : (n + 1) / 2;
    // Rounds up, so a part-filled row counts: 8 knobs in 400 pixels get 50 each, under the
    // minimum, which gives 4 per row and 2 rows; in 640 pixels they get 80 each and stay in one
    // row.
    const int rows = (n + perRow - 1) / perRow;

    for (int k = 0; k < n; ++k)
    {
        const int cellW = w / perRow, cellH = (h / 2) / rows;
        knobs.place (k, { (k % perRow) * cellW, h / 2 + (k / perRow) * cellH, cellW, cellH });

        if (auto* knob = knobs.knob (k))
            knob->setVisible (true);
    }
}
