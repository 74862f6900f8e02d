/*
 * Draws and lays out the editor of an ADSR envelope: a graph, four knobs and a trigger control
 * whose height stands for -60 to 0 dB. Input bar, threshold line and mouse share that one scale.
 * While the control is pressed, the slider's changes write the envelope's trigger level; a timed
 * refresh reads the last input level and repaints when the drawn height would differ.
 */
#include "ui/editor/ADSRModUI.h"

#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/XY_Graph.h"

namespace
{
constexpr float floorDb = -60.0f, silenceDb = -100.0f, graphShare = 0.6f;
constexpr int timerMs = 50, triggerX = 2, triggerY = 22, triggerHeightLoss = 26, gap = 8, knobGap = 4, headingHeight = 20;

float proportionOfDb (float db) noexcept { return juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb); }

// Zero, infinite and NaN levels count as -100 dB, so the logarithm is not taken of them, and they
// draw with height 0. A level of 0.0316 is about -30 dB, which gives (-30 + 60) / 60 = 0.5.
float dbOf (float level) noexcept
{
    const float a = std::abs (level);
    return (std::isfinite (a) && a > 0.0f) ? juce::jmax (silenceDb, 20.0f * std::log10 (a)) : silenceDb;
}
} // namespace

juce::Component* ADSRMod::createUI() { return new ADSRModUI (this); }

//==============================================================================
ADSRModUI::TriggerLevel::TriggerLevel (ADSRMod& envelopeToTrigger)
    : KeepsPaintColours<juce::Slider> (juce::Slider::LinearVertical, juce::Slider::NoTextBox),
      envelope (envelopeToTrigger),
      refresh (*this, [this] { followInput(); }, timerMs)
{
    setTooltip ("Input Trigger Threshold: Adjust the level required to trigger the envelope.");
    onValueChange = [this] { levelChanged(); };
    setTitle ("Trigger Level");
}

// The inverse of proportionForLevel within the scale: 0.5 gives -30 dB, a level of about 0.0316.
// The bottom gives 0.001 rather than zero, and a proportion that is not finite counts as the
// bottom.
float ADSRModUI::TriggerLevel::levelForProportion (double proportion) noexcept
{
    const float q = std::isfinite (proportion) ? (float) juce::jlimit (0.0, 1.0, proportion) : 0.0f;
    return std::pow (10.0f, (-floorDb * q + floorDb) / 20.0f);
}

float ADSRModUI::TriggerLevel::proportionForLevel (float level) noexcept { return proportionOfDb (dbOf (level)); }

void ADSRModUI::TriggerLevel::mouseDown (const juce::MouseEvent& e)
{
    // Set before the base class runs, since Slider can change its value and call onValueChange
    // within mouseDown.
    pressed = true;
    juce::Slider::mouseDown (e);
}

void ADSRModUI::TriggerLevel::mouseUp (const juce::MouseEvent& e)
{
    // The flag drops only after the base class is done, so that a change sent on release is still
    // written.
    juce::Slider::mouseUp (e);
    pressed = false;
}

void ADSRModUI::TriggerLevel::levelChanged()
{
    if (! pressed)
        return;

    envelope.triggerLevel = levelForProportion (valueToProportionOfLength (getValue()));
    repaint();
}

void ADSRModUI::TriggerLevel::followInput()
{
    // Compares with the height paint last drew; input that stays below -60 dB stays at 0 and costs
    // no repaint.
    if (proportionForLevel (envelope.lastInputLevel.load()) != shownInput)
        repaint();
}

void ADSRModUI::TriggerLevel::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (getInheritedPaintColours().shadow);

    const float e = proportionForLevel (envelope.lastInputLevel.load());
    shownInput = e;
    g.setColour (getInheritedPaintColours().control.withAlpha (0.66f));
    g.fillRect (0.0f, (1.0f - e) * h, w, e * h);

    const float y = (1.0f - proportionForLevel (envelope.triggerLevel.load())) * h;
    g.setColour (getInheritedPaintColours().text);
    g.drawLine (2.0f, y, w - 2.0f, y, 4.5f);

    drawCanvasSheen (g, *this);
}

//==============================================================================
ADSRModUI::ADSRModUI (ADSRMod* envelopeToEdit)
    : AutoModUI (envelopeToEdit),
      envelope (envelopeToEdit),
      graph (envelopeToEdit),
      attack (&envelopeToEdit->attackParam),
      decay (&envelopeToEdit->decayParam),
      sustain (&envelopeToEdit->sustainParam),
      release (&envelopeToEdit->releaseParam),
      trigger (*envelopeToEdit)
{
    addAndMakeVisible (graph);

    const char* const names[] = { "A", "D", "S", "R" };
    const char* const tips[] = { "Attack Time\nhow quickly the sound builds", "Decay Time\nhow quickly the sound falls back",
                                 "Sustain Level\nhow loud this is when held", "Release Time\nhow quickly the sound fades away" };

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        setNameIfChanged (*knobs[i], names[i]);
        knobs[i]->setTooltip (tips[i]);
        addAndMakeVisible (knobs[i]);
    }

    addAndMakeVisible (trigger);
}

void ADSRModUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.setColour (getInheritedPaintColours().text);
    g.setFont (StyleSheet::withProductFace (juce::Font (11.0f, juce::Font::italic), *this));
    g.drawText ("Hit", trigger.getX(), 0, trigger.getWidth(), headingHeight, juce::Justification::centred, true);
}

void ADSRModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // A size of 300 by 200 gives a trigger 12 wide from y 22 to 196, a graph of 278 by 120 at x
    // 22, and knobs 69 wide at x 22, 91, 161 and 230. At a width of 80 or less the trigger has no
    // width.
    trigger.setBounds (triggerX, triggerY, juce::jmax (0, (int) (juce::jmin (0.1f * (float) w, 20.0f) - 8.0f)),
                       juce::jmax (0, h - triggerHeightLoss));

    const int gx = trigger.getRight() + gap;
    graph.setBounds (gx, 0, juce::jmax (0, w - gx), (int) (graphShare * (float) h));

    const int y = graph.getBottom() + knobGap;
    const float kw = (float) graph.getWidth() / 4.0f;

    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setBounds (gx + (int) ((float) i * kw), y, (int) kw, juce::jmax (0, h - y));
}
