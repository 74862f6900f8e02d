/*
 * Three benchmarks share one timing helper, which runs the measured code and its framework
 * counterpart back to back in each iteration and reports both means and their ratio as counters.
 * The fixtures are built before the loop, so only the two callables fall inside the timed spans.
 * The benchmark library's own time column covers both halves together, so the counters are the
 * figures to compare. A look and feel has to outlive the components that point to it, which the
 * order of the locals and the widget holder's destructor see to.
 */
#include "BlockBenchSupport.h"

#include "ui/foundation/EdgeFadeFilter.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <sstream>

// The look and feel beside the framework's: a seed change against building the
// framework's look and feel, the edge fade against the framework's alpha multiply
// on the same image, and a sheet of widgets painted with each look and feel.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

/** Times ours and the peer's in the same iterations; reports milliseconds of each and the ratio. */
template <typename Ours, typename Peer>
void timePair (benchmark::State& state, Ours&& ours, Peer&& peer, const std::string& peerName)
{
    double ourSeconds = 0.0, peerSeconds = 0.0;

    for (auto _ : state)
    {
        // Three clock readings bound two adjacent spans, t1 closing ours and opening the peer's.
        // Readings of 1.000, 1.004 and 1.006 s add 4 ms to ours and 2 ms to the peer's.
        const auto t0 = threadSeconds();
        ours();
        const auto t1 = threadSeconds();
        peer();
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    // Read after the loop, when the count is final. A sum of 0.5 s over 100 iterations gives 5 ms.
    // The ratio needs no division by n, as it cancels out; above 1 ours is the slower.
    const auto n = (double) state.iterations();
    state.counters["ms"] = ourSeconds * 1.0e3 / n;
    state.counters[peerName + "_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_" + peerName] = ourSeconds / peerSeconds;
}

void BM_SetSeedColour (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    StyleSheet sheet;
    // The fixed seed gives the same sequence of colours in each run, so that runs can be compared.
    juce::Random random (3);

    // The peer's temporary pointer dies at the end of its statement, so its half times the
    // destruction of a LookAndFeel_V4 as well as its construction.
    timePair (state,
              [&]
              {
                  sheet.setSeedColour (juce::Colour ((juce::uint32) random.nextInt()));
                  // Empties the sink so that its text cannot pile up over the iterations. This
                  // runs inside the timed span and counts towards ours.
                  quiet.sink.str ({});
              },
              [] { benchmark::DoNotOptimize (std::make_unique<juce::LookAndFeel_V4>()); },
              "LookAndFeel_V4");
}
BENCHMARK (BM_SetSeedColour)->Unit (benchmark::kMillisecond);

void BM_EdgeFade (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    const auto w = (int) state.range (0), h = (int) state.range (1);
    juce::Image source (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (source);
        // Running from opaque orange to half-transparent blue gives the pixels varying alpha
        // instead of one constant value.
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0.0f, 0.0f, juce::Colours::blue.withAlpha (0.5f), (float) w, (float) h, false));
        g.fillAll();
    }

    EdgeFadeFilter filter (0.03f);
    juce::Image destination (juce::Image::ARGB, w, h, true);
    juce::Graphics g (destination);
    // A plain copy of a juce::Image shares its pixels, and the peer's multiply would then alter
    // the source that the filter reads. createCopy gives the peer pixels of its own.
    auto peerImage = source.createCopy();

    timePair (state,
              [&] { filter.applyEffect (source, g, 1.0f, 1.0f); },
              [&] { peerImage.multiplyAllAlphas (0.99f); },
              "multiplyAllAlphas");
}
// The sizes are 250,000 and 921,600 pixels, so a cost that follows the area rises about 3.7 times
// from the first to the second.
BENCHMARK (BM_EdgeFade)->Args ({ 500, 500 })->Args ({ 1280, 720 })->Unit (benchmark::kMillisecond);

/** The framework widgets of the snapshot sheet, each in a parent using one look and feel. */
struct WidgetSheet
{
    explicit WidgetSheet (juce::LookAndFeel& lf)
    {
        // Set on the parent alone: the children have no look and feel of their own and find this
        // one through their parent.
        parent.setLookAndFeel (&lf);
        parent.setSize (600, 200);

        // Takes ownership of the component, as addAndMakeVisible does not. Each widget made with
        // new below must pass through here or it leaks.
        auto place = [&] (juce::Component* c, int x, int y, int w, int h)
        {
            widgets.add (c);
            parent.addAndMakeVisible (c);
            c->setBounds (x, y, w, h);
        };

        place (new juce::TextButton ("Button"), 10, 10, 100, 28);
        place (new juce::ToggleButton ("Toggle"), 120, 10, 100, 24);
        auto* combo = new juce::ComboBox();
        combo->addItemList ({ "First", "Second" }, 1);
        combo->setSelectedId (1, juce::dontSendNotification);
        place (combo, 230, 10, 120, 24);
        place (new juce::Label ("label", "Label text"), 360, 10, 120, 24);
        auto* editor = new juce::TextEditor();
        editor->setText ("Text editor");
        place (editor, 10, 50, 120, 24);
        auto* slider = new juce::Slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        // 0.5 in a range of -1 to 1 puts the thumb three quarters of the way along.
        slider->setRange (-1.0, 1.0);
        slider->setValue (0.5);
        place (slider, 140, 50, 140, 24);
        auto* vertical = new juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        place (vertical, 290, 50, 40, 90);
        auto* rotary = new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // No range is set, so the slider keeps its default of 0 to 10 and 6.5 stands at 65 percent
        // of the turn.
        rotary->setValue (6.5);
        place (rotary, 340, 50, 80, 80);
        auto* range = new juce::Slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
        range->setMinAndMaxValues (2.0, 7.0);
        place (range, 430, 50, 140, 24);
        auto* bar = new juce::ScrollBar (true);
        bar->setRangeLimits (0.0, 100.0);
        // The second argument is a size, not an end: the thumb covers 30 to 55 of the 0 to 100
        // limits.
        bar->setCurrentRange (30.0, 25.0);
        place (bar, 580, 50, 10, 90);
    }

    ~WidgetSheet()
    {
        // Detaches the widgets before the array deletes them, then lets go of the look and feel,
        // which belongs to the caller and must not be destroyed while a component still refers to
        // it.
        parent.removeAllChildren();
        parent.setLookAndFeel (nullptr);
    }

    // Renders the parent and its children at once into a newly allocated image, with no window
    // needed. The allocation is part of the time on both sides.
    void paint() { benchmark::DoNotOptimize (parent.createComponentSnapshot (parent.getLocalBounds())); }

    juce::Component parent;
    juce::OwnedArray<juce::Component> widgets;
};

void BM_WidgetSheet (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    StyleSheet sheet;
    juce::LookAndFeel_V4 framework;
    // Declared after both look and feels, so that the sheets are destroyed first.
    WidgetSheet ours (sheet), theirs (framework);
    ours.paint(); // settles the widgets that the sheet changes on their first paint
    // The peer gets the same untimed first paint, so that neither side is charged for work done
    // only once.
    theirs.paint();

    timePair (state, [&] { ours.paint(); }, [&] { theirs.paint(); }, "LookAndFeel_V4");
}
BENCHMARK (BM_WidgetSheet)->Unit (benchmark::kMillisecond);
} // namespace
