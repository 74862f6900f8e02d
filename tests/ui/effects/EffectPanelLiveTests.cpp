/*
 * Runs the effects listed in panelEffects through two tests built from the same pieces: makeEffect
 * creates the processor, panelIn finds the panel inside its AP_Editor shell, and showFrame plays
 * one tick of the display. The first test opens and destroys editors in a loop for as long as the
 * audio runs and then checks the finished report. The second keeps one editor per effect open in a
 * window and collects its pictures on two sheets. In both, the editor is gone before the worker
 * threads are stopped and the effect is destroyed.
 */
#include "PanelTestSupport.h"

#include "support/TempDataFolder.h"

#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/utility/GainProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/BandedAudioLevelIndicators.h"
#include "ui/effects/FFTGraphView.h"
#include "ui/effects/GraphicEQUI.h"
#include "ui/effects/MultiBandEQ_UI.h"
#include "ui/graphs/XY_Graph.h"

#include <gtest/gtest.h>

namespace effect_panel_live_tests
{
// The panels with live data: effects run on an audio thread while their panels
// paint, drain their scopes and are edited, and pictures of each panel in its
// editor to look at.
namespace
{
using namespace panel_testing;

// Both tests walk this list. An effect whose panel panelIn cannot find ends the whole test at the
// ASSERT, not just its own turn.
const int panelEffects[] = { ChorusProcessor::effectTypeId, FlangerProcessor::effectTypeId, TremoloProcessor::effectTypeId, VibratoProcessor::effectTypeId, Vocoder::effectTypeId, StereoizerProcessor::effectTypeId, ZestoraProcessor::effectTypeId, OverdriveProcessor::effectTypeId, MultiBandEQProcessor::effectTypeId, GraphicEQProcessor::effectTypeId, MBandCompressorProcessor::effectTypeId, GainProcessor::effectTypeId };

/** One display frame: every graph renders (draining its queues), spectra step, the panel paints. */
void showFrame (juce::Component& panel)
{
    forEachDescendant (panel, [] (juce::Component& c)
                       {
        // A graph that has not been laid out has no area to render into, so it is skipped and its
        // queue stays undrained for this frame.
        if (auto* graph = dynamic_cast<XY_Graph*> (&c); graph != nullptr && graph->getWidth() > 0 && graph->getHeight() > 0)
            graph->renderGraph(); });

    if (auto* geq = dynamic_cast<GraphicEQUI*> (&panel))
        geq->getSpectrum().renderStep();

    if (auto* mbeq = dynamic_cast<MultiBandEQ_UI*> (&panel))
        mbeq->getSpectrum().renderStep();

    paintOf (panel);
}

juce::Component* panelIn (AP_Editor& editor)
{
    // The first match wins. A panel exactly 150 px wide still counts, which is the width GainUI
    // gives itself.
    for (auto* child : editor.bar.getChildren())
        if (dynamic_cast<ColorShiftingComponent*> (child) != nullptr && child->getNumChildComponents() > 0 && child->getWidth() >= 150)
            return child;

    return nullptr;
}

class EffectPanelsLive : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};

TEST_F (EffectPanelsLive, EffectsStayRealtimeSafeWhileTheirEditorsOpenPaintAreEditedAndClose)
{
    const ScopedSharedTransport transport (48000.0, 120.0, 4);

    for (const int id : panelEffects)
    {
        // One instance serves both block sizes, so the run at 512 starts from the parameter values
        // the drags at 64 left behind.
        auto effect = makeEffect (id);
        ASSERT_NE (effect, nullptr);
        SCOPED_TRACE (effect->getName());

        for (const int block : { 64, 512 })
        {
            AudioWhilePainting audio (*effect, 48000.0, block, Signal::noise, 48);
            int frame = 0;

            while (audio.isRunning())
            {
                // Opened and closed again while the audio runs.
                std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
                auto* shell = dynamic_cast<AP_Editor*> (editor.get());
                ASSERT_NE (shell, nullptr);
                auto* panel = panelIn (*shell);
                ASSERT_NE (panel, nullptr);

                for (int i = 0; i < 4 && audio.isRunning(); ++i, ++frame)
                {
                    showFrame (*panel);
                    // Steps of 37 and 23 px, wrapped at the panel's size, spread the drags: on a
                    // 450 px wide panel frame 13 gives 481 % 450 = 31. The jmax keeps the divisor
                    // above zero for a panel without area.
                    const float x = (float) ((frame * 37) % juce::jmax (1, panel->getWidth()));
                    const float y = (float) ((frame * 23) % juce::jmax (1, panel->getHeight()));

                    if (auto* geq = dynamic_cast<GraphicEQUI*> (panel))
                        drag (*geq, { x, y }, { { x + 40.0f, y + 10.0f } });

                    forEachDescendant (*panel, [&] (juce::Component& c)
                                       {
                        // x and y come from the panel's size, not the meter's, so these drags may
                        // also end outside the meter.
                        if (auto* meter = dynamic_cast<BandedAudioLevelIndicators*> (&c))
                            drag (*meter, { x, 10.0f }, { { x * 0.5f, y } }); });
                }
            }

            const auto& report = audio.finish();
            SCOPED_TRACE ("block " + juce::String (block));
            effect_testing::expectRealtimeSafe (report);
        }

        effect->stopWorkerThreads();
    }
}

TEST_F (EffectPanelsLive, EveryPanelInItsEditorWithLiveScopesAndSpectra)
{
    snapshots::Sheet sheet1x ("Effect panels in their editors, live from noise", 3, 720, 420);
    snapshots::Sheet sheet2x ("Effect panels at 2x", 2, 1400, 800);
    const ScopedSharedTransport transport (48000.0, 120.0, 4);

    for (const int id : panelEffects)
    {
        auto effect = makeEffect (id);
        SCOPED_TRACE (effect->getName());
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        auto* panel = panelIn (*shell);
        ASSERT_NE (panel, nullptr);

        {
            // Window and audio live in an inner block so that both are gone before the editor they
            // use is reset below.
            ScopedWindow window (*shell);
            AudioWhilePainting audio (*effect, 48000.0, 512, Signal::noise, 64);

            while (audio.isRunning())
                showFrame (*panel);

            audio.finish();

            for (int i = 0; i < 6; ++i)
            {
                // The audio has ended by now; six rounds of 30 ms let pending messages and timers
                // run before the pictures are taken.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
                showFrame (*panel);
            }

            sheet1x.add (effect->getName() + " " + juce::String (panel->getWidth()) + " x " + juce::String (panel->getHeight()), snapshots::render (*shell), {}, shell->getLocalBounds());
            sheet2x.add (effect->getName(), snapshots::render (*panel, 2.0f));
        }

        // Left to its scope, the editor would be destroyed only after the worker threads had been
        // stopped.
        editor.reset();
        effect->stopWorkerThreads();
    }

    EXPECT_TRUE (sheet1x.save ("effect-panels").existsAsFile());
    EXPECT_TRUE (sheet2x.save ("effect-panels-2x").existsAsFile());
}
} // namespace

} // namespace effect_panel_live_tests
