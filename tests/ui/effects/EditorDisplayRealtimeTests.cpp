/*
 * Runs a compressor and an equaliser on audio while their displays are painted and resized, and
 * checks that the processing stays realtime safe. The effects are made once and the displays hold
 * pointers to them; every pairing of sample rate and block size then gets its own audio runs.
 * While either run is active the loop keeps painting and changing the analysis length, and the
 * results are judged after both have finished.
 */
#include "PanelTestSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/QuindleEQAP.h"
#include "ui/effects/FFTGraphView.h"
#include "ui/effects/LimiterControl.h"
#include "ui/effects/OscScope.h"
#include "ui/effects/TransferCurve.h"

#include <gtest/gtest.h>

namespace editor_display_realtime_tests
{
using namespace panel_testing;

// The displays drain their queues and change the analysis length on the message
// thread while the effects run: the audio thread must not notice.
TEST (EditorDisplayRealtime, EffectsStayRealtimeSafeWhileTheirDisplaysDrainAndResize)
{
    ScopedDefaultStyleSheet sheet;
    // makeEffect() hands over ownership; the cast pointers only borrow. The effects are declared
    // before the displays, so they outlive them.
    auto compressorEffect = makeEffect (CompressorProcessor::effectTypeId);
    auto equaliserEffect = makeEffect (QuindleEQAP::effectTypeId);
    auto* compressor = dynamic_cast<CompressorProcessor*> (compressorEffect.get());
    auto* equaliser = dynamic_cast<QuindleEQAP*> (equaliserEffect.get());
    ASSERT_NE (compressor, nullptr);
    ASSERT_NE (equaliser, nullptr);

    auto curve = compressor->createTransferCurve();
    curve->setSize (300, 300);
    OscScope compressorScope (compressor), equaliserScope (equaliser);
    compressorScope.setSize (300, 150);
    equaliserScope.setSize (300, 150);
    FFTGraphView spectrum (&equaliser->getOutputAnalyser());
    spectrum.setDisplaySize (400, 200);
    auto& options = spectrum.getOptions();
    options.setSize (150, 150);
    LimiterControl limiterStrip (&equaliser->getLimiter());
    limiterStrip.setSize (60, 300);

    for (const auto rate : effect_testing::sampleRates)
    {
        const ScopedSharedTransport transport (rate, 120.0, 4);

        for (const auto block : effect_testing::blockSizes)
        {
            AudioWhilePainting compressing (*compressor, rate, block, Signal::sine);
            AudioWhilePainting equalising (*equaliser, rate, block, Signal::noise);
            int frame = 0;

            // Continues until both runs are done, so the slower effect is still painted after the
            // other has ended.
            while (compressing.isRunning() || equalising.isRunning())
            {
                paintOf (*curve);
                paintOf (compressorScope);
                paintOf (equaliserScope);
                paintOf (limiterStrip);
                spectrum.renderStep();

                // Every third frame picks another length: frames 3, 6 and 9 click buttons 1, 2 and
                // 0, and so on round.
                if (++frame % 3 == 0)
                    clickButton (options.getLengthButton ((frame / 3) % 3));
            }

            // Both runs are finished before either result is checked.
            const auto& c = compressing.finish();
            const auto& e = equalising.finish();
            SCOPED_TRACE (juce::String (rate) + " Hz, block " + juce::String (block));
            effect_testing::expectRealtimeSafe (c);
            effect_testing::expectRealtimeSafe (e);
        }
    }
}

} // namespace editor_display_realtime_tests
