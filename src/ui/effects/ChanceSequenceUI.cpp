/*
 * Draws a probability list of any length as sixteen bars and writes mouse edits back into it. The
 * static helpers hold the geometry: entryForStep() and stepBar() serve painting, entryForX() and
 * chanceForY() serve editing, and transportX() places the moving line. paint() reads the sequence
 * and the play head afresh, and a 100 ms timer repaints, so changes made elsewhere show up without
 * a notification. A null sequence is allowed: the bars are then drawn at zero and edits are
 * ignored.
 */
#include "ChanceSequenceUI.h"

#include "effects/rhythm/ChanceSequence.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <cmath>

namespace
{
constexpr int numShownSteps = 16;
constexpr int refreshMs = 100;
constexpr float labelHeight = 12.0f;
} // namespace

ChanceSequenceUI::ChanceSequenceUI (ChanceSequence* sequenceToEdit)
    : sequence (sequenceToEdit), sharedData (getSharedData()), refresh (*this, [this] { repaint(); }, refreshMs)
{
    setOpaque (true);
}

ChanceSequenceUI::~ChanceSequenceUI() = default;

int ChanceSequenceUI::entryForX (int x, int w, int length) noexcept
{
    if (x < 0 || x > w || w <= 0 || length <= 0)
        return -1;

    // The 0.99 cap keeps the right edge inside the list: with 16 entries on 320 px, x = 100 gives
    // 5 and x = 320 gives 15 rather than 16.
    return (int) ((float) length * juce::jlimit (0.0f, 0.99f, (float) x / (float) w));
}

float ChanceSequenceUI::chanceForY (int y, int h) noexcept
{
    return h > 0 ? juce::jlimit (0.0f, 1.0f, 1.0f - (float) y / (float) h) : 0.0f;
}

int ChanceSequenceUI::entryForStep (int step, int length) noexcept
{
    // The factor 0.0625 is 1/16. A list of 8 shows each entry in two neighbouring bars: step 5
    // gives 8 * 0.3125 = 2.5, so entry 2.
    return (int) ((float) length * juce::jlimit (0.0f, 0.99f, (float) step * 0.0625f));
}

juce::Rectangle<float> ChanceSequenceUI::stepBar (int step, float p, int w, int h) noexcept
{
    const float v = (float) (w - 8) * 0.0625f;
    // For w = 328 and h = 100 a slot is 20 px wide, so step 3 at p = 0.25 gives a bar at x = 65, y
    // = 76, 18 wide and 23 high. The limit of h - 3 leaves a 1 px sliver at p = 0, so that an
    // empty step can still be seen.
    const float top = juce::jmin ((1.0f - p) * (float) h, (float) (h - 3));
    return { v * (float) step + 5.0f, top + 1.0f, v - 2.0f, juce::jmax ((float) h - 2.0f - top, 1.0f) };
}

float ChanceSequenceUI::transportX (double q, int beatsPerBar, int w) noexcept
{
    const double n = beatsPerBar > 0 ? (double) beatsPerBar : 4.0;
    const double bars = std::isfinite (q) ? q / n : 0.0;
    // Taking the floor, not truncating, keeps the line moving rightwards before the song's start:
    // with 4 beats, q = 5 gives 0.25 of the width and q = -1 gives 0.75.
    return (float) ((bars - std::floor (bars)) * (double) w);
}

void ChanceSequenceUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int w = getWidth(), h = getHeight();

    if (w < minimumWidth)
        return;

    const auto control = getPaintColours().control;
    const bool light = defaultSeedIsLight();
    const auto a = control.withBrightness (light ? 0.3f : 0.1f);
    const auto b = control.withBrightness (light ? 0.45f : 0.25f);

    // Each beat runs from b on its left to a on its right, with a hard edge between beats.
    juce::ColourGradient beats (b, 0.0f, 0.0f, a, (float) w, 0.0f, false);

    for (const auto& [pos, colour] : { std::pair<double, juce::Colour> { 0.25, a }, { 0.2501, b }, { 0.5, a }, { 0.501, b }, { 0.75, a }, { 0.7501, b } })
        beats.addColour (pos, colour);

    g.setGradientFill (beats);
    g.fillAll();

    const int length = sequence != nullptr ? sequence->size() : 0;
    // Read once for the whole pass, so that at most one bar is accented even if the step advances
    // meanwhile; -1 matches no bar.
    const int fired = sequence != nullptr ? sequence->currentStep.load() : -1;
    const auto plain = b.withBrightness (light ? 0.3f : 0.6f);
    const auto accent = getPaintColours().accent;

    for (int s = 0; s < numShownSteps; ++s)
    {
        const float p = sequence != nullptr ? sequence->getProbability (entryForStep (s, length)) : 0.0f;
        const auto bar = stepBar (s, p, w, h);
        const auto colour = s == fired ? accent : plain;
        // Capped at full brightness, because the outline's factor of 1.05 could push a bright
        // colour past 1.
        const auto scaled = [&colour] (float f) { return colour.withBrightness (juce::jmin (1.0f, colour.getBrightness() * f)); };

        g.setGradientFill (juce::ColourGradient (scaled (0.85f), 0.0f, 0.0f, scaled (0.33f), 0.0f, (float) h, false));
        g.fillRect (bar);
        g.setGradientFill (juce::ColourGradient (scaled (1.05f), 0.0f, 0.0f, scaled (0.75f), 0.0f, (float) h, false));
        g.drawRect (bar, 1.0f);
    }

    double q = 0.0;
    int beatsPerBar = 4;

    // Without a position from the host the defaults stay, and the line rests at the left edge.
    if (const auto position = sharedData->playHead.getPosition(); position.hasValue())
    {
        q = position->getPpqPosition().orFallback (0.0);

        if (const auto sig = position->getTimeSignature(); sig.hasValue())
            beatsPerBar = sig->numerator;
    }

    g.setColour (accent);
    g.drawVerticalLine ((int) transportX (q, beatsPerBar, w), 2.0f, (float) (h - 2));

    drawGlowBackground (g, *this);

    // The axis names stand upright in the top corner, one under the other, on the beat
    // shading they read against.
    g.setColour (legibleText (getPaintColours().text.withAlpha (0.6f), { a, b }, smallTextContrast));
    g.setFont (juce::Font (labelHeight, juce::Font::italic));
    g.drawText ("Measure", juce::Rectangle<float> (14.0f, 5.0f, 50.0f, labelHeight), juce::Justification::centredLeft, false);
    g.drawText ("Chance", juce::Rectangle<float> (14.0f, 5.0f + labelHeight, 50.0f, labelHeight), juce::Justification::centredLeft, false);
}

void ChanceSequenceUI::mouseDown (const juce::MouseEvent& e)
{
    edit (e.getPosition());
}

void ChanceSequenceUI::mouseDrag (const juce::MouseEvent& e)
{
    edit (e.getPosition());
    // Repaints at once so the bars follow the mouse; a plain press shows at the next timer tick.
    repaint();
}

void ChanceSequenceUI::edit (juce::Point<int> p)
{
    if (sequence == nullptr)
        return;

    // Positions beyond the left or right edge are dropped, whereas those above or below still
    // count and clamp to 1 or 0.
    if (const int index = entryForX (p.x, getWidth(), sequence->size()); index >= 0)
        sequence->setProbability (index, chanceForY (p.y, getHeight()));
}
