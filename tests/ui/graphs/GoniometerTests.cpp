/*
 * Drives a Goniometer without a window or audio device: sample pairs go into two lock-free queues,
 * renderGraph() is called by hand, and the shown image, level and drift values are read back.
 * Within a pair, left sets the horizontal pixel and right the vertical one, so equal channels draw
 * the main diagonal and opposite ones the other. The fixture owns both queues and the scope, while
 * the play head position comes from shared data and decides whether the trail drifts. The
 * remaining tests call the static feedback drawing on plain images and send mouse events to bound
 * parameters.
 */
#include "GraphTestSupport.h"

#include "parameters/MySharedData.h"
#include "support/TempDataFolder.h"
#include "ui/graphs/Goniometer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace goniometer_tests
{
using graph_testing::mouseAt;
using graph_testing::TwoParamEffect;

namespace
{
class GoniometerTest : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        TempDataFolderTest::SetUp();
        // The capacity is far above the largest backlog built up here, 1024 pairs before one
        // render, so a write should not run out of room.
        left->setSize (8192);
        right->setSize (8192);
        scope = std::make_unique<Goniometer> (left, right);
        // The probes in the tests rely on this size: the centre is pixel 100 and a sample of 1.0
        // lies 50 px from it.
        scope->setSize (200, 200);
    }

    void TearDown() override
    {
        // The scope goes before the base class cleans up, the reverse of the order in SetUp().
        scope.reset();
        TempDataFolderTest::TearDown();
    }

    /** n pairs: left a ramp over -0.9 .. 0.9, right the same times rightGain. */
    void push (int n, float rightGain)
    {
        std::vector<float> l ((size_t) n), r ((size_t) n);

        for (int i = 0; i < n; ++i)
        {
            // Dividing by n - 1 puts both ends on the ramp: with n = 400, i = 0 gives -0.9 and i =
            // 399 gives 0.9. n must be at least 2, because n = 1 divides zero by zero and yields
            // NaN.
            l[(size_t) i] = -0.9f + 1.8f * (float) i / (float) (n - 1);
            r[(size_t) i] = l[(size_t) i] * rightGain;
        }

        left->write (l.data(), n);
        right->write (r.data(), n);
    }

    int alphaAt (int x, int y) const { return scope->getShownImage().getPixelAt (x, y).getAlpha(); }

    // Both queues live as long as the test object, so a second SetUp() sizes the same two queues
    // again instead of making new ones. Declared before the scope, they are also destroyed after
    // it.
    LockFreeQueue::Ptr left = new LockFreeQueue(), right = new LockFreeQueue();
    std::unique_ptr<Goniometer> scope;
};
} // namespace

TEST_F (GoniometerTest, FewerThanTwentySamplesChangeNothing)
{
    push (400, 1.0f);
    scope->renderGraph();
    const auto before = scope->getShownImage().createCopy();
    const auto levelBefore = scope->getLevel();

    // Anti-phase samples would light the other diagonal if they were drawn, so an unchanged
    // picture means they were left alone.
    push (19, -1.0f);
    scope->renderGraph();

    // Exactly 19 also shows that the first frame took all 400 of its pairs and that the short
    // frame took none.
    EXPECT_EQ (left->getNumReady(), 19);
    EXPECT_EQ (scope->getLevel(), levelBefore);
    const auto& after = scope->getShownImage();

    // Steps of 7 visit 29 x 29 points. Both axes use the same steps, so points on the main
    // diagonal, where the first push drew, are among them.
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 200; x += 7)
            ASSERT_EQ (after.getPixelAt (x, y), before.getPixelAt (x, y)) << x << "," << y;
}

TEST_F (GoniometerTest, MonoAndAntiPhaseDrawTheirDiagonals)
{
    struct Case
    {
        const char* name;
        float rightGain;
        bool mainDiagonal;
    };

    for (const auto& c : { Case { "mono", 1.0f, true }, Case { "anti-phase", -1.0f, false } })
    {
        SCOPED_TRACE (c.name);
        // Starting over gives each case a new scope. Otherwise the mono trail could still be in
        // the picture when the anti-phase case expects alpha 0 on that diagonal. The framework's
        // own SetUp() and TearDown() calls still pair up with these.
        TearDown();
        SetUp();
        push (400, c.rightGain);
        scope->renderGraph();

        // Full scale reaches a quarter of the size from the centre: probes at +-0.6.
        const int nearPos = 100 - 30, farPos = 100 + 30;
        // The probes sit at pixels 70 and 130. In mono a sample of -0.6 lands on (70, 70); in
        // anti-phase left -0.6 comes with right 0.6 and lands on (70, 130).
        const int onA = c.mainDiagonal ? alphaAt (nearPos, nearPos) : alphaAt (nearPos, farPos);
        const int onB = c.mainDiagonal ? alphaAt (farPos, farPos) : alphaAt (farPos, nearPos);
        const int offA = c.mainDiagonal ? alphaAt (nearPos, farPos) : alphaAt (nearPos, nearPos);
        const int offB = c.mainDiagonal ? alphaAt (farPos, nearPos) : alphaAt (farPos, farPos);
        EXPECT_GT (onA, 100);
        EXPECT_GT (onB, 100);
        EXPECT_EQ (offA, 0);
        EXPECT_EQ (offB, 0);
        EXPECT_GT (scope->getLevel(), 0.0f);
    }
}

TEST_F (GoniometerTest, AFrameBetweenTheTwoChannelWritesKeepsThePairsTogether)
{
    // Off beat 1, where the trail drifts at random and its turns would carry earlier
    // frames off the diagonal: scaled about the centre, the trail keeps to it.
    struct OffBeatOne
    {
        // The position is shared beyond this test, so the destructor puts the old one back even
        // when an ASSERT leaves the test early. Other tests here require beat 1.
        OffBeatOne()
        {
            shared->playHead.position.setPpqPosition (1.0);
            shared->playHead.publish();
        }

        ~OffBeatOne()
        {
            shared->playHead.position = oldPosition;
            shared->playHead.publish();
        }

        // Member order matters: oldPosition is read through shared, and both are initialised
        // before the constructor body moves the play head, so the saved position is the one from
        // before the change.
        const std::shared_ptr<MySharedData> shared = getSharedData();
        const juce::AudioPlayHead::PositionInfo oldPosition = shared->playHead.position;
    } offBeatOne;

    ASSERT_NE (offBeatOne.shared->playHead.getBeatInBar(), 1);

    // Mono noise: every pair lies on the main diagonal unless left and right slip apart.
    juce::Random random (46);
    // The fixed seed above makes the noise the same on every run, so a failing frame can be
    // repeated.
    std::vector<float> block (256);

    auto nextBlock = [&]
    {
        // Values run from -0.4 to just under 0.4, pixels 80 to 120. Neighbouring blocks are
        // unrelated, so pairing left with the wrong right block would scatter points over that
        // whole square.
        for (auto& v : block)
            v = 0.8f * random.nextFloat() - 0.4f;
    };

    // Lit pixels clear of the line and of its edges, which the trail's scaling widens a little.
    auto offDiagonal = [&]
    {
        // At 50 px per unit, 14 px is a difference of 0.28 between the channels. A pair of 0.3 and
        // 0.0 lands on (115, 100), 15 px apart, and counts; alphas of 100 or less are ignored.
        int count = 0;

        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (std::abs (x - y) > 14 && alphaAt (x, y) > 100)
                    ++count;

        return count;
    };

    // A long frame first: the scope's buffers grow past one block.
    for (int i = 0; i < 4; ++i)
    {
        nextBlock();
        left->write (block.data(), (int) block.size());
        right->write (block.data(), (int) block.size());
    }

    scope->renderGraph();
    ASSERT_EQ (offDiagonal(), 0);

    for (int frame = 0; frame < 12; ++frame)
    {
        SCOPED_TRACE (frame);
        nextBlock();
        left->write (block.data(), (int) block.size());

        // Frame 3 comes between the audio thread's left and right writes.
        if (frame == 3)
        {
            // At this point left holds 256 samples more than right. If the render consumed them
            // without their partners, each later pair would join samples a block apart, and this
            // and the following frames would light pixels off the diagonal.
            scope->renderGraph();
            EXPECT_EQ (offDiagonal(), 0);
        }

        right->write (block.data(), (int) block.size());
        scope->renderGraph();
        EXPECT_EQ (offDiagonal(), 0);
        // Equal counts mean that neither channel is ahead after the render. The queues need not be
        // empty.
        EXPECT_EQ (left->getNumReady(), right->getNumReady());
    }
}

TEST_F (GoniometerTest, ASteadySineDrawsATraceNotAFloodAndSilenceLetsTheTrailFade)
{
    // On beat 1, so the trail's turn, scale and fade drift through their whole ranges.
    ASSERT_EQ (getSharedData()->playHead.getBeatInBar(), 1);

    // Two sines a quarter turn apart draw an ellipse; a frame holds a few of its turns.
    constexpr int perFrame = 120;
    std::vector<float> l (perFrame), r (perFrame);
    float phase = 0.0f;

    auto sineFrame = [&]
    {
        // The phase lives outside the lambda and runs on from frame to frame, so the sine has no
        // jump between blocks. One frame advances it by 120 * 0.21 = 25.2 radians, about four
        // turns.
        for (int i = 0; i < perFrame; ++i, phase += 0.21f)
        {
            l[(size_t) i] = 0.8f * std::sin (phase);
            r[(size_t) i] = 0.8f * std::sin (phase + 1.6f);
        }

        left->write (l.data(), perFrame);
        right->write (r.data(), perFrame);
        scope->renderGraph();
    };

    // The alpha limit is inclusive, but the distance must be strictly greater than clearOfCentre.
    // With 0 only the pixel (100, 100) itself is left out.
    auto countLit = [&] (int minimumAlpha, int clearOfCentre)
    {
        int count = 0;

        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (alphaAt (x, y) >= minimumAlpha && juce::square (x - 100) + juce::square (y - 100) > juce::square (clearOfCentre))
                    ++count;

        return count;
    };

    // Each frame draws on top of a faded copy of the earlier ones, so a flood would build up
    // gradually and a few frames might not reveal it.
    for (int frame = 0; frame < 400; ++frame)
        sineFrame();

    // The ellipse reaches 40 px from the centre; its fading copies may spread round it,
    // but most of the picture stays dark.
    EXPECT_LT (countLit (64, 0), 200 * 200 / 4);
    // The newest pair must be fully opaque, however far the trail beneath it has faded.
    EXPECT_EQ (alphaAt (Goniometer::sampleToPixel (l.back(), 200), Goniometer::sampleToPixel (r.back(), 200)), 255);

    std::fill (l.begin(), l.end(), 0.0f);
    std::fill (r.begin(), r.end(), 0.0f);

    for (int frame = 0; frame < 60; ++frame)
    {
        // Silence has to be written as real zero samples: a render with fewer than twenty waiting
        // changes nothing, so with empty queues the trail would stay as it is.
        left->write (l.data(), perFrame);
        right->write (r.data(), perFrame);
        scope->renderGraph();
    }

    // Silence draws at the centre only; the trail round it is gone.
    EXPECT_EQ (countLit (32, 10), 0);
}

TEST_F (GoniometerTest, BeatOneDriftStaysWithinBoundsOverAThousandFrames)
{
    ASSERT_EQ (getSharedData()->playHead.getBeatInBar(), 1);
    // Each minimum starts above its allowed range and each maximum below it, so the first frame
    // replaces them all.
    float minRotation = 1, maxRotation = -1, minScale = 9, maxScale = 0, minFade = 1, maxFade = 0;

    for (int frame = 0; frame < 1000; ++frame)
    {
        // 24 pairs is just above the twenty a render needs, so every pass is a real frame at
        // little cost.
        push (24, 0.5f);
        scope->renderGraph();
        minRotation = juce::jmin (minRotation, scope->getRotation());
        maxRotation = juce::jmax (maxRotation, scope->getRotation());
        minScale = juce::jmin (minScale, scope->getScale());
        maxScale = juce::jmax (maxScale, scope->getScale());
        minFade = juce::jmin (minFade, scope->getFade());
        maxFade = juce::jmax (maxFade, scope->getFade());
    }

    EXPECT_GE (minRotation, -0.05f);
    EXPECT_LE (maxRotation, 0.05f);
    EXPECT_GE (minScale, 0.95f);
    EXPECT_LE (maxScale, 1.5f);
    EXPECT_GE (minFade, 0.5f);
    EXPECT_LE (maxFade, 0.99f);
    // It does drift.
    EXPECT_GT (maxRotation - minRotation, 0.01f);
    // The spans are checked too, because constant values would satisfy the bounds above.
    EXPECT_GT (maxFade - minFade, 0.05f);
}

TEST_F (GoniometerTest, NonFiniteSamplesCountAsSilence)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // Pixel 100 is the centre of a 200 px axis, the place where a zero sample lands.
    EXPECT_EQ (Goniometer::sampleToPixel (nan, 200), 100);
    EXPECT_EQ (Goniometer::sampleToPixel (inf, 200), 100);
    EXPECT_EQ (Goniometer::sampleToPixel (-inf, 200), 100);
    EXPECT_EQ (Goniometer::pairLevel (nan, inf), 0.0f);
    // Converting a float beyond the range of int is undefined in C++, so the offset has to be
    // limited first. It stops at 5000 px, which at 50 px per unit corresponds to a sample of 100.
    EXPECT_EQ (Goniometer::sampleToPixel (1.0e30f, 200), 100 + 5000); // far off the image, still defined

    std::vector<float> l (64), r (64);

    for (size_t i = 0; i < l.size(); ++i)
    {
        // Left repeats every three samples and right every two, so each run of six covers every
        // pairing of the three left values with the two right ones.
        l[i] = i % 3 == 0 ? nan : i % 3 == 1 ? inf
                                             : -inf;
        r[i] = i % 2 == 0 ? -inf : nan;
    }

    left->write (l.data(), 64);
    right->write (r.data(), 64);
    scope->renderGraph();
    EXPECT_EQ (scope->getLevel(), 0.0f);

    // A NaN that got into any value kept between frames would persist through later arithmetic.
    // Ordinary samples after the bad ones show that the level recovers.
    push (400, 1.0f);
    scope->renderGraph();
    EXPECT_TRUE (std::isfinite (scope->getLevel()));
    EXPECT_GT (scope->getLevel(), 0.0f);
    EXPECT_GT (alphaAt (70, 70), 100);
}

TEST_F (GoniometerTest, APressClampsAndAZeroSizeScopeIgnoresIt)
{
    TwoParamEffect effect;
    scope->bindParameters (&effect.x(), &effect.y());

    struct Case
    {
        juce::Point<float> down;
        float x, y;
    };

    // Horizontal position maps straight to x, while y grows upwards: (50, 150) gives 50 / 200 =
    // 0.25 and 1 - 150 / 200 = 0.25. The last two presses lie outside the scope and end up at the
    // nearest limits.
    for (const auto& c : { Case { { 0, 0 }, 0.0f, 1.0f }, Case { { 50, 150 }, 0.25f, 0.25f }, Case { { -80, 900 }, 0.0f, 0.0f }, Case { { 900, -80 }, 1.0f, 1.0f } })
    {
        scope->mouseDown (mouseAt (*scope, c.down));
        EXPECT_FLOAT_EQ (effect.x().getValue(), c.x) << c.down.toString();
        EXPECT_FLOAT_EQ (effect.y().getValue(), c.y) << c.down.toString();
        // The press opens a change gesture on the parameter and the release closes it, so the two
        // events have to come in pairs.
        EXPECT_TRUE (effect.x().isChanging());
        scope->mouseUp (mouseAt (*scope, c.down));
        EXPECT_FALSE (effect.x().isChanging());
    }

    // Neither value is 0 or 1, so a press that was clamped to a limit instead of ignored would
    // show.
    effect.x().setValueInternal (0.3f, false);
    effect.y().setValueInternal (0.6f, false);
    // With no width or height, turning a position into a proportion would divide by zero, giving
    // infinity or NaN as a parameter value.
    scope->setSize (0, 0);
    scope->mouseDown (mouseAt (*scope, { 10, 10 }));
    scope->mouseDrag (mouseAt (*scope, { 10, 10 }));
    EXPECT_FALSE (effect.x().isChanging());
    scope->mouseUp (mouseAt (*scope, { 10, 10 }));
    EXPECT_FLOAT_EQ (effect.x().getValue(), 0.3f);
    EXPECT_FLOAT_EQ (effect.y().getValue(), 0.6f);
    EXPECT_TRUE (std::isfinite (effect.x().getValue()));
}

TEST_F (GoniometerTest, SmallSizesKeepTheBackImages)
{
    EXPECT_EQ (scope->getBackImage (0).getWidth(), 200);
    // One side below 100 is enough to keep the old images, even though the other side has grown to
    // 300.
    scope->setSize (99, 300);
    EXPECT_EQ (scope->getBackImage (0).getWidth(), 200);
    // A side of exactly 100 is accepted. The width is read from one back image and the height from
    // the other, so both must have been replaced.
    scope->setSize (300, 100);
    EXPECT_EQ (scope->getBackImage (0).getWidth(), 300);
    EXPECT_EQ (scope->getBackImage (1).getHeight(), 100);
}

TEST (GoniometerFeedback, ThePreviousFrameComesBackScaledRotatedAndFadedAboutTheCentre)
{
    // A white square of 20 px around the centre of a 100 x 100 picture.
    juce::Image source (juce::Image::ARGB, 100, 100, true);
    source.clear ({ 40, 40, 20, 20 }, juce::Colours::white);

    struct Case
    {
        const char* name;
        float radians, factor;
        juce::Point<int> inside, outside;
    };

    // The square spans 40 to 60. Scaling by 1.5 moves its left edge from 40 to 35, between probes
    // 36 and 33. The turn is halfPi * 0.5, or 45 degrees: a corner then points straight up, 14.1
    // px from the centre, which covers (50, 37) and uncovers (41, 41).
    const Case cases[] = {
        { "unchanged", 0.0f, 1.0f, { 41, 41 }, { 38, 50 } },
        { "scaled 1.5", 0.0f, 1.5f, { 36, 50 }, { 33, 50 } },
        { "quarter turn", juce::MathConstants<float>::halfPi * 0.5f, 1.0f, { 50, 37 }, { 41, 41 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image target (juce::Image::ARGB, 100, 100, true);
        Goniometer::drawFeedback (target, source, c.radians, c.factor, 0.7f);
        // White at an opacity of 0.7 has alpha 0.7 * 255 = 178.5; the tolerance allows for
        // rounding.
        EXPECT_NEAR (target.getPixelAt (c.inside.x, c.inside.y).getAlpha(), 178, 2);
        EXPECT_EQ (target.getPixelAt (c.outside.x, c.outside.y).getAlpha(), 0);
        EXPECT_NEAR (target.getPixelAt (50, 50).getAlpha(), 178, 2);
    }

    // Over an opaque picture the faded copy blends.
    juce::Image target (juce::Image::ARGB, 100, 100, true);
    target.clear (target.getBounds(), juce::Colours::black);
    Goniometer::drawFeedback (target, source, 0.0f, 1.0f, 0.7f);
    EXPECT_NEAR (target.getPixelAt (50, 50).getRed(), 178, 2);
    EXPECT_EQ (target.getPixelAt (10, 10), juce::Colours::black);

    // The target fades first: its alphas halve, and the copy lies over what is left.
    Goniometer::drawFeedback (target, source, 0.0f, 1.0f, 0.7f, 0.5f);
    // This pixel lies outside the white square, so only the fade acts on it: 255 * 0.5 is about
    // 128.
    EXPECT_NEAR (target.getPixelAt (10, 10).getAlpha(), 128, 2);
    // The copy contributes 178 and hides that share of what lies below. The remaining 77 is filled
    // by a target at half alpha, giving 178 + 38 = 216.
    EXPECT_NEAR (target.getPixelAt (50, 50).getAlpha(), 178 + (255 - 178) / 2, 3);
}

TEST (GoniometerFeedback, EveryPixelTakesThePreviousFramesPixelAtItsPlaceTurnedBack)
{
    // Each source pixel carries its own position (red x, green y). A target pixel whose centre,
    // taken back through the rotation and scale, lands inside the source shows the source pixel
    // there; one landing outside stays empty. Within a pixel of the source's edge either may hold.
    struct Case
    {
        int sourceSize, targetSize;
        float radians, factor;
    };

    const Case cases[] = {
        { 100, 100, 0.0f, 1.05f }, { 100, 100, 0.0f, 0.95f },  { 100, 100, 0.07f, 0.95f }, { 100, 100, -0.07f, 0.96f },
        { 100, 100, 0.7f, 0.8f },  { 200, 100, -0.3f, 0.9f },  { 80, 120, 0.2f, 1.2f },    { 100, 100, 3.0f, 0.7f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sourceSize << " -> " << c.targetSize << " turned " << c.radians << " scaled " << c.factor);
        juce::Image source (juce::Image::ARGB, c.sourceSize, c.sourceSize, true);

        // A coordinate has to fit into one colour byte: the largest source is 200 px, so the
        // values end at 199. Full alpha keeps red and green exact in the premultiplied ARGB
        // format.
        for (int y = 0; y < c.sourceSize; ++y)
            for (int x = 0; x < c.sourceSize; ++x)
                source.setPixelAt (x, y, juce::Colour ((uint8_t) x, (uint8_t) y, (uint8_t) 0, (uint8_t) 255));

        juce::Image target (juce::Image::ARGB, c.targetSize, c.targetSize, true);
        Goniometer::drawFeedback (target, source, c.radians, c.factor, 1.0f);

        const auto centre = (double) c.targetSize * 0.5;
        const auto toSource = (double) c.sourceSize / (double) c.targetSize;
        const auto cs = std::cos ((double) c.radians), sn = std::sin ((double) c.radians);
        int lit = 0;

        for (int y = 0; y < c.targetSize; ++y)
        {
            for (int x = 0; x < c.targetSize; ++x)
            {
                // Adding 0.5 measures from the middle of the pixel, not from its corner.
                const auto dx = (double) x + 0.5 - centre, dy = (double) y + 0.5 - centre;
                // This is the inverse of the drawing: rotate by the opposite angle, divide by the
                // factor, then convert to source pixels. With no turn and factor 0.95 at 100 px, x
                // = 0 gives dx = -49.5 and sx = 50 - 52.1 = -2.1, outside the source, so that
                // column must be empty.
                const auto sx = (centre + (cs * dx + sn * dy) / c.factor) * toSource;
                const auto sy = (centre + (-sn * dx + cs * dy) / c.factor) * toSource;
                // Signed distance to the nearest source edge: positive inside the source, negative
                // outside.
                const auto edge = std::min ({ sx, sy, (double) c.sourceSize - sx, (double) c.sourceSize - sy });
                const auto pixel = target.getPixelAt (x, y);

                if (pixel.getAlpha() > 0)
                {
                    ++lit;
                    ASSERT_EQ (pixel.getAlpha(), 255) << x << ", " << y;
                    // A stored coordinate names a pixel's left or top edge, so 0.5 is added to
                    // compare its centre with the computed position.
                    ASSERT_NEAR (pixel.getRed() + 0.5, sx, 1.5) << x << ", " << y;
                    ASSERT_NEAR (pixel.getGreen() + 0.5, sy, 1.5) << x << ", " << y;
                }
                else
                {
                    // An empty pixel is accepted only outside the source or less than 1.5 px
                    // inside its edge, so a hole further in fails.
                    ASSERT_LT (edge, 1.5) << x << ", " << y;
                }

                if (edge < -1.5)
                {
                    ASSERT_EQ (pixel.getAlpha(), 0) << x << ", " << y;
                }
            }
        }

        EXPECT_GT (lit, 0);
    }
}

TEST_F (GoniometerTest, MissingQueuesOrAQueueWithoutStorageDrawNothing)
{
    LockFreeQueue::Ptr unsized (new LockFreeQueue());

    // The first two pairs each lack one queue. The third has both, but its left one was never
    // given a size.
    for (auto [l, r] : { std::pair { LockFreeQueue::Ptr(), right }, std::pair { left, LockFreeQueue::Ptr() }, std::pair { unsized, right } })
    {
        Goniometer other (l, r);
        other.setSize (200, 200);
        // The samples go to the fixture's queues, so the working side of each pair has data
        // waiting while the other can supply none.
        push (100, 1.0f);
        other.renderGraph();
        EXPECT_EQ (other.getLevel(), 0.0f);
        // In mono a sample of -0.6 would light (70, 70), so a scope that drew the pushed ramp
        // would be caught here.
        EXPECT_EQ (other.getShownImage().getPixelAt (70, 70).getAlpha(), 0);
    }
}

} // namespace goniometer_tests
