/*
 * Turns mouse positions into band gains and draws the spectrum behind the columns. Presses and
 * drags on the panel, and those bandEditor picks up from the columns, meet in editBandAt in panel
 * coordinates. Knobs and parameters share one numbering in which band 0 is index 2, so the offset
 * must agree in editBandAt, resized and getNumBands.
 */
#include "GraphicEQUI.h"

#include "EQSlider.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "ui/graphs/PanelPainting.h"

GraphicEQUI::GraphicEQUI (GraphicEQProcessor* processorToShow)
    : processor (processorToShow)
    , spectrum (&processorToShow->getAnalyser())
{
    knobs.build (*this, *processor, [] (MidiParam* p)
                 { return std::make_unique<EQSlider> (p); });
    spectrum.setTrailDecay (0.0f);
    for (auto* column : knobs)
        column->addMouseListener (&bandEditor, true);
    setSize (450, 150);
}

// bandEditor is declared after knobs and so destroyed before them; it has to be detached while
// both still exist.
GraphicEQUI::~GraphicEQUI()
{
    for (auto* column : knobs)
        column->removeMouseListener (&bandEditor);
}

int GraphicEQUI::bandAt (float x, int w, int n) noexcept
{
    if (n <= 0)
        return -1;

    const float span = (float) juce::jmax (1, w - 2 * inset);
    const float proportion = std::isfinite (x) ? (x - (float) inset) / span : 0.0f;
    // Clamped as a float first, since converting an out-of-range float to int is undefined. With w
    // = 450 and ten bands, x = 225 gives 221 / 442 = 0.5, hence band 5.
    return juce::jlimit (0, n - 1, (int) juce::jlimit (-1.0f, (float) n, proportion * (float) n));
}

float GraphicEQUI::gainAt (float y, int h) noexcept
{
    if (h <= 0 || ! std::isfinite (y))
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, 1.0f - y / (float) h);
}

void GraphicEQUI::editBandAt (juce::Point<float> p)
{
    const int band = bandAt (p.x, getWidth(), getNumBands());

    if (band < 0)
        return;

    if (auto* param = processor->getParam (band + 2))
    {
        // The gesture opens and closes within one mouse event, so a drag that crosses into another
        // band leaves none open behind it.
        param->beginChangeGesture();
        param->setValueNotifyingHost (gainAt (p.y, getHeight()));
        param->endChangeGesture();
        repaint();
    }
}

void GraphicEQUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    drawFramedPanel (g, getLocalBounds().toFloat(), getPaintColours().shadow);

    // The analyser runs anyway: its spectrum shows under the columns.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOrigin (inset, inset);
    spectrum.draw (g);
}

void GraphicEQUI::resized()
{
    const int w = getWidth(), h = getHeight();
    spectrum.setDisplaySize (juce::jmax (0, w - 2 * inset), juce::jmax (0, h - 2 * inset));

    const int n = getNumBands();

    if (n <= 0)
        return;

    // The same span as in bandAt, which keeps columns and mouse bands aligned to within a pixel of
    // truncation.
    const float b = (float) (w - 2 * inset) / (float) n;

    for (int c = 0; c < n; ++c)
        knobs.place (c + 2, { (int) ((float) c * b) + inset, inset, juce::jmax (0, (int) b), juce::jmax (0, h - 2 * inset) });
}
