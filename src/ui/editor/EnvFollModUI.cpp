/*
 * Shows an envelope follower at work and lets the user set it. The scrolling graph and the range
 * control both read values that the follower publishes, while dragging the range thumbs writes
 * envMin and envMax back to it. The knobs are each built on one of the follower's parameters.
 * Levels become heights by way of a -60 to 0 dB scale in the range control, and directly as 0 to 1
 * in the graph.
 */
#include "ui/editor/EnvFollModUI.h"

#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/XY_Graph.h"

namespace
{
constexpr float floorDb = -60.0f, silenceDb = -100.0f;
constexpr int timerMs = 50, scrollStep = 2, maxImageWidth = 1280, maxImageHeight = 720;
constexpr int minHistoryWidth = 100, minHistoryHeight = 50;
constexpr int rangeX = 5, rangeY = 22, rangeWidth = 20, rangeHeightLoss = 40, headingHeight = 20;
constexpr int knobSide = 50, slopeSide = 24, slopeIndent = 13, gap = 4;

// Infinities and NaN become 0, so a bad value cannot reach the drawing coordinates.
float unit (float v) noexcept { return std::isfinite (v) ? juce::jlimit (0.0f, 1.0f, v) : 0.0f; }
} // namespace

juce::Component* EnvFollMod::createUI() { return new EnvFollModUI (this); }

//==============================================================================
EnvFollModUI::HistGraph::HistGraph (EnvFollMod& follower) : envFoll (follower)
{
    setOpaque (false);
    enableEdgeFade();
}

// A new size starts an empty history; below 100 x 50 the earlier image stays. The image stops
// growing at 1280 x 720, and paint stretches it over anything larger.
void EnvFollModUI::HistGraph::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w < minHistoryWidth || h < minHistoryHeight)
        return;

    image = juce::Image (juce::Image::RGB, juce::jmin (w, maxImageWidth), juce::jmin (h, maxImageHeight), false);
    image.clear (image.getBounds(), findColour (StyleSheet::shadowColourId, true));
}

// Each call moves the history on by one step, so its speed follows the number of repaints, not the
// clock.
void EnvFollModUI::HistGraph::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int W = image.getWidth(), H = image.getHeight();
    const float out = unit (envFoll.lastOutput.load());
    const float in = unit (envFoll.lastMappedInput.load());

    image.moveImageSection (0, 0, scrollStep, 0, W - scrollStep, H);
    // Clears one column more than the scroll step, because the new segment runs from W - 3 to W -
    // 1 and starts where the last one ended.
    const int cleared = juce::jmin (3, W);
    image.clear ({ W - cleared, 0, cleared, H }, getInheritedPaintColours().shadow);

    {
        juce::Graphics ig (image);
        // Leaves 4 px free at top and bottom: with H = 100, 1 lies at y = 4, 0.5 at 50 and 0 at
        // 96.
        const auto yOf = [H] (float v) { return 4.0f + (1.0f - v) * (float) (H - 8); };
        ig.setColour (getInheritedPaintColours().accent);
        ig.drawLine ((float) (W - 3), yOf (lastOutput), (float) (W - 1), yOf (out));
        ig.setColour (getInheritedPaintColours().control);
        ig.drawLine ((float) (W - 3), yOf (lastInput), (float) (W - 1), yOf (in));
    }

    lastInput = in;
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, W, H);
    lastOutput = out;
    drawCanvasSheen (g, *this);
}

//==============================================================================
EnvFollModUI::RangeTrigger::RangeTrigger (EnvFollMod& follower)
    : KeepsPaintColours<juce::Slider> (juce::Slider::TwoValueVertical, juce::Slider::NoTextBox),
      envFoll (follower),
      refresh (*this, [this] { followLevel(); }, timerMs)
{
    setRange (floorDb, 0.0, 0.0);

    // A stored value that is not finite counts as the floor, -60 dB.
    const auto stored = [] (float db) { return std::isfinite (db) ? juce::jlimit (floorDb, 0.0f, db) : floorDb; };
    // Both thumbs start at the top: the minimum goes first, so the maximum is never held below it.
    setMinValue (stored (envFoll.envMin.load()), juce::sendNotificationAsync);
    setMaxValue (stored (envFoll.envMax.load()), juce::sendNotificationAsync);
    setTitle ("Range");
}

// Opens a pair of thumbs that meet to 1 dB: both at 0 give -1 to 0, both at -60 give -60 to -59,
// both at -20 give -20 to -19. A pair already apart is kept, however close.
juce::Range<float> EnvFollModUI::RangeTrigger::rangeFor (float lo, float hi) noexcept
{
    if (hi > lo)
        return { lo, hi };

    if (hi >= 0.0f)
        return { -1.0f, 0.0f };

    if (hi <= floorDb)
        return { floorDb, floorDb + 1.0f };

    return { lo, lo + 1.0f };
}

// Takes a linear level of either sign. 0.1 is -20 dB, so (-20 + 60) / 60 = 0.67; anything at or
// below 0.001, and any level that is not finite, gives 0.
float EnvFollModUI::RangeTrigger::levelProportion (float level) noexcept
{
    const float a = std::abs (level);
    const float db = (std::isfinite (a) && a > 0.0f) ? juce::jmax (silenceDb, 20.0f * std::log10 (a)) : silenceDb;
    return juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
}

// Compares with the proportion last painted, so a steady level, or one that stays under the floor,
// costs no repaint.
void EnvFollModUI::RangeTrigger::followLevel()
{
    if (levelProportion (envFoll.lastInputLevel.load()) != shownLevel)
        repaint();
}

void EnvFollModUI::RangeTrigger::mouseDown (const juce::MouseEvent& e)
{
    // Set before the base class call and cleared after it in mouseUp, so value changes reported
    // within either call still count as the user's.
    pressed = true;
    juce::Slider::mouseDown (e);
}

void EnvFollModUI::RangeTrigger::mouseUp (const juce::MouseEvent& e)
{
    juce::Slider::mouseUp (e);
    pressed = false;
}

void EnvFollModUI::RangeTrigger::valueChanged()
{
    // Values set while building the control (and their late notifications) write nothing.
    if (! pressed)
        return;

    // Only the follower gets the widened pair; the thumbs stay where the user put them.
    const auto r = rangeFor ((float) getMinValue(), (float) getMaxValue());
    envFoll.envMin = r.getStart();
    envFoll.envMax = r.getEnd();
    repaint();
}

void EnvFollModUI::RangeTrigger::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.fillAll (getInheritedPaintColours().shadow);

    const float p = levelProportion (envFoll.lastInputLevel.load());
    shownLevel = p;
    g.setColour (getInheritedPaintColours().control.withAlpha (0.66f));
    g.fillRect (0.0f, (1.0f - p) * h, w, p * h);

    g.setColour (getInheritedPaintColours().text);

    for (const double v : { getMinValue(), getMaxValue() })
    {
        const float q = (float) valueToProportionOfLength (v);
        // The 2 px inset keeps the lines inside: at h = 100, 0 dB lies at y = 2, -30 dB at 50 and
        // -60 dB at 98.
        const float y = (1.0f - q) * (h - 4.0f) + 2.0f;
        g.drawLine (2.0f, y, w - 2.0f, y, 2.5f);
    }

    // Drawn last so that it lies over the level bar and both thumb lines.
    drawCanvasSheen (g, *this);
}

//==============================================================================
EnvFollModUI::EnvFollModUI (EnvFollMod* follower)
    : AutoModUI (follower),
      envFoll (follower),
      attack (&follower->attackParam),
      release (&follower->releaseParam),
      attackSlope (&follower->attackSlopeParam),
      releaseSlope (&follower->releaseSlopeParam),
      hold (&follower->holdParam),
      history (*follower),
      range (*follower)
{
    attack.setTooltip ("Attack Time\nHow quickly the envelope follower responds to increasing volume");
    release.setTooltip ("Release Time\nHow quickly the envelope follower responds to decreasing volume");
    hold.setTooltip ("Smooth\nAdditional smoothing for the envelope follower output");

    for (auto* k : knobs)
        addAndMakeVisible (k);

    addAndMakeVisible (history);
    addAndMakeVisible (range);
}

void EnvFollModUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    copyAllExplicitColoursTo (range);

    g.setColour (getInheritedPaintColours().text);
    g.setFont (StyleSheet::withProductFace (juce::Font (10.0f, juce::Font::italic), *this));
    // The text is 5 px wider than the control on each side, as the 20 px column is narrow for the
    // word.
    g.drawText ("Range", range.getX() - 5, 0, range.getWidth() + 10, headingHeight, juce::Justification::centred, true);
}

// At 300 x 200 the graph is at x = 45, 255 wide and 100 high, and the knobs start at y = 104 with
// x = 35, 89 and 143. An indent of 13 centres a 24 px slope knob under a 50 px one.
void EnvFollModUI::resized()
{
    const int w = getWidth(), h = getHeight();
    range.setBounds (rangeX, rangeY, rangeWidth, h - rangeHeightLoss);
    const int x = range.getRight() + 10;
    history.setBounds (x + 10, 0, w - x - 10, h / 2);

    const int ky = (int) ((float) h / 2.0f + 4.0f);
    attack.setBounds (x, ky, knobSide, knobSide);
    release.setBounds (attack.getRight() + gap, ky, knobSide, knobSide);
    hold.setBounds (release.getRight() + gap, ky, knobSide, knobSide);
    attackSlope.setBounds (attack.getX() + slopeIndent, attack.getBottom() + gap, slopeSide, slopeSide);
    releaseSlope.setBounds (release.getX() + slopeIndent, release.getBottom() + gap, slopeSide, slopeSide);
}
