/*
 * Keeps a scrolling picture of input level, output level and gain, one ring entry per pixel column
 * once a size is set. render() decides whether there is work, takePoints() moves queued points
 * into three rings that share one writeIndex, and drawColumns() shifts the image left and draws
 * the new strip at the right. The curve heights at the end of each strip are kept in ends, so the
 * next strip joins on without a break.
 */
#include "ui/graphs/LevelHistoryRenderer.h"

#include <cmath>

namespace
{
// The remainder keeps the sign of index in C++, so -3 with length 10 gives -3 and is lifted to 7.
// The length must be above zero.
int wrap (int index, int length) noexcept
{
    const int r = index % length;
    return r < 0 ? r + length : r;
}

void fillRings (std::vector<float>& input, std::vector<float>& output, std::vector<float>& gain,
                int length, float floor, float gainValue)
{
    input.assign ((size_t) length, floor);
    output.assign ((size_t) length, floor);
    gain.assign ((size_t) length, gainValue);
}

// Works on its own copy and swaps colours by index, leaving the stop positions alone, so one base
// gradient serves both areas and both lines.
juce::ColourGradient recoloured (juce::ColourGradient gradient, const LevelHistoryRenderer::StopColours& colours)
{
    for (int i = 0; i < (int) colours.size() && i < gradient.getNumColours(); ++i)
        gradient.setColour (i, colours[(size_t) i]);
    return gradient;
}
} // namespace

LevelHistoryRenderer::LevelHistoryRenderer (Settings s)
    : settings (std::move (s))
{
    fillRings (inputRing, outputRing, gainRing, initialLength, settings.levelFloor, initialGain);
}

// Neither refills the rings nor asks for a redraw; the new settings apply to points taken and
// columns drawn from here on.
void LevelHistoryRenderer::setSettings (Settings newSettings)
{
    settings = std::move (newSettings);
}

void LevelHistoryRenderer::setSize (int width, int height)
{
    if (width <= 0 || height <= 0 || (width == image.getWidth() && height == image.getHeight()))
        return;

    // The old picture is stretched to the new size, but the rings restart at the floor level, so
    // the earlier history cannot be redrawn. An unchanged size returns above and keeps it.
    image = image.rescaled (width, height);
    fillRings (inputRing, outputRing, gainRing, width, settings.levelFloor, resizedGain);
    // The old index may lie past the end of the shorter rings, where every read is refused.
    writeIndex = 0;
}

float LevelHistoryRenderer::readRing (const std::vector<float>& ring, int index) noexcept
{
    return juce::isPositiveAndBelow (index, (int) ring.size()) ? ring[(size_t) index] : 0.0f;
}

// The last column maps to the newest entry, just before writeIndex: with length and width 100 and
// writeIndex 5, x = 99 gives 104, which wraps to 4.
int LevelHistoryRenderer::ringIndexForColumn (int x, int width) const noexcept
{
    const int length = getLength();
    return length > 0 ? wrap (writeIndex + length + x - width, length) : 0;
}

float LevelHistoryRenderer::levelY (float db) const
{
    if (! settings.levelToY)
        return 0.0f;
    return settings.levelToY (std::isfinite (db) ? db : settings.levelFloor);
}

float LevelHistoryRenderer::gainY (float db) const
{
    if (! settings.gainToY)
        return 0.0f;
    return settings.gainToY (std::isfinite (db) ? db : settings.levelFloor);
}

int LevelHistoryRenderer::takePoints (const Queues& queues)
{
    const int length = getLength();
    if (queues.input == nullptr || queues.gain == nullptr || queues.output == nullptr || length <= 0)
        return 0;

    // Count first, then take exactly that many from each queue: a triple the
    // producer is still writing stays queued whole for the next frame.
    const int ready = juce::jmin (queues.input->getNumReady(), queues.gain->getNumReady(),
                                  queues.output->getNumReady());
    if (ready <= 0)
        return 0;

    // All three reads start at the same writeIndex, which moves on only afterwards, so one index
    // refers to the same point in every ring.
    const int taken = queues.input->readIntoRing (inputRing.data(), length, writeIndex, ready);
    const int takenGain = queues.gain->readIntoRing (gainRing.data(), length, writeIndex, ready);
    const int takenOutput = queues.output->readIntoRing (outputRing.data(), length, writeIndex, ready);
    jassert (taken == takenGain && taken == takenOutput);
    juce::ignoreUnused (takenGain, takenOutput);

    // Only the entries just written are checked, which keeps values that are not finite out of the
    // rings and so out of the paths.
    for (int k = 0; k < taken; ++k)
    {
        const auto i = (size_t) wrap (writeIndex + k, length);
        for (auto* ring : { &inputRing, &outputRing, &gainRing })
            if (! std::isfinite ((*ring)[i]))
                (*ring)[i] = settings.levelFloor;
    }

    writeIndex = wrap (writeIndex + taken, length);
    return taken;
}

int LevelHistoryRenderer::render (const Queues& queues, bool paused, const Style& style)
{
    if (paused && ! redrawAll)
        return 0;

    // Points wait until more than intakeThreshold are queued: at a threshold of 4, four wait and
    // five are drawn. A pending full redraw skips the wait.
    const int ready = queues.input != nullptr ? queues.input->getNumReady() : 0;
    if (ready <= settings.intakeThreshold && ! redrawAll)
        return 0;

    // While paused the queues are left unread, and a full redraw uses what the rings already hold.
    const int taken = paused ? 0 : takePoints (queues);
    const int columns = redrawAll ? image.getWidth() : taken;
    redrawAll = false;

    if (columns > 0)
        drawColumns (juce::jmin (columns, image.getWidth()), style);

    return taken;
}

void LevelHistoryRenderer::drawColumns (int columns, const Style& style)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    const int length = getLength();

    // With width 400 and 3 new columns, columns 3 to 399 move to 0 to 396. The strip from 397 on
    // must then be cleared, as the move leaves its old pixels there and the translucent areas
    // would build up.
    if (columns < width)
        image.moveImageSection (0, 0, columns, 0, width - columns, height);
    image.clear ({ width - columns, 0, columns, height }, juce::Colours::transparentBlack);

    // One column left of the strip, where the previous call's last point lies after the shift.
    const auto startX = (float) (width - columns - 1);
    juce::Path input, output, gain;
    input.startNewSubPath (startX, ends.input);
    output.startNewSubPath (startX, ends.output);
    gain.startNewSubPath (startX, ends.gain);

    // The newest entry lands in the rightmost column.
    for (int k = 0; k < columns; ++k)
    {
        // For length 400, writeIndex 1 and 3 columns this gives -2, -1 and 0, which wrap to 398,
        // 399 and 0, oldest first.
        const auto i = wrap (k + writeIndex - columns, length);
        const auto x = (float) (width - columns + k);
        ends.input = levelY (inputAt (i));
        ends.output = levelY (outputAt (i));
        ends.gain = gainY (gainAt (i));
        input.lineTo (x, ends.input);
        output.lineTo (x, ends.output);
        gain.lineTo (x, ends.gain);
    }

    // Takes the path by value, so the open curve stays as it is for stroking, without the sides
    // and bottom edge added here.
    const auto closeDown = [height, startX] (juce::Path area, float endX)
    {
        area.lineTo (endX, (float) height);
        area.lineTo (startX, (float) height);
        area.closeSubPath();
        return area;
    };
    const auto endX = (float) (width - 1);
    const auto inputArea = closeDown (input, endX);
    const auto outputArea = closeDown (output, endX);

    juce::ColourGradient base (style.inputArea[0], 0.0f, 0.0f, style.inputArea[4], 0.0f, (float) height, false);
    for (int i = 1; i < 4; ++i)
        base.addColour (juce::jlimit (0.0, 1.0, (double) style.stops[(size_t) i]), style.inputArea[(size_t) i]);

    juce::Graphics g (image);
    const juce::PathStrokeType stroke (style.lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    // Paint order matters: the output covers the input, and the gain line goes over both.
    g.setGradientFill (recoloured (base, style.inputArea));
    g.fillPath (inputArea);
    g.setGradientFill (recoloured (base, style.inputLine));
    g.strokePath (input, stroke);
    g.setGradientFill (recoloured (base, style.outputArea));
    g.fillPath (outputArea);
    g.setGradientFill (recoloured (base, style.outputLine));
    g.strokePath (output, stroke);

    // The minimum of 1 keeps the two ends of the gradient apart when gainBottomY is zero or
    // negative.
    g.setGradientFill (juce::ColourGradient::vertical (style.gainTop, 0.0f, style.gainBottom, juce::jmax (1.0f, style.gainBottomY)));
    g.strokePath (gain, juce::PathStrokeType (style.gainLineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
}
