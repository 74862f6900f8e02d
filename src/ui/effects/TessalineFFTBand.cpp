// The spectrum and band strip along the top of the Tessaline panel.
#include "TessalineUI.h"

#include "base/SharedConstants.h"
#include "effects/dynamics/TessalineAP.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
constexpr float analysisLengthMs = 6.0f;

// Grid lines and their labels both take their x from here, so they stay aligned.
float axisProportion (float frequency)
{
    return SharedConstants::melFrequencyRange().convertTo0to1 (juce::jlimit (20.0f, 20000.0f, frequency));
}
} // namespace

TessalineUI::FFTBand::FFTBand (TessalineAP* processorToShow)
    : processor (processorToShow)
{
    setTitle ("Band");
}

// Closes a drag that is still open when the strip goes away, so that its parameters are not left
// inside a gesture.
TessalineUI::FFTBand::~FFTBand()
{
    endGestures();
}

MidiParam* TessalineUI::FFTBand::crossover (int index) const
{
    return processor != nullptr ? processor->getParam (index) : nullptr;
}

// Gives the band as modulated values, so the drawn edges and the grab zones follow modulation;
// mouseDrag reads the plain values instead. Without both parameters the band is the full width.
juce::Range<float> TessalineUI::FFTBand::currentBand() const
{
    auto* lo = crossover (TessalineAP::loCrossoverIndex);
    auto* hi = crossover (TessalineAP::hiCrossoverIndex);

    if (lo == nullptr || hi == nullptr)
        return { 0.0f, 1.0f };

    return { lo->getModulatedValueNormalised(), hi->getModulatedValueNormalised() };
}

//==============================================================================
TessalineUI::FFTBand::Grab TessalineUI::FFTBand::grabAt (float x, float lo, float hi) noexcept
{
    // The low edge is tested first, so it wins where both edges are within reach of the pointer.
    // In a band narrower than the grab distance the high edge can therefore only be taken from its
    // outer side.
    if (std::abs (x - lo) <= edgeGrab)
        return Grab::lo;

    if (std::abs (x - hi) <= edgeGrab)
        return Grab::hi;

    return lo < x && x < hi ? Grab::band : Grab::none;
}

// Works out the new edges without touching the parameters. The grabbed edges are computed from
// their values at the press plus the whole drag distance, so limiting in one step does not build
// up into the next; an edge that is not grabbed keeps its current value. Screen y grows downwards,
// so dragging down widens the band and dragging up narrows it.
juce::Range<float> TessalineUI::FFTBand::dragBand (Grab grab, juce::Range<float> start, juce::Range<float> current, float dx, float dy,
                                                   float width) noexcept
{
    constexpr float gap = TessalineAP::minCrossoverDistance;
    // Turns pixels into a share of the axis: 50 pixels on a 500 pixel strip move an edge by 0.1.
    // Without a width there is no sideways movement.
    const float along = width > 0.0f ? dx / width : 0.0f;
    float lo = current.getStart(), hi = current.getEnd();

    if (grab == Grab::band)
    {
        // Both edges from the press; the one that would pass the other stops short of it.
        lo = juce::jlimit (0.0f, 1.0f - gap, start.getStart() + along - dy * widenPerPixel);
        // The band does not keep its width at the ends of the axis. With a gap below 0.3, a band
        // from 0.2 to 0.6 moved by 0.5 gets 0.7 as its low edge, while its high edge stops at 1.0
        // instead of 1.1.
        hi = juce::jlimit (lo + gap, 1.0f, start.getEnd() + along + dy * widenPerPixel);
        // The limits above already leave the gap, so this only absorbs rounding.
        lo = juce::jmin (lo, hi - gap);
    }
    else if (grab == Grab::lo)
    {
        const float f = start.getStart() + along - dy * widenPerPixel;
        lo = f < 0.0f ? 0.0f : juce::jmin (f, hi - gap);
    }
    else if (grab == Grab::hi)
    {
        const float t = start.getEnd() + along + dy * widenPerPixel;
        // The gap is applied last, so the distance from the low edge takes precedence over the
        // limit of 1.
        hi = juce::jmax (lo + gap, juce::jmin (t, 1.0f));
    }

    return { lo, hi };
}

float TessalineUI::FFTBand::columnAlpha (float logMagnitude) noexcept
{
    // The analyser hands out log10 magnitudes: the level in dB is 20 times the value.
    const float db = std::isfinite (logMagnitude) ? juce::jmax (-100.0f, 20.0f * logMagnitude) : -100.0f;
    // Maps -48 dB to 0 dB onto clear to opaque: a magnitude of -1.2 is -24 dB and gives 0.5.
    // Non-finite input was set to -100 dB above and ends up fully clear.
    return juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 48.0f);
}

//==============================================================================
void TessalineUI::FFTBand::resized()
{
    if (processor != nullptr)
        processor->getAnalyser().setFFTLengthMs (analysisLengthMs);

    // One value per whole column. The start value is far below the visible range, so the columns
    // stay clear until a first spectrum arrives. A width below one column leaves the list empty,
    // and paint then skips the spectrum.
    spectrum.assign ((size_t) juce::jmax (0, getWidth() / columnWidth), -100.0f);
}

void TessalineUI::FFTBand::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int iw = getWidth(), ih = getHeight();

    if (iw <= 0 || ih <= 0)
        return;

    const auto w = (float) iw, h = (float) ih;
    const auto shade = getPaintColours().shadow;
    g.fillAll (shade.withAlpha (0.25f));

    const int points = (int) spectrum.size();

    if (points > 0 && processor != nullptr)
    {
        // When the analyser returns null the previous values stay, so the strip goes on showing
        // the last spectrum.
        if (const auto* values = processor->getAnalyser().getSpectrum (points, true))
            std::copy (values, values + points, spectrum.begin());

        juce::ColourGradient colours (juce::Colours::transparentBlack, 0.0f, 0.0f, juce::Colours::transparentBlack, w, 0.0f, false);
        const juce::Colour purple (0xff800080);

        for (int x = 0; x < iw; x += columnWidth)
        {
            const int k = x / columnWidth;
            // A strip that is not a whole number of columns wide ends in a partial column without
            // a value. With a width of 10 and columns of 4, for example, there are 2 values but x
            // = 8 asks for index 2, which is drawn clear.
            const float v = k < points ? spectrum[(size_t) k] : -100.0f;
            const float along = (float) x / w;
            // Each column is a stop in a single gradient, so neighbouring columns blend into each
            // other and the hue turns once across the strip.
            colours.addColour (along, purple.withRotatedHue (along).withAlpha (columnAlpha (v)));
        }

        g.setGradientFill (colours);
        g.fillAll();
    }

    // Darkens the lower part of the spectrum, from nothing at a quarter of the height to the full
    // shadow colour at three quarters, before the lines and the band go on top.
    g.setGradientFill (juce::ColourGradient (shade.withAlpha (0.0f), 0.0f, (float) (ih / 4), shade, 0.0f, (float) (3 * ih / 4), false));
    g.fillAll();

    struct Line
    {
        float frequency;
        bool labelled;
    };

    const Line lines[] { { 20, false }, { 40, false }, { 100, true }, { 200, false }, { 300, false }, { 400, false },
                         { 500, false }, { 600, false }, { 700, false }, { 800, false }, { 1000, true }, { 2000, false },
                         { 3000, false }, { 4000, false }, { 5000, false }, { 6000, false }, { 7000, false }, { 8000, false },
                         { 10000, true }, { 15000, false }, { 20000, false } };

    for (const auto& line : lines)
        drawFrequencyLine (g, line.frequency, line.labelled);

    const auto band = currentBand();
    const auto edge = getPaintColours().accent.withAlpha (0.5f);

    // An edge at the very end of the axis gets neither shading nor a line of its own, since
    // nothing lies outside it.
    if (band.getStart() > 0.0f)
    {
        g.setColour (shade.withAlpha (0.75f));
        g.fillRect (0.0f, 0.0f, w * band.getStart(), h);
        g.setColour (edge);
        g.drawLine (w * band.getStart(), 0.0f, w * band.getStart(), h);
    }

    if (band.getEnd() < 1.0f)
    {
        g.setColour (shade.withAlpha (0.75f));
        g.fillRect (w * band.getEnd(), 0.0f, w - w * band.getEnd(), h);
        g.setColour (edge);
        g.drawLine (w * band.getEnd(), 0.0f, w * band.getEnd(), h);
    }

    if (band.getStart() < band.getEnd())
    {
        g.setColour (edge);
        g.drawRect (juce::Rectangle<float> (w * band.getStart(), 0.0f, band.getLength() * w, h), 1.0f);
    }

    drawGlowBackground (g, *this);

    // Over the shading, so that a frequency outside the band still reads.
    for (const auto& line : lines)
        if (line.labelled)
            drawFrequencyLabel (g, line.frequency);
}

void TessalineUI::FFTBand::drawFrequencyLine (juce::Graphics& g, float frequency, bool labelled)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float x = w * axisProportion (frequency);
    const auto text = getPaintColours().text;

    if (! labelled)
    {
        g.setColour (text.withAlpha (0.1f));
        g.drawLine (x, 2.0f, x, h - 2.0f);
        return;
    }

    g.setColour (text.withAlpha (0.3f));
    // Stops 12 pixels above the bottom, the height of the label drawn there later.
    g.drawLine (x, 2.0f, x, h - 12.0f);
}

void TessalineUI::FFTBand::drawFrequencyLabel (juce::Graphics& g, float frequency)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float x = w * axisProportion (frequency);
    // The cast drops fractions: 10000 reads "10k" and 100 reads "100", but a line at 1500 would
    // read "1k".
    const auto label = frequency >= 1000.0f ? juce::String ((int) (frequency / 1000.0f)) + "k" : juce::String ((int) frequency);
    g.setColour (getPaintColours().text.withAlpha (0.9f));
    g.setFont (StyleSheet::withProductFace (juce::Font (9.0f, juce::Font::italic), *this));
    g.drawText (label, juce::Rectangle<float> (x - 20.0f, h - 12.0f, 40.0f, 12.0f), juce::Justification::centred);
}

//==============================================================================
void TessalineUI::FFTBand::mouseMove (const juce::MouseEvent& e)
{
    const auto band = currentBand();
    const auto w = (float) getWidth();
    // The band is scaled to pixels because the grab distance is in pixels. The result is kept as
    // the grab that a following drag works on.
    grab = grabAt (e.position.x, band.getStart() * w, band.getEnd() * w);

    switch (grab)
    {
        case Grab::lo: setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor); break;
        case Grab::hi: setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor); break;
        case Grab::band: setMouseCursor (juce::MouseCursor::DraggingHandCursor); break;
        case Grab::none: setMouseCursor (juce::MouseCursor::NormalCursor); break;
    }
}

void TessalineUI::FFTBand::mouseDown (const juce::MouseEvent& e)
{
    // Finds the grab at the press itself, since a press need not follow a hover at the same spot.
    // It then holds for the whole drag, even when the pointer leaves the edge.
    mouseMove (e);
    const auto band = currentBand();
    loStart = band.getStart();
    hiStart = band.getEnd();
}

void TessalineUI::FFTBand::mouseDrag (const juce::MouseEvent& e)
{
    auto* lo = crossover (TessalineAP::loCrossoverIndex);
    auto* hi = crossover (TessalineAP::hiCrossoverIndex);

    if (lo == nullptr || hi == nullptr || grab == Grab::none)
        return;

    const auto current = juce::Range<float> (lo->getValue(), hi->getValue());
    const auto next = dragBand (grab, { loStart, hiStart }, current, (float) e.getDistanceFromDragStartX(),
                                (float) e.getDistanceFromDragStartY(), (float) getWidth());

    const bool movesLo = grab != Grab::hi, movesHi = grab != Grab::lo;
    // Set before the parameters are touched, so that mouseUp or the destructor knows there are
    // gestures to close.
    gesturesOpen = true;

    auto setLo = [&] { if (movesLo) { lo->beginGesture(); lo->setValueInternal (next.getStart(), true); } };
    auto setHi = [&] { if (movesHi) { hi->beginGesture(); hi->setValueInternal (next.getEnd(), true); } };

    // The edge that moves away from the other goes first, so the pair never crosses on the way.
    if (next.getStart() > current.getStart())
    {
        // Going from 0.2-0.4 to 0.5-0.7, the high edge moves to 0.7 first; setting the low edge
        // first would briefly put 0.5 above 0.4.
        setHi();
        setLo();
    }
    else
    {
        setLo();
        setHi();
    }

    repaint();
}

void TessalineUI::FFTBand::mouseUp (const juce::MouseEvent&)
{
    endGestures();
}

// The flag makes repeated calls harmless: after mouseUp has closed the gestures, the call from the
// destructor returns at once.
void TessalineUI::FFTBand::endGestures()
{
    if (! gesturesOpen)
        return;

    for (int index : { (int) TessalineAP::loCrossoverIndex, (int) TessalineAP::hiCrossoverIndex })
        if (auto* p = crossover (index))
            p->endGesture();

    gesturesOpen = false;
}
