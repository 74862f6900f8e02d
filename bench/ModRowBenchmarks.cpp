/*
 * Times the building of a ModRow over a stub processor, the making of one palette-only style
 * sheet, and the passing of one mouse event through all strips of a row. The row must go before
 * its processor and the processor before the default style sheet, which the nested scopes ensure.
 * Both row benchmarks end by cancelling animations, running the message loop for 20 ms and calling
 * DeferredRelease::collect, so that leftovers of one benchmark do not run into the next. The
 * fastest pass is what they report first, since interruptions can only add time.
 */
#include "BlockBenchSupport.h"

#include "base/DeferredRelease.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/editor/ModRow.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The modulation row's rebuild for 4, 16 and 32 modulators beside building as many
// framework look-and-feels with five drawable buttons each (what a strip holds at
// the least), rounds alternating and the lowest of each kept; and one mouse move as
// the desktop hands it to 32 strips.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// A processor that handles no audio and exists to give the row its modulators.
class BenchProcessor : public InternalPlugin
{
public:
    explicit BenchProcessor (int modulators) : InternalPlugin (stereoInOut())
    {
        setUsesDefaultPreset (false);
        // The count comes before the types, which are set by index from 0 to modulators - 1. Even
        // indexes become LFOs and odd ones ADSRs, so 4 modulators give two of each.
        setNumModulators (modulators);

        for (int i = 0; i < modulators; ++i)
            setModulatorType (i, i % 2 == 0 ? AutoMod::lfoType : AutoMod::adsrType);
    }

    // Stopped here and not left to the base class, because once this destructor has ended, virtual
    // calls no longer reach the overrides below.
    ~BenchProcessor() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "ModRowBench"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

// The framework's counterpart of one strip: a look and feel of its own and five buttons that use
// it.
struct PeerStrip
{
    PeerStrip()
    {
        juce::DrawablePath icon;
        juce::Path p;
        p.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
        icon.setPath (p);

        for (int i = 0; i < 5; ++i)
        {
            auto* b = buttons.add (new juce::DrawableButton ("b" + juce::String (i), juce::DrawableButton::ImageFitted));
            // The button makes its own copies of the drawables, so the local icon may go when the
            // constructor ends. The last argument is the image for the toggled-on state.
            b->setImages (&icon, nullptr, nullptr, nullptr, &icon);
            b->setLookAndFeel (&lookAndFeel);
            holder.addAndMakeVisible (b);
        }
    }

    ~PeerStrip()
    {
        for (auto* b : buttons)
            b->setLookAndFeel (nullptr);
    }

    // Members are destroyed in reverse order, so this has to stay first: the buttons and their
    // holder then go before the look and feel.
    juce::LookAndFeel_V4 lookAndFeel;
    juce::Component holder;
    juce::OwnedArray<juce::DrawableButton> buttons;
};

// Installs its sheet as the default look and feel and removes it before the sheet is destroyed. It
// must be declared ahead of the components that rely on it.
struct ScopedSheet
{
    ScopedSheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~ScopedSheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

void BM_ModRowRebuild (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    ScopedSheet sheet;
    const int n = (int) state.range (0);
    // Starts far above any real timing, so that the first pass replaces it.
    double best = 1.0e9, bestPeer = 1.0e9;

    {
        BenchProcessor processor (n);

        for (auto _ : state)
        {
            // The span covers construction, the first layout and an explicit rebuild.
            const auto t0 = threadSeconds();
            auto row = std::make_unique<ModRow> (&processor);
            row->setSize (900, 150);
            row->rebuild();
            const auto t1 = threadSeconds();
            benchmark::DoNotOptimize (row->getNumStrips());
            // Destroyed after t1 and before t2, so that tearing down the row is charged to neither
            // side. The peers below are likewise released after t3.
            row.reset();

            const auto t2 = threadSeconds();
            auto peers = std::make_unique<juce::OwnedArray<PeerStrip>>();

            for (int i = 0; i < n; ++i)
                peers->add (new PeerStrip());

            const auto t3 = threadSeconds();
            benchmark::DoNotOptimize (peers->size());
            peers.reset();
            quiet.sink.str ({});

            // Keeps the lowest: passes of 3.1, 2.8 and 2.9 ms give 2.8.
            best = std::min (best, t1 - t0);
            bestPeer = std::min (bestPeer, t3 - t2);
        }

        // With false, components stay where they are instead of jumping to their final places. The
        // loop after it delivers queued messages while the processor still exists.
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations (false);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    DeferredRelease::collect();
    state.counters["rebuild_ms"] = best * 1.0e3;
    state.counters["peer_ms"] = bestPeer * 1.0e3;
    state.counters["ratio_to_peer"] = best / bestPeer;
}
BENCHMARK (BM_ModRowRebuild)->Arg (4)->Arg (16)->Arg (32)->Unit (benchmark::kMillisecond)->Iterations (20);

// What one strip's own look and feel costs of its share of the rebuild.
void BM_StripStyleSheet (benchmark::State& state)
{
    QuietStdout quiet;
    ScopedSheet shared; // holds the typefaces, as the default sheet does

    for (auto _ : state)
    {
        // The extra parentheses are needed: without them the line would declare a function named
        // sheet instead of an object.
        StyleSheet sheet ((StyleSheet::PaletteOnly()));
        sheet.setSeedColour (juce::Colours::steelblue);
        // Using a resulting colour keeps the compiler from dropping the work. With no clock of its
        // own, this benchmark times the whole loop body, the sheet's destruction included.
        benchmark::DoNotOptimize (sheet.findColour (StyleSheet::controlColourId));
        quiet.sink.str ({});
    }
}
BENCHMARK (BM_StripStyleSheet)->Unit (benchmark::kMicrosecond);

void BM_GlobalMouseMoveOver32Strips (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    ScopedSheet sheet;
    double best = 1.0e9, total = 0.0;

    {
        BenchProcessor processor (32);
        ModRow row (&processor);
        row.setSize (900, 150);
        row.rebuild();
        // With true, components jump to their final places, so that no animation from the rebuild
        // is still running while the moves are timed.
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
        auto& strip = *row.getStrip (0);
        const auto now = juce::Time::getCurrentTime();
        // One event is built beforehand and reused. Its position is relative to strip 0, which is
        // also its source, so the other strips receive coordinates that are not their own.
        const juce::MouseEvent move (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                                     0.0f, &strip, &strip, now, { 5.0f, 5.0f }, now, 0, false);

        for (auto _ : state)
        {
            const auto t0 = threadSeconds();

            // The desktop hands every move to every strip.
            for (int i = 0; i < row.getNumStrips(); ++i)
                row.getStrip (i)->mouseMove (move);

            const auto t1 = threadSeconds();
            // The span covers a whole round, so the figure is per move and not per strip: 0.32 ms
            // would be 0.01 ms for each of 32 strips.
            best = std::min (best, t1 - t0);
            total += t1 - t0;
        }

        // Done while the row still exists, since its strips may be what is being animated.
        juce::Desktop::getInstance().getAnimator().cancelAllAnimations (false);
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    DeferredRelease::collect();
    state.counters["move_ms_lowest"] = best * 1.0e3;
    state.counters["move_ms_mean"] = total * 1.0e3 / (double) state.iterations();
}
BENCHMARK (BM_GlobalMouseMoveOver32Strips)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace
