#include "PanelTestSupport.h"

#include "support/MessageLoop.h"

#include "effects/analysis/FFTProcessor.h"
#include "ui/effects/FFTGraphView.h"

#include <gtest/gtest.h>

namespace fft_graph_view_tests
{
namespace
{
using panel_testing::ScopedDefaultStyleSheet;

constexpr double rate = 48000.0;
constexpr int fftSize = 1024;

/** A prepared analyser with a small frame, so a quarter frame is quickly fed. */
struct Analyser
{
    Analyser()
    {
        fft.setPlayConfigDetails (2, 2, rate, 512);
        fft.prepareToPlay (rate, 512);
        fft.setFFTSize (fftSize);
    }

    ~Analyser() { fft.releaseResources(); }

    /** Queues n samples of noise (times gain on the output side). */
    void feed (int n, float amplitude = 0.5f, float outputGain = 1.0f)
    {
        juce::AudioBuffer<float> in (2, n), out (2, n);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                in.setSample (ch, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

        out.makeCopyOf (in);
        out.applyGain (outputGain);

        if (outputGain == 1.0f)
            fft.analyseBlock (in);
        else
            fft.pushInputAndOutput (in, out);
    }

    FFTProcessor fft;
    juce::Random random { 7 };
};

/** A view whose render thread is stopped, so that the test runs each step itself. */
struct SteppedView
{
    explicit SteppedView (FFTProcessor* analyser, int w = 600, int h = 300)
        : view (analyser)
    {
        view.stopThread (-1);
        view.setDisplaySize (w, h);
    }

    FFTGraphView view;
};

juce::Image drawn (FFTGraphView& view)
{
    juce::Image image (juce::Image::ARGB, view.getDisplayWidth(), view.getDisplayHeight(), true);
    juce::Graphics g (image);
    view.draw (g);
    return image;
}

/** The largest alpha in a row of the image between two fractions of its width. */
int rowAlpha (const juce::Image& image, int y, float from = 0.1f, float to = 0.8f)
{
    int most = 0;

    for (int x = (int) ((float) image.getWidth() * from); x < (int) ((float) image.getWidth() * to); ++x)
        most = juce::jmax (most, (int) image.getPixelAt (x, y).getAlpha());

    return most;
}
} // namespace

TEST (FFTGraphView, RenderSizeAndPointCountFollowTheDisplay)
{
    Analyser a;

    struct Case
    {
        int width, height, imageWidth, imageHeight, points;
    };

    for (const auto& c : { Case { 600, 300, 300, 150, 300 }, Case { 2000, 400, 1000, 200, 512 }, Case { 100, 100, 50, 50, 128 }, Case { 0, 0, 20, 20, 128 }, Case { 5000, 5000, 1024, 1024, 512 }, Case { -10, 30, 20, 20, 128 } })
    {
        SteppedView s (&a.fft, c.width, c.height);
        EXPECT_EQ (s.view.getImageWidth(), c.imageWidth) << c.width;
        EXPECT_EQ (s.view.getImageHeight(), c.imageHeight) << c.height;
        EXPECT_EQ (s.view.getNumPoints(), c.points) << c.width;

        a.feed (fftSize);
        EXPECT_TRUE (s.view.renderStep()) << c.width;
        EXPECT_EQ (s.view.getPeakHold().size(), (size_t) c.points);

        // Every size draws without trouble; below 50 px nothing at all.
        if (c.width > 0 && c.height > 0)
        {
            const auto image = drawn (s.view);
            EXPECT_EQ (image.getWidth(), c.width);
        }
    }
}

TEST (FFTGraphView, AStepPublishesOnlyWithAQuarterFrameQueued)
{
    Analyser a;
    SteppedView s (&a.fft);

    struct Case
    {
        int fed;
        bool publishes;
    };

    // Each step takes what is queued, so each case starts from an empty queue.
    for (const auto& c : { Case { fftSize / 4 - 1, false }, Case { fftSize / 4, true }, Case { 0, false }, Case { fftSize, true } })
    {
        if (c.fed > 0)
            a.feed (c.fed);

        const auto before = s.view.getFrontIndex();
        EXPECT_EQ (s.view.renderStep(), c.publishes) << c.fed;
        EXPECT_EQ (s.view.getFrontIndex(), c.publishes ? 1 - before : before) << c.fed;

        while (a.fft.getNumQueuedSamples() > 0)
            a.fft.getSpectrum (16, true); // drain what a skipped step left
    }
}

TEST (FFTGraphView, ANewSpectrumFadesInOverTenStepsAndOutOverTwenty)
{
    Analyser a;
    SteppedView s (&a.fft);
    juce::uint32 now = 1000000;
    s.view.setClock ([&]
                     { return now; });

    auto stepWithInput = [&] (bool recent)
    {
        a.feed (fftSize);
        now = juce::Time::getMillisecondCounter() + (recent ? 0u : 500u);
        return s.view.renderStep();
    };

    for (int i = 1; i <= 10; ++i)
    {
        ASSERT_TRUE (stepWithInput (true));
        EXPECT_FLOAT_EQ (s.view.getFadeLevel(), juce::jmin (100.0f, 10.0f * (float) i)) << i;
    }

    EXPECT_TRUE (s.view.isSignalActive());

    for (int i = 1; i <= 20; ++i)
    {
        ASSERT_TRUE (stepWithInput (false));
        EXPECT_FLOAT_EQ (s.view.getFadeLevel(), 100.0f - 5.0f * (float) i) << i;
    }

    EXPECT_FALSE (s.view.isSignalActive());
}

TEST (FFTGraphView, DifferenceOfPlusAndMinus24DbSitsOnTheTopAndBottomEdge)
{
    struct Case
    {
        float gainDb;
        bool top;
    };

    for (const auto& c : { Case { 24.0f, true }, Case { -24.0f, false } })
    {
        Analyser a;
        SteppedView s (&a.fft, 400, 200);
        s.view.setDiffMode (true);
        a.feed (fftSize, 0.5f, juce::Decibels::decibelsToGain (c.gainDb));
        ASSERT_TRUE (s.view.renderStep());

        const auto image = drawn (s.view);
        const int h = image.getHeight();
        // The lowest display points have no bins of their own (and sit at 0 dB): probe the upper half.
        EXPECT_GT (rowAlpha (image, c.top ? 0 : h - 1, 0.5f, 0.8f), 100) << c.gainDb;
        EXPECT_EQ (rowAlpha (image, c.top ? h - 1 : 0, 0.5f, 0.8f), 0) << c.gainDb;
        EXPECT_EQ (rowAlpha (image, h / 2, 0.5f, 0.8f), 0) << c.gainDb;
    }
}

TEST (FFTGraphView, HeldPeaksFallAQuarterPerStep)
{
    Analyser a;
    SteppedView s (&a.fft);
    a.feed (fftSize, 0.9f);
    ASSERT_TRUE (s.view.renderStep());
    auto held = s.view.getPeakHold();

    for (int step = 1; step <= 3; ++step)
    {
        a.feed (fftSize, 0.0f); // silence: every new value is far below the held one
        ASSERT_TRUE (s.view.renderStep());
        const auto now = s.view.getPeakHold();
        int checked = 0;

        for (size_t j = 0; j < now.size(); ++j)
        {
            EXPECT_FLOAT_EQ (now[j], juce::jmax (0.0f, held[j] - 0.25f)) << j;
            checked += held[j] > 0.25f ? 1 : 0;
        }

        EXPECT_GT (checked, (int) now.size() / 4) << "the noise should hold many points above a quarter";
        held = now;
    }
}

TEST (FFTGraphView, OptionClicksSetModesAndLengthsResizeTheAnalyser)
{
    ScopedDefaultStyleSheet sheet;
    Analyser a;
    SteppedView s (&a.fft);
    auto& options = s.view.getOptions();
    options.setSize (150, 150);
    std::vector<std::pair<int, int>> told;
    options.onOptionsChanged = [&] (int display, int colour)
    { told.emplace_back (display, colour); };

    EXPECT_TRUE (options.getTypeButton (0).getToggleState());
    EXPECT_TRUE (options.getColourButton (0).getToggleState());
    EXPECT_TRUE (options.getLengthButton (0).getToggleState());

    enum Row
    {
        type,
        colour,
        length
    };

    struct Case
    {
        Row row;
        int index;
        int display, colourMode, fftSizeAfter;
        bool tells;
    };

    // At 48 kHz: 50, 100 and 250 ms round up to 4096, 8192 and 16384 samples.
    for (const auto& c : { Case { type, 2, 2, 0, fftSize, true }, Case { colour, 1, 2, 1, fftSize, true }, Case { length, 1, 2, 1, 8192, false }, Case { length, 2, 2, 1, 16384, false }, Case { length, 0, 2, 1, 4096, false }, Case { colour, 2, 2, 2, 4096, true }, Case { type, 1, 1, 2, 4096, true } })
    {
        told.clear();
        auto& b = c.row == type ? options.getTypeButton (c.index) : c.row == colour ? options.getColourButton (c.index)
                                                                                    : options.getLengthButton (c.index);
        panel_testing::clickButton (b);

        EXPECT_EQ (options.getDisplayMode(), c.display);
        EXPECT_EQ (options.getColourMode(), c.colourMode);
        EXPECT_EQ (a.fft.getFFTSize(), c.fftSizeAfter) << b.getName();
        EXPECT_EQ (told.size(), c.tells ? 1u : 0u) << b.getName();

        if (c.tells && ! told.empty())
        {
            EXPECT_EQ (told.front(), std::make_pair (c.display, c.colourMode));
        }

        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ (options.getTypeButton (k).getToggleState(), k == options.getDisplayMode());
            EXPECT_EQ (options.getColourButton (k).getToggleState(), k == options.getColourMode());
            EXPECT_EQ (options.getLengthButton (k).getToggleState(), k == options.getLengthIndex());
        }
    }
}

TEST (FFTGraphView, AppliedOptionsSwitchDifferenceModeAndHighlightOnlyInHighlightMode)
{
    ScopedDefaultStyleSheet sheet;
    Analyser a;
    SteppedView s (&a.fft, 400, 200);
    juce::Component owner;
    owner.setSize (400, 200);

    applyGraphOptions (owner, s.view, 2, 0);
    EXPECT_TRUE (s.view.isDiffMode());
    applyGraphOptions (owner, s.view, 1, 1);
    EXPECT_FALSE (s.view.isDiffMode());

    // A highlight outside "Highlight" mode changes nothing: the column under it keeps the mono colour.
    auto rednessAfterHighlight = [&]
    {
        s.view.setHighlight (juce::Colours::red, 0.5f, 0.1f);

        for (int i = 0; i < 6; ++i)
        {
            a.feed (fftSize);
            EXPECT_TRUE (s.view.renderStep());
        }

        const auto image = drawn (s.view);
        float redness = 0.0f;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto p = image.getPixelAt (200, y);
            redness += (float) p.getRed() - 0.5f * (float) (p.getGreen() + p.getBlue());
        }

        return redness;
    };

    const auto mono = rednessAfterHighlight();
    panel_testing::clickButton (s.view.getOptions().getColourButton (2));
    const auto highlighted = rednessAfterHighlight();
    EXPECT_GT (highlighted, mono + 500.0f) << "the band about the centre turns the highlight colour";
}

TEST (FFTGraphView, NothingNonFiniteReachesTheOutline)
{
    Analyser a;

    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f })
    {
        SteppedView s (&a.fft, 400, 200);
        juce::AudioBuffer<float> block (2, fftSize);
        block.clear();
        block.setSample (0, 10, value);
        block.setSample (1, 20, -value);
        a.fft.analyseBlock (block);
        s.view.renderStep();

        const auto outline = s.view.getPublishedOutline();
        const auto bounds = outline.getBounds();
        EXPECT_TRUE (std::isfinite (bounds.getX()) && std::isfinite (bounds.getBottom()) && std::isfinite (bounds.getRight())) << value;
        drawn (s.view);
    }

    // An analyser never prepared has no frame: every step is skipped and nothing is drawn.
    FFTProcessor unprepared;
    SteppedView s (&unprepared);
    EXPECT_FALSE (s.view.renderStep());
    const auto image = drawn (s.view);
    EXPECT_EQ (rowAlpha (image, 150, 0.0f, 1.0f), 0);
}

TEST (FFTGraphView, DestructionWaitsForTheStepWhileTheAnalyserIsBusy)
{
    Analyser a;
    a.fft.setFFTSize (65536);
    std::atomic<bool> stop { false };
    std::atomic<int> spectra { 0 };

    // Another reader keeps the analyser's transforms busy.
    std::thread busy ([&]
                      {
        while (! stop.load())
        {
            a.fft.getSpectrum (512, true);
            ++spectra;
        } });

    for (int round = 0; round < 3; ++round)
    {
        auto view = std::make_unique<FFTGraphView> (&a.fft);
        view->setDisplaySize (800, 400);

        for (int i = 0; i < 8; ++i)
        {
            a.feed (16384);
            juce::Thread::sleep (5);
        }

        // Quiet, this takes a transform or two; the bound catches a view that hangs.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        view.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0) << round;
    }

    // The analyser is still free for its other reader.
    const auto before = spectra.load();
    a.feed (65536);
    EXPECT_TRUE (testing_support::waitUntil ([&] { return spectra.load() > before; }));
    stop.store (true);
    busy.join();
}

TEST (FFTGraphView, DestructionLetsASlowStepFinishInsteadOfKillingIt)
{
    Analyser a;
    std::atomic<bool> entered { false }, finished { false };
    auto view = std::make_unique<FFTGraphView> (&a.fft);
    view->setDisplaySize (400, 200);

    // A step that takes longer than any time-out a stop might have.
    view->setClock ([&]
                    {
        entered.store (true);
        juce::Thread::sleep (2300);
        finished.store (true);
        return juce::Time::getMillisecondCounter(); });

    a.feed (fftSize);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return entered.load(); }));

    view.reset();
    EXPECT_TRUE (finished.load()) << "the render thread was stopped in the middle of a step";
}

namespace
{
/** What the view draws over an owner's backdrop of its display size at a pixel scale: by draw, or stretched. */
juce::Image drawnAt (FFTGraphView& view, float scale, bool stretched = false)
{
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) view.getDisplayWidth() * scale), juce::roundToInt ((float) view.getDisplayHeight() * scale), true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff1b1d22));
    g.addTransform (juce::AffineTransform::scale (scale));

    if (stretched)
        view.drawStretched (g);
    else
        view.draw (g);

    return image;
}

/** The largest difference of one channel between two images of one size. */
int largestDifference (const juce::Image& a, const juce::Image& b)
{
    int most = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            for (const auto d : { p.getAlpha() - q.getAlpha(), p.getRed() - q.getRed(), p.getGreen() - q.getGreen(), p.getBlue() - q.getBlue() })
                most = juce::jmax (most, std::abs (d));
        }

    return most;
}

/** Pixels that differ from the backdrop. */
int visiblePixels (const juce::Image& image)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += image.getPixelAt (x, y) != juce::Colour (0xff1b1d22) ? 1 : 0;

    return count;
}
} // namespace

TEST (FFTGraphView, AKeptPictureShowsWhatTheStretchedTrailShowsAfterEveryChange)
{
    ScopedDefaultStyleSheet sheet;
    Analyser a;
    SteppedView s (&a.fft, 400, 200);

    juce::ColourGradient reds (juce::Colours::red.withAlpha (0.0f), 0.0f, 0.0f, juce::Colours::red.withAlpha (0.0f), 1.0f, 0.0f, false);
    reds.addColour (0.5, juce::Colours::red);

    struct Case
    {
        const char* change;
        float scale;
        bool newData, newLook;
        std::function<void (FFTGraphView&)> apply;
    };

    // In order, on one view, as an owner meets them. Right after the change a paint shows
    // what stretching the published trail shows (a new look may wait for the next step,
    // as the trail's own fill does); then one step runs, and the next paint must blit a
    // picture that shows the same.
    const Case cases[] {
        { "first steps", 1.0f, true, false, {} },
        { "a 2x display", 2.0f, true, false, {} },
        { "back at 1x, no new data", 1.0f, false, false, {} },
        { "2x again, no new data", 2.0f, false, false, {} },
        { "resized", 2.0f, true, false, [] (FFTGraphView& v) { v.setDisplaySize (500, 240); } },
        { "new colours, no new data", 2.0f, false, true, [&] (FFTGraphView& v) { v.setFillGradient (reds); } },
        { "highlight moved, no new data", 1.0f, false, true, [] (FFTGraphView& v)
          {
              panel_testing::clickButton (v.getOptions().getColourButton (2));
              v.setHighlight (juce::Colours::yellow, 0.7f, 0.1f);
          } },
        { "difference mode", 1.0f, true, false, [] (FFTGraphView& v) { v.setDiffMode (true); } },
    };

    // The outline is laid over the trail before the picture meets the owner's backdrop,
    // so rounding may differ by a step; a stale picture differs by far more.
    constexpr int rounding = 2;

    for (const auto& c : cases)
    {
        if (c.apply)
            c.apply (s.view);

        const auto firstPaint = drawnAt (s.view, c.scale);

        if (! c.newLook)
        {
            EXPECT_LE (largestDifference (firstPaint, drawnAt (s.view, c.scale, true)), rounding) << c.change << ", before the step";
        }

        if (c.newData)
            a.feed (fftSize, 0.5f, s.view.isDiffMode() ? 2.0f : 1.0f);

        EXPECT_EQ (s.view.renderStep(), c.newData) << c.change;
        ASSERT_TRUE (s.view.getComposedPicture (c.scale).isValid()) << c.change << ": the paint would stretch the trail itself";

        const auto shown = drawnAt (s.view, c.scale);
        EXPECT_GT (visiblePixels (shown), shown.getWidth() * 2) << c.change << ": at least the outline shows";
        EXPECT_LE (largestDifference (shown, drawnAt (s.view, c.scale, true)), rounding) << c.change;
    }
}

TEST (FFTGraphView, ItsThreadComposesThePictureAtTheScaleTheOwnerPaintsAt)
{
    Analyser a;
    FFTGraphView view (&a.fft);
    view.setDisplaySize (300, 160);

    for (const auto scale : { 2.0f, 1.0f, 1.5f })
    {
        // The owner paints at this scale while audio arrives.
        const auto composed = testing_support::runMessageLoopUntil ([&]
                                                                    {
            a.feed (fftSize / 2);
            drawnAt (view, scale);
            return view.getComposedPicture (scale).isValid(); },
                                                                    5000);
        ASSERT_TRUE (composed) << scale;
        const auto picture = view.getComposedPicture (scale);
        EXPECT_EQ (picture.getWidth(), juce::roundToInt (300.0f * scale)) << scale;
        EXPECT_EQ (picture.getHeight(), juce::roundToInt (160.0f * scale)) << scale;
    }
}

} // namespace fft_graph_view_tests
