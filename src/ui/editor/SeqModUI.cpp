/*
 * Draws a step sequence as a curve, lets the mouse draw into it, and lays out eight knobs and
 * switches bound to the sequencer's parameters. The graph keeps no copy of the steps: mouse
 * positions go to the sequencer through stepAt(), and paint() reads the curve back from it. A
 * refresh helper repaints the graph so that the play dot keeps moving. The sequencer is held by
 * plain pointer and reference, so it has to outlive this component.
 */
#include "ui/editor/SeqModUI.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/WaveGeneratorGraph.h"
#include "ui/graphs/XY_Graph.h"

namespace
{
// The 50 ms timer means about 20 repaints a second; the curve is sampled at every second pixel.
constexpr int graphInset = 4, knobGap = 4, timerMs = 50, pathStep = 2;
// Six knob columns and one, as wide, for the "Sync" and "Range" switches with their captions.
constexpr float graphShare = 0.6f, columns = 7.0f, minColumn = 10.0f;
constexpr float dotSize = 4.0f;
} // namespace

juce::Component* SeqMod::createUI() { return new SeqModUI (this); }

//==============================================================================
SeqModUI::ModGraph::ModGraph (SeqMod& sequencer)
    : seqMod (sequencer),
      stepRefresh (*this, [this] { repaint(); }, timerMs)
{
    setOpaque (false);
    enableEdgeFade();
}

// Turns a mouse position into x 0..1 and y -1..1, with up positive. In a 200 x 100 graph the point
// (50, 25) gives 0.25 and 0.5. Positions outside are held to the edges, so a drag may leave the
// graph.
juce::Point<float> SeqModUI::ModGraph::stepAt (juce::Point<float> mouse, float w, float h) noexcept
{
    // Written as a negated "greater than", which also catches a NaN size.
    if (! (w > 0.0f && h > 0.0f) || ! std::isfinite (mouse.x) || ! std::isfinite (mouse.y))
        return { 0.0f, 0.0f };

    return { juce::jlimit (0.0f, 1.0f, mouse.x / w), juce::jlimit (0.0f, 1.0f, 1.0f - mouse.y / h) * 2.0f - 1.0f };
}

juce::Colour SeqModUI::ModGraph::playDotColour (bool recording, bool drawing) noexcept
{
    if (! recording)
        return juce::Colours::orange.withAlpha (0.55f);

    return drawing ? juce::Colours::red.withAlpha (0.75f) : juce::Colours::orangered.withAlpha (0.66f);
}

void SeqModUI::ModGraph::drawAtMouse (const juce::MouseEvent& e)
{
    const auto step = stepAt (e.position, (float) getWidth(), (float) getHeight());
    // The flag is raised before the value is written and stays up until mouseUp(), so a whole drag
    // counts as one drawing.
    seqMod.setDrawing (true);
    seqMod.drawStepValue (step.x, step.y);
    repaint();
}

void SeqModUI::ModGraph::mouseUp (const juce::MouseEvent&)
{
    seqMod.setDrawing (false);
}

bool SeqModUI::ModGraph::isShowingSteps()
{
    return showSteps || isMouseOver (true);
}

void SeqModUI::ModGraph::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0)
        return;

    const auto value = [this] (float position)
    {
        // A non-finite value is drawn as 0, because one bad point would spoil the bounds and the
        // scaling of the whole path.
        const float v = seqMod.getStepCurveValue (position);
        return std::isfinite (v) ? v : 0.0f;
    };

    juce::Path path;

    for (int x = 0; x < w; x += pathStep)
    {
        // Negated because y grows downwards on screen.
        const juce::Point<float> p ((float) x, -value ((float) x / (float) w));

        if (x == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }

    // Two lone points keep the path's bounds at -1..1 whatever the steps hold.
    path.startNewSubPath (0.0f, 1.0f);
    path.startNewSubPath (0.0f, -1.0f);
    // Maps the curve into the graph with 4 pixels free at the sides and 8 above and below. At a
    // height of 116 the value 1 lands at y 8, 0 at 58 and -1 at 108. The proportions are not kept,
    // so the curve fills the area.
    path.applyTransform (path.getTransformToScaleToFit (4.0f, 8.0f, (float) w - 8.0f, (float) h - 16.0f, false));
    drawWaveformPath (g, *this, path, (float) h);

    if (seqMod.enabled.load() && seqMod.getTypeCode() != AutoMod::plainType)
    {
        float p = seqMod.getPlayPosition();
        p = std::isfinite (p) ? juce::jlimit (0.0f, 1.0f, p) : 0.0f;
        const float v = value (p);
        const auto colour = playDotColour (seqMod.isRecording(), seqMod.isDrawing());
        // Uses the same margins as the path; the 2 taken off is half of dotSize, which centres the
        // dot on the curve. At a height of 116 a value of 0.5 puts its centre at 33. Change the
        // margins in both places together.
        const float x = ((float) w - 8.0f) * p + 4.0f - 2.0f;
        const float y = (0.5f - 0.5f * v) * ((float) h - 16.0f) + 8.0f - 2.0f;
        g.setColour (colour);
        g.fillEllipse (x, y, dotSize, dotSize);
        g.setColour (colour.withAlpha (1.0f));
        g.drawEllipse (x, y, dotSize, dotSize, 1.0f);
    }

    if (isShowingSteps())
    {
        // At least one step, so the divisions below never divide by zero.
        const int n = juce::jlimit (1, 64, (int) std::lround (seqMod.stepsParam.getModulatedValue()));
        const float sw = (float) w / (float) n;
        const float mouseX = getMouseXYRelative().toFloat().x;

        for (int t = 0; t < n; ++t)
        {
            const float x = (float) t / (float) n * (float) w;
            // The bars run over the full height without the curve's 8 pixel margin, so their tops
            // do not coincide exactly with the curve.
            const float top = (0.5f - 0.5f * value ((float) t / (float) n)) * (float) h;
            // The right edge is excluded, so a mouse on a border lights one bar only.
            const bool hovered = mouseX >= x && mouseX < x + sw;
            g.setColour (juce::Colours::white.withAlpha (hovered ? 0.3f : 0.15f));
            g.fillRect (x, top, sw, (float) h - top);
        }
    }

    // Last, so it lies over the curve, dot and bars.
    drawCanvasSheen (g, *this);
}

//==============================================================================
SeqModUI::SeqModUI (SeqMod* sequencer)
    : AutoModUI (sequencer),
      sharedData (getSharedData()),
      seqMod (sequencer),
      steps (&sequencer->stepsParam),
      shape (&sequencer->shapeParam),
      amount (&sequencer->amtParam),
      dest (&sequencer->destParam),
      length (&sequencer->lengthParam),
      skew (&sequencer->skewParam),
      sync (&sequencer->syncParam),
      range (&sequencer->rangeParam),
      graph (*sequencer)
{
    addAndMakeVisible (graph);

    for (auto* k : { &steps, &shape, &amount, &dest, &length, &skew, &sync, &range })
        addAndMakeVisible (k);

    setNameIfChanged (sync, {});
    setNameIfChanged (range, {});

    for (auto* k : { &length, &dest, &shape })
        k->valueBoxMode = true;

    steps.setTooltip ("Divisions: Adjust the number of steps per beat.");
    shape.setTooltip ("Slope Shape: Choose the curve shape between steps.");
    amount.setTooltip ("Slope Amount: Adjust the intensity of the slope curves.");
    dest.setTooltip ("Slope Anchor: Adjust the timing of the slope inflection point.");
    length.setTooltip ("Sequence Length: Adjust the number of bars or beats.");
    skew.setTooltip ("Shape Control: Modulate the step sequence shape.");
    sync.setTooltip ("Sync: Lock the sequence to host tempo.");
    range.setTooltip ("Range: Adjust the vertical range of the sequence.");

    // Presses on the knobs and the graph reach mouseDown too.
    removeMouseListener (this);
    // JUCE ignores a listener that is registered already, so the removal above makes sure the flag
    // for nested children takes effect.
    addMouseListener (this, true);
}

SeqModUI::~SeqModUI()
{
    removeMouseListener (this);
}

// Looks the knob up by its parameter's name. An unknown name asserts in debug builds and yields
// the steps knob, so the reference is always valid.
QM_Slider& SeqModUI::getKnob (const juce::String& parameterName)
{
    for (auto* k : { &steps, &shape, &amount, &dest, &length, &skew, &sync, &range })
        if (k->getParam() != nullptr && k->getParam()->getName (100) == parameterName)
            return *k;

    jassertfalse;
    return steps;
}

void SeqModUI::mouseDown (const juce::MouseEvent&)
{
    seqMod->setRecordSourceChanged (false);
}

void SeqModUI::paint (juce::Graphics&)
{
    updateShiftedColours();
}

void SeqModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    graph.setBounds (graphInset, 0, w - 2 * graphInset, (int) ((float) h * graphShare));

    const float c = (float) w / columns;

    // Below 70 pixels of width the knobs keep their previous bounds; only the graph has been
    // resized.
    if (c < minColumn)
        return;

    const int y = graph.getBottom() + knobGap;
    const int kh = h - y;
    QM_Slider* const order[] = { &length, &steps, &dest, &amount, &shape, &skew };

    for (int i = 0; i < 6; ++i)
        order[i]->setBounds ((int) ((float) i * c), y, (int) c, kh);

    // The last column takes what is left after rounding. At 350 x 200 the graph is 120 high and
    // the knobs start at y 124, 50 wide and 76 high; the two switches share the column at x 300,
    // 38 high each.
    const int x = (int) (6.0f * c), half = kh / 2;
    sync.setBounds (x, y, w - x, half);
    range.setBounds (x, y + half, w - x, kh - half);
}
