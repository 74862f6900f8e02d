/*
 * Builds the LFO's editor and keeps its waveform in step with the parameters. The constructor ties
 * six knobs and the graph to the LFO, then listens to frequency, amplitude and skew. A change of
 * one of these leads to followParameters() on the LFO, whose generator the graph was given. The
 * destructor ends the listening, and resized() puts the graph over one row of controls.
 */
#include "ui/editor/WaveGenModUI.h"

namespace
{
constexpr int waveGraphInset = 4, waveKnobGap = 4;
// Four knob columns and one, as wide, for the "Sync" and "Range" switches with their captions.
constexpr float waveGraphShare = 0.6f, waveColumns = 5.0f, waveMinColumn = 10.0f;
} // namespace

juce::Component* WaveGenMod::createUI() { return new WaveGenModUI (this); }

WaveGenModUI::WaveGenModUI (WaveGenMod* lfoToEdit)
    : AutoModUI (lfoToEdit),
      lfo (*lfoToEdit),
      freq (&lfoToEdit->freqParam),
      amp (&lfoToEdit->ampParam),
      skew (&lfoToEdit->skewParam),
      phase (&lfoToEdit->phaseParam),
      sync (&lfoToEdit->syncParam),
      range (&lfoToEdit->rangeParam),
      graph (lfoToEdit->generator)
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

    graph.bindParameters (&lfo.freqParam, &lfo.ampParam);
    addAndMakeVisible (graph);

    // Each block hands the generator the knobs' settings; without audio the editor does.
    for (auto* p : { &lfo.freqParam, &lfo.ampParam, &lfo.skewParam })
        p->addChangeListener (this);

    // Called once here because no change message has come yet for the settings the LFO already
    // has.
    lfo.followParameters();
}

WaveGenModUI::~WaveGenModUI()
{
    // A broadcaster keeps plain pointers to its listeners, so this must undo the constructor's
    // list exactly.
    for (auto* p : { &lfo.freqParam, &lfo.ampParam, &lfo.skewParam })
        p->removeChangeListener (this);
}

void WaveGenModUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    lfo.followParameters();
}

void WaveGenModUI::paint (juce::Graphics&)
{
    updateShiftedColours();
}

void WaveGenModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (waveGraphInset, 0, w - 2 * waveGraphInset, (int) ((float) h * waveGraphShare));

    const float c = (float) w / waveColumns;

    // Below 50 pixels of width the knobs and switches keep their last bounds; only the graph
    // follows.
    if (c < waveMinColumn)
        return;

    const int y = graph.getBottom() + waveKnobGap;
    const int kh = h - y;

    for (int i = 0; i < 4; ++i)
        knobs[(size_t) i]->setBounds ((int) ((float) i * c), y, (int) c, kh);

    // The switches take what rounding leaves over: at w = 303, c is 60.6, so x is 242 and they get
    // 61 pixels.
    const int x = (int) (4.0f * c), half = kh / 2;
    sync.setBounds (x, y, w - x, half);
    range.setBounds (x, y + half, w - x, kh - half);
}
