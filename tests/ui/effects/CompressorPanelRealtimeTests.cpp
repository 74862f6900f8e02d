/*
 * Runs the compressor panel and a playing audio thread against the same processor and checks that
 * the audio side stays realtime safe. For each of three views and two block sizes it holds one
 * long zoom drag while clicking buttons, dragging the threshold and painting, which also drains
 * the history. The audio is then stopped and its report checked.
 */
#include "PanelTestSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "support/TempDataFolder.h"
#include "ui/effects/CompressorUI.h"

#include <gtest/gtest.h>

namespace compressor_panel_realtime_tests
{
using namespace panel_testing;
using P = CompressorProcessor::Param;

namespace
{
struct CompressorPanelRealtime : public testing_support::TempDataFolderTest
{
    ScopedDefaultStyleSheet sheet;
};
} // namespace

// The panel drags the zoom and the threshold, clicks modes, routing and audition and
// drains the history while a playing compressor runs: its audio thread must not notice.
TEST_F (CompressorPanelRealtime, EveryViewStaysRealtimeSafeWhileItsControlsMove)
{
    auto effect = makeEffect (CompressorProcessor::effectTypeId);
    auto* compressor = dynamic_cast<CompressorProcessor*> (effect.get());
    ASSERT_NE (compressor, nullptr);

    ScopedSharedTransport transport (48000.0, 120.0, 4);
    transport.setPlaying (true, 0.0);

    // View 0 leaves both toggles alone and shows the history. Each view gets a new panel, but the
    // compressor and its settings carry over.
    for (int view = 0; view < 3; ++view)
    {
        CompressorUI ui (compressor);
        if (view == 1)
            clickButton (ui.getResponseToggle());
        else if (view == 2)
            clickButton (ui.getInputToggle());

        for (int block : { 64, 512 })
        {
            SCOPED_TRACE ("view " + juce::String (view) + ", block " + juce::String (block));
            // Declared after the panel and so destroyed before it, which ends the audio run while
            // the panel and processor still exist.
            AudioWhilePainting audio (*compressor, 48000.0, block, Signal::sine, 1000000);
            auto& history = ui.getHistory();
            auto& zoom = history.getZoomButton();
            const juce::Point<float> zoomStart (11.0f, 11.0f);
            // The press is released only after the loop, so every frame below continues the same
            // drag, measured from this fixed point.
            zoom.mouseDown (at (zoom, zoomStart, zoomStart));
            int frame = 0;

            // Two rounds of the zoom and every mode and routing button, then the audio stops.
            while (frame < 40 && audio.isRunning())
            {
                // The zoom goes from 20 to 2000 over ten frames and back.
                const float dx = -1.0f + 11.0f * (float) (frame % 10) / 9.0f;
                // The offset goes from -1 px at frame 0 to 10 px at frame 9, then jumps back to
                // -1.
                dragTo (zoom, zoomStart, zoomStart + juce::Point<float> (dx, 0.0f));

                if (frame % 4 == 0)
                    clickButton (ui.getModeButton (frame / 4 % 4));
                if (frame % 5 == 0)
                    clickButton (ui.getStereoModeButton());
                if (frame % 6 == 0)
                    clickButton (ui.getRoutingButton (frame / 6 % 4));
                if (frame % 7 == 0)
                    clickButton (ui.getAuditionButton());
                if (frame % 3 == 0)
                {
                    // The line is located afresh because earlier drags moved it. Multiples of 3
                    // alternate between even and odd, so the target switches between -30 and -12
                    // each time.
                    const auto y = history.levelToY (compressor->getParam (P::thresholdIndex)->getModulatedValue());
                    drag (history, { 100.0f, y }, { { 100.0f, history.levelToY (frame % 2 == 0 ? -30.0f : -12.0f) } });
                }

                paintOf (ui);
                ++frame;
            }

            zoom.mouseUp (at (zoom, zoomStart, zoomStart));
            audio.stop();
            effect_testing::expectRealtimeSafe (audio.finish());
            // The loop also ends if the audio stops early, and a shorter session would have tested
            // less than intended.
            EXPECT_EQ (frame, 40) << "the audio ran through the whole session";
        }

        // Audition is part of the processor's state, so it is cleared before the next view's panel
        // is built.
        compressor->setAudition (false);
    }
}

} // namespace compressor_panel_realtime_tests
