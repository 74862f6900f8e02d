/*
 * Builds two panels with the same 10 by 4 grid and the same values, paints each into its own image
 * in turn, and reports the mean time of each and their ratio. Both benchmarks run through
 * runPanels, which paints each panel once before timing. When the knobs move, setting their values
 * counts in each side's time. The look and feel is set on the parent alone, and the knobs inherit
 * it from there.
 */
#include "BlockBenchSupport.h"

#include "ui/controls/QM_Slider.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <sstream>

// A panel of forty 60 x 72 knobs painted into an image, at rest and with every
// knob moving each frame, beside forty rotary framework sliders drawn by
// LookAndFeel_V4 in the same iterations.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

// Ten columns of 60 and four rows of 72 fill the 600 x 288 panel exactly; knob 23, for example,
// sits at x 180, y 144.
constexpr int numKnobs = 40;

/** Forty of our knobs on their own parameters, in a panel using the style sheet. */
struct OurPanel
{
    OurPanel()
    {
        parent.setLookAndFeel (&sheet);
        parent.setSize (600, 288);

        for (int i = 0; i < numKnobs; ++i)
        {
            auto* p = params.add (new MidiParam ("Knob " + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
            p->getValueObject()->setColour (juce::Colour::fromHSV ((float) i / numKnobs, 0.6f, 0.8f, 1.0f), true);
            p->setValueInternal ((float) i / numKnobs);
            auto* s = sliders.add (new QM_Slider (p));
            s->setBounds ((i % 10) * 60, (i / 10) * 72, 60, 72);
            parent.addAndMakeVisible (s);
        }
    }

    ~OurPanel()
    {
        // The knobs go first, while the parameters they were built on still exist; then the parent
        // lets go of the sheet before it is destroyed.
        sliders.clear();
        parent.setLookAndFeel (nullptr);
    }

    void setValues (float offset)
    {
        // Wraps at 1 to stay within the range: knob 30 with an offset of 0.5 goes from 0.75 to
        // 0.25.
        for (int i = 0; i < numKnobs; ++i)
            params[i]->setValueInternal (std::fmod ((float) i / numKnobs + offset, 1.0f));
    }

    QuietStdout quiet;
    StyleSheet sheet;
    juce::Component parent;
    juce::OwnedArray<MidiParam> params;
    juce::OwnedArray<QM_Slider> sliders;
};

/** Forty rotary framework sliders with the framework's own look and feel. */
struct PeerPanel
{
    PeerPanel()
    {
        parent.setLookAndFeel (&lookAndFeel);
        parent.setSize (600, 288);

        for (int i = 0; i < numKnobs; ++i)
        {
            auto* s = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
            s->setRange (0.0, 1.0);
            s->setValue ((double) i / numKnobs, juce::dontSendNotification);
            s->setBounds ((i % 10) * 60, (i / 10) * 72, 60, 72);
            parent.addAndMakeVisible (s);
        }
    }

    ~PeerPanel()
    {
        sliders.clear();
        parent.setLookAndFeel (nullptr);
    }

    void setValues (float offset)
    {
        for (int i = 0; i < numKnobs; ++i)
            sliders[i]->setValue (std::fmod ((double) i / numKnobs + offset, 1.0), juce::dontSendNotification);
    }

    // Declared before the parent, so it is destroyed after the component that points to it.
    juce::LookAndFeel_V4 lookAndFeel;
    juce::Component parent;
    juce::OwnedArray<juce::Slider> sliders;
};

// The image is cleared first, so no frame is painted over the last one; the clearing counts
// equally on both sides.
void paintInto (juce::Component& c, juce::Image& image)
{
    image.clear (image.getBounds());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
}

void runPanels (benchmark::State& state, bool moving)
{
    block_bench::useTemporaryDataFolders();
    OurPanel ours;
    PeerPanel peer;
    juce::Image ourImage (juce::Image::ARGB, 600, 288, true), peerImage (juce::Image::ARGB, 600, 288, true);

    // The first paint renders the artwork and the shared body frames once.
    paintInto (ours.parent, ourImage);
    paintInto (peer.parent, peerImage);

    double ourSeconds = 0.0, peerSeconds = 0.0;
    float offset = 0.0f;

    for (auto _ : state)
    {
        // The offset is worked out once, before the clock starts, so both panels get the same
        // values. At 0.013 a frame it wraps after about 77 frames.
        if (moving)
            offset = std::fmod (offset + 0.013f, 1.0f);

        const auto t0 = threadSeconds();

        if (moving)
            ours.setValues (offset);

        paintInto (ours.parent, ourImage);
        const auto t1 = threadSeconds();

        if (moving)
            peer.setValues (offset);

        paintInto (peer.parent, peerImage);
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms_per_frame"] = ourSeconds * 1.0e3 / n;
    state.counters["LookAndFeel_V4_ms"] = peerSeconds * 1.0e3 / n;
    state.counters["ratio_to_LookAndFeel_V4"] = ourSeconds / peerSeconds;
}

void BM_FortyKnobsAtRest (benchmark::State& state) { runPanels (state, false); }
BENCHMARK (BM_FortyKnobsAtRest)->Unit (benchmark::kMillisecond);

void BM_FortyKnobsAllMoving (benchmark::State& state) { runPanels (state, true); }
BENCHMARK (BM_FortyKnobsAllMoving)->Unit (benchmark::kMillisecond);
} // namespace
