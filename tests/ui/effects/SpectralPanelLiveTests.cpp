/*
 * Feeds audio blocks into two effects while the message thread switches, renders and paints their
 * panels, as a host and a display would at the same time. The first test keeps no pictures: it
 * hands the outcome of the audio run to a real-time safety check. The second plays fixed signals,
 * collects pictures on three sheets and saves them at the end. Each test sets up the shared
 * transport before any effect is made, and takes an editor down before it stops the worker threads
 * of that editor's effect.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/analysis/FFT_History.h"
#include "effects/spectral/AudioVisualAP.h"
#include "effects/spectral/RingModProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/effects/CircleScope.h"
#include "ui/effects/RingModUI.h"
#include "ui/effects/Spectrogram.h"
#include "ui/graphs/XY_Graph.h"

#include <gtest/gtest.h>

namespace spectral_panel_live_tests
{
// The analyser and ring modulator panels with audio running: the audio thread
// stays real-time safe while the panels paint and their sections switch, and
// pictures of every panel in its editor, a measure of a sweep and the circle scope.
namespace
{
using namespace panel_testing;

/** One display frame: graphs render, the panel paints. */
void showFrame (juce::Component& panel)
{
    // Graphs are rendered before the paint, so that the paint shows this frame's curves. A graph
    // without a width or height is passed over, since there is nothing to render into.
    forEachDescendant (panel, [] (juce::Component& c)
                       {
        if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0 && graph->getHeight() > 0)
            graph->renderGraph(); });

    paintOf (panel);
}

/** Plays a rising sine sweep through the analyser for one measure, moving the shared
    transport with the audio, and waits until its history has analysed the measure. */
void playSweepMeasure (AudioVisualAP& analyser, ScopedSharedTransport& transport, double rate, int blockSize, const std::function<void()>& everyBlock)
{
    const double bpm = 120.0;
    // Four beats: at 48000 Hz and 120 bpm a beat is 24000 samples, so the measure is 96000.
    const int measureSamples = (int) (rate * 60.0 / bpm * 4.0);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;
    effect_testing::FixedPlayHead playHead; // the ring is written at the host's sample time
    analyser.setPlayHead (&playHead);

    // Four blocks more than the measure carry the transport past the wrap. With blocks of 512 the
    // limit is 98048 samples, which takes 192 blocks.
    for (int start = 0; start < measureSamples + 4 * blockSize; start += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            // The pitch rises a decade in each half of the measure: 100 Hz at the start, 1000 Hz
            // at sample 48000, 10000 Hz at the end. The clamp holds 10000 Hz through the extra
            // blocks.
            const auto t = juce::jlimit (0.0, 1.0, (double) (start + i) / measureSamples);
            const auto hz = 100.0 * std::pow (100.0, t);
            // The phase is summed sample by sample, which keeps the wave continuous while its
            // frequency changes.
            phase += juce::MathConstants<double>::twoPi * hz / rate;
            const auto v = (float) (0.5 * std::sin (phase));
            block.setSample (0, i, v);
            block.setSample (1, i, v);
        }

        // Transport and play head both move to the block's first sample before the block is
        // processed. The transport counts in beats, so sample 48000 is beat 2.
        transport.setPlaying (true, (double) start / rate * bpm / 60.0);
        playHead.time = start;
        analyser.processBlock (block, midi);
        testing_support::runMessageLoopFor (1);
        everyBlock();
    }

    // The measure wrapped: the history has analysed up to the frames at its start.
    testing_support::runMessageLoopUntil ([&] { return analyser.getHistory().getCurrentFrame() >= 1 && analyser.getHistory().getCurrentFrame() < 20; });
    // The play head lives on this function's stack, so the analyser has to let go of it before the
    // return.
    analyser.setPlayHead (nullptr);
}

class SpectralPanelsLive : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};
} // namespace

TEST_F (SpectralPanelsLive, AudioStaysRealtimeSafeWhileThePanelsPaintAndSwitch)
{
    const ScopedSharedTransport transport (48000.0, 120.0, 4);

    for (const int id : { AudioVisualAP::effectTypeId, RingModProcessor::effectTypeId })
    {
        auto effect = makeEffect (id);
        ASSERT_NE (effect, nullptr);
        SCOPED_TRACE (effect->getName());
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);

        auto* analyserPanel = findDescendant<AudioVisualUI> (*shell);
        auto* ringPanel = findDescendant<RingModUI> (*shell);
        ASSERT_TRUE (analyserPanel != nullptr || ringPanel != nullptr);
        // The assertion above guarantees that the ring modulator's pointer is set whenever the
        // analyser's is null, so the reference is valid either way.
        juce::Component& panel = analyserPanel != nullptr ? (juce::Component&) *analyserPanel : (juce::Component&) *ringPanel;

        int frames = 0;
        AudioWhilePainting audio (*effect, 48000.0, 256, Signal::noise, 1000000);

        do
        {
            // The ids run 1, 2, 3 and round again. The synchronous notification switches the view
            // inside this call, so the paint below already meets the new one.
            if (analyserPanel != nullptr)
                analyserPanel->getViewSelector().setSelectedId (frames % 3 + 1, juce::sendNotificationSync);

            if (ringPanel != nullptr)
            {
                juce::TextButton* buttons[] { &ringPanel->getFlangerButton(), &ringPanel->getChorusButton(), &ringPanel->getStereoButton() };
                // A triggered click is posted as a message: it arrives in the dispatch loop at the
                // end of this frame, and the next frame paints the result.
                buttons[frames % 3]->triggerClick();
                // Frames 3, 7, 11 and so on narrow the panel below its full layout, so the layout
                // changes under running audio too.
                ringPanel->setSize (frames % 4 == 3 ? 500 : 620, 420);
            }

            showFrame (panel);

            if (analyserPanel != nullptr)
                paintOf (analyserPanel->getSpectrogram());

            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            ++frames;
        } while (frames < 36 && audio.isRunning());

        // Asked before stop(), because afterwards a run that had ended too early would look the
        // same.
        EXPECT_TRUE (audio.isRunning()) << "the audio played throughout";
        audio.stop();
        effect_testing::expectRealtimeSafe (audio.finish());
        EXPECT_GE (frames, 36);

        // The editor goes first: a JUCE editor refers to its processor and must be deleted before
        // it.
        editor.reset();
        effect->stopWorkerThreads();
    }
}

TEST_F (SpectralPanelsLive, PanelsInTheirEditorsASweptMeasureAndTheCircleScope)
{
    ScopedSharedTransport transport (48000.0, 120.0, 4);
    snapshots::Sheet editors ("Analyser and ring modulator in their editors", 2, 760, 560);
    snapshots::Sheet doubled ("At 2x", 1, 1400, 1000);
    snapshots::Sheet views ("Analyser views, the spectrogram after a measure of a sweep, the circle scope after 200 frames", 2, 760, 560);

    for (const int id : { AudioVisualAP::effectTypeId, RingModProcessor::effectTypeId })
    {
        auto effect = makeEffect (id);
        SCOPED_TRACE (effect->getName());
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);

        {
            // Window and audio end with this block, the audio first, while the editor they work
            // with still exists.
            ScopedWindow window (*shell);
            AudioWhilePainting audio (*effect, 48000.0, 512, Signal::sine, 96);

            while (audio.isRunning())
            {
                showFrame (*shell);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            }

            audio.finish();
            // One more frame after the audio has finished, so that the picture includes the last
            // values it left.
            showFrame (*shell);
            editors.add (effect->getName() + " " + juce::String (shell->getWidth()) + " x " + juce::String (shell->getHeight()), snapshots::render (*shell), {}, shell->getLocalBounds());

            if (auto* ring = findDescendant<RingModUI> (*shell))
                doubled.add (effect->getName(), snapshots::render (*ring, 2.0f));
        }

        // Under 620 x 420 the ring modulator shows its scope alone.
        if (id == RingModProcessor::effectTypeId)
        {
            std::unique_ptr<juce::Component> small (effect->createUI());
            small->setSize (619, 300);

            for (int f = 0; f < 60; ++f)
            {
                // No audio runs here; the scope's queue is filled by hand before each paint. The
                // cast to a reference throws if the effect is of another type.
                feedQueue (*dynamic_cast<RingModProcessor&> (*effect).displayQueue, sine (40, 0.6f, 23.0f));
                paintOf (*small);
            }

            editors.add ("RingMod compact 619 x 300", *small);
        }

        editor.reset();
        effect->stopWorkerThreads();
    }

    // The analyser's views after a measure of a sweep.
    {
        AudioVisualAP analyser;
        effect_testing::prepareAndSettle (analyser, 48000.0, 512);
        AudioVisualUI panel (&analyser);
        panel.getViewSelector().setSelectedId (3, juce::sendNotificationSync);
        // The hook paints the spectrogram after every block, so it draws while the history grows
        // instead of once at the end.
        playSweepMeasure (analyser, transport, 48000.0, 512, [&] { paintOf (panel.getSpectrogram()); });
        paintOf (panel.getSpectrogram());

        for (const int view : { 1, 2, 3 })
        {
            panel.getViewSelector().setSelectedId (view, juce::sendNotificationSync);
            paintOf (panel);
            views.add (panel.getViewSelector().getText(), panel, { { "panel 10001", panel.findColour (10001) } });
        }

        auto& spectrogram = panel.getSpectrogram();
        EXPECT_GT (spectrogram.getNumColumnsDrawn(), 100) << "most of the measure was drawn";
        views.add ("spectrogram 2x", snapshots::render (spectrogram, 2.0f));
        transport.setPlaying (false, 0.0);
        analyser.stopWorkerThreads();
    }

    // The circle scope after 200 frames of a ring-modulated sine.
    {
        RingModProcessor ring;
        CircleScope scope (&ring);
        scope.setSize (620, 420);
        juce::Random random (3);

        for (int f = 0; f < 200; ++f)
        {
            std::vector<float> values (40);
            // The sample index f * 40 + i runs on across frames, so frame 1 continues at sample 40
            // and the scope sees one unbroken signal.
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = 0.75f * std::sin (0.3f * (float) (f * 40 + (int) i)) * std::sin (0.011f * (float) (f * 40 + (int) i));
            feedQueue (*ring.displayQueue, values);
            paintOf (scope);
        }

        views.add ("circle scope, 200 frames", scope);
        ring.stopWorkerThreads();
    }

    EXPECT_TRUE (editors.save ("spectral-panels").existsAsFile());
    EXPECT_TRUE (doubled.save ("spectral-panels-2x").existsAsFile());
    EXPECT_TRUE (views.save ("spectral-panel-views").existsAsFile());
}

} // namespace spectral_panel_live_tests
