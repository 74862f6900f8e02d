#include "BlockBenchSupport.h"

#include "parameters/ChannelStripParams.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/foundation/StyleSheet.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <sstream>

// One 20 x 120 level meter painted into an image with a level that moves every
// frame, beside the framework's own meter (LookAndFeel_V4::drawLevelMeter) of the
// same size at the same level, in the same iterations.
namespace
{
using block_bench::QuietStdout;
using block_bench::threadSeconds;

void BM_LevelMeterPaint (benchmark::State& state)
{
    block_bench::useTemporaryDataFolders();
    QuietStdout quiet;
    StyleSheet sheet;
    juce::LookAndFeel_V4 peer;

    ChannelStripParams strip ("Out");
    strip.prepare (48000.0, 256);
    AudioLevelIndicator meter (strip, "Out");
    meter.setLookAndFeel (&sheet);
    meter.setSize (20, 120);
    meter.setSliderVisible (false); // the level display alone, as the framework's meter draws it

    juce::Image ourImage (juce::Image::ARGB, 20, 120, true), peerImage (juce::Image::ARGB, 20, 120, true);
    juce::AudioBuffer<float> block (2, 256);
    double ourSeconds = 0.0, peerSeconds = 0.0;
    int frame = 0;

    for (auto _ : state)
    {
        // A level sweeping from silence to full scale, fed outside the timed part.
        const auto level = 0.5f + 0.5f * std::sin (0.07f * (float) frame++);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), level * (ch == 0 ? 1.0f : 0.7f), 256);
        strip.measure (block);

        const auto t0 = threadSeconds();
        {
            ourImage.clear (ourImage.getBounds());
            juce::Graphics g (ourImage);
            meter.paintEntireComponent (g, true);
        }
        const auto t1 = threadSeconds();
        {
            peerImage.clear (peerImage.getBounds());
            juce::Graphics g (peerImage);
            peer.drawLevelMeter (g, 20, 120, level);
        }
        const auto t2 = threadSeconds();
        ourSeconds += t1 - t0;
        peerSeconds += t2 - t1;
    }

    meter.setLookAndFeel (nullptr);

    const auto n = (double) state.iterations();
    state.counters["us_per_frame"] = ourSeconds * 1.0e6 / n;
    state.counters["LookAndFeel_V4_us"] = peerSeconds * 1.0e6 / n;
    state.counters["ratio_to_LookAndFeel_V4"] = ourSeconds / peerSeconds;
}
BENCHMARK (BM_LevelMeterPaint)->Unit (benchmark::kMicrosecond);
} // namespace
