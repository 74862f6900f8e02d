/*
 * Lays an envelope graph above four knobs that edit the same envelope. The panel listens to the
 * envelope and, on a change, updates which knobs are enabled. It keeps a plain pointer and
 * unregisters in its destructor, so the envelope must outlive the panel.
 */
#include "ui/graphs/ADSR_ControlUI.h"

namespace
{
constexpr int compactHeight = 110, gap = 4, initialWidth = 150, initialHeight = 200;
constexpr float compactGraphShare = 0.8f, graphShare = 0.6f;
} // namespace

ADSR_ControlUI::ADSR_ControlUI (ADSRMod* envelopeToEdit) : graph (envelopeToEdit), envelope (envelopeToEdit)
{
    setName ("Envelope");
    setRepaintsOnMouseActivity (true);

    // The order matters: names runs parallel to it, and updateKnobs() reaches decay and sustain as
    // knobs 1 and 2.
    MidiParam* const params[] = { &envelope->attackParam, &envelope->decayParam, &envelope->sustainParam, &envelope->releaseParam };
    const char* const names[] = { "A", "D", "S", "R" };

    for (int i = 0; i < 4; ++i)
    {
        auto* knob = knobs.add (new QM_Slider (params[i]));
        setNameIfChanged (*knob, names[i]);
        addAndMakeVisible (knob);
    }

    addAndMakeVisible (graph);
    envelope->addChangeListener (this);
    updateKnobs();
    setSize (initialWidth, initialHeight);
}

ADSR_ControlUI::~ADSR_ControlUI()
{
    envelope->removeChangeListener (this);
}

void ADSR_ControlUI::updateKnobs()
{
    knobs[1]->setEnabled (envelope->hasDecayStage);
    knobs[2]->setEnabled (envelope->hasDecayStage);
}

void ADSR_ControlUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateKnobs();
    repaint();
}

void ADSR_ControlUI::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool compact = h <= compactHeight;

    for (auto* k : knobs)
        k->forceKnobShape = ! compact;

    // At 150 by 200 the graph takes 120 pixels and the knobs start at y = 124, 72 high and 34
    // wide; at height 100 the compact share gives the graph 80 and leaves the knobs 12.
    graph.setBounds (0, 0, w, (int) ((float) h * (compact ? compactGraphShare : graphShare)));

    const int y = graph.getBottom() + gap;
    const float kw = (float) (w - 12) / 4.0f;
    const int kh = juce::jmax (0, h - (graph.getBottom() + gap) - gap);

    for (int i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds ((int) ((float) i * (kw + (float) gap)), y, juce::jmax (0, (int) kw), kh);
}
