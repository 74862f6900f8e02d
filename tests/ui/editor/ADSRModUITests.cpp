/*
 * Drives the envelope editor's trigger control and layout against a live ADSRMod. The fixture
 * gives each test its own envelope and an editor built on it, so a press on the trigger can be
 * read back from the envelope's triggerLevel. One test follows a press from pixel to proportion to
 * decibels to stored level; the other resizes the editor and checks how the trigger, graph and
 * knobs share the width.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ui/editor/ADSRModUI.h"

#include <gtest/gtest.h>

namespace adsr_mod_ui_tests
{
namespace
{
using namespace testing_support;

struct AdsrModUITest : public ::testing::Test
{
    ScopedDefaultStyleSheet sheet;
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope { new ADSRMod() };
    ADSRModUI editor { envelope.get() };
};

TEST_F (AdsrModUITest, APressOnTheTriggerSetsTheLevelFromMinusSixtyDecibelsAtTheBottomToZeroAtTheTop)
{
    editor.setSize (250, 150);
    auto& trigger = editor.getTrigger();
    ASSERT_EQ (trigger.getBounds(), juce::Rectangle<int> (2, 22, 12, 124));

    // Values the control takes without a press write nothing.
    envelope->triggerLevel = 0.5f;
    // Proportion 0.9 would be -6 dB, a level of about 0.5012. The float comparison below still
    // tells that from the 0.5 stored before, so a write would show.
    trigger.setValue (trigger.proportionOfLengthToValue (0.9), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (envelope->triggerLevel.load(), 0.5f);

    for (const double q : { 1.0, 0.0, 0.5, 0.25 })
    {
        const juce::Point<float> at (6.0f, trigger.getPositionOfValue (trigger.proportionOfLengthToValue (q)));
        trigger.mouseDown (mouseEventOn (trigger, at, at));
        trigger.mouseUp (mouseEventOn (trigger, at, at, {}));
        // A press lands on a whole track position, so the value read back may differ slightly from
        // q. The level is therefore checked against q2, and q only within 0.02.
        const float q2 = (float) trigger.valueToProportionOfLength (trigger.getValue());
        EXPECT_NEAR (q2, q, 0.02) << q;
        EXPECT_NEAR (envelope->triggerLevel.load(), std::pow (10.0f, (60.0f * q2 - 60.0f) / 20.0f), 1.0e-5f) << q;
    }

    // Pressed at the very top and bottom: 0 dB and -60 dB.
    EXPECT_FLOAT_EQ (ADSRModUI::TriggerLevel::levelForProportion (1.0), 1.0f);
    EXPECT_FLOAT_EQ (ADSRModUI::TriggerLevel::levelForProportion (0.0), 0.001f);
    // A level that is not a number must land at the bottom, not spread into the position.
    EXPECT_FLOAT_EQ (ADSRModUI::TriggerLevel::proportionForLevel (std::numeric_limits<float>::quiet_NaN()), 0.0f);
    // Halfway up is -30 dB: 10^(-30/20) = 0.0316228.
    EXPECT_FLOAT_EQ (ADSRModUI::TriggerLevel::proportionForLevel (0.0316228f), 0.5f);
}

TEST_F (AdsrModUITest, TheTriggerTakesATenthOfTheWidthUpTo20PixelsLessEightAndNothingAt80OrLess)
{
    // Width 150 gives 15 - 8 = 7, and 250 gives min(25, 20) - 8 = 12. At 60 the sum is 6 - 8,
    // which is held at 0.
    const std::pair<int, int> cases[] = { { 60, 0 }, { 80, 0 }, { 90, 1 }, { 150, 7 }, { 250, 12 }, { 400, 12 } };

    for (auto [width, triggerWidth] : cases)
    {
        editor.setSize (width, 150);
        EXPECT_EQ (editor.getTrigger().getWidth(), triggerWidth) << width;
        const int gx = editor.getTrigger().getRight() + 8;
        EXPECT_EQ (editor.getGraph().getBounds(), juce::Rectangle<int> (gx, 0, width - gx, 90)) << width;
        EXPECT_EQ (editor.getKnob (3).getX(), gx + (int) (3.0f * (float) (width - gx) / 4.0f)) << width;
    }
}
} // namespace

} // namespace adsr_mod_ui_tests
