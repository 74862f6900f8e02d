/*
 * Checks how the equaliser's stored response numbers become paths, and where band colours come
 * from. Paths are read from the curves last computed, so each change to a band is followed by
 * updateResponseCurves before its path is examined.
 */
#include "PanelTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "support/TempDataFolder.h"

#include "effects/eq/QuindleEQAP.h"
#include "ui/effects/EqualiserDrawing.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace equaliser_drawing_tests
{
// The equaliser keeps its response as numbers; the editors make the paths and pick the colours.

namespace
{
class EqualiserDrawing : public testing_support::TempDataFolderTest
{
protected:
    // Declared before the equaliser, so it is built first and outlives it.
    effect_testing::ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    QuindleEQAP eq;
};
} // namespace

TEST_F (EqualiserDrawing, EachBandsPathClosesAtTheLevelItsModeRestsAtAndOnlySetBandsHaveOne)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);
    EXPECT_TRUE (equaliser_drawing::summedPath (eq).isEmpty()) << "no curves yet";

    eq.setBandFilterMode (1, FilterMode::lowPass);
    eq.getBand (1)->curveDirty = true;
    // 600 points at x 0 to 599, which is why the summed path ends at 599.
    eq.updateResponseCurves (600);

    // Path y is in decibels, so getY, the smallest y, is the lowest level reached.
    EXPECT_FLOAT_EQ (equaliser_drawing::bandPath (eq, 0).getBounds().getY(), -24.0f) << "peak bands close at -24 dB";
    EXPECT_GE (equaliser_drawing::bandPath (eq, 1).getBounds().getBottom(), 0.0f);
    EXPECT_GT (equaliser_drawing::bandPath (eq, 1).getBounds().getY(), -24.0f + 1.0f) << "a low pass closes at 0 dB";
    EXPECT_TRUE (equaliser_drawing::bandPath (eq, 7).isEmpty()) << "a band never placed";
    EXPECT_TRUE (equaliser_drawing::bandPath (eq, -5).isEmpty());
    EXPECT_TRUE (equaliser_drawing::bandPath (eq, 10).isEmpty());
    EXPECT_FLOAT_EQ (equaliser_drawing::summedPath (eq).getBounds().getRight(), 599.0f) << "one point each";

    eq.getBand (0)->bandEnabled = false;
    eq.updateResponseCurves (600);
    EXPECT_TRUE (equaliser_drawing::bandPath (eq, 0).isEmpty()) << "a band switched off";
}

TEST_F (EqualiserDrawing, BandColoursComeFromTheStyleSheetAndGoOnceAroundTheHues)
{
    testing_support::ScopedDefaultStyleSheet sheet;

    // Band b has hue b / numBands, which stays below 1, so the last band does not repeat the first
    // one's hue. The tolerance leaves room for colour rounding.
    for (int b = 0; b < QuindleEQAP::numBands; ++b)
        EXPECT_NEAR (equaliser_drawing::bandColour (b).getHue(), (float) b / (float) QuindleEQAP::numBands, 1.0e-2f) << b;

    // A changed style sheet entry must show on the next call, so the colour cannot be cached.
    sheet.get().setColour (StyleSheet::firstEqualiserBandColourId + 4, juce::Colours::white);
    EXPECT_EQ (equaliser_drawing::bandColour (4), juce::Colours::white);
}

} // namespace equaliser_drawing_tests
