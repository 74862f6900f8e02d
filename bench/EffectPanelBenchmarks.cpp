#include "BlockBenchSupport.h"

#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "ui/effects/FFTGraphView.h"
#include "ui/effects/GraphicEQUI.h"
#include "ui/effects/MultiBandEQ_UI.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/XY_Graph.h"

#include <map>

// The effect panels: one frame of each panel at its editor size with live data
// (its scopes drained, its spectrum stepped), the graphic equaliser's panel beside
// 31 of the framework's vertical bar sliders of the same area, and each effect's
// block with its panel open beside closed. Rounds alternate, so that a busy moment
// of the machine meets both sides alike.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

struct Sheet
{
    Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    ~Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

const std::map<int, juce::Point<int>> editorSizes {
    { 15, { 450, 200 } },
    { 8, { 600, 300 } },
    { 37, { 600, 300 } },
    { 38, { 600, 300 } },
    { 31, { 600, 250 } },
    { 54, { 400, 300 } },
    { 41, { 670, 280 } },
    { 18, { 700, 220 } },
    { 5, { 450, 250 } },
    { 42, { 450, 150 } },
    { 3, { 400, 200 } },
};

template <typename Fn>
void forEachDescendant (juce::Component& c, Fn&& fn)
{
    fn (c);

    for (auto* child : c.getChildren())
        forEachDescendant (*child, fn);
}

/** A display frame: graphs render (draining their queues), spectra step, the panel paints. */
void frame (juce::Component& panel, juce::Image& target)
{
    forEachDescendant (panel, [] (juce::Component& c)
                       {
        if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0)
            graph->renderGraph(); });

    if (auto* geq = dynamic_cast<GraphicEQUI*> (&panel))
        geq->getSpectrum().renderStep();

    if (auto* mbeq = dynamic_cast<MultiBandEQ_UI*> (&panel))
        mbeq->getSpectrum().renderStep();

    juce::Graphics g (target);
    panel.paintEntireComponent (g, true);
}

void noise (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
}

std::unique_ptr<InternalPlugin> preparedEffect (int id, int blockSize)
{
    auto effect = createInternalPlugin (id);
    effect->setPlayConfigDetails (2, 2, 48000.0, blockSize);
    effect->prepareToPlay (48000.0, blockSize);
    return effect;
}

void BM_EffectPanelFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int id = (int) state.range (0);
    const auto size = editorSizes.at (id);
    auto effect = preparedEffect (id, 512);
    std::unique_ptr<juce::Component> panel (effect->createUI());
    panel->setSize (size.x, size.y);
    juce::Image target (juce::Image::ARGB, size.x, size.y, true);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (3);
    double total = 0.0, longest = 0.0;

    for (auto _ : state)
    {
        // 20 ms of audio between frames, as at 50 frames a second.
        for (int i = 0; i < 2; ++i)
        {
            noise (block, random);
            effect->processBlock (block, midi);
        }

        const auto t0 = threadSeconds();
        frame (*panel, target);
        const auto t = threadSeconds() - t0;
        total += t;
        longest = juce::jmax (longest, t);
    }

    state.SetLabel (effect->getName().toStdString());
    state.counters["ms"] = total * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
    panel.reset();
    effect->stopWorkerThreads();
}
BENCHMARK (BM_EffectPanelFrame)->ArgName ("effect")->Arg (15)->Arg (8)->Arg (37)->Arg (38)->Arg (31)->Arg (54)->Arg (41)->Arg (18)->Arg (5)->Arg (42)->Arg (3)->Unit (benchmark::kMillisecond);

/** The peer: 31 vertical bar sliders of the framework's own look in the same area. */
struct SliderBank : public juce::Component
{
    SliderBank (int w, int h)
    {
        setLookAndFeel (&look);

        for (int i = 0; i < 31; ++i)
        {
            auto* s = sliders.add (new juce::Slider (juce::Slider::LinearBarVertical, juce::Slider::NoTextBox));
            s->setRange (-100.0, 20.0);
            s->setValue (-40.0 + (double) i);
            addAndMakeVisible (s);
        }

        setSize (w, h);
    }

    ~SliderBank() override { setLookAndFeel (nullptr); }

    void resized() override
    {
        const float b = (float) (getWidth() - 8) / 31.0f;

        for (int c = 0; c < 31; ++c)
            sliders[c]->setBounds ((int) ((float) c * b) + 4, 4, (int) b, getHeight() - 8);
    }

    juce::LookAndFeel_V4 look;
    juce::OwnedArray<juce::Slider> sliders;
};

void BM_GraphicEQPanelBesideSliders (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    auto effect = preparedEffect (42, 512);
    std::unique_ptr<juce::Component> panel (effect->createUI());
    SliderBank peer (panel->getWidth(), panel->getHeight());
    juce::Image target (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (7);
    double ours = 0.0, theirs = 0.0;

    for (auto _ : state)
    {
        noise (block, random);
        effect->processBlock (block, midi);
        // The spectrum steps on its own thread in use; only the paint is the panel's frame.
        dynamic_cast<GraphicEQUI&> (*panel).getSpectrum().renderStep();

        const auto t0 = threadSeconds();
        {
            juce::Graphics g (target);
            panel->paintEntireComponent (g, true);
        }
        const auto t1 = threadSeconds();
        {
            juce::Graphics g (target);
            peer.paintEntireComponent (g, true);
        }
        const auto t2 = threadSeconds();
        ours += t1 - t0;
        theirs += t2 - t1;
    }

    const auto n = (double) state.iterations();
    state.counters["ms"] = ours * 1.0e3 / n;
    state.counters["sliders_ms"] = theirs * 1.0e3 / n;
    state.counters["ratio_to_sliders"] = ours / theirs;
    panel.reset();
    effect->stopWorkerThreads();
}
BENCHMARK (BM_GraphicEQPanelBesideSliders)->Unit (benchmark::kMillisecond);

/** The effect's block with its panel open (painting a frame every four blocks) beside
    the same effect with no panel, block by block. */
void BM_EffectBlockPanelOpenBesideClosed (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    const int id = (int) state.range (0);
    const auto size = editorSizes.at (id);
    auto open = preparedEffect (id, 512), closed = preparedEffect (id, 512);
    std::unique_ptr<juce::Component> panel (open->createUI());
    panel->setSize (size.x, size.y);
    juce::Image target (juce::Image::ARGB, size.x, size.y, true);
    juce::AudioBuffer<float> a (2, 512), b (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (5);
    double withPanel = 0.0, without = 0.0;
    int k = 0;

    for (auto _ : state)
    {
        noise (a, random);
        b.makeCopyOf (a);

        // Which instance runs first after a frame flips each period, so that neither
        // always meets the caches a frame has just filled with pictures.
        const bool openFirst = (k / 4) % 2 == 0;
        auto run = [&] (InternalPlugin& effect, juce::AudioBuffer<float>& buffer)
        {
            const auto t0 = threadSeconds();
            effect.processBlock (buffer, midi);
            return threadSeconds() - t0;
        };

        if (openFirst)
        {
            withPanel += run (*open, a);
            without += run (*closed, b);
        }
        else
        {
            without += run (*closed, b);
            withPanel += run (*open, a);
        }

        if (++k % 4 == 0)
            frame (*panel, target);
    }

    const auto n = (double) state.iterations();
    state.SetLabel (open->getName().toStdString());
    state.counters["open_us"] = withPanel * 1.0e6 / n;
    state.counters["closed_us"] = without * 1.0e6 / n;
    state.counters["ratio_open_to_closed"] = withPanel / without;
    panel.reset();
    open->stopWorkerThreads();
    closed->stopWorkerThreads();
}
BENCHMARK (BM_EffectBlockPanelOpenBesideClosed)->ArgName ("effect")->Arg (15)->Arg (8)->Arg (37)->Arg (38)->Arg (31)->Arg (54)->Arg (41)->Arg (18)->Arg (5)->Arg (42)->Arg (3)->Iterations (3000);
} // namespace
