/*
 * Checks the two conversions the plug-in host relies on: turning a hosted parameter into the setup
 * of its proxy, and turning saved state into hex text and back. The first test feeds proxySetupFor
 * a fake parameter whose texts at both ends come from a table, so the range it derives depends on
 * that text alone. The second runs bytes through encodeHostedState and decodeHostedState and then
 * tries refused input.
 */
#include <gtest/gtest.h>

#include "hosting/HostedPluginLoading.h"

namespace proxy_rule_tests
{
namespace
{
/** A parameter whose ends read as given. */
class TextParam : public juce::AudioProcessorParameter
{
public:
    TextParam (juce::String lowText, juce::String highText, juce::String unit, float current, float def)
        : low (std::move (lowText))
        , high (std::move (highText))
        , label (std::move (unit))
        , value (current)
        , defaultValue (def)
    {
    }

    float getValue() const override { return value; }
    void setValue (float v) override { value = v; }
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName (int) const override { return "Knob"; }
    juce::String getLabel() const override { return label; }
    float getValueForText (const juce::String&) const override { return 0.0f; }
    // Splits at 0.5, so asking for the text at 0 gives the low text and at 1 the high one.
    juce::String getText (float v, int) const override { return v < 0.5f ? low : high; }

private:
    juce::String low, high, label;
    float value, defaultValue;
};

TEST (ProxyRule, RangeComesFromPlainIncreasingNumbersOnly)
{
    const struct
    {
        const char* low;
        const char* high;
        const char* unit;
        bool numeric;
        float start, end;
    } cases[] = {
        { "20", "20000", "Hz", true, 20.0f, 20000.0f },
        { "-12.5", "6", "dB", true, -12.5f, 6.0f },
        { "Off", "On", "", false, 0.0f, 1.0f },
        { "10", "-10", "", false, 0.0f, 1.0f }, // second not greater
        { "5", "5", "", false, 0.0f, 1.0f },
        { "1e3", "2e3", "", false, 0.0f, 1.0f }, // not plain digits
        { "", "100", "%", false, 0.0f, 1.0f },
        { "0", "100 %", "", false, 0.0f, 1.0f }, // unit inside the text
    };

    for (const auto& c : cases)
    {
        // Current value and default differ, so the checks below can tell which of the two ended up
        // in the setup.
        TextParam p (c.low, c.high, c.unit, 0.75f, 0.3f);
        const auto s = proxySetupFor (p);
        EXPECT_EQ (s.name, "Knob");
        EXPECT_EQ (s.numericRange, c.numeric) << c.low << " .. " << c.high;
        EXPECT_FLOAT_EQ (s.start, c.start) << c.low;
        EXPECT_FLOAT_EQ (s.end, c.end) << c.high;

        if (c.numeric)
        {
            EXPECT_EQ (s.units, juce::String (c.unit));
            EXPECT_FLOAT_EQ (s.defaultValue, 0.3f);
        }
        else
        {
            // The row with an empty low text has the unit "%", which must be dropped along with
            // the range.
            EXPECT_TRUE (s.units.isEmpty());
            EXPECT_FLOAT_EQ (s.value, 0.75f) << "a 0..1 proxy takes the plug-in's current value";
        }
    }
}

TEST (HostedState, HexTextRoundTripsAndIsBounded)
{
    const unsigned char bytes[] = { 0x0a, 0x1b, 0xff };
    const juce::MemoryBlock block (bytes, sizeof (bytes));
    EXPECT_EQ (encodeHostedState (block), "0a 1b ff");

    juce::MemoryBlock decoded;
    ASSERT_TRUE (decodeHostedState ("0a 1b ff", decoded));
    EXPECT_EQ (decoded, block);

    ASSERT_TRUE (decodeHostedState ("0A:1B-FF", decoded)) << "anything but hex digits is skipped";
    EXPECT_EQ (decoded, block);

    EXPECT_FALSE (decodeHostedState ("", decoded));
    // Without a single hex digit nothing is left to decode, which counts as failure just like
    // empty text.
    EXPECT_FALSE (decodeHostedState ("zz", decoded));
    EXPECT_FALSE (decodeHostedState ("01 02 03 04 05", decoded, 4)) << "larger than the bound";
    // The bound is inclusive: four bytes pass a limit of 4, while the five above do not.
    EXPECT_TRUE (decodeHostedState ("01 02 03 04", decoded, 4));
}
} // namespace

} // namespace proxy_rule_tests
