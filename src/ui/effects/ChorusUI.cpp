/*
 * Shows the oscillator's waveform above four knobs and marks the delay line's read position over
 * it. readMarkX() maps that position to a pixel, paintOverChildren() draws it and remembers where,
 * and followReadMark() compares the remembered pixel with the current one to decide on a repaint.
 */
#include "ChorusUI.h"

#include "effects/time/VibratoProcessor.h"
#include "ui/graphs/WaveGeneratorGraph.h"

namespace
{
const juce::Colour centreMarkColour { 0xffffffff };
const juce::Colour readMarkColour { 0xff9acd32 };
} // namespace

ChorusUI::ChorusUI (ChorusProcessor* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);
    graph = processor->getOscillator().createWaveGraph();
    addAndMakeVisible (*graph);
    setSize (450, 200);
}

ChorusUI::~ChorusUI() = default;

int ChorusUI::readMarkX (float writePosition, float delay, int n, int w) noexcept
{
    if (n <= 0 || ! std::isfinite (writePosition) || ! std::isfinite (delay))
        return 0;

    const auto t = (long long) (writePosition - delay + (float) n);
    // The double remainder wraps negative positions into 0..n-1 too. With n = 1000 and w = 450,
    // writing at 400 with a delay of 300 gives t = 1100 and p = 100, so the mark stands at (0.5 -
    // 0.2) * 450 = 135.
    const auto p = (float) (((t % n) + n) % n);
    return (int) ((0.5f - p / (float) (n / 2)) * (float) w);
}

int ChorusUI::currentReadMarkX() const
{
    return readMarkX (processor->getShownWritePosition(), processor->getShownDelay(), processor->getShownRingLength(), getWidth());
}

void ChorusUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph->setBounds (0, 0, w, h / 2);

    for (int k = 0; k < 4; ++k)
        knobs.place (k, { k * (w / 4), h / 2 + 4, w / 4, h / 2 - 8 });
}

void ChorusUI::paintOverChildren (juce::Graphics& g)
{
    g.setColour (centreMarkColour);
    g.drawVerticalLine (getWidth() / 2, 0.0f, (float) markHeight);

    // Stored even when no mark is drawn, as followReadMark() measures movement against it.
    shownMarkX = currentReadMarkX();

    if (processor->getShownRingLength() > 0)
    {
        g.setColour (readMarkColour);
        g.drawVerticalLine (shownMarkX, 0.0f, (float) markHeight);
    }
}

void ChorusUI::followReadMark()
{
    const int x = currentReadMarkX();
    const auto onPanel = [w = getWidth()] (int markX)
    { return markX >= 0 && markX < w; };

    // Most of the ring lies off the panel: only a mark that is or was on it repaints.
    if (x != shownMarkX && (onPanel (x) || onPanel (shownMarkX)))
        repaint (0, 0, getWidth(), markHeight);
}
