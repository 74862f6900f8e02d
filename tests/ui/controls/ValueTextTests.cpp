/*
 * Checks how ValueText turns a parameter value into display text and shortens it to fit. Most rows
 * feed ValueText::format an Input built by hand, so no slider or parameter is needed; one test
 * goes through a slider's label to show that it fills the same Input from its parameter. The
 * remaining tests cover noteLengthKind, which finds triplets and dotted notes, and fitted, which
 * drops the unit and then decimals when space runs out.
 */
#include "ui/controls/QM_Slider.h"

#include "ControlTestSupport.h"
#include "core/ParamTestProcessor.h"

#include <gtest/gtest.h>
#include <limits>

namespace value_text_tests
{
namespace
{
// Fields not set here keep their defaults, so a row sees only the rule it is about.
ValueText::Input input (float value, juce::String units = {}, juce::String prefix = {})
{
    ValueText::Input in;
    in.value = value;
    in.units = std::move (units);
    in.prefix = std::move (prefix);
    return in;
}

// Given as explicit UTF-8, because a juce::String made from a plain char pointer expects ASCII.
const juce::String infinity (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
} // namespace

TEST (ValueText, FormatsUnitsNoteLengthsRatiosAndScales)
{
    auto meas = [] (float v, int quantisation)
    {
        auto in = input (v, "meas");
        in.beatQuantisation = quantisation;
        return in;
    };

    // The range decides the meaning: over 0..127 the value is a note number, so 60 reads "C4",
    // while over -24..24 it is an interval and keeps its unit.
    auto semis = [] (float v, float start, float end)
    {
        auto in = input (v, "semis");
        in.fullRange = { start, end };
        return in;
    };

    // The value is a position in 0..1 that is scaled by the last index and cut down: 0.5 * 3 = 1.5
    // picks "one". NaN falls back to the first choice.
    auto choices = [] (float v)
    {
        auto in = input (v);
        in.choices = { "zero", "one", "two", "three" };
        return in;
    };

    // With the prefix "1/" the reciprocal is named: 1/12 gives 12, and 12 * 2/3 = 8 makes it "1/8
    // trip". With ":1" the ratio is 1 / (1 - value), so 0.75 reads 4.0:1 and 1.0 reads as
    // infinity. Percentages are cut, not rounded, so 12.7 shows 12, while 4.9996 Hz shows 5.
    const std::pair<ValueText::Input, juce::String> rows[] = {
        { input (1500.0f, "Hz"), "1.5 kHz" },
        { input (2000.0f, "ms"), "2 s" },
        { input (-3.5f, "dB"), "-3.5 dB" },
        { input (0.25f), "0.25 " },
        { input (12.7f, "%"), "12 %" },
        { input (4.9996f, "Hz"), "5 Hz" },
        { input (7.04f, "dB"), "7 dB" },
        { input (0.005f), "0 " },
        { input (0.25f, {}, "1/"), "1/4 " },
        { input (1.0f / 12.0f, {}, "1/"), "1/8 trip" },
        { input (1.0f / 6.0f, {}, "1/"), "1/4 trip" },
        { input (3.0f / 8.0f, {}, "1/"), "1/4 dot" },
        { input (3.0f / 16.0f, {}, "1/"), "1/8 dot" },
        { input (3.0f / 32.0f, {}, "1/"), "1/16 dot" },
        { input (0.5f, {}, "1/"), "1/2 " },
        { input (2.0f, {}, "1/"), "2 " },
        { input (-0.25f, {}, "1/"), "-1/4 " },
        { input (0.25f, {}, "1:"), "1:4 " },
        { meas (0.125f, 1), "1/8 " },
        { meas (0.3f, 0), "0.30 meas" },
        { input (0.75f, {}, ":1"), "4.0:1 " },
        { input (0.75f, "x", ":1"), "4.0:1 x" },
        { input (1.0f, {}, ":1"), infinity + ":1 " },
        { semis (61.0f, 0.0f, 127.0f), "Db4" },
        { semis (60.0f, 0.0f, 127.0f), "C4" },
        { semis (7.0f, -24.0f, 24.0f), "7 semis" },
        { choices (0.5f), "one" },
        { choices (1.0f), "three" },
        { choices (std::numeric_limits<float>::quiet_NaN()), "zero" },
        { input (std::numeric_limits<float>::quiet_NaN(), "Hz"), "NaN Hz" },
        { input (std::numeric_limits<float>::infinity(), "dB"), infinity + " dB" },
        { input (-std::numeric_limits<float>::infinity()), "-" + infinity + " " },
        // Beyond int range: 1e12 as a float is 999999995904.
        { input (1.0e12f, "Hz"), "999999995 kHz" },
        { input (35184372088832.0f, "Hz"), "35184372088 kHz" },
        { input (-4398046511104.0f), "-4398046511104 " },
        { input (3.0e38f), "3e+35 k" },
    };

    for (const auto& [in, expected] : rows)
        EXPECT_EQ (ValueText::format (in), expected) << in.value << " " << in.units << " prefix " << in.prefix;
}

TEST (ValueText, NoteLengthsAreExactTripletsOrDottedNotes)
{
    struct Row
    {
        double reciprocal;
        const char* kind;
        double note;
    };

    // A triplet's reciprocal times 2/3, or a dotted note's times 3/2, gives the plain note: 24
    // becomes 16 and 16/3 becomes 8. The plain rows come back unchanged, even 3, although 3 * 2/3
    // = 2.
    const Row rows[] = {
        { 12.0, "trip", 8.0 }, { 6.0, "trip", 4.0 }, { 24.0, "trip", 16.0 },
        { 8.0 / 3.0, "dot", 4.0 }, { 16.0 / 3.0, "dot", 8.0 }, { 4.0 / 3.0, "dot", 2.0 },
        { 4.0, "", 4.0 }, { 3.0, "", 3.0 }, { 5.0, "", 5.0 }, { 7.0, "", 7.0 },
    };

    for (const auto& r : rows)
    {
        // A copy, because noteLengthKind rewrites its argument to the plain note; the check of d
        // therefore has to follow that call.
        auto d = r.reciprocal;
        EXPECT_EQ (ValueText::noteLengthKind (d), juce::String (r.kind)) << r.reciprocal;
        EXPECT_DOUBLE_EQ (d, r.note) << r.reciprocal;
    }
}

TEST (ValueText, LabelReadsTheBoundParameter)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::ParamTestProcessor proc;

    auto& freq = proc.add (testing_support::makeParam ("Freq", 20.0f, 20000.0f, "Hz"));
    freq.setUnnormalisedValue (1500.0f);
    QM_Slider s (&freq);
    EXPECT_EQ (s.getLabel().formatValue(), "1.5 kHz");

    auto& length = proc.add (testing_support::makeParam ("Length", 0.0f, 1.0f));
    length.displayPrefix = "1/";
    length.setUnnormalisedValue (3.0f / 16.0f);
    // Rebinding the same slider must switch its label to the new parameter's prefix and value:
    // 3/16 has the reciprocal 16/3, and 16/3 * 3/2 = 8.
    s.setParam (&length, true);
    EXPECT_EQ (s.getLabel().formatValue(), "1/8 dot");

    QM_Slider unbound (nullptr);
    EXPECT_EQ (unbound.getLabel().formatValue(), "");
}

TEST (ValueText, AValueTooWideForItsControlDropsItsUnitThenDecimals)
{
    const juce::Font font (13.0f);
    // Half a pixel of slack keeps float rounding from rejecting a text that fits exactly.
    const auto roomFor = [&] (const char* t) { return font.getStringWidthFloat (t) + 0.5f; };

    struct Row
    {
        const char* text;
        float width;
        const char* shown;
    };

    // Each row allows just enough width for one stage: the whole text, then the number alone, then
    // fewer decimals, rounded so that 12.5 becomes 13. When even that is too wide, the shortest
    // form is returned anyway, and -0.26 becomes "0" without a minus sign.
    const Row rows[] = {
        { "-0.26 dB", roomFor ("-0.26 dB"), "-0.26 dB" },
        { "-0.26 dB", roomFor ("-0.26"), "-0.26" },
        { "-0.26 dB", roomFor ("-0.3"), "-0.3" },
        { "-0.26 dB", 1.0f, "0" },
        { "12.5 ms", roomFor ("13"), "13" },
        { "1.5 kHz", roomFor ("1.5"), "1.5" },
        // Not a number and unit: nothing to drop without changing what it says.
        { "Noise Mode", 10.0f, "Noise Mode" },
        { "1/8 dot", 10.0f, "1/8 dot" },
    };

    // A scale of 1 forbids squashing, so the widths alone decide what is dropped.
    for (const auto& r : rows)
        EXPECT_EQ (ValueText::fitted (r.text, font, r.width, 1.0f), juce::String (r.shown)) << r.text << " in " << r.width;

    // No scale given squashes as far as drawing text fitted would.
    const auto squashed = font.getStringWidthFloat ("-0.26 dB") * juce::Font::getDefaultMinimumHorizontalScaleFactor() + 0.5f;
    // A scale of 0 selects the default minimum, so a text wider than its room is still returned
    // whole if squashing can make it fit.
    EXPECT_EQ (ValueText::fitted ("-0.26 dB", font, squashed, 0.0f), "-0.26 dB");
}

} // namespace value_text_tests
