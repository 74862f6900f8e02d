#include "ui/editor/WaveGenModUI.h"

namespace
{
constexpr int graphInset = 4, knobGap = 4;
constexpr float graphShare = 0.6f, columns = 4.5f, minColumn = 10.0f;
} // namespace

juce::Component* WaveGenMod::createUI() { return new WaveGenModUI (this); }

WaveGenModUI::WaveGenModUI (WaveGenMod* lfo)
    : AutoModUI (lfo),
      freq (&lfo->freqParam),
      amp (&lfo->ampParam),
      skew (&lfo->skewParam),
      phase (&lfo->phaseParam),
      sync (&lfo->syncParam),
      range (&lfo->rangeParam),
      graph (lfo->generator)
{
    const char* const tips[numKnobs] = { "Frequency\nAdjust the speed of the LFO.",
                                         "Amplitude\nAdjust the depth of the modulation.",
                                         "Skew\nAdjust the symmetry of the waveform.",
                                         "Phase\nAdjust the starting point of the waveform.",
                                         "Sync\nLock the LFO to host tempo.",
                                         "Range\nAdjust the vertical range of the modulation." };

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        setNameIfChanged (*knobs[i], {});
        knobs[i]->setTooltip (tips[i]);
        addAndMakeVisible (knobs[i]);
    }

    graph.bindParameters (&lfo->freqParam, &lfo->ampParam);
    addAndMakeVisible (graph);
}

void WaveGenModUI::paint (juce::Graphics&)
{
    updateShiftedColours();
}

void WaveGenModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (graphInset, 0, w - 2 * graphInset, (int) ((float) h * graphShare));

    const float c = (float) w / columns;

    if (c < minColumn)
        return;

    const int y = graph.getBottom() + knobGap;
    const int kh = h - y;

    for (int i = 0; i < 4; ++i)
        knobs[(size_t) i]->setBounds ((int) ((float) i * c), y, (int) c, kh);

    const int x = (int) (4.0f * c + 2.0f), kw = (int) (c / 2.0f - 2.0f);
    sync.setBounds (x, y, kw, (int) ((float) kh / 2.0f));
    range.setBounds (x, (int) ((float) y + (float) (h - y) / 2.0f), kw, (int) ((float) kh / 2.0f));
}
