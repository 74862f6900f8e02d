/*
 * Stacks the curve editor over three knobs bound to the modulator's parameters. A timed callback
 * compares the modulator's last play position with the one last shown and repaints the curve only
 * if they differ, so a resting modulator costs no drawing.
 */
#include "ui/editor/CurveModUI.h"

namespace
{
constexpr int editorInset = 4, knobGap = 4, refreshHz = 30;
constexpr float editorShare = 0.6f, columns = 3.0f, minColumn = 10.0f;
} // namespace

juce::Component* CurveMod::createUI() { return new CurveModUI (this); }

CurveModUI::CurveModUI (CurveMod* curveModulator)
    : AutoModUI (curveModulator),
      curveMod (curveModulator),
      editor (curveModulator->curve),
      rate (&curveModulator->rateParam),
      depth (&curveModulator->depthParam),
      loop (&curveModulator->loopModeParam),
      refresh (editor, [this] { followPlayLine(); }, 1000 / refreshHz)
{
    addAndMakeVisible (editor);

    for (auto* k : knobs)
        addAndMakeVisible (k);
}

void CurveModUI::followPlayLine()
{
    // The play line is the only thing that moves by itself.
    const float position = curveMod->curve.lastPosition.load();

    if (position != shownPosition)
    {
        shownPosition = position;
        editor.repaint();
    }
}

void CurveModUI::paint (juce::Graphics&)
{
    updateShiftedColours();
}

void CurveModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    editor.setBounds (editorInset, 0, w - 2 * editorInset, (int) ((float) h * editorShare));

    const float c = (float) w / columns;

    // Below 30 pixels of width the knobs keep their previous bounds. At 300 x 200 the curve takes
    // 120 of the height and the knobs get 100 x 76 each, from y = 124.
    if (c < minColumn)
        return;

    const int y = editor.getBottom() + knobGap;
    const int kh = h - y;
    rate.setBounds (0, y, (int) c, kh);
    depth.setBounds ((int) c, y, (int) c, kh);
    loop.setBounds ((int) (2.0f * c), y, (int) c, kh);
}
