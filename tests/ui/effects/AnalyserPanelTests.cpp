/*
 * Checks the spectrogram against a fake frame ring, and the analyser panel around it with a real
 * AudioVisualAP. A test moves the ring's write index or rebuilds the ring, paints, and then reads
 * the columns drawn, the image and the fake's counters of reads that were out of range or made
 * without the lock. The static helpers for sampling, colour, grid and edges are checked directly
 * with numbers. Panel tests stop the analyser's worker threads before the analyser goes out of
 * scope.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/SharedConstants.h"
#include "effects/analysis/FFT_History.h"
#include "effects/spectral/AudioVisualAP.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/effects/Spectrogram.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace analyser_panel_tests
{
// The analyser panel and its spectrogram: the value shown for each view, columns
// drawn as the source's write index moves (and never past what the ring holds),
// the image size, the grid, the lit edges and the panel's view chooser.
namespace
{
using namespace panel_testing;

/** A frame ring the test controls, with the lock a history has. */
class FakeSource final : public SpectrogramSource
{
public:
    // The size is set in the initialiser list because resize, called from the body, builds every
    // frame from it.
    explicit FakeSource (int numFrames, int fftSize = 64) : size (fftSize) { resize (numFrames); }

    const juce::CriticalSection& getFrameLock() const override { return lock; }

    int getNumFrames() const override
    {
        noteLockHeld();
        return frames.size();
    }

    const FFTFrame* getFrame (int index) const override
    {
        noteLockHeld();
        ++reads;

        // An index outside is counted rather than asserted: OwnedArray gives a null pointer for
        // it, so the test can go on and report the number at the end.
        if (index < 0 || index >= frames.size())
            ++readsOutside;

        return frames[index];
    }

    // The write index is atomic and read without the lock. It may therefore belong to a ring of
    // another size than the one the reader finds once it holds the lock.
    int getCurrentFrame() const override { return current.load(); }
    int getFFTSize() const override { return size; }

    /** Rebuilds the ring with n frames under the lock, as a history does. */
    void resize (int n)
    {
        // Clearing the array deletes the frames, so a pointer from getFrame is good only as long
        // as its reader keeps the lock.
        const juce::ScopedLock sl (lock);
        frames.clear();

        for (int i = 0; i < n; ++i)
        {
            auto* f = frames.add (new FFTFrame (size, FFT_History::numBands));

            // 2.5 is the magnitude from which a cell has full brightness, so every column drawn
            // from this ring is clearly lit.
            for (auto& bin : f->bins)
                bin.magnitude = 2.5f;
        }
    }

    std::atomic<int> current { 0 };
    // Mutable because the const read methods count in them, and atomic because paints and rebuilds
    // may run on different threads.
    mutable std::atomic<int> reads { 0 }, readsOutside { 0 }, unlockedReads { 0 };
    juce::CriticalSection lock;
    juce::OwnedArray<FFTFrame> frames;

private:
    /** Counts a call made without the lock held by the caller. */
    void noteLockHeld() const
    {
        std::atomic<bool> free { false };
        // The attempt is made on another thread because a CriticalSection can be entered again by
        // the thread that holds it, so trying here would succeed either way. A lock held by some
        // third thread also passes as held. The join comes before free is read and before it goes
        // out of scope.
        std::thread ([this, &free]
                     {
            if (lock.tryEnter())
            {
                free = true;
                lock.exit();
            } })
            .join();

        if (free.load())
            ++unlockedReads;
    }

    int size;
};

/** A spectrogram of a fake source, laid out at a size. */
struct SpectrogramOf
{
    explicit SpectrogramOf (int numFrames, int w = 256, int h = 100)
    {
        // The plain pointer is taken before the source is moved into the view, and is good for as
        // long as the view lives.
        auto s = std::make_unique<FakeSource> (numFrames);
        source = s.get();
        view = std::make_unique<Spectrogram> (std::move (s));
        view->setSize (w, h);
    }

    void paint() { paintOf (*view); }

    FakeSource* source = nullptr;
    std::unique_ptr<Spectrogram> view;
};

float proportionOf (float hz)
{
    // Turns a frequency into its place along the view's height, from 0 to 1, on the Mel scale.
    return SharedConstants::melFrequencyRange().convertTo0to1 (hz);
}

class AnalyserPanel : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};
} // namespace

//==============================================================================
TEST (Spectrogram, EachViewSamplesItsArrayAndIndicesOutsideGiveZero)
{
    // Every array holds a value that names its index, so the value shows what was read.
    FFTFrame frame (1000, FFT_History::numBands);

    for (int i = 0; i < 1000; ++i)
    {
        // The arrays differ in sign, scale or offset, so a view that reads the wrong one gives a
        // wrong number: bin 500 is 500, -500 or 0.5 depending on the array.
        auto& bin = frame.bins[(size_t) i];
        bin.magnitude = (float) i;
        bin.magnitudeChange = -(float) i;
        bin.phaseDeviation = 0.001f * (float) i;
    }

    for (int i = 0; i < FFT_History::numBands; ++i)
    {
        frame.melBands[(size_t) i] = (float) i;
        frame.melChange[(size_t) i] = 1000.0f + (float) i;
    }

    for (size_t i = 0; i < frame.mfcc.size(); ++i)
        frame.mfcc[i] = 4.0f * (float) i;

    // 10010 Hz is half way along the linear bins: bin 500. A quarter of the height is Mel band 32.
    const float half = proportionOf (10010.0f);
    // On a linear scale from 20 to 20000 Hz, 10010 Hz is 9990 / 19980, exactly half, hence bin 500
    // of 1000. A quarter of 128 bands is 32, where the change array holds 1032. View 8 does not
    // exist and gives zero.
    const struct
    {
        int view;
        float proportion, expected;
    } cases[] {
        { 1, half, 500.0f },
        { 2, half, 0.501f }, // the bin above, whose magnitude is well above 0.01
        { 3, half, -500.0f },
        { 4, 0.25f, 32.0f },
        { 5, 0.25f, 1032.0f },
        { 6, 0.25f, 32.0f }, // coefficient 32 (128) shown at a quarter
        { 7, 0.25f, 32.0f },
        { 6, 0.75f, 0.0f }, // band 96: beyond the 64 coefficients
        { 1, 1.0f, 0.0f },  // 20 kHz: one bin past the end
        { 2, 1.0f, 0.0f },
        { 3, 1.0f, 0.0f },
        { 4, 1.0f, 0.0f }, // band 128 of 128
        { 5, 1.0f, 0.0f },
        { 1, 0.0f, 0.0f }, // 20 Hz: bin 0, which holds 0
        { 8, half, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Spectrogram::sampleFrame (frame, c.proportion, c.view), c.expected, 1.0e-4f) << "view " << c.view << " at " << c.proportion;

    // Exactly 0.01 still counts as quiet, so the magnitude has to be above the limit. It is set on
    // bin 501, the one view 2 reads here.
    frame.bins[501].magnitude = 0.01f;
    EXPECT_EQ (Spectrogram::sampleFrame (frame, half, 2), 0.0f) << "no phase for a quiet bin";

    // With no bins and no bands every index is outside, so the sampling must check the size before
    // it reads.
    FFTFrame empty (0, 0);
    for (int view = 1; view <= 7; ++view)
        EXPECT_EQ (Spectrogram::sampleFrame (empty, 0.5f, view), 0.0f) << view;
}

TEST (Spectrogram, AColumnTakesTheBrightnessOfTheRowAboveForNegativeValues)
{
    // The third argument goes in and out: it carries the brightness from one row to the next. 5.0
    // is capped at 1, -1.0 leaves that 1 in place, and 1.25 sets 1.25 / 2.5 = 0.5.
    float b = 0.0f;
    EXPECT_EQ (Spectrogram::cellColour (5.0f, 0.5f, b).getBrightness(), 1.0f);
    EXPECT_FLOAT_EQ (b, 1.0f) << "2.5 and above is full brightness";
    Spectrogram::cellColour (-1.0f, 0.5f, b);
    EXPECT_FLOAT_EQ (b, 1.0f) << "kept from the row above";
    Spectrogram::cellColour (1.25f, 0.5f, b);
    EXPECT_FLOAT_EQ (b, 0.5f);
}

TEST (Spectrogram, StartsOnFftMagnitudeWithItsChooserHidden)
{
    ScopedDefaultStyleSheet sheet;
    SpectrogramOf s (128);
    // Messages still waiting from the set-up are delivered first, so the chooser is read in its
    // settled state.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    auto& chooser = s.view->getViewSelector();
    EXPECT_EQ (chooser.getSelectedId(), 1);
    EXPECT_EQ (chooser.getText(), "FFT Mag");
    EXPECT_EQ (chooser.getNumItems(), 7);
    EXPECT_FALSE (chooser.isVisible());
    EXPECT_EQ (chooser.getBounds(), juce::Rectangle<int> (4, 4, 100, 20));
}

TEST (Spectrogram, DrawsOneColumnPerNewFrameAndNothingWhileTheWriteIndexStands)
{
    ScopedDefaultStyleSheet sheet;
    SpectrogramOf s (128);
    // The view starts at frame 0, so an index of 5 means frames 0 to 4 are finished: five columns.
    s.source->current = 5;
    s.paint();
    EXPECT_EQ (s.view->getNumColumnsDrawn(), 5);
    EXPECT_EQ (s.view->getLastFrame(), 5);

    // A juce::Image is a shared handle to its pixels. Without createCopy, before would change
    // along with the view's image and the comparison could not fail.
    const auto before = s.view->getImage().createCopy();
    s.paint();
    EXPECT_EQ (s.view->getNumColumnsDrawn(), 5) << "no column while the index stands";

    bool same = true;
    for (int y = 0; y < before.getHeight(); y += 3)
        for (int x = 0; x < before.getWidth(); ++x)
            same = same && before.getPixelAt (x, y) == s.view->getImage().getPixelAt (x, y);
    EXPECT_TRUE (same) << "no pixel drawn";

    // Frames with full magnitude light their columns; the others stay clear.
    EXPECT_GT (s.view->getImage().getPixelAt (2, 50).getBrightness(), 0.9f);
    // The image is one column per frame, and column 20 lies past the five drawn so far.
    EXPECT_EQ (s.view->getImage().getPixelAt (20, 50).getAlpha(), 0);

    // Round the ring past its end: every frame once.
    s.source->current = 3;
    s.paint();
    // From 5 to the end of 128 are 123 frames, and three more from the start make 126.
    EXPECT_EQ (s.view->getNumColumnsDrawn(), 5 + 126);
    EXPECT_EQ (s.source->unlockedReads.load(), 0) << "frames are read under the frame lock";
}

TEST (Spectrogram, ARingThatShrinksEmptiesOrIsLeftByItsWriteIndexIsReadOnlyInside)
{
    ScopedDefaultStyleSheet sheet;

    struct Case
    {
        const char* what;
        int framesBefore, indexBefore, framesAfter, indexAfter;
        int maxColumns;
    };

    // In the first two cases the view has reached frame 100, which is gone after the rebuild. In
    // the next two the write index itself points outside the new ring, above it and below zero.
    // The last grows the ring, so the old position stays valid.
    const Case cases[] {
        { "shrinks below the next frame", 128, 100, 64, 10, 64 },
        { "empties", 128, 100, 0, 0, 0 },
        { "write index outside the ring", 128, 0, 32, 500, 32 },
        { "write index negative", 128, 0, 32, -3, 32 },
        { "grows", 16, 15, 128, 127, 128 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpectrogramOf s (c.framesBefore);
        s.source->current = c.indexBefore;
        s.paint();
        const int drawnBefore = s.view->getNumColumnsDrawn();

        // The ring changes before the index and nothing is painted in between, so the view meets
        // both changes at once with its own position still from the old ring.
        s.source->resize (c.framesAfter);
        s.source->current = c.indexAfter;
        s.paint();
        s.paint();

        EXPECT_EQ (s.source->readsOutside.load(), 0);
        // Two paints, so twice the limit. For the emptied ring the limit is 0 and no column at all
        // may be drawn.
        EXPECT_LE (s.view->getNumColumnsDrawn() - drawnBefore, 2 * c.maxColumns) << "at most one pass of the ring per paint";
        EXPECT_GE (s.view->getLastFrame(), 0);
        // The last frame must lie inside the new ring, and at 0 when the ring has no frames.
        EXPECT_LE (s.view->getLastFrame(), juce::jmax (0, c.framesAfter - 1));
    }
}

TEST (Spectrogram, PaintsWhileTheRingIsRebuiltOnAnotherThread)
{
    ScopedDefaultStyleSheet sheet;
    SpectrogramOf s (128, 300, 200);
    std::atomic<bool> stop { false };

    // Rebuilding frees and makes every frame, as a history does when its size changes.
    std::thread rebuilder ([&]
                           {
        // Goes round 128, 40 and 0 frames, so a paint can find the ring large, small or empty.
        for (int n = 0; ! stop.load(); n = (n + 1) % 3)
        {
            s.source->resize (n == 0 ? 128 : n == 1 ? 40 : 0);
            // Steps of 37 modulo 128 often land beyond the 40 frames of the small ring. The index
            // is set after resize has released the lock, so a paint can also meet a new ring with
            // the old index.
            s.source->current = (s.source->current.load() + 37) % 128;
        } });

    for (int i = 0; i < 200; ++i)
        s.paint();

    // The thread uses the source inside s, so it is joined before the counters are read and before
    // s is destroyed.
    stop = true;
    rebuilder.join();
    EXPECT_GT (s.view->getNumColumnsDrawn(), 0);
    EXPECT_EQ (s.source->readsOutside.load(), 0);
    EXPECT_EQ (s.source->unlockedReads.load(), 0);
}

TEST (Spectrogram, ImageIsOneColumnPerFrameAndAtMost720Rows)
{
    ScopedDefaultStyleSheet sheet;

    // The width follows the number of frames and not the view, with 10 as the least. The height
    // follows the view up to 720. In the last two rows the view is too narrow or too low, and the
    // first image stays: 1000 columns by half of the analysis size of 64, which is 32.
    const struct
    {
        int frames, w, h, imageW, imageH;
    } cases[] {
        { 128, 600, 300, 128, 300 },
        { 128, 600, 1000, 128, 720 },
        { 128, 600, 720, 128, 720 },
        { 4, 600, 300, 10, 300 },  // never under 10 columns
        { 128, 20, 300, 1000, 32 }, // 20 px wide: not rebuilt (1000 x half the analysis size)
        { 128, 300, 15, 1000, 32 },
    };

    for (const auto& c : cases)
    {
        SpectrogramOf s (c.frames, c.w, c.h);
        EXPECT_EQ (s.view->getImage().getWidth(), c.imageW) << c.w << " x " << c.h;
        EXPECT_EQ (s.view->getImage().getHeight(), c.imageH) << c.w << " x " << c.h;
    }

    // With no source there is no frame count to size an image by, so the first one stays at 1000
    // columns, and painting has to cope with the null pointer.
    Spectrogram withoutSource (std::unique_ptr<SpectrogramSource> {});
    withoutSource.setSize (300, 200);
    EXPECT_EQ (withoutSource.getImage().getWidth(), 1000);
    paintOf (withoutSource);
}

TEST (Spectrogram, GridRunsFrom30HzTo20kHzWithLabelsAtDecades)
{
    const auto& lines = Spectrogram::gridLines();
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.front().hz, 30.0f) << "20 Hz gets no line";
    EXPECT_EQ (lines.back().hz, 20000.0f);

    std::vector<float> labelled;
    for (const auto& line : lines)
        if (line.labelled)
            labelled.push_back (line.hz);

    EXPECT_EQ (labelled, (std::vector<float> { 100.0f, 1000.0f, 10000.0f }));

    // Up to 10 kHz the lines follow the decade's own step: 90, then 200 to 900, then 2000. Above
    // it they are further apart, as 12 and 18 kHz have one and 11 kHz has none.
    for (const float hz : { 90.0f, 200.0f, 900.0f, 2000.0f, 12000.0f, 18000.0f })
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [hz] (auto l) { return l.hz == hz; })) << hz;

    for (const float hz : { 20.0f, 1100.0f, 11000.0f, 21000.0f })
        EXPECT_FALSE (std::any_of (lines.begin(), lines.end(), [hz] (auto l) { return l.hz == hz; })) << hz;
}

TEST (Spectrogram, EdgesAreLitFromTheDisplayCentreAndPlainAtIt)
{
    // What one edge gains the opposite edge loses, and the two edges across stay at 1. The change
    // grows more slowly than the distance: 100 px give 0.25, and four times as far gives only 0.5.
    const struct
    {
        juce::Point<float> delta;
        float top, right, bottom, left;
    } cases[] {
        { { 0.0f, 0.0f }, 1.0f, 1.0f, 1.0f, 1.0f },
        { { 0.0f, 400.0f }, 0.5f, 1.0f, 1.5f, 1.0f }, // below the centre: lit from above, the bottom edge gains
        { { 0.0f, 100.0f }, 0.75f, 1.0f, 1.25f, 1.0f },
        { { -400.0f, 0.0f }, 1.0f, 0.5f, 1.0f, 1.5f }, // left of it: the edge towards it darkens
    };

    for (const auto& c : cases)
    {
        // The four factors come in the order top, right, bottom, left.
        const auto f = Spectrogram::edgeLightFactors (c.delta);
        EXPECT_NEAR (f[0], c.top, 1.0e-5f) << c.delta.toString();
        EXPECT_NEAR (f[1], c.right, 1.0e-5f) << c.delta.toString();
        EXPECT_NEAR (f[2], c.bottom, 1.0e-5f) << c.delta.toString();
        EXPECT_NEAR (f[3], c.left, 1.0e-5f) << c.delta.toString();
    }

    // Off screen the edges take the panel colour as it is.
    ScopedDefaultStyleSheet sheet;
    juce::Component c;
    c.setSize (100, 60);
    juce::Image image (juce::Image::ARGB, 100, 60, true);
    {
        juce::Graphics g (image);
        Spectrogram::drawLitEdges (g, c);
    }
    const auto panel = c.findColour (StyleSheet::panelColourId);
    // Allows 3 of 255 per channel for rounding. Only the first colour's alpha is tested: the image
    // starts transparent, so a pixel that was not drawn fails.
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3 && std::abs (a.getBlue() - b.getBlue()) <= 3
            && a.getAlpha() >= 250;
    };

    // The middle of each edge of the 100 x 60 component, in the order top, right, bottom, left,
    // away from the corners where two edges meet.
    for (const auto p : { juce::Point<int> (50, 0), juce::Point<int> (99, 30), juce::Point<int> (50, 59), juce::Point<int> (0, 30) })
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), panel)) << p.toString() << " " << image.getPixelAt (p.x, p.y).toDisplayString (true)
                                                                << " against " << panel.toDisplayString (true);
}

//==============================================================================
TEST_F (AnalyserPanel, TheChooserShowsOneViewAtATime)
{
    AudioVisualAP analyser;
    AudioVisualUI panel (&analyser);
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, 600, 300));
    EXPECT_TRUE ((bool) panel.getProperties()["miniview"]);
    // Centred at the top, 17 high and at least 60 wide: wider where its longest name needs it.
    const auto selector = panel.getViewSelector().getBounds();
    EXPECT_NEAR (selector.getCentreX(), 300, 1);
    EXPECT_EQ (selector.getY(), 4);
    EXPECT_EQ (selector.getHeight(), 17);
    EXPECT_GE (selector.getWidth(), 60);
    EXPECT_EQ (panel.getSpectrogram().getBounds(), panel.getLocalBounds());
    EXPECT_EQ (panel.getScope().getBounds(), panel.getLocalBounds());

    // For the FFT neither child is visible, as the panel draws that view itself. The list ends on
    // the first view again, so the way back is checked as well.
    const struct
    {
        int id;
        const char* text;
        bool scope, history;
    } cases[] { { 1, "Input", true, false }, { 2, "FFT", false, false }, { 3, "Histogram", false, true }, { 1, "Input", true, false } };

    for (const auto& c : cases)
    {
        // The synchronous notification runs the switch within this call, so the visibility can be
        // checked on the next lines without a message loop.
        panel.getViewSelector().setSelectedId (c.id, juce::sendNotificationSync);
        EXPECT_EQ (panel.getViewSelector().getText(), c.text);
        EXPECT_EQ (panel.getScope().isVisible(), c.scope) << c.text;
        EXPECT_EQ (panel.getSpectrogram().isVisible(), c.history) << c.text;
        paintOf (panel);
    }

    analyser.stopWorkerThreads();
}

TEST_F (AnalyserPanel, TheSpectrumViewKeepsRepaintingWhileChosen)
{
    AudioVisualAP analyser;
    AudioVisualUI panel (&analyser);
    // Repaints asked for by a component reach its paint only when it is on screen, so the panel
    // needs a window here.
    ScopedWindow window (panel);
    panel.getViewSelector().setSelectedId (2, juce::sendNotificationSync);
    testing_support::runMessageLoopFor (50);

    // The count starts after 50 ms of message loop, so the paints from opening the window and
    // switching the view are not taken for the view's own repainting.
    const int start = panel.getNumPaints();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return panel.getNumPaints() >= start + 10; }))
        << "the spectrum repaints by itself: " << panel.getNumPaints() - start << " paints";

    // Back on the scope the panel itself stops repainting (its child does).
    panel.getViewSelector().setSelectedId (3, juce::sendNotificationSync);
    // Gives repaints that were already asked for time to run out, so they do not count against the
    // view just chosen.
    testing_support::runMessageLoopFor (100);
    const int afterSwitch = panel.getNumPaints();
    testing_support::runMessageLoopFor (400);
    // A few stray paints are allowed in the 400 ms; a panel that still repainted itself steadily
    // would go well past three.
    EXPECT_LE (panel.getNumPaints() - afterSwitch, 3);

    analyser.stopWorkerThreads();
}

TEST_F (AnalyserPanel, EveryViewPaintsAtSmallSizesAndWithoutTempo)
{
    ScopedSharedTransport transport (48000.0, 0.0, 4);
    AudioVisualAP analyser;

    {
        // The inner scope destroys the panel before the analyser's worker threads are stopped.
        AudioVisualUI panel (&analyser);

        for (const auto size : { juce::Point<int> (49, 30), juce::Point<int> (80, 50), juce::Point<int> (100, 100), juce::Point<int> (1, 1) })
        {
            panel.setSize (size.x, size.y);

            for (const int view : { 1, 2, 3 })
            {
                panel.getViewSelector().setSelectedId (view, juce::sendNotificationSync);
                const auto image = paintOf (panel);
                EXPECT_EQ (image.getWidth(), size.x);
            }

            // Below 21 px the spectrogram keeps its image.
            if (size.x <= 20)
            {
                // Only the 1 x 1 size gets here. The image is then still the one made at an
                // earlier, larger size, so it is wider than the panel.
                EXPECT_GT (panel.getSpectrogram().getImage().getWidth(), size.x);
            }
        }
    }

    analyser.stopWorkerThreads();
}

TEST (Spectrogram, TheKeptStretchGivesTheFrameworksPictureAsFramesArriveAndTheSizeChanges)
{
    ScopedDefaultStyleSheet sheet;
    SpectrogramOf s (128, 600, 300);
    // The fixed seed gives the same magnitudes in each run. They reach up to 3, so some cells are
    // above the 2.5 of full brightness and the others vary below it.
    juce::Random random (9);

    for (auto* frame : s.source->frames)
        for (auto& bin : frame->bins)
            bin.magnitude = 3.0f * random.nextFloat();

    // The whole paint as the framework draws it: columns stretched each frame, glow drawn each frame.
    auto reference = [&s] (float scale)
    {
        auto& view = *s.view;
        const auto w = (float) view.getWidth(), h = (float) view.getHeight();
        juce::Image out (juce::Image::ARGB, juce::roundToInt (w * scale), juce::roundToInt (h * scale), true);
        juce::Graphics g (out);
        g.addTransform (juce::AffineTransform::scale (scale));
        // The order of the layers is part of what is compared: gradient, stretched columns, line
        // at the write index, grid, glow, edges. Several of them are translucent, so swapping two
        // would change the pixels.
        g.setGradientFill (juce::ColourGradient (juce::Colours::transparentBlack, 0.0f, 0.0f, view.findColour (StyleSheet::panelColourId), 0.0f, h, false));
        g.fillAll();
        g.drawImage (view.getImage(), view.getLocalBounds().toFloat());
        // The line stands at the write index's share of the ring: index 7 of 128 on a width of 600
        // is about x 32.8.
        const auto x = (float) s.source->current.load() / 128.0f * w;
        g.setColour (juce::Colour (0xffffd700).withAlpha (0.5f));
        g.drawLine (x, 4.0f, x, h - 4.0f, 2.5f);
        view.drawFrequencyGrid (g);
        drawGlowBackground (g, view);
        Spectrogram::drawLitEdges (g, view);
        return out;
    };

    auto painted = [&s] (float scale)
    {
        auto& view = *s.view;
        juce::Image out (juce::Image::ARGB, juce::roundToInt ((float) view.getWidth() * scale), juce::roundToInt ((float) view.getHeight() * scale), true);
        juce::Graphics g (out);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paintEntireComponent (g, true);
        return out;
    };

    // From 0 the index goes to 7 and 10, then past the end to 7 again, then to 11, 13, 14 and 15.
    // The first three steps keep size and scale, so a stretch kept from the last paint has to take
    // in new columns. The later ones change the scale or the size, where a kept stretch no longer
    // fits.
    const struct
    {
        const char* name;
        int w, h;
        float scale;
        int newFrames;
    } steps[] {
        { "the first frames", 600, 300, 1.0f, 7 },
        { "a few more", 600, 300, 1.0f, 3 },
        { "round the ring", 600, 300, 1.0f, 125 },
        { "at 2x", 600, 300, 2.0f, 4 },
        { "narrower and lower", 437, 211, 1.0f, 2 },
        { "back at 1x after 2x", 437, 211, 2.0f, 1 },
        { "wider again", 700, 211, 1.0f, 1 },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        s.view->setSize (step.w, step.h);
        s.source->current = (s.source->current.load() + step.newFrames) % 128;
        // The view paints first, because its paint is what draws the new frames into its image.
        // The reference then stretches that same image, and taken earlier it would lack the newest
        // columns.
        const auto ours = painted (step.scale);
        const auto theirs = reference (step.scale);
        // The row comparison below takes its sizes from the first image and reads the second with
        // them, so unequal bounds have to end the test here.
        ASSERT_EQ (ours.getBounds(), theirs.getBounds());

        const juce::Image::BitmapData a (ours, juce::Image::BitmapData::readOnly), b (theirs, juce::Image::BitmapData::readOnly);
        int differing = 0;

        // Compares the raw bytes, four to an ARGB pixel, and only width * 4 of them, so padding at
        // the end of a row does not count. Not a single bit may differ.
        for (int y = 0; y < a.height; ++y)
            differing += std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * 4)) != 0 ? 1 : 0;

        EXPECT_EQ (differing, 0) << "rows that differ";
    }
}

} // namespace analyser_panel_tests
