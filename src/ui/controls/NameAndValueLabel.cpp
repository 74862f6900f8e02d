/*
 * Turns a parameter's value into short text and draws a slider's caption, which alternates between
 * the name and that text. Data runs from the parameter through inputFor, which gathers what is
 * needed into a plain Input, to format and then into the label's text. A changed value or a call
 * to showValueFor puts the value up and starts a timer; timerCallback puts displayName back. Two
 * members link these calls: displayName lets paint tell a value from the name, and lastValue lets
 * a change message that brings no new value be ignored.
 */
#include "NameAndValueLabel.h"

#include "QM_Slider.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>
#include <limits>

namespace
{
/** The share of its colour a switched-off control's name keeps: the slider it names
    is dimmed as a whole as well, so less than this falls below 3:1. */
constexpr float switchedOffNameAlpha = 1.0f;
} // namespace

namespace ValueText
{
namespace
{
// The match allows an error of 0.001, because reciprocals of bar fractions seldom come out exact;
// 2 is the smallest power accepted.
bool isPowerOfTwoAbove1 (double x)
{
    // Written as a negation so that NaN is turned away too.
    if (! (x > 1.5))
        return false;

    const auto k = std::round (std::log2 (x));
    return std::abs (x - std::exp2 (k)) < 1.0e-3;
}

/** Whole part of a finite value as text, without converting out of an integer's range. */
juce::String wholeNumberText (double d)
{
    const auto n = std::trunc (d);

    // The limit lies just below the largest int64, about 9.22e18; larger values are written in
    // scientific notation instead.
    if (std::abs (n) < 9.0e18)
        return juce::String ((juce::int64) n);

    return juce::String (n, 0, true);
}

juce::String numberText (double d)
{
    const auto n = std::trunc (d);
    const auto a = std::abs (d);
    const auto f = a - std::floor (a);

    if (d == n || a > 10.0)
        return wholeNumberText (d);

    if (a > 1.0)
        return f < 0.1 ? wholeNumberText (d) : juce::String (d, 1);

    return f < 0.01 ? wholeNumberText (d) : juce::String (d, 2);
}
} // namespace

juce::String noteLengthKind (double& d)
{
    // Exact tests: a length reads as a triplet or a dotted note only when it is one.
    if (isPowerOfTwoAbove1 (d / 3.0))
    {
        // A value of 1/12 arrives as d = 12: 12 / 3 is 4, so d becomes 8 and the text reads "1/8
        // trip".
        d = std::round (2.0 * d / 3.0);
        return "trip";
    }

    if (isPowerOfTwoAbove1 (3.0 * d))
    {
        // A value of 3/8 arrives as d = 2.667: three times that is 8, so d becomes 4 and the text
        // reads "1/4 dot".
        d = std::round (1.5 * d);
        return "dot";
    }

    return {};
}

juce::String format (const Input& in)
{
    double d = in.value;
    auto prefix = in.prefix;
    auto units = in.units;
    bool ratioForm = false;

    if (in.beatQuantisation == 6)
        d = std::round (d);

    if (! in.choices.isEmpty() && ! in.showFractions)
    {
        auto q = std::isfinite (d) ? (double) in.fullRange.convertTo0to1 ((float) d) : 0.0;

        // A range of no length can give NaN here, which must not reach the integer conversion
        // below.
        if (! std::isfinite (q))
            q = 0.0;

        // The position is cut down to an index: with five choices, 0.6 gives 2.4 and so choice 2,
        // and the last choice needs the very top of the range.
        const auto index = (int) ((double) (in.choices.size() - 1) * juce::jlimit (0.0, 1.0, q));
        return in.choices[index];
    }

    // Infinity and NaN leave here, before the arithmetic and integer conversions below.
    if (! std::isfinite (d))
        return (std::isnan (d) ? juce::String ("NaN") : juce::String (d < 0 ? "-" : "") + juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e")))
               + " " + units;

    if (units == "meas")
        prefix = in.beatQuantisation != 0 ? "1/" : "";

    if (prefix == "1/" || prefix == "1:")
    {
        const bool negative = d < 0.0;

        if (negative)
        {
            prefix = "-" + prefix;
            d = -d;
        }

        // Near zero the reciprocal would grow without bound, and from about 1 upwards a fraction
        // says nothing, so both are written plainly.
        if (d < 0.0001 || d + 0.0001 > 1.0)
        {
            // The plain number, keeping its sign.
            prefix = {};

            if (negative)
                d = -d;
        }
        else
        {
            d = 1.0 / d;
            // Replaces the parameter's own units, with nothing when the length is a plain note:
            // 0.25 reads "1/4" and a trailing space.
            units = noteLengthKind (d);
        }
    }
    else if (prefix == ":1")
    {
        // 0.75 gives 1 / 0.25, shown as "4.0:1"; exactly 1 divides by zero and shows the infinity
        // sign.
        const auto r = 1.0 / (1.0 - d);
        prefix = (std::isinf (r) && r > 0.0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e")) : juce::String (r, 1)) + ":";
        d = 1.0;
        ratioForm = true;
    }

    if (! ratioForm && d >= 1000.0)
    {
        // 1500 ms becomes 1.5 s, and 12000 Hz becomes 12 kHz.
        units = units == "ms" ? juce::String ("s") : "k" + units;
        d /= 1000.0;
    }

    const auto a = std::abs (d);

    // Without this, 11.9995 would be cut to 11 by numberText instead of reading 12.
    if (1.0 - (a - std::floor (a)) < 0.001)
        d = std::round (d);

    // Note 60 reads C4. The clamp keeps the conversion to int in range, and -1 and 128 lie just
    // outside the MIDI notes, so they give an empty name.
    if (units == "semis" && in.fullRange.start >= 0.0f && in.fullRange.end > 24.0f)
        return juce::MidiMessage::getMidiNoteName ((int) juce::jlimit (-1.0, 128.0, d), false, true, 4);

    return prefix + numberText (d) + " " + units;
}

juce::String fitted (const juce::String& text, const juce::Font& font, float width, float minScale)
{
    // As drawFittedText reads it, no scale means the default one.
    const auto scale = minScale > 0.0f ? minScale : juce::Font::getDefaultMinimumHorizontalScaleFactor();
    const auto fits = [&] (const juce::String& t) { return font.getStringWidthFloat (t) * scale < width; };

    if (fits (text))
        return text;

    auto number = text.upToFirstOccurrenceOf (" ", false, false);

    // Text with a prefix, such as "1/4 dot", a note name or an infinity sign is no plain number
    // and can't be shortened by rounding.
    if (number.isEmpty() || ! number.containsOnly ("-0123456789.") || ! number.containsAnyOf ("0123456789"))
        return text;

    // Each step rounds this value, not the previous text: 0.46 becomes 0.5 and then 0, where
    // rounding 0.5 again would give 1.
    const auto value = number.getDoubleValue();

    for (auto decimals = number.fromFirstOccurrenceOf (".", false, false).length(); ! fits (number) && decimals > 0;)
    {
        --decimals;
        number = decimals > 0 ? juce::String (value, decimals) : juce::String ((int) std::lround (value)); // halves away from zero, as a display rounds
    }

    // May still be too wide once no decimals are left; the caller's drawing has to cope with that.
    return number;
}
} // namespace ValueText

ValueText::Input ValueText::inputFor (const MidiParam& p, double value)
{
    Input in;
    in.value = (float) value;
    in.choices = p.choices;
    in.showFractions = p.showFractions;
    in.fullRange = p.getNormalisableRange();

    // Without a value object the prefix and units stay empty and the quantisation 0, so format
    // writes a bare number.
    if (auto* vo = p.getValueObject())
    {
        in.prefix = p.displayPrefix;
        in.units = p.getUnits();
        in.beatQuantisation = vo->beatQuantisation.load();
    }

    return in;
}

//==============================================================================
NameAndValueLabel::NameAndValueLabel (QM_Slider* ownerSlider, juce::String name)
    : KeepsPaintColours<juce::Label> (name, name), displayName (name), owner (ownerSlider)
{
    setJustificationType (juce::Justification::centred);
    setInterceptsMouseClicks (false, false);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setFont (juce::Font (12.0f));
    setColour (juce::TextEditor::textColourId, findColour (juce::Label::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus (false);
    setSize (50, 10);

    if (owner != nullptr)
        watch (owner->getParam());
}

NameAndValueLabel::~NameAndValueLabel()
{
    // Deregisters, or the parameter would go on calling a deleted label.
    watch (nullptr);
}

void NameAndValueLabel::watch (MidiParam* p)
{
    // The weak reference reads null once the old parameter is deleted, so a dead one isn't
    // touched.
    if (auto* old = watchedParam.get())
        old->removeChangeListener (this);

    watchedParam = p;

    if (p != nullptr)
        p->addChangeListener (this);
}

void NameAndValueLabel::setName (const juce::String& newName)
{
    displayName = newName;
    juce::Label::setName (newName);
}

juce::String NameAndValueLabel::formatValue() const
{
    auto* p = owner != nullptr ? owner->getParam() : nullptr;

    if (p == nullptr)
        return {};

    // Remembers the unmodulated value, although the text shows the modulated one;
    // changeListenerCallback compares against it.
    lastValue = p->getValue();
    return ValueText::format (ValueText::inputFor (*p, p->getModulatedValue()));
}

void NameAndValueLabel::showValueFor (int milliseconds)
{
    setText (formatValue(), juce::dontSendNotification);
    // Starting a running timer again restarts its wait, so during a stream of changes the value
    // stays up until the last one has had its full time.
    startTimer (milliseconds);
}

void NameAndValueLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* p = owner != nullptr ? owner->getParam() : nullptr;

    if (p == nullptr || p->getValue() == lastValue)
        return;

    showValueFor (1000);
}

void NameAndValueLabel::timerCallback()
{
    // setText would close the open editor and lose what was typed. The timer keeps running, so the
    // name returns on a later tick, after editing has ended.
    if (isBeingEdited())
        return;

    setText (displayName, juce::sendNotification);
    stopTimer();
}

void NameAndValueLabel::paint (juce::Graphics& g)
{
    auto c = getKeptColour (juce::Label::textColourId);

    // Switched off the name dims, and still reads at 3:1 on the dimmed panel.
    if (owner != nullptr && ! owner->isEnabled())
        c = c.withMultipliedSaturation (0.5f).withAlpha (switchedOffNameAlpha);
    else if (isBeingEdited())
        c = c.withAlpha (0.0f);

    g.setFont (StyleSheet::withProductFace (StyleSheet::captionFont(), *this));
    g.setColour (c);

    const auto w = getWidth();
    const auto h = getHeight();
    // The layout follows the shape of the owner, not of the label; without an owner the label's
    // own shape counts.
    const auto ow = owner != nullptr ? owner->getWidth() : w;
    const auto oh = owner != nullptr ? owner->getHeight() : h;
    const auto r = oh > 0 ? (float) ow / (float) oh : 1.0f;
    auto text = getText();

    // A value shown for a while on a narrow control drops its unit and decimals
    // rather than be cut.
    auto shownFont = StyleSheet::withProductFace (StyleSheet::captionFont(), *this);
    // Shortens only a value, since a name is left to drawFittedText. The font is captured by
    // reference, so a later change to shownFont counts in the next call.
    const auto fit = [&] (float width)
    {
        if (text != displayName)
            text = ValueText::fitted (text, shownFont, width, getMinimumHorizontalScale());
    };

    if (owner != nullptr && owner->valueBoxMode)
    {
        paintValueBox (g, c);
        return;
    }

    // A name a little too wide for its control is narrowed a little rather than cut;
    // a knob's name sits under it whatever the shape of its cell.
    if ((r > 0.5f && r < 2.0f) || (owner != nullptr && owner->forceKnobShape))
    {
        // A little short of the cell's edges, so that neighbours' names keep apart.
        fit ((float) w - 4.0f);
        g.drawFittedText (text, getLocalBounds().reduced (2, 0), juce::Justification::centredBottom, 1, getMinimumHorizontalScale());
        return;
    }

    if (r >= 2.0f)
    {
        if (w < 20 || h < 10)
            return;

        auto shown = text;

        // Under a name containing "password", other text is drawn as asterisks, one per character,
        // while the caption itself stays readable.
        if (getName().containsIgnoreCase ("password") && ! text.containsIgnoreCase ("password"))
            shown = juce::String::repeatedString ("*", text.length());

        g.drawFittedText (shown, 3, 3, w - 6, h - 6, juce::Justification::centred, juce::jmax (1, h - 6), getMinimumHorizontalScale());
        return;
    }

    // Only a vertical bar's name runs along it; a knob's stays upright below it.
    if (owner != nullptr && owner->style == 7 && ! owner->forceKnobShape)
    {
        // The quarter turn about this point lays a box of h by w exactly over the label, reading
        // upwards: with w = 20 and h = 100 the pivot is (10, 90), and the box's left end lands at
        // the bottom.
        const auto pivotX = (float) (w / 2);
        const auto pivotY = (float) (h - w / 2);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, pivotX, pivotY));
        fit ((float) h);
        g.drawFittedText (text, 0, h - w, h, w, juce::Justification::centred, 1, getMinimumHorizontalScale());
        return;
    }

    // Reached by tall controls whose name stays upright; the font shrinks when the label is lower
    // than the caption height.
    shownFont = StyleSheet::withProductFace (StyleSheet::captionFont().withHeight (juce::jmin (StyleSheet::captionHeight, (float) h)), *this);
    g.setFont (shownFont);
    fit ((float) w);
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, getMinimumHorizontalScale());
}

void NameAndValueLabel::paintValueBox (juce::Graphics& g, juce::Colour c)
{
    const auto text = getText();

    if (text.isEmpty())
        return;

    const auto w = getWidth();
    const auto h = getHeight();
    // The name in the caption face a size down, still large enough for its "i" to keep its dot.
    const auto nameFont = StyleSheet::withProductFace (StyleSheet::captionFont().withHeight (StyleSheet::captionHeight - 1.0f), *this);
    const auto e = (int) std::ceil (nameFont.getStringWidthFloat (text)) + 2;
    juce::Rectangle<int> valueArea;

    g.setFont (nameFont);
    g.setColour (c.withMultipliedAlpha (0.7f));

    if ((float) w >= 1.5f * (float) h)
    {
        g.drawText (text, 0, 0, e, h, juce::Justification::centredLeft, true);
        // With w = 90 and e = 40 the value box runs from 42 to 88, leaving two pixels free on
        // either side.
        valueArea = { e + 2, 0, w - e - 4, h };
    }
    else
    {
        // Name and value each take half the height less two pixels: at h = 40 the name ends at 18
        // and the value starts at 22.
        g.drawText (text, 0, 0, w, h / 2 - 2, juce::Justification::centredBottom, true);
        valueArea = { 0, h / 2 + 2, w, h / 2 - 2 };
    }

    g.setColour (c.withAlpha (0.1f));
    g.fillRect (valueArea);

    g.setColour (c);
    g.setFont (StyleSheet::withProductFace (juce::Font (StyleSheet::captionHeight - 1.0f), *this));
    // Only the part before the first space is drawn, so units and "dot" or "trip" drop out.
    // formatValue also updates lastValue, so a change message arriving after this paint with the
    // same value leaves the name in place.
    g.drawText (formatValue().upToFirstOccurrenceOf (" ", false, false), valueArea, juce::Justification::centred, true);
}
