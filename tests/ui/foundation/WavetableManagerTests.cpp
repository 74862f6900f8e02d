/*
 * Tests wavetable rendering from two sides: by calling the renderer directly and measuring the
 * spectra and samples of the grids it fills, and through the shared manager with its queue, render
 * thread and change messages. The direct tests share their grids through renderedOnce, so an
 * algorithm is rendered once for them however many rows they look at. The manager test has to run
 * the message loop, because the announcement is awaited there. Shutdown is tried in a child
 * process, since it tears down JUCE for the process it runs in.
 */
#include "support/MessageLoop.h"
#include "dsp/WavetableManager.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <juce_dsp/juce_dsp.h>

namespace wavetable_manager_tests
{
namespace
{
constexpr int frameLength = 2048;

/** Harmonic magnitudes (bins 0..1024) of one table row. */
std::vector<float> harmonicsOf (const float* row)
{
    // Order 11 gives 2^11 = 2048 points, one whole frame, so bin b is exactly harmonic b and no
    // window is needed. The transform works in place and needs a buffer of twice that many floats.
    // Its magnitudes are unscaled: a sine of amplitude 1 reads 1024 in its bin.
    juce::dsp::FFT fft (11);
    std::vector<float> data (2 * frameLength, 0.0f);
    std::copy (row, row + frameLength, data.begin());
    fft.performFrequencyOnlyForwardTransform (data.data(), true);
    data.resize (frameLength / 2 + 1);
    return data;
}

// Renders an algorithm on first use and hands out the same grid afterwards. The static map owns
// the grids until the process ends, so a returned reference stays good when another algorithm is
// added.
const WavetableGrid& renderedOnce (int algorithm)
{
    static std::map<int, std::unique_ptr<WavetableGrid>> grids;
    auto& g = grids[algorithm];

    if (g == nullptr)
    {
        g = std::make_unique<WavetableGrid>();
        WavetableManager::renderAlgorithm (algorithm, *g, []
                                           { return false; });
        g->ready = true;
    }

    return *g;
}

TEST (WavetableRendering, EveryLevelIsBandLimitedByFft)
{
    for (int algorithm : { 2, 4 })
    {
        const auto& grid = renderedOnce (algorithm);
        ASSERT_TRUE (grid.isValid());
        EXPECT_EQ (grid.frameLength, frameLength);
        EXPECT_EQ (grid.numFrames, 65);

        for (int level = 0; level < WavetableGrid::numLevels; ++level)
        {
            const int v = 1024 >> level;
            // Bins from limit upwards must be empty. Level 1 has v = 512 and a margin of 256 cut
            // to 64, so its limit is 576; level 5 has 32 + 16 = 48; level 10 has 1 + 4 = 5. At
            // level 0 just bin 1024, half the sample rate, is checked.
            const int limit = level == 0 ? 1024 : v + juce::jlimit (4, 64, v / 2);

            for (int frame : { 0, 32, 64 })
            {
                const auto h = harmonicsOf (grid.getRow (level, frame));
                const float peak = *std::max_element (h.begin(), h.end());
                // The bounds below are relative to the peak and would mean nothing for a silent
                // row. A magnitude of 100 stands for a harmonic of amplitude 0.1 or so.
                ASSERT_GT (peak, 100.0f);
                EXPECT_LT (h[0], peak * 1.0e-5f) << "no DC: alg " << algorithm << " level " << level;

                float worst = 0.0f;

                for (int b = limit; b <= 1024; ++b)
                    worst = std::max (worst, h[(size_t) b]);

                EXPECT_LT (worst, peak * 1.0e-5f) << "alg " << algorithm << " level " << level << " frame " << frame;
            }
        }
    }
}

TEST (WavetableRendering, TopLevelKeepsTheFundamentalAndTapersTheNextThree)
{
    const auto& grid = renderedOnce (2); // rising saw: every harmonic present
    const auto full = harmonicsOf (grid.getRow (0, 32));
    const auto top = harmonicsOf (grid.getRow (10, 32));
    // A raised cosine in four steps, 0.5 (1 + cos (pi (b - 1) / 4)): b = 2 gives 0.854, b = 3
    // gives 0.5 and b = 5 gives 0. Dividing by level 0 cancels the saw's own falling amplitudes
    // and leaves the gain of the level.
    const float weights[] = { 1.0f, 0.854f, 0.5f, 0.146f, 0.0f, 0.0f };

    for (int b = 1; b <= 6; ++b)
        EXPECT_NEAR (top[(size_t) b] / full[(size_t) b], weights[b - 1], 0.002f) << "harmonic " << b;
}

TEST (WavetableRendering, FramesArePhaseDistortedWithoutDc)
{
    // Frame j bends the phase by g = 2j/64 - 1: q = p + g cos p. The bent sine's mean is J1(g),
    // which the rendering removes; frame 32 is the plain waveform.
    const auto& sine = renderedOnce (0);
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    for (int frame : { 0, 16, 32, 48, 64 })
    {
        const double g = 2.0 * frame / 64.0 - 1.0;
        // std::cyl_bessel_j takes no negative argument, but J1 is odd, so the sign is put back by
        // hand: frame 16 has g = -0.5 and the mean -J1(0.5), about -0.242.
        const double dc = (g < 0.0 ? -1.0 : 1.0) * std::cyl_bessel_j (1.0, std::abs (g));
        const auto* row = sine.getRow (0, frame);
        double worst = 0.0;

        for (int k = 0; k < frameLength; ++k)
        {
            const double p = twoPi * k / frameLength;
            worst = std::max (worst, std::abs ((double) row[k] - (std::sin (p + g * std::cos (p)) - dc)));
        }

        EXPECT_LT (worst, 1.0e-4) << "frame " << frame;
    }

    const auto& silent = renderedOnce (9);
    EXPECT_TRUE (std::all_of (silent.data.begin(), silent.data.end(), [] (float x)
                              { return x == 0.0f; }));
}

TEST (WavetableManager, RequestsQueueOnceRenderOnThreadAndAnnounceTheTable)
{
    auto manager = WavetableManager::getInstance();
    ASSERT_NE (manager, nullptr);
    EXPECT_EQ (manager->getThreadName(), "WavetableRenderThread");
    EXPECT_EQ (WavetableManager::getInstance().get(), manager.get()) << "one per process";

    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } changes;

    manager->addChangeListener (&changes);

    const int algorithm = 10; // silent; no other test asks for it
    // The manager is shared by the process, so the table may already be stored, for instance when
    // the tests are repeated. No further render is expected then.
    const bool alreadyThere = manager->hasTable (algorithm);
    const int before = manager->getNumRendered();

    if (! alreadyThere)
    {
        EXPECT_EQ (&manager->getTableForAlgorithm (algorithm), &manager->getDefaultTable()) << "the sine until it is rendered";
    }

    manager->requestTable (algorithm);
    manager->requestTable (algorithm);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return manager->hasTable (algorithm) && changes.count > 0; },
                                                       30000) // generous: sanitizer builds render far slower
                 || alreadyThere);

    manager->requestTable (algorithm); // stored: nothing to do
    // Leaves time for an unwanted extra render to show up in the count.
    testing_support::runMessageLoopFor (100);
    EXPECT_EQ (manager->getNumRendered() - before, alreadyThere ? 0 : 1) << "two requests, one render";

    const auto stored = manager->getTable ("ALG_10");
    EXPECT_EQ (stored.get(), &manager->getTableForAlgorithm (algorithm));
    EXPECT_TRUE (stored->isValid());
    EXPECT_EQ (stored->numFrames, 65);

    const auto fallback = manager->getTable ("ALG_77");
    EXPECT_EQ (fallback.get(), &manager->getDefaultTable());
    EXPECT_EQ (fallback->numFrames, 1);
    // Sample 512 of 2048 is a quarter of the period, where a sine reaches 1.
    EXPECT_NEAR (fallback->getRow (10, 0)[512], 1.0f, 1.0e-6f) << "a sine in every level";

    manager->requestTable (-3);
    manager->requestTable (WavetableManager::maxAlgorithms);
    EXPECT_EQ (&manager->getTableForAlgorithm (-3), &manager->getDefaultTable());

    manager->removeChangeListener (&changes);
}

TEST (WavetableManager, TheRenderThreadEndsWhenJuceShutsDownMidRender)
{
    // Static objects (JUCE's leak counters, a plug-in's whole library) go after JUCE's
    // shutdown: a render must not still run then. The check runs in a process of its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The child must both exit with 0 and print the matching text. Five requests give the render
    // thread work to be stopped in, and std::_Exit skips static destructors, so nothing after the
    // check alters the result.
    EXPECT_EXIT ({
        auto manager = WavetableManager::getInstance();

        for (int algorithm = 0; algorithm < 5; ++algorithm)
            manager->requestTable (algorithm);

        juce::DeletedAtShutdown::deleteAll();
        const bool running = manager->isThreadRunning();
        std::fprintf (stderr, "render thread %s\n", running ? "running" : "stopped");
        std::_Exit (running ? 1 : 0);
    }, ::testing::ExitedWithCode (0), "render thread stopped");
}
} // namespace

} // namespace wavetable_manager_tests
