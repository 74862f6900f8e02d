/*
 * Checks the compressor's transfer curve display against the processor behind it: the line it
 * draws, the mouse gestures that set threshold and ratio, and the trail of detector levels. The
 * fixture lets the compressor create the curve, so both work on the same parameters. Tests reach
 * the trail by pushing values into the detector's input and output queues and then painting, since
 * a paint is what takes the values out and pairs them. One test runs audio through the processor
 * and compares the measured cut with the gain reduction the compressor reports.
 */
#include "PanelTestSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "ui/effects/TransferCurve.h"

#include <gtest/gtest.h>

namespace transfer_curve_tests
{
namespace
{
using namespace panel_testing;

constexpr int size = 300;

// Googletest builds a new fixture for each test, but within one test parameter values carry over
// from case to case. Members are destroyed in reverse order, so the curve goes before the
// compressor that created it, and the style sheet goes last.
struct CurveFixture : public ::testing::Test
{
    CurveFixture()
    {
        curve = compressor.createTransferCurve();
        curve->setSize (size, size);
    }

    MidiParam& param (int index) { return *compressor.getParam (index); }
    // The modulated value is in decibels, while getValue() is compared on a scale from 0 to 1.
    float threshold() { return param (CompressorProcessor::thresholdIndex).getModulatedValue(); }
    LockFreeQueue& inputs() { return *compressor.getDetector().detectorQueue; }
    LockFreeQueue& outputs() { return *compressor.getDetector().curveOutQueue; }

    ScopedDefaultStyleSheet sheet;
    CompressorProcessor compressor;
    std::unique_ptr<TransferCurve> curve;
};

/** The y of the curve's line point at column x. */
std::vector<float> curveHeights (const juce::Path& p, int width)
{
    // Columns that get no point keep -1. The lowest height the diagonal expects is 1, at x = 299,
    // so a gap misses by at least 2 and fails the 0.5 tolerance.
    std::vector<float> ys ((size_t) width, -1.0f);
    juce::Path::Iterator it (p);

    // The start of a sub-path is not counted, so column 0 needs a line point of its own. If two
    // points share a column, the later one wins.
    while (it.next())
        if (it.elementType == juce::Path::Iterator::lineTo)
            if (const auto x = (int) it.x1; x >= 0 && x < width)
                ys[(size_t) x] = it.y1;

    return ys;
}
} // namespace

TEST_F (CurveFixture, UnityWithoutReductionAndFlatAtTheThresholdWithFullRatio)
{
    // The heights below are compared with straight lines, which a soft knee would bend around the
    // threshold.
    param (CompressorProcessor::kneeIndex).setUnnormalisedValue (0.0f);

    // No reduction: the diagonal from the bottom-left to the top-right corner.
    param (CompressorProcessor::thresholdIndex).setUnnormalisedValue (0.0f);
    auto ys = curveHeights (curve->buildCurve (size, size), size);

    for (int x = 0; x < size; ++x)
        EXPECT_NEAR (ys[(size_t) x], (float) size * (1.0f - (float) x / size), 0.5f) << x;

    // Full ratio: everything above the threshold comes out at the threshold's height.
    param (CompressorProcessor::thresholdIndex).setUnnormalisedValue (-20.0f);
    param (CompressorProcessor::ratioIndex).setValueInternal (1.0f, true);
    ys = curveHeights (curve->buildCurve (size, size), size);
    const auto thresholdX = CurveScale::inputToX (-20.0f, (float) size);
    const auto thresholdY = CurveScale::outputToY (-20.0f, (float) size);

    // Columns within one pixel of the corner fall in neither branch, because a point cut to its
    // column may belong to either line.
    for (int x = 0; x < size; ++x)
    {
        if ((float) x > thresholdX + 1.0f)
        {
            EXPECT_NEAR (ys[(size_t) x], thresholdY, 0.5f) << x;
        }
        else if ((float) x < thresholdX - 1.0f)
        {
            EXPECT_NEAR (ys[(size_t) x], (float) size * (1.0f - (float) x / size), 0.5f) << x;
        }
    }
}

TEST_F (CurveFixture, PressAndDragSetThresholdByHeightAndRatioByWidth)
{
    const auto s = (float) size;

    // The expected threshold is -60 * (y / h)^1.5 dB and the ratio is x / w, both held at their
    // ends. Half the height gives 0.5^1.5 = 0.3536 and so -21.21 dB; the point (2s, -s) lies
    // outside the curve and gives 0 dB and a ratio of 1.
    struct Case
    {
        const char* gesture;
        juce::Point<float> at;
        float thresholdDb, ratio;
    };

    // A press and a drag through the same point give the same threshold.
    for (const auto& c : { Case { "press", { 0.0f, 0.5f * s }, -21.21f, 0.0f }, Case { "drag", { s, 0.5f * s }, -21.21f, 1.0f }, Case { "press", { 0.5f * s, 0.0f }, 0.0f, 0.5f }, Case { "drag", { 0.5f * s, s }, -60.0f, 0.5f }, Case { "drag", { 2.0f * s, -s }, 0.0f, 1.0f }, Case { "press", { -s, 3.0f * s }, -60.0f, 0.0f } })
    {
        // The start point alone would set about -42.9 dB and a ratio of 0.3, which no case
        // expects, so a drag that is ignored after its press fails.
        const juce::Point<float> start (0.3f * s, 0.8f * s);

        if (std::string (c.gesture) == "press")
        {
            press (*curve, c.at);
        }
        else
        {
            press (*curve, start);
            dragTo (*curve, start, c.at);
        }

        EXPECT_NEAR (threshold(), c.thresholdDb, 0.05f) << c.gesture << " " << c.at.toString();
        EXPECT_NEAR (param (CompressorProcessor::ratioIndex).getValue(), c.ratio, 1.0e-3f) << c.gesture << " " << c.at.toString();
        // Must be read while the button is still down. The release then has to end the gesture on
        // both parameters, or it would stay open into the next case on the same curve.
        EXPECT_TRUE (param (CompressorProcessor::thresholdIndex).isChanging());
        release (*curve, c.at, c.at);
        EXPECT_FALSE (param (CompressorProcessor::thresholdIndex).isChanging());
        EXPECT_FALSE (param (CompressorProcessor::ratioIndex).isChanging());
    }
}

TEST_F (CurveFixture, AThresholdDraggedTo30DbCutsASineByTheCurvesReduction)
{
    // A drag to -30 dB: y / h = 0.5^(2/3).
    const auto y = (float) size * std::pow (0.5f, 2.0f / 3.0f);
    // The x of 150 sets the ratio to 0.5, and y comes to about 189. The stop at y = 100 would give
    // about -11.5 dB, so the threshold has to follow the later move.
    drag (*curve, { 150.0f, 20.0f }, { { 150.0f, 100.0f }, { 150.0f, y } });
    ASSERT_NEAR (threshold(), -30.0f, 0.05f);
    param (CompressorProcessor::kneeIndex).setUnnormalisedValue (0.0f);
    param (CompressorProcessor::attackIndex).setUnnormalisedValue (1.0f);

    const ScopedSharedTransport transport (48000.0, 120.0, 4);
    constexpr int block = 512;
    compressor.setPlayConfigDetails (2, 2, 48000.0, block);
    compressor.prepareToPlay (48000.0, block);

    const auto amplitude = juce::Decibels::decibelsToGain (-10.0f);
    // One sine of 102400 samples is cut into 200 blocks, so its phase runs on across the block
    // edges. Its peak lies 20 dB above the threshold.
    const auto tone = sine (block * 200, amplitude, 48000.0f / 997.0f);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double inSquares = 0.0, outSquares = 0.0;

    for (int b = 0; b < 200; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, tone.data() + b * block, block);

        // processBlock() overwrites the buffer, so the input level has to be taken first.
        const auto in = buffer.getRMSLevel (0, 0, block);
        compressor.processBlock (buffer, midi);

        // The first 150 blocks, 1.6 seconds, are left out of the sums so that the gain has time to
        // settle.
        if (b >= 150)
        {
            inSquares += (double) in * in;
            outSquares += (double) buffer.getRMSLevel (0, 0, block) * buffer.getRMSLevel (0, 0, block);
        }
    }

    // The detector's level as the display queue last saw it.
    float detected = 0.0f;

    // Each read overwrites the last, which leaves the newest level. If the queue was empty, the 0
    // remains and the assertion below stops the test.
    while (inputs().getNumReady() > 0)
        inputs().read (&detected, 1);

    ASSERT_GT (detected, 0.0f);
    // The sums hold squared levels, hence 10 and not 20 times the logarithm. A cut comes out
    // positive: four times the output's sum gives about 6 dB.
    const auto measuredCut = 10.0 * std::log10 (inSquares / outSquares);
    EXPECT_NEAR (measuredCut, compressor.getGainReduction (detected), 0.5);
    EXPECT_GT (measuredCut, 3.0) << "the sine lies well above -30 dB";
    compressor.releaseResources();
}

TEST_F (CurveFixture, PairsStayTogetherWhenOneQueueRunsAhead)
{
    auto numbered = [] (int from, int count)
    {
        std::vector<float> v;

        for (int i = 0; i < count; ++i)
            v.push_back ((float) (from + i) * 0.001f);

        return v;
    };

    struct Case
    {
        int inputsFed, outputsFed, pairs;
    };

    // The numbering runs on over all cases, so the n-th input and the n-th output carry the same
    // value, and a pairing that slips by one shows up as unequal slots.
    int nextIn = 1, nextOut = 1;

    // The first case leaves 10 inputs waiting, and the second completes them with outputs alone.
    // The third leaves 5 waiting, which together with 600 more meet 605 outputs.
    for (const auto& c : { Case { 30, 20, 20 }, Case { 0, 10, 10 }, Case { 5, 0, 0 }, Case { 600, 605, 605 } })
    {
        feedQueue (inputs(), numbered (nextIn, c.inputsFed));
        feedQueue (outputs(), numbered (nextOut, c.outputsFed));
        nextIn += c.inputsFed;
        nextOut += c.outputsFed;
        paintOf (*curve);

        EXPECT_EQ (curve->getLastPairCount(), juce::jmin (c.pairs, DetectorDotTrail::ringLength)) << c.inputsFed;
        const auto& trail = curve->getTrail();

        for (int k = 0; k < DetectorDotTrail::ringLength; ++k)
            ASSERT_EQ (trail.getInputRing()[(size_t) k], trail.getOutputRing()[(size_t) k]) << "slot " << k << " after " << c.inputsFed;
    }
}

TEST_F (CurveFixture, ASinglePairDrawsAVisibleDotAndSilenceGoesToTheCorner)
{
    struct Case
    {
        float in, out;
        juce::Point<float> dot;
    };

    const auto s = (float) size;

    // Full level belongs in the top right corner, (300, 0). Silence has no finite decibel value
    // and must still land in the bottom left one, (0, 300).
    for (const auto& c : { Case { 1.0f, 1.0f, { s, 0.0f } }, Case { 0.0f, 0.0f, { 0.0f, s } }, Case { juce::Decibels::decibelsToGain (-20.0f), juce::Decibels::decibelsToGain (-30.0f), { CurveScale::inputToX (-20.0f, s), CurveScale::outputToY (-30.0f, s) } } })
    {
        CurveFixture::inputs().pushSingle (c.in);
        outputs().pushSingle (c.out);
        paintOf (*curve);
        ASSERT_EQ (curve->getLastPairCount(), 1);
        const auto dot = curve->getTrail().getCurrentPair();
        EXPECT_NEAR (dot.x, c.dot.x, 0.5f);
        EXPECT_NEAR (dot.y, c.dot.y, 0.5f);

        // The newest composition holds the dot, opaque enough to see.
        const auto& image = curve->getTrail().getNewestImage();
        // A dot at full level has x = 300, one past the last column of an image that wide, so both
        // coordinates are held inside the image before the pixel is read.
        const auto px = juce::jlimit (0, image.getWidth() - 1, (int) dot.x), py = juce::jlimit (0, image.getHeight() - 1, (int) dot.y);
        EXPECT_GT (image.getPixelAt (px, py).getAlpha(), 40) << c.in;
    }
}

TEST_F (CurveFixture, WithoutNewValuesTheTrailFadesAwayAndNoMarkerIsDrawn)
{
    for (int i = 0; i < 50; ++i)
    {
        inputs().pushSingle (0.5f);
        outputs().pushSingle (0.25f);
    }

    paintOf (*curve);
    // The count describes the latest paint alone: 50 here, and 0 after paints that found the
    // queues empty.
    EXPECT_EQ (curve->getLastPairCount(), 50);

    for (int i = 0; i < 120; ++i)
        paintOf (*curve);

    EXPECT_EQ (curve->getLastPairCount(), 0);
    const auto& image = curve->getTrail().getNewestImage();
    int most = 0;

    // The density strips stay (they change only with new pairs) and their shrinking
    // copies fade as they creep inwards; the middle holds nothing.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 40; x < image.getWidth() - 40; x += 3)
            most = juce::jmax (most, (int) image.getPixelAt (x, y).getAlpha());

    EXPECT_EQ (most, 0);
}

TEST_F (CurveFixture, BadValuesAndTinySizesStayOnTheScale)
{
    for (const auto v : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0f })
    {
        inputs().pushSingle (v);
        outputs().pushSingle (v);
        paintOf (*curve);
        const auto dot = curve->getTrail().getCurrentPair();
        // Comparisons with NaN are false, so this form also fails for a NaN coordinate.
        EXPECT_TRUE (dot.x >= 0.0f && dot.x <= (float) size && dot.y >= 0.0f && dot.y <= (float) size) << v;

        for (const auto hits : { &curve->getTrail().getInputHits(), &curve->getTrail().getOutputHits() })
            for (const auto h : *hits)
                ASSERT_TRUE (h >= 0.0f && h <= 1.0f) << v;
    }

    for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 1, 1 }, std::pair { 29, 400 } })
    {
        curve->setSize (w, h);
        inputs().pushSingle (0.5f);
        outputs().pushSingle (0.5f);
        // paint() is called directly on an image of fixed size, so the drawing code runs even for
        // the curve of 0 by 0.
        juce::Image image (juce::Image::ARGB, 40, 40, true);
        juce::Graphics g (image);
        curve->paint (g);
        // A click turns its height into a share of the curve's height, which is 0 in the first
        // case, and the parameter must still end up finite.
        click (*curve, { 0.5f, 0.5f });
        EXPECT_TRUE (std::isfinite (threshold())) << w;
    }
}

} // namespace transfer_curve_tests
