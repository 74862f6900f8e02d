/*
 * Each paint rebuilds the whole picture from the processor's capture: one RMS value per pixel
 * column becomes a height, the heights form a path, and the path is mirrored about the middle line
 * and filled with a gradient that has one colour stop per column. The grain's ends and the play
 * position are then laid over it on a scale of one measure. No picture is kept between paints, and
 * the refresh attachment simply asks for another repaint. The static helpers hold the arithmetic
 * and touch no component state.
 */
#include "StutterViewer.h"

#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/RhythmTiming.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
constexpr int viewerRefreshMs = 100;
constexpr int minimumWidth = 50, minimumHeight = 10;
} // namespace

StutterViewer::StutterViewer (GlitchProcessor* processorToShow)
    : processor (processorToShow), sharedData (getSharedData()), refresh (*this, [this] { repaint(); }, viewerRefreshMs)
{
    setOpaque (true);
}

StutterViewer::~StutterViewer() = default;

float StutterViewer::levelToHeight (float level) noexcept
{
    // The negated comparison sends NaN to 0 along with zero and negative levels, so log2 only sees
    // positive values.
    if (! (level > 0.0f))
        return 0.0f;

    // A level of 1 gives (0 + 9) / 15 = 0.6 and 1/512 gives 0. There is no upper limit: the height
    // passes 1 above a level of 64.
    return juce::jmax (0.0f, (std::log2 (level) + 9.0f) / 15.0f);
}

std::vector<std::pair<float, float>> StutterViewer::shadedSpans (float a, float b, float w)
{
    // With w = 200, a grain from 30 to 80 shades 0 to 30 and 80 to 200; one from 150 to 40 wraps
    // and shades only 40 to 150.
    if (a <= b)
        return { { 0.0f, a }, { b, w } };

    return { { b, a } };
}

float StutterViewer::rms (const float* data, int n) noexcept
{
    if (data == nullptr || n <= 0)
        return 0.0f;

    double sum = 0.0;

    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * (double) data[i];

    return (float) std::sqrt (sum / (double) n);
}

void StutterViewer::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int w = getWidth(), h = getHeight();
    const auto shadow = getPaintColours().shadow;
    g.fillAll (shadow);

    if (w < minimumWidth || h < minimumHeight)
        return;

    const auto base = shadow.withRotatedHue (0.1f).withBrightness (0.7f).withSaturation (0.7f);
    const float fw = (float) w, mid = (float) (h / 2);

    // One handle for the whole paint: the samples stay valid until it goes.
    const auto capture = processor->readCapture();
    const int n = capture.getNumSamples();
    // Whole samples per column; it is 0 when the capture is shorter than the view is wide, and the
    // envelope then stays flat.
    const int k = n / w;
    const float* samples = capture.getReadPointer (0);

    juce::Path path;
    path.startNewSubPath (fw, mid);
    juce::ColourGradient fill (base, fw, 0.0f, base, 0.0f, 0.0f, false);

    for (int x = w - 2; x >= 1; --x)
    {
        float level = 0.0f;

        if (k >= 1 && samples != nullptr)
        {
            // The upper limit n - k keeps the k samples read below inside the capture.
            const int from = juce::jlimit (0, n - k, (int) ((double) x / (double) w * (double) n));
            level = rms (samples + from, k);
        }

        if (std::isnan (level))
            break;

        level = levelToHeight (level);
        path.lineTo ((float) x, mid - mid * level);

        // Fades the fill towards both sides: 1 at the centre, and with fw = 200 and x = 50 it is 1
        // - 2 * 50 / 200 = 0.5.
        const float edge = 1.0f - 2.0f * (float) std::abs ((int) ((float) x - fw / 2.0f)) / fw;
        const auto column = base.withBrightness (0.2f + 0.8f * level).withRotatedHue (0.3f * (1.0f - level));
        fill.addColour (1.0 - (double) x / (double) w, column.withBrightness (column.getBrightness() * juce::jmax (0.0f, edge)));
    }

    path.lineTo (0.0f, mid);
    juce::Path mirrored (path);
    // The flip maps y to h - y. For odd heights the shift of -1 keeps the middle line on itself:
    // with h = 101, mid = 50 goes to 51 and back to 50.
    mirrored.applyTransform (juce::AffineTransform::verticalFlip ((float) h).translated (0.0f, (float) (2 * (h / 2) - h)));
    path.addPath (mirrored);

    g.setGradientFill (fill);
    g.fillPath (path);
    g.drawHorizontalLine (h / 2, 0.0f, fw);

    const auto highlight = base.withBrightness (1.0f).withSaturation (0.5f);
    const auto dim = highlight.withRotatedHue (0.15f);
    g.setGradientFill (juce::ColourGradient (highlight, fw / 2.0f, mid, dim.withBrightness (dim.getBrightness() * 0.4f), fw / 4.0f, (float) h, true));
    g.strokePath (path, juce::PathStrokeType (1.5f));

    const int m = RhythmTiming::measureSamples (*sharedData);
    const auto grain = processor->getGrainSpan();
    // The second modulo brings negative positions into the measure: with m = 1000, -100 becomes
    // 900.
    const auto inMeasure = [m, fw] (int position) { return (float) ((position % m + m) % m) / (float) m * fw; };
    const float a = inMeasure (grain.start), b = inMeasure (grain.end);

    g.setColour (getPaintColours().control);
    g.drawVerticalLine ((int) a, 2.0f, (float) (h - 2));
    g.drawVerticalLine ((int) b, 2.0f, (float) (h - 2));

    g.setColour (shadow.withAlpha (0.75f));

    for (const auto& [from, to] : shadedSpans (a, b, fw))
        g.fillRect (juce::Rectangle<float> (from, 0.0f, juce::jmax (0.0f, to - from), (float) h));

    g.setColour (getPaintColours().accent);
    const float played = processor->getMeasurePosition();
    g.drawVerticalLine ((int) (fw * (std::isfinite (played) ? juce::jlimit (0.0f, 1.0f, played) : 0.0f)), 2.0f, (float) (h - 2));

    drawGlowBackground (g, *this);

    g.setColour (getPaintColours().text.withAlpha (0.6f));
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    g.drawText ("Input", juce::Rectangle<float> (4.0f, 2.0f, 50.0f, 12.0f), juce::Justification::centredLeft, false);
}
