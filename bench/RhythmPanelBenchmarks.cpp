/*
 * Each run makes one effect and its editor, feeds the effect noise while the shared play head
 * advances, and draws the editor into an offscreen image. Every iteration first processes 1024
 * samples, then renders the graphs and the measure view, then paints the whole component tree. The
 * ms and longest_ms counters cover only the drawing, while the framework's own time also includes
 * the audio blocks. The default look and the shared transport are process-wide state, so scoped
 * objects set them and restore or clear them when the run ends.
 */
#include "BlockBenchSupport.h"

#include "effects/EffectFactory.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/effects/StutterUI.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/XY_Graph.h"

#include <map>

// The rhythm effects' panels: one display frame of each at its editor size with the
// effect playing on a running transport between frames (the stutter's measure view
// extends its waveform as its timer would), and the measure view's pass alone.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

struct Sheet
{
    Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (&sheet); }
    // JUCE keeps only a pointer to the default look, so it is cleared here, before the sheet
    // member is destroyed.
    ~Sheet() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    StyleSheet sheet;
};

// Width and height by effect id. The lookup uses at(), which throws for an id without an entry, so
// a new Arg below needs one here.
const std::map<int, juce::Point<int>> editorSizes {
    { 32, { 450, 200 } },
    { 11, { 900, 380 } },
    { 52, { 700, 250 } },
};

template <typename Fn>
void forEachDescendant (juce::Component& c, Fn&& fn)
{
    fn (c);

    for (auto* child : c.getChildren())
        forEachDescendant (*child, fn);
}

/** A running transport at 120 bpm on the shared play head, put back afterwards. */
struct PlayingTransport
{
    // Initialisers run in declaration order, so shared must stay declared before old and oldRate,
    // which are read through it.
    PlayingTransport() : shared (getSharedData()), old (shared->playHead.position), oldRate (shared->deviceSetup.sampleRate)
    {
        shared->deviceSetup.sampleRate = 48000.0;
        shared->playHead.position.setBpm (120.0);
        shared->playHead.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        move (0);
    }

    ~PlayingTransport()
    {
        shared->playHead.position = old;
        shared->deviceSetup.sampleRate = oldRate;
        shared->playHead.publish();
    }

    void move (int samples)
    {
        // At 120 bpm and 48 kHz a beat lasts 24000 samples, so 512 samples add about 0.0213 beats.
        // A change of tempo or rate above must change this divisor too.
        ppq += samples / 24000.0;
        shared->playHead.position.setIsPlaying (true);
        shared->playHead.position.setPpqPosition (ppq);
        shared->playHead.publish();
    }

    std::shared_ptr<MySharedData> shared;
    juce::AudioPlayHead::PositionInfo old;
    double oldRate;
    double ppq = 0.0;
};

void noise (juce::AudioBuffer<float>& block, juce::Random& random)
{
    for (int ch = 0; ch < block.getNumChannels(); ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
}

void BM_RhythmPanelFrame (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    Sheet sheet;
    PlayingTransport transport;
    const int id = (int) state.range (0);
    const auto size = editorSizes.at (id);
    auto effect = createInternalPlugin (id);
    effect->getEnabledParam().setValueInternal (1.0f, false);
    effect->setPlayConfigDetails (2, 2, 48000.0, 512);
    effect->prepareToPlay (48000.0, 512);

    if (auto* glitch = dynamic_cast<GlitchProcessor*> (effect.get()))
        for (int i = 0; i < 16; ++i)
            glitch->getChanceSequence().setProbability (i, 0.5f);

    std::unique_ptr<juce::Component> panel (effect->createUI());
    panel->setSize (size.x, size.y);
    StutterUI::MeasureViewer* measure = nullptr;
    // Keeps the first match in parent-before-child order; it stays null for a panel without a
    // measure view, and that step is then skipped.
    forEachDescendant (*panel, [&] (juce::Component& c)
                       {
        if (measure == nullptr)
            measure = dynamic_cast<StutterUI::MeasureViewer*> (&c); });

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
            transport.move (512);
        }

        const auto t0 = threadSeconds();
        forEachDescendant (*panel, [] (juce::Component& c)
                           {
            if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0)
                graph->renderGraph(); });

        if (measure != nullptr)
            measure->renderNewSamples();

        {
            // The inner scope destroys the graphics context before the clock is read, so its
            // teardown counts as drawing.
            juce::Graphics g (target);
            panel->paintEntireComponent (g, true);
        }

        const auto t = threadSeconds() - t0;
        total += t;
        longest = juce::jmax (longest, t);
    }

    state.SetLabel (effect->getName().toStdString());
    state.counters["ms"] = total * 1.0e3 / (double) state.iterations();
    state.counters["longest_ms"] = longest * 1.0e3;
    // The editor is deleted while its effect still exists, and before the effect's worker threads
    // are stopped.
    panel.reset();
    effect->stopWorkerThreads();
}
BENCHMARK (BM_RhythmPanelFrame)->ArgName ("effect")->Arg (32)->Arg (11)->Arg (52)->Unit (benchmark::kMillisecond);
} // namespace
