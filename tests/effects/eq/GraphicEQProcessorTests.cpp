/*
 * Tests the graphic equaliser's band layout, its fades, its handling of "Q" changes and its
 * behaviour at low sample rates. A new "Q" goes through three stages: the parameter is set, a
 * design is made and published away from the audio thread, and the next processed block takes it
 * over. The tests drive these stages one by one, through AsyncCallback::dispatchPending() or a
 * direct updateCoefficients(), and the order of those calls matters. getAppliedQ() and
 * getLastActiveBandCount() show what the processing side is using at that moment.
 */
#include "base/AsyncCallback.h"
#include "effects/EffectTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace graphic_eq_processor_tests
{
namespace
{
using namespace effect_testing;

class GraphicEQTest : public testing_support::TempDataFolderTest
{
protected:
    // Built anew for each test, as googletest makes a new fixture object every time.
    GraphicEQProcessor eq { 31 };

    // Bands count from 0, while their parameters follow "Mix" and "Q". The result is dereferenced
    // unchecked, so i must be below the band count.
    MidiParam& band (int i) { return *eq.getParam (GraphicEQProcessor::firstBandIndex + i); }

    /** Every band but keep at -100 dB from the start (silent from the first block). */
    void soloBand (int keep)
    {
        for (int i = 0; i < eq.getNumBands(); ++i)
            band (i).setUnnormalisedValue (i == keep ? 0.0f : -100.0f);
    }

    void process (juce::AudioBuffer<float>& b)
    {
        // An empty MidiBuffer allocates nothing, so this helper can also run while allocations are
        // being counted.
        juce::MidiBuffer midi;
        eq.processBlock (b, midi);
    }
};

TEST_F (GraphicEQTest, BandEdgesAndNamesFollowTheDisplayAxisForAnyBandCount)
{
    // Whole Hz, cut off rather than rounded by the int casts below: 21 stands for anything from 21
    // up to, but not including, 22.
    const int expected31[] = { 21,   25,   34,   47,   65,   88,   118,  155,  199,  253,   317,   394,   485,   595,   725, 881,
                               1068, 1294, 1567, 1899, 2305, 2804, 3421, 4189, 5150, 6362, 7901, 9869, 12404, 15695, 20000 };
    ASSERT_EQ (eq.getParameters().size(), 33);

    for (int i = 0; i < 31; ++i)
    {
        EXPECT_EQ ((int) GraphicEQProcessor::bandFrequency (i, 31), expected31[i]) << i;
        EXPECT_EQ (band (i).getName (100), juce::String (i) + "Band " + juce::String (expected31[i]));
        EXPECT_EQ (band (i).getParamName(), "Freq " + juce::String (expected31[i]));
        EXPECT_EQ (band (i).getUnits(), "dB");
    }

    GraphicEQProcessor ten (10);
    ASSERT_EQ (ten.getParameters().size(), 12);
    // Band i sits at (i + 1) / count of the axis: band 4 of 10 is at 5/10, and the last band is at
    // the top, 20000 Hz, for any count.
    EXPECT_NEAR (GraphicEQProcessor::bandFrequency (4, 10), 800.0f, 0.5f) << "half way up the axis";
    EXPECT_EQ (ten.getParam (2 + 9)->getName (100), "9Band 20000");

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (ten.getParam (2 + i)->getName (100), juce::String (i) + "Band " + juce::String ((int) GraphicEQProcessor::bandFrequency (i, 10)));
}

TEST_F (GraphicEQTest, EveryBandFadesOutOver10msThenStopsFiltering)
{
    // The last band once jumped to its new gain and clicked; the others ramped. Against a
    // twin that keeps the band, each 1 ms window shows the ramp's mean gain in it.
    for (auto [index, frequency] : { std::pair { 12, 440.0 }, std::pair { 30, 18000.0 } })
    {
        // Both get the same input, and dividing one by the other cancels the filter's own gain and
        // the sine's position in the window. A 1 ms window holds less than half a period at 440
        // Hz, so its level alone would say little.
        GraphicEQProcessor fading (31), steady (31);

        for (auto* g : { &fading, &steady })
        {
            for (int i = 0; i < 31; ++i)
                g->getParam (2 + i)->setUnnormalisedValue (i == index ? 0.0f : -100.0f);

            prepareEffect (*g, 48000.0, 48);
            // 100 ms to settle. It holds whole periods (44 at 440 Hz, 1800 at 18 kHz), so the next
            // sine block carries on without a jump.
            auto warm = sineBlock (2, 4800, frequency, 48000.0, 0.5f);
            runBlocks (*g, warm, 48);
        }

        EXPECT_EQ (fading.getLastActiveBandCount(), 1);
        fading.getParam (2 + index)->setUnnormalisedValue (-100.0f);

        // 960 samples are 20 blocks of 48: ten for the 10 ms ramp and ten for the silence after
        // it.
        auto fade = sineBlock (2, 960, frequency, 48000.0, 0.5f);
        auto reference = fade;
        runBlocks (steady, reference, 48);
        std::vector<int> activeAfterBlock;
        processInBlocks ([&] (juce::AudioBuffer<float>& b)
        {
            juce::MidiBuffer midi;
            fading.processBlock (b, midi);
            activeAfterBlock.push_back (fading.getLastActiveBandCount());
        }, fade, 48);

        auto gainIn = [&] (int start) { return rms (fade.getReadPointer (0, start), 48) / rms (reference.getReadPointer (0, start), 48); };
        // The ramp falls from 1 to 0 over 480 samples, so the window's mean is the gain at its
        // centre: 1 - 24/480 = 0.95 here, and 1 - 264/480 = 0.45 for the window starting at 240.
        EXPECT_NEAR (gainIn (0), 0.95, 0.04) << "band " << index << " starts its ramp";
        EXPECT_NEAR (gainIn (240), 0.45, 0.04) << "band " << index << " halfway";
        EXPECT_LT (rms (fade.getReadPointer (0, 480), 480), 1.0e-6) << "band " << index << " silent after 10 ms";
        // Block 9 covers samples 432 to 479, the end of the ramp; block 10 is the first with
        // nothing left to fade.
        EXPECT_EQ (activeAfterBlock[9], 1) << "the block that reaches 0 still filters";
        EXPECT_EQ (activeAfterBlock[10], 0) << "then the filters rest";
    }
}

TEST_F (GraphicEQTest, QChangedWhileRunningTakesEffectAtTheNextBlockStart)
{
    prepareEffect (eq, 48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    process (block);
    EXPECT_NEAR (eq.getAppliedQ(), 0.7071f, 1.0e-4f);

    // From another thread, as host automation would: the design waits for the message thread.
    std::thread automation ([this] { eq.getParam (GraphicEQProcessor::qIndex)->setUnnormalisedValue (2.0f); });
    // Joining first makes sure the new value is set before the next block runs, so an unchanged
    // "Q" there cannot be down to timing.
    automation.join();
    process (block);
    EXPECT_NEAR (eq.getAppliedQ(), 0.7071f, 1.0e-4f) << "nothing is designed on the audio thread";

    // Runs the waiting callback on this thread, which makes and publishes the design.
    AsyncCallback::dispatchPending();
    EXPECT_NEAR (eq.getAppliedQ(), 0.7071f, 1.0e-4f) << "published, not yet taken";

    {
        // Counts over the very block that takes the new design, so the handover itself must
        // neither allocate nor lock.
        const testing_support::ScopedAllocationCounter counter;
        process (block);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.locks(), 0u);
    }

    EXPECT_NEAR (eq.getAppliedQ(), 2.0f, 1.0e-4f);

    // The wider overlap shows in the neutral response between edges.
    const double at2 = sineGainDb ([this] (juce::AudioBuffer<float>& b) { process (b); }, 1000.0, 48000.0);
    eq.getParam (GraphicEQProcessor::qIndex)->setUnnormalisedValue (0.7071f);
    // Publishes the default design again; the measurement below takes it at its first block.
    AsyncCallback::dispatchPending();
    const double atDefault = sineGainDb ([this] (juce::AudioBuffer<float>& b) { process (b); }, 1000.0, 48000.0);
    EXPECT_GT (std::abs (at2 - atDefault), 1.0);
}

TEST_F (GraphicEQTest, DesignsRaceNoBlockWhileAnotherThreadPublishes)
{
    prepareEffect (eq, 48000.0, 256);
    std::atomic<bool> done { false };

    std::thread designer ([&]
    {
        for (int i = 0; i < 200 && ! done; ++i)
        {
            eq.getParam (GraphicEQProcessor::qIndex)->setUnnormalisedValue (0.5f + 0.01f * (float) i);
            // Called directly, so designs are published from this thread while blocks run on the
            // other, with "Q" rising from 0.5 towards 2.49.
            eq.updateCoefficients();
        }
    });

    auto signal = sineBlock (2, 256 * 200, 1000.0, 48000.0, 0.5f);
    runBlocks (eq, signal, 256);
    // Lets the designer stop early. It must be joined before the test ends, since it uses eq and
    // done by reference.
    done = true;
    designer.join();
    EXPECT_TRUE (isFinite (signal));
}

TEST_F (GraphicEQTest, LowRatesKeepEveryDesignBelowNyquist)
{
    for (double rate : { 22050.0, 32000.0 })
    {
        // At 22050 Hz the limit is 11025 Hz, so bands 28 and 29 (12404 and 15695 Hz) have to be
        // designed lower than their nominal frequency.
        for (int i = 0; i < 30; ++i)
            EXPECT_LT (GraphicEQProcessor::designFrequency (GraphicEQProcessor::bandFrequency (i, 31), rate), 0.5 * rate);

        GraphicEQProcessor g (31);
        prepareEffect (g, rate, 512);
        juce::MidiBuffer midi;
        const double gain = sineGainDb ([&] (juce::AudioBuffer<float>& b) { g.processBlock (b, midi); }, 1000.0, rate);
        EXPECT_TRUE (std::isfinite (gain)) << rate;
        // The bands are at their 0 dB default, but their sum is not exactly flat, hence the wide
        // limit.
        EXPECT_LT (std::abs (gain), 6.0) << rate;
    }
}
} // namespace

} // namespace graphic_eq_processor_tests
