#include "ui/controls/ControlTestSupport.h"
#include "ui/windows/DesktopEventSupport.h"

#include "support/MessageLoop.h"
#include "support/Snapshots.h"

#include "ui/editor/ColorShifter.h"

#include <gtest/gtest.h>

namespace color_shifter_tests
{
namespace
{
using testing_support::mouseThroughPeer;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** Counts the look-and-feel changes the window hands down. */
class Probe : public juce::Component
{
public:
    void lookAndFeelChanged() override { ++changes; }
    int changes = 0;
};

juce::Colour seedOfDefault()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId);
}

/** A window as the top bar would be, with the popup at the top centre. */
class ColorShifterTest : public ::testing::Test
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
    juce::Component window;
    Probe probe;

    void SetUp() override
    {
        window.setBounds (100, 100, 400, 300);
        window.addAndMakeVisible (probe);
        probe.setBounds (0, 200, 10, 10);
        window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window.setVisible (true);
    }

    juce::Component::SafePointer<ColorShifter> open (juce::Colour seed)
    {
        auto* popup = new ColorShifter (seed.getARGB());
        popup->setVisible (true);
        window.addChildComponent (popup);
        popup->setBounds (window.getWidth() / 2 - 75, 0, 150, 150);
        return popup;
    }

    /** Presses on a slider at the first fraction of its width, drags through the others and lets go. */
    static void dragAcross (juce::Slider& s, std::initializer_list<float> fractions)
    {
        const auto y = s.getHeight() / 2;
        auto at = [&] (float f) { return juce::Point<int> (juce::roundToInt (f * (float) s.getWidth()), y); };

        for (auto f : fractions)
            mouseThroughPeer (s, at (f), juce::ModifierKeys::leftButtonModifier);

        mouseThroughPeer (s, at (*std::prev (fractions.end())), {});
    }
};
} // namespace

TEST_F (ColorShifterTest, OpensWithTheSeedClampedIntoTheSliderRangesWithoutTouchingThePalette)
{
    struct Case
    {
        float h, s, v;
        double hue, saturation, brightness;
    };

    for (const auto& c : { Case { 0.3f, 0.8f, 0.5f, 0.3, 0.66, 0.5 }, Case { 0.0f, 0.4f, 0.02f, 0.0, 0.4, 0.05 },
                           Case { 0.1f, 0.02f, 0.99f, 0.1, 0.1, 0.95 } })
    {
        const auto paletteBefore = seedOfDefault();
        auto popup = open (juce::Colour::fromHSV (c.h, c.s, c.v, 1.0f));

        EXPECT_NEAR (popup->getHueSlider().getValue(), c.hue, 0.01) << c.h << " " << c.s << " " << c.v;
        EXPECT_NEAR (popup->getSaturationSlider().getValue(), c.saturation, 0.01) << c.h << " " << c.s << " " << c.v;
        EXPECT_NEAR (popup->getBrightnessSlider().getValue(), c.brightness, 0.01) << c.h << " " << c.s << " " << c.v;
        EXPECT_EQ (seedOfDefault(), paletteBefore);
        EXPECT_EQ (probe.changes, 0);

        // Laid out in thirds below their labels.
        EXPECT_EQ (popup->getHueSlider().getBounds(), juce::Rectangle<int> (10, 27, 130, 15));
        EXPECT_EQ (popup->getSaturationSlider().getBounds(), juce::Rectangle<int> (10, 75, 130, 15));
        EXPECT_EQ (popup->getBrightnessSlider().getBounds(), juce::Rectangle<int> (10, 122, 130, 15));
        delete popup.getComponent();
    }
}

TEST_F (ColorShifterTest, FirstChangeRecoloursTheSeedAndEveryDragStepRebuildsThePalette)
{
    const auto before = seedOfDefault();
    auto popup = open (juce::Colour::fromHSV (0.3f, 0.8f, 0.5f, 1.0f));

    dragAcross (popup->getBrightnessSlider(), { 0.2f, 0.4f, 0.6f, 0.8f });

    const auto seed = seedOfDefault();
    EXPECT_NE (seed, before);
    EXPECT_EQ (seed, juce::Colour::fromHSV ((float) popup->getHueSlider().getValue(), (float) popup->getSaturationSlider().getValue(),
                                            (float) popup->getBrightnessSlider().getValue(), 1.0f));
    // The clamp holds for what is applied: the seed's saturation was 0.8.
    EXPECT_LE (seed.getSaturation(), 0.665f);
    EXPECT_NEAR (seed.getBrightness(), popup->getBrightnessSlider().getValue(), 0.01);
    EXPECT_GT (popup->getBrightnessSlider().getValue(), 0.6);
    // One palette per step of the drag at least (press and three moves).
    EXPECT_GE (probe.changes, 4);

    delete popup.getComponent();
}

TEST_F (ColorShifterTest, ClosesItselfOnceItHasNoKeyboardFocus)
{
    auto popup = open (juce::Colour::fromHSV (0.5f, 0.5f, 0.5f, 1.0f));
    window.toFront (true);
    popup->grabKeyboardFocus();

    if (popup->hasKeyboardFocus (true))
    {
        // Focused, it stays. Other windows of the shared virtual display may take the
        // focus away meanwhile (then it rightly goes): only a popup that goes while
        // it and its window still held the focus is wrong.
        bool focusedAtLastLook = true;
        runMessageLoopUntil (
            [&]
            {
                if (popup == nullptr)
                    return true;

                focusedAtLastLook = popup->hasKeyboardFocus (true);
                return false;
            },
            300);

        if (popup == nullptr)
        {
            EXPECT_FALSE (focusedAtLastLook && window.getPeer() != nullptr && window.getPeer()->isFocused());
        }

    }

    // Focus elsewhere: gone at the next tick, out of its parent. The probe takes the focus
    // again until it holds it: while another window of the shared virtual display holds the
    // display's focus, the window cannot give it to anything, and the popup rightly waits.
    probe.setWantsKeyboardFocus (true);
    EXPECT_TRUE (runMessageLoopUntil (
        [&]
        {
            if (popup == nullptr)
                return true;

            if (! probe.hasKeyboardFocus (false))
            {
                window.toFront (true);
                probe.grabKeyboardFocus();
            }

            return false;
        }));
    EXPECT_EQ (window.getNumChildComponents(), 1);
}

TEST (ColorShifterSnapshots, PopupInTwoSeeds)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Colour popup 150x150 at 2x and 1x: panel 10001, text 10006 italic 12", 2, 330, 380);

    for (const auto seed : { juce::Colour (StyleSheet::defaultSeed), juce::Colour::fromHSV (0.6f, 0.5f, 0.7f, 1.0f) })
    {
        styleSheet.get().setSeedColour (seed);
        juce::Component parent;
        parent.setSize (150, 150);
        auto* popup = new ColorShifter (seed.getARGB());
        parent.addAndMakeVisible (popup);
        popup->setBounds (0, 0, 150, 150);

        sheet.add ("seed " + seed.toDisplayString (false), snapshots::render (*popup, 2.0f),
                   { { "10001 panel", popup->findColour (StyleSheet::panelColourId) },
                     { "10006 text", popup->findColour (StyleSheet::textColourId) },
                     { "10021 seed", styleSheet.get().findColour (StyleSheet::seedColourId) } },
                   { 0, 0, 300, 300 });
        sheet.add ("1x", snapshots::render (*popup), {}, { 0, 0, 150, 150 });
        delete popup;
    }

    EXPECT_TRUE (sheet.save ("editor-colour-popup").existsAsFile());
}

} // namespace color_shifter_tests
