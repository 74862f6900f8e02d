/*
 * Draws a recorded measure as a level image and lets the mouse set the stutter's position and
 * length, inside a panel with knobs, meters and two toggle buttons. At each refresh planPass()
 * picks the image columns for newly recorded samples, renderNewSamples() draws them, and paint()
 * stretches the image over the viewer with the grain and grids on top. The fields rendered and
 * lastPoint carry the sample position and the end of the curve from one pass to the next.
 * Processor flags reach the buttons through change messages.
 */
#include "StutterUI.h"

#include "effects/rhythm/StutterProcessor.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
constexpr int refreshMs = 50;
constexpr int knobSide = 80;
constexpr int meterWidth = 30;
constexpr int buttonWidth = 100, buttonHeight = 25;

// The viewer's marks.
const juce::Colour recordLineColour { 0xffffd700 };
const juce::Colour grainColour { 0xffe0ffff };
const juce::Colour windowBoxColour { 0xff808080 };
const juce::Colour grainBoxColour { 0xff87ceeb };

// Root mean square of n samples. A null pointer or an empty range gives 0, and the sum is kept in
// double so that long runs do not lose precision.
float rmsOf (const float* data, int n) noexcept
{
    if (data == nullptr || n <= 0)
        return 0.0f;

    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * (double) data[i];

    return (float) std::sqrt (sum / (double) n);
}
} // namespace

//==============================================================================
StutterUI::MeasureViewer::MeasureViewer (StutterProcessor* processorToShow)
    : processor (processorToShow),
      image (juce::Image::RGB, 300, 50, true),
      positionParam (processorToShow->getParam (StutterProcessor::positionIndex)),
      sizeParam (processorToShow->getParam (StutterProcessor::lengthIndex)),
      enableParam (processorToShow->getParam (StutterProcessor::enabledIndex)),
      refresh (*this, [this] { renderNewSamples(); }, refreshMs)
{
    image.clear (image.getBounds(), findColour (StyleSheet::shadowColourId));
    processor->addChangeListener (this);
}

StutterUI::MeasureViewer::~MeasureViewer()
{
    // Undoes the registration in the constructor, so the processor must still exist when the
    // viewer goes.
    processor->removeChangeListener (this);
}

// Plans a pass from the drawn sample r to the record position p, with k = n / w whole samples per
// column. For n = 30000 and w = 300, k is 100, so r = 2000 and p = 5000 give columns 20 to 50. If
// p has wrapped round to 500 while r is 29000, the pass runs to the end of the measure, columns
// 290 to 300, and restart sends the next one back to 0.
StutterUI::MeasureViewer::Pass StutterUI::MeasureViewer::planPass (int r, int p, int n, int w) noexcept
{
    Pass pass;

    if (n <= 0 || w <= 0)
        return pass;

    // A shorter measure (a faster tempo) may leave r past the end: finish there.
    r = juce::jlimit (0, n, r);
    p = juce::jlimit (0, n, p);
    pass.from = r;

    const int k = n / w;

    // k is 0 when the measure has fewer samples than the image has columns; the divisions below
    // rely on this return.
    if (p == r || k < 1)
        return pass;

    pass.end = p < r ? n : p;
    pass.a = r / k;
    pass.b = pass.end / k;
    // Requires a < b, which also lets renderNewSamples() divide by b - a.
    pass.draws = pass.a < pass.b;
    pass.restart = (pass.draws ? pass.end : r) >= n || pass.a == pass.b;
    return pass;
}

// Left edges of boxes that lie step pixels apart: step = 100 and w = 300 give 0, 100 and 200.
juce::Array<float> StutterUI::MeasureViewer::gridBoxes (float step, int w)
{
    juce::Array<float> xs;

    // Written as a negation so that NaN is refused too. A step of 0 would never end the loop, and
    // paint() takes 2 pixels off each box's width.
    if (! (step > 4.0f))
        return xs;

    for (float x = 0.0f; x < (float) w; x += step)
        xs.add (x);

    return xs;
}

void StutterUI::MeasureViewer::renderNewSamples()
{
    // One handle per pass: the record store cannot go away while it is read.
    const auto capture = processor->readCapture();
    const int n = capture.getNumSamples();
    const int W = image.getWidth(), H = image.getHeight();
    const auto pass = planPass (rendered, processor->getWritePosition(), n, W);

    if (pass.from == rendered && pass.end == 0 && ! pass.restart)
        return; // the record position stands (or nothing is recorded yet): leave the image

    // Takes over the clamped position even when nothing is drawn, as after the measure became
    // shorter.
    rendered = pass.from;

    if (pass.draws)
    {
        const int k = n / W;
        const float* left = capture.getReadPointer (0);
        const float* right = capture.getNumChannels() > 1 ? capture.getReadPointer (1) : nullptr;
        const auto text = findColour (StyleSheet::textColourId);

        juce::Graphics g (image);
        // These columns still show what an earlier round drew there.
        g.setColour (juce::Colours::black);
        g.fillRect (pass.a, 0, pass.b - pass.a + 1, H);

        // Starts where the previous pass ended, so the curve has no gap. That pass's last column
        // is normally this one's first and is drawn again, since it may have been only partly
        // recorded.
        juce::Path line;
        line.startNewSubPath (lastPoint);
        const float startX = lastPoint.x;
        juce::ColourGradient fill (text, (float) pass.a, 0.0f, text, (float) pass.b, 0.0f, false);

        for (int x = pass.a; x <= pass.b; ++x)
        {
            const int from = x * k;
            // The last column can start at n itself, as x = 300 does with k = 100 and 30000
            // samples. count is then 0 and the level stays 0.
            const int count = juce::jmin (k, n - from);
            float level = 0.0f;

            if (count > 0)
                level = 0.5f * (rmsOf (left + from, count) + (right != nullptr ? rmsOf (right + from, count) : 0.0f));

            // A NaN or infinite sample would otherwise enter the path and, through lastPoint, the
            // next pass as well.
            if (! std::isfinite (level))
                level = 0.0f;

            lastPoint = { (float) x, level * (float) H };
            line.lineTo (lastPoint);

            const auto shade = text.withBrightness (text.getBrightness() * juce::jlimit (0.0f, 1.0f, level));
            const double at = (double) (x - pass.a) / (double) (pass.b - pass.a);

            if (x == pass.a || x == pass.b || x % 2 == 0)
                fill.addColour (at, shade);
        }

        rendered = pass.end;

        juce::Path area (line);
        // Closes the shape along y = 0, the silent side, because y grows with the level.
        area.lineTo (lastPoint.x, 0.0f);
        area.lineTo (startX, 0.0f);
        area.closeSubPath();
        g.setGradientFill (fill);
        g.fillPath (area);

        g.setColour (juce::Colours::white);
        g.strokePath (line, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    if (pass.restart)
    {
        // Only x goes back to the left edge; the curve starts the new round at the height where it
        // stopped.
        rendered = 0;
        lastPoint.x = 0.0f;
    }

    repaint();
}

void StutterUI::MeasureViewer::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w < minimumImageWidth || h < minimumImageHeight)
        return;

    // One and a half times the area it covers, for a finer picture. Only half the height counts
    // because paint() shows the image twice: a viewer of 632 by 117 gets 948 by 87.
    const int newW = (int) (1.5f * (float) w), newH = (int) (1.5f * (float) h * 0.5f);

    if (newW == image.getWidth() && newH == image.getHeight())
        return;

    // Must run before the image is replaced, as it needs the old size. The point moves with the
    // rescaled picture, while rendered counts samples and stays valid.
    lastPoint = { lastPoint.x * (float) newW / (float) image.getWidth(), lastPoint.y * (float) newH / (float) image.getHeight() };
    image = image.rescaled (newW, newH, juce::Graphics::mediumResamplingQuality);
}

void StutterUI::MeasureViewer::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int w = getWidth(), h = getHeight();
    const float fw = (float) w, half = (float) (h / 2);
    const float iw = (float) image.getWidth(), ih = (float) image.getHeight();

    // The levels grow up from the centre line above it and hang down below it.
    g.drawImageTransformed (image, juce::AffineTransform::scale (fw / iw, half / ih).followedBy (juce::AffineTransform::verticalFlip (half)));
    g.drawImage (image, 0, h / 2, w, h / 2, 0, 0, image.getWidth(), image.getHeight());

    const auto capture = processor->readCapture();
    const float n = (float) capture.getNumSamples();

    if (n > 0.0f)
    {
        // Converts samples to viewer pixels: with n = 30000 and a width of 600, sample 1500 lies
        // at x = 30.
        const auto toX = [fw, n] (float samples) { return samples * fw / n; };

        g.setColour (recordLineColour);
        g.drawVerticalLine ((int) toX ((float) rendered), 0.0f, (float) h);

        const float start = (float) processor->getGrainStart();
        g.setColour (grainColour.withAlpha (processor->isEnabled() ? 0.7f : 0.3f));
        g.fillRect (juce::Rectangle<float> (toX (start), 0.0f, juce::jmax (0.0f, toX (processor->getCurrentGrainLength())), (float) h));
        g.drawVerticalLine ((int) toX (start + processor->getGrainPhase()), 0.0f, (float) h);

        const float v = toX (processor->getGrainWindowSamples());
        g.setColour (windowBoxColour);

        for (const float x : gridBoxes (v, w))
            g.fillRect (juce::Rectangle<float> (x + 1.0f, 2.0f, v - 2.0f, 10.0f));

        const float grain = toX (processor->getGrainLengthSamples());
        g.setColour (grainBoxColour);

        for (const float x : gridBoxes (grain, w))
            g.fillRect (juce::Rectangle<float> (x + 1.0f, 14.0f, grain - 2.0f, 5.0f));
    }

    drawGlowBackground (g, *this);
}

// The x position sets the position parameter and the height sets the size: in a viewer 100 pixels
// high, y = 20 gives 0.8. Both gestures stay open through the drag until mouseUp() ends them.
void StutterUI::MeasureViewer::mouseDown (const juce::MouseEvent& e)
{
    // The plain setters: the host's setValue ignores a parameter inside a gesture.
    enableParam->setValueInternal (1.0f);

    if (processor->getLiveParam().getValue() == 1.0f)
        processor->getEnabledParam().setValueInternal (1.0f);

    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    positionParam->beginGesture();
    positionParam->setValueInternal (juce::jlimit (0.0f, 1.0f, (float) e.x / w));
    sizeParam->beginGesture();
    sizeParam->setValueInternal (juce::jlimit (0.0f, 1.0f, 1.0f - (float) e.y / h));
}

void StutterUI::MeasureViewer::mouseDrag (const juce::MouseEvent& e)
{
    const float w = (float) juce::jmax (1, getWidth()), h = (float) juce::jmax (1, getHeight());
    // A drag can leave the viewer, so the proportions are clamped to 0..1.
    positionParam->setValueInternal (juce::jlimit (0.0f, 1.0f, (float) e.x / w));
    sizeParam->setValueInternal (juce::jlimit (0.0f, 1.0f, 1.0f - (float) e.y / h));
}

void StutterUI::MeasureViewer::mouseUp (const juce::MouseEvent&)
{
    // With the live parameter on, enableParam is held at 1 only while the mouse is down; otherwise
    // it stays at 1 after the release.
    if (processor->getLiveParam().getValue() == 1.0f)
        enableParam->setValueInternal (0.0f);

    positionParam->endGesture();
    sizeParam->endGesture();
}

//==============================================================================
StutterUI::StutterUI (StutterProcessor* processorToShow)
    : processor (processorToShow),
      thruMeter (processorToShow->getThruStrip(), "Thru"),
      stuttersMeter (processorToShow->getStutterStrip(), "Stutters"),
      viewer (processorToShow)
{
    knobs.build (*this, *processor);

    addAndMakeVisible (thruMeter);
    addAndMakeVisible (stuttersMeter);
    addAndMakeVisible (viewer);

    for (auto* b : { &gateButton, &dynamicsButton })
    {
        // A click flips the state before onClick runs, so the handlers below pass on the new
        // value.
        b->setClickingTogglesState (true);
        b->setTitle (b->getButtonText());
        b->addListener (this);
        addAndMakeVisible (*b);
    }

    gateButton.onClick = [this] { processor->setGateEnabled (gateButton.getToggleState()); };
    dynamicsButton.onClick = [this] { processor->setDynamicsEnabled (dynamicsButton.getToggleState()); };

    showFlags();
    processor->addChangeListener (this);
    // Triggers resized(), so the knobs and child components must be set up by now.
    setSize (700, 250);
}

StutterUI::~StutterUI()
{
    processor->removeChangeListener (this);

    for (auto* b : { &gateButton, &dynamicsButton })
        b->removeListener (this);
}

void StutterUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showFlags();
}

void StutterUI::showFlags()
{
    // Without dontSendNotification the update would run onClick and write the flag back to the
    // processor.
    gateButton.setToggleState (processor->isGateEnabled(), juce::dontSendNotification);
    dynamicsButton.setToggleState (processor->isDynamicsEnabled(), juce::dontSendNotification);
}

void StutterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // The meters take the right 60 pixels. At the initial width of 700 the viewer ends at 636 and
    // the knob row at 630, both left of the meters at 640.
    viewer.setBounds (4, 4, juce::jmax (0, w - 68), juce::jmax (0, h / 2 - 8));
    stuttersMeter.setBounds (w - 60, 0, meterWidth, 3 * h / 4);
    thruMeter.setBounds (w - 30, 0, meterWidth, 3 * h / 4);

    const int y = h / 2 + 4;
    gateButton.setBounds (4, y, buttonWidth, buttonHeight);
    dynamicsButton.setBounds (4, y + 30, buttonWidth, buttonHeight);

    // Places knob indices 2 to 7, with left edges from 150 to 550.
    for (int i = 0; i < 6; ++i)
        knobs.place (2 + i, { 150 + i * knobSide, y, knobSide, knobSide });
}
