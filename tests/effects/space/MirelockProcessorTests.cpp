#include "effects/space/MirelockProcessor.h"
#include "processor/WebExchange.h"

#include "ImpulseFixtures.h"
#include "ui/effects/MirelockUI.h"
#include "ui/editor/AP_Editor.h"
#include "library/PresetFiles.h"
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "effects/EffectTestSupport.h"
#include "effects/space/ImpulseResponseFiles.h"
#include "online/OnlineTestFixture.h"
#include "support/Snapshots.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace mirelock_processor_tests
{
using namespace effect_testing;
using namespace ir_testing;

namespace
{
// The test WAVs are written at this rate too. A test that runs the effect at another rate
// therefore also depends on the response keeping its length in seconds.
constexpr double rate = 48000.0;
constexpr int block = 512;
using M = MirelockProcessor;

// The signal is taken by value and processed in place, so the caller's buffer stays as it was and
// can serve afterwards as the reference for gainDb or as input to a second instance.
juce::AudioBuffer<float> run (juce::AudioProcessor& p, juce::AudioBuffer<float> signal, int blockSize = block)
{
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }, signal, blockSize);
    return signal;
}

juce::AudioBuffer<float> silence (int n)
{
    // A new JUCE buffer holds undefined samples, so it has to be cleared before it counts as
    // silence. Callers also set single samples in it to make an impulse.
    juce::AudioBuffer<float> b (2, n);
    b.clear();
    return b;
}

// Uniform noise between -level and +level, drawn frame by frame so that the two channels differ.
// The fixed seed makes repeated calls return the same samples, so two instances can be compared on
// equal input.
juce::AudioBuffer<float> noise (int n, float level, int seed = 5)
{
    juce::AudioBuffer<float> b (2, n);
    juce::Random r (seed);

    for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
            b.setSample (ch, i, (r.nextFloat() * 2.0f - 1.0f) * level);

    return b;
}

double rmsOf (const juce::AudioBuffer<float>& b, int ch, int start, int n)
{
    return rms (b.getReadPointer (ch, start), n);
}

// Compares channel 0 only, leaving out the first start samples so that the onset does not weigh on
// the level. The floor of 1e-12 keeps the logarithm finite when the output is silent. The input
// has no such floor, so it must not be silent after start.
double gainDb (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int start)
{
    const int n = in.getNumSamples() - start;
    return 20.0 * std::log10 (juce::jmax (rmsOf (out, 0, start, n), 1.0e-12) / rmsOf (in, 0, start, n));
}
} // namespace

// Tests that run at a rate other than 48 kHz declare a transport of their own in an inner scope,
// before they prepare an effect, since the fixture's transport is set to 48 kHz.
class MirelockTest : public online_testing::OnlineTest
{
protected:
    /** A single tap: the wet path is the input at -18 dB (the engine's normalisation). */
    juce::File singleTap()
    {
        // The file is written once and then reused, because one test may call setUp for several
        // instances. It is 401 samples long with the tap at index 100. Scaled to a root sum of
        // squares of 0.125, the lone tap becomes 0.125, which is 20 * log10 (0.125) = -18.06 dB.
        const auto file = ImpulseResponseFiles::packFolder().getChildFile ("tap.wav");

        if (! file.existsAsFile())
        {
            EXPECT_TRUE (writeWav (file, { padded ({ 1.0f }) }, rate));
        }

        return file;
    }

    /** A Mirelock on a single tap at mix m and Out outDb, prepared and settled. */
    void setUp (M& mirelock, float mix, float outDb, double fs = rate)
    {
        // An ASSERT in a helper leaves only the helper, so after a failure here the calling test
        // still runs on. The response is loaded before preparing, so that the settling below
        // already covers it. Note the units: mix is a normalised 0 to 1 value, while outDb is in
        // decibels.
        ASSERT_TRUE (mirelock.getConvolver().loadImpulseResponse (singleTap()));
        mirelock.getParam (M::mixIndex)->setValueNotifyingHost (mix);
        mirelock.getParam (M::outIndex)->setUnnormalisedValue (outDb);
        prepareAndSettle (mirelock, fs, block);
        // Another 0.4 s of silence, 19200 samples at 48 kHz, gets a new instance past its fade-in,
        // which would otherwise lower the first measured samples.
        run (mirelock, silence ((int) (0.4 * fs)));
    }

    /** How far the convolver's response to an impulse (after its pending work) is from expected. */
    static float convolverDeviation (M& mirelock, const std::vector<float>& expected)
    {
        // The convolver is run directly, past the compressor, equaliser and mix, so its output can
        // be compared with the taps themselves. Pass expected already normalised and without the
        // padding, because the wait below recognises the new response by its trimmed length. If
        // the response in use already has that length, the wait ends after one block and only the
        // samples compared at the end tell the two apart.
        auto& convolver = mirelock.getConvolver();
        juce::MidiBuffer midi;

        // The engine reads a new response on its own thread (trimmed to its taps) and then
        // crossfades to it.
        EXPECT_TRUE (ir_testing::runUntil ([&] (juce::AudioBuffer<float>& b) { convolver.processBlock (b, midi); }, block, rate,
                                           [&] { return convolver.getImpulseResponseLength() == (int) expected.size(); }))
            << "the engine never took the response";

        // The impulse goes into channel 0 alone and only channel 0 is compared. Beyond the taps
        // the output must be zero, so a leftover of an earlier response within the 2048 samples
        // counts as deviation too.
        auto impulse = silence (2048);
        impulse.setSample (0, 0, 1.0f);
        const auto out = run (convolver, impulse);
        float worst = 0.0f;

        for (int i = 0; i < out.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (0, i) - (i < (int) expected.size() ? expected[(size_t) i] : 0.0f)));

        return worst;
    }

    // Idle is checked twice because a load can start from a message that has not been delivered
    // yet. Pumping for 50 ms first lets a pending load begin, and the 300 ms after the first idle
    // state give a follow-up load time to show itself.
    void waitForLoad (InternalPlugin& p)
    {
        testing_support::runMessageLoopFor (50);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p.isLoadInProgress() && ! p.isBusy(); }));
        testing_support::runMessageLoopFor (300);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! p.isLoadInProgress() && ! p.isBusy(); }));
    }

    ScopedSharedTransport transport { rate, 120.0, 4 };
};

//==============================================================================
TEST_F (MirelockTest, FactoryBuildsItWithItsParametersMembersAndFixedCompressor)
{
    auto effect = makeCheckedFactoryEffect (M::effectTypeId, "Mirelock",
                                            { "Mix", "PreGain", "PreDelay", "Hi", "MidHi", "Mid", "Low", "Volume" },
                                            { nullptr, "Push", "PreDelay", "Hi", "Mid Hi", "Mid", "Lo", "Out" });
    auto* mirelock = dynamic_cast<M*> (effect.get());
    ASSERT_NE (mirelock, nullptr);

    EXPECT_NEAR (mirelock->getParam (M::mixIndex)->getValue(), 0.85f, 1.0e-6f);
    EXPECT_NEAR (mirelock->getParam (M::mixIndex)->getDefaultValue(), 0.85f, 1.0e-6f);
    // Comparing the value objects rather than their numbers proves that both parameters share one
    // value, so moving the outer knob moves the member's parameter. Two separate parameters that
    // merely held 0.85 would fail here.
    EXPECT_EQ (mirelock->getParam (M::mixIndex)->getValueObject(), mirelock->getMixParam().getValueObject());
    EXPECT_EQ (mirelock->getParam (M::pushIndex)->getValueObject(),
               mirelock->getCompressor().getParam (CompressorProcessor::preGainIndex)->getValueObject());
    EXPECT_EQ (mirelock->getParam (M::midHiIndex)->getValueObject(),
               mirelock->getEqualiser().getParam (MultiBandEQProcessor::midHiIndex)->getValueObject());
    EXPECT_EQ (mirelock->getParam (M::lowIndex)->getValueObject(),
               mirelock->getEqualiser().getParam (MultiBandEQProcessor::lowIndex)->getValueObject());
    EXPECT_EQ (mirelock->getParam (M::outIndex)->getValueObject(), mirelock->getOutputStrip().getVolume().getValueObject());
    EXPECT_FLOAT_EQ (mirelock->getParam (M::preDelayIndex)->getValue(), 0.0f);
    EXPECT_NEAR (mirelock->getParam (M::preDelayIndex)->convertFrom0to1 (1.0f), 200.0f, 1.0e-3f);
    // The range is skewed towards short delays: the middle of the knob gives 15 ms, not the 100 ms
    // of a linear 0 to 200 ms range.
    EXPECT_NEAR (mirelock->getParam (M::preDelayIndex)->convertFrom0to1 (0.5f), 15.0f, 0.01f);
    EXPECT_NEAR (mirelock->getParam (M::outIndex)->getModulatedValue(), 0.0f, 1.0e-4f);

    auto& c = mirelock->getCompressor();
    EXPECT_NEAR (c.getParam (CompressorProcessor::thresholdIndex)->getModulatedValue(), -16.0f, 1.0e-3f);
    EXPECT_NEAR (c.getParam (CompressorProcessor::ratioIndex)->getValue(), 0.75f, 1.0e-6f);
    EXPECT_FLOAT_EQ (c.getParam (CompressorProcessor::autoReleaseIndex)->getValue(), 1.0f);
    EXPECT_NEAR (c.getParam (CompressorProcessor::postGainIndex)->getModulatedValue(), 0.0f, 1.0e-4f);

    EXPECT_TRUE (mirelock->getUsesDefaultPreset()) << "a slot without stored state loads its Default";
    // The compressor and equaliser share values with the outer effect, so a default preset loaded
    // by either of them would move the outer parameters as well. Only the outer effect may ask for
    // one.
    EXPECT_FALSE (c.getUsesDefaultPreset());
    EXPECT_FALSE (mirelock->getEqualiser().getUsesDefaultPreset());
    EXPECT_FALSE (mirelock->getConvolver().getUsesDefaultPreset());

    prepareAndSettle (*mirelock, rate, block);
    EXPECT_EQ (mirelock->getLatencySamples(), 0);

    std::unique_ptr<juce::Component> ui (mirelock->createUI());
    auto* panel = dynamic_cast<MirelockUI*> (ui.get());
    ASSERT_NE (panel, nullptr);
    const auto& knobs = panel->getParamPanel().getKnobs();
    EXPECT_EQ (knobs.size(), M::numParameters);
    // triggerClick posts a message instead of clicking at once, so the messages must be delivered
    // before the knob bounds below mean anything.
    panel->getControlsButton().triggerClick();
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    for (int i = 0; i < knobs.size(); ++i)
        EXPECT_TRUE (panel->getParamPanel().getLocalBounds().contains (knobs.knob (i)->getBounds())) << i;

    snapshots::Sheet sheet ("Mirelock panel", 1, 960, 520);
    sheet.add ("Mirelock", *panel);
    EXPECT_TRUE (sheet.save ("mirelock-panel").existsAsFile());
}

TEST_F (MirelockTest, EditorSeedsTheProductPaletteWithDarkSlateAndResizesFreely)
{
    getSharedData()->ensureDefaultStyleSheet();
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (sheet, nullptr);
    // The style sheet is the application-wide default look-and-feel, and the editor changes its
    // seed. The old seed is kept here and put back at the end, so that later tests see the palette
    // they would have seen without this one.
    const auto previousSeed = sheet->getPalette().seed;

    M mirelock;
    std::unique_ptr<juce::AudioProcessorEditor> editor (mirelock.createEditor());
    ASSERT_NE (editor, nullptr);
    // Changing the brightness keeps hue and saturation, so the seed is the same slate, darkened
    // from 48/255 = 0.19 to 0.1. The hue check needs its tolerance because the darker colour is
    // rounded to 8 bits per channel.
    const auto slate = juce::Colour (0xff202530);
    EXPECT_EQ (sheet->getPalette().seed.getARGB(), slate.withBrightness (0.1f).getARGB());
    EXPECT_NEAR (sheet->getPalette().seed.getHue(), slate.getHue(), 0.01f) << "slate";
    EXPECT_EQ (&editor->getLookAndFeel(), sheet);
    EXPECT_EQ (sheet->findColour (juce::TextEditor::backgroundColourId), sheet->getPalette().base) << "standard colours applied";

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMaximumWidth(), 10000);
    EXPECT_EQ (constrainer->getMaximumHeight(), 10000);
    // An aspect ratio of 0 means that none is enforced, so width and height can change
    // independently.
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 0.0);
    EXPECT_TRUE (editor->isResizable());

    // The panel inside the shell's bar is the effect's own, with one knob per parameter, under the strip.
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);
    auto* panel = dynamic_cast<MirelockUI*> (shell->bar.getPanel());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getParamPanel().getKnobs().size(), M::numParameters);
    EXPECT_EQ (panel->getPosition(), juce::Point<int> (4, AP_Layout::stripHeight));

    snapshots::Sheet picture ("Mirelock editor", 1, juce::jmax (400, editor->getWidth() + 40), editor->getHeight() + 120);
    const auto& palette = sheet->getPalette();
    picture.add ("Mirelock", *editor, { { "seed", palette.seed }, { "base", palette.base }, { "panel", palette.panel },
                                        { "accent", palette.accent }, { "text", palette.text } });
    EXPECT_TRUE (picture.save ("mirelock-editor").existsAsFile());

    // The order matters: JUCE expects the processor to be told before its editor is destroyed, and
    // the editor has to be gone before the processor. The seed is restored last, when this editor
    // no longer uses the style sheet.
    mirelock.editorBeingDeleted (editor.get());
    editor.reset();
    sheet->setSeedColour (previousSeed);
}

TEST_F (MirelockTest, TheReportedTailCoversTheLongestPreDelayAndTheResponseInUse)
{
    // Mix 1 and the longest pre-delay: the output after an impulse is all ring.
    auto ringSeconds = [] (M& mirelock, double fs)
    {
        run (mirelock, silence ((int) (0.4 * fs))); // past the fade-in of a new instance
        // The buffer holds the longest pre-delay, the longest response and half a second more.
        // With 200 ms and 3 s that is 3.7 s, or 177600 samples at 48 kHz, so a ring that runs too
        // long is seen and not cut off by the buffer's end.
        const int n = (int) ((M::maxPreDelayMs / 1000.0 + ConvolutionProcessor::maxSeconds + 0.5) * fs);
        auto impulse = silence (n);
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        const auto out = run (mirelock, impulse);
        // The ring ends at the last sample above -80 dB relative to the peak. The test noise falls
        // by only 6 dB a second, about 18 dB over 3 s, so it is still far above this floor where
        // the response stops, and the measured end is the true one.
        const float floor = out.getMagnitude (0, n) * 1.0e-4f;
        int last = 0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                if (std::abs (out.getSample (ch, i)) > floor)
                    last = juce::jmax (last, i);

        return (last + 1) / fs;
    };

    const struct { double fileSeconds, fs, expected; } table[] {
        { 0.5, 48000.0, 0.7 }, { 1.0, 44100.0, 1.2 }, { 4.0, 48000.0, 3.2 } // the engine keeps 3 s of the 4
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.fileSeconds) + " s at " + juce::String (row.fs));
        const ScopedSharedTransport at (row.fs, 120.0, 4);
        const auto file = ImpulseResponseFiles::packFolder().getChildFile ("tail " + juce::String (row.fileSeconds) + ".wav");
        // The file is written at 48 kHz whatever the row's rate. The 44.1 kHz row therefore
        // reaches 1.0 + 0.2 = 1.2 s only if the response is converted to the running rate. Played
        // sample for sample it would last about 1.09 s plus the pre-delay.
        ASSERT_TRUE (writeWav (file, { decayingNoise (row.fileSeconds, rate) }, rate));

        M mirelock;
        mirelock.getParam (M::preDelayIndex)->setUnnormalisedValue (M::maxPreDelayMs);
        ASSERT_TRUE (mirelock.getConvolver().loadImpulseResponse (file));
        mirelock.getParam (M::mixIndex)->setValueNotifyingHost (1.0f);
        prepareAndSettle (mirelock, row.fs, block);

        const double ring = ringSeconds (mirelock, row.fs);
        EXPECT_NEAR (ring, row.expected, 0.01);
        EXPECT_GE (mirelock.getTailLengthSeconds(), ring) << "a host stopping after the tail cuts nothing";
        EXPECT_LE (mirelock.getTailLengthSeconds(), ring + 0.15) << "nor keeps running long after it";
    }

    // A shorter response swapping in while it plays shortens the tail with it.
    const auto longFile = ImpulseResponseFiles::packFolder().getChildFile ("tail 4.wav");
    // Both files were written by the loop above, which builds the names from fileSeconds, so the
    // 4.0 and 0.5 rows must stay in the table for these names to exist.
    const auto shortFile = ImpulseResponseFiles::packFolder().getChildFile ("tail 0.5.wav");
    M mirelock;
    ASSERT_TRUE (mirelock.getConvolver().loadImpulseResponse (longFile));
    prepareAndSettle (mirelock, rate, block);
    // PreDelay was left at its default of 0 for this instance, yet the tail must still reach 3 +
    // 0.2 s. The tail counts the longest possible pre-delay and not the current setting, so it
    // need not change when the knob moves.
    EXPECT_GE (mirelock.getTailLengthSeconds(), 3.2);
    ASSERT_TRUE (mirelock.getConvolver().loadImpulseResponse (shortFile));
    // The length before the swap is what the wait compares against. Blocks must keep running
    // meanwhile, and a load of equal length would never end the wait.
    const int before = mirelock.getConvolver().getImpulseResponseLength();
    ASSERT_TRUE (runUntil ([&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer midi; mirelock.processBlock (b, midi); }, block, rate,
                           [&] { return mirelock.getConvolver().getImpulseResponseLength() != before; }));
    EXPECT_GE (mirelock.getTailLengthSeconds(), 0.7);
    EXPECT_LE (mirelock.getTailLengthSeconds(), 0.85);
}

TEST_F (MirelockTest, MixFramesDryAndWetAndOutActsTwice)
{
    // A single tap makes the wet path the input at -18.06 dB, well under the compressor's threshold.
    const auto in = noise (48000, 0.01f);
    // Out at -6 dB costs 12 dB because it is applied twice, and it does so for dry and wet alike:
    // 0 - 12 = -12 dB at mix 0 and -18.06 - 12 = -30.06 dB at mix 1. The noise peaks at 0.01, so
    // the wet path peaks near -58 dB and the compressor, with its threshold at -16 dB, leaves it
    // alone.
    const struct { float mix, outDb; double expectedDb; } table[] {
        { 0.0f, 0.0f, 0.0 }, { 0.0f, -6.0f, -12.0 }, { 1.0f, 0.0f, -18.06 }, { 1.0f, -6.0f, -30.06 },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.mix) + " " + juce::String (row.outDb));
        M mirelock;
        setUp (mirelock, row.mix, row.outDb);
        EXPECT_NEAR (gainDb (in, run (mirelock, in), 4800), row.expectedDb, 0.1);
    }

}

TEST_F (MirelockTest, WhileBusyOrSavingOnlyTheDryShareIsHeard)
{
    struct SavingMirelock : M
    {
        // Returning true throughout keeps the effect in its saving state from setUp to the last
        // block, with no real save to time.
        bool isSaving() override { return true; }
    };

    const auto in = noise (24000, 0.1f);
    SavingMirelock mirelock;
    setUp (mirelock, 0.85f, 0.0f);
    // At mix 0.85 the dry share is 0.15, or -16.48 dB. The wet share would have a gain of 0.85 *
    // 0.125 = 0.106, large enough against 0.15 to push the result well outside the 0.05 dB
    // tolerance if it were heard.
    EXPECT_NEAR (gainDb (in, run (mirelock, in), 2400), 20.0 * std::log10 (0.15), 0.05);
}

TEST_F (MirelockTest, PreDelayOf200MsAtASharedRateOf44100IsAnOnsetOf8820Samples)
{
    ScopedSharedTransport at44 (44100.0, 120.0, 4);

    // Measured against PreDelay 0, as the equaliser's all-pass moves the peak by a sample.
    int peaks[2] {};

    for (int k = 0; k < 2; ++k)
    {
        M mirelock;
        mirelock.getParam (M::preDelayIndex)->setUnnormalisedValue (k == 0 ? 0.0f : 200.0f);
        setUp (mirelock, 1.0f, 0.0f, 44100.0);
        // The 16384 samples leave room for the delayed peak at about 8820, which is 0.2 s * 44100.
        peaks[k] = impulseDelay ([&] (juce::AudioBuffer<float>& b) { juce::MidiBuffer midi; mirelock.processBlock (b, midi); }, 16384);
    }

    // The tap sits 100 samples into the file, so a peak within 2 samples also shows that the
    // leading silence was trimmed. Otherwise it would add to the pre-delay the user hears.
    EXPECT_LE (peaks[0], 2);
    EXPECT_EQ (peaks[1] - peaks[0], 8820);
}

TEST_F (MirelockTest, ThePostGainStaysAtZeroDecibels)
{
    const auto in = noise (24000, 0.01f);
    M reference, pushed;
    setUp (reference, 1.0f, 0.0f);
    setUp (pushed, 1.0f, 0.0f);
    // The gain is raised after setUp, so it is the running effect that has to hold it at 0 dB and
    // not its preparation. Mix is 1 so that the output is purely the compressed path: a post gain
    // that took effect would make this instance 12 dB louder than the reference.
    pushed.getCompressor().getParam (CompressorProcessor::postGainIndex)->setUnnormalisedValue (12.0f);

    const auto a = run (reference, in);
    const auto b = run (pushed, in);
    EXPECT_NEAR (pushed.getCompressor().getParam (CompressorProcessor::postGainIndex)->getModulatedValue(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (gainDb (a, b, 2400), 0.0, 0.05);
}

TEST_F (MirelockTest, ANonFiniteSampleInEitherChannelSilencesItsBlockAndTheNextBlocksRecover)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    struct Bad
    {
        std::vector<std::pair<int, float>> samples; // position in the bad block, value
        int length;                                 // of the bad block
    };

    // Both kinds together; each kind alone; one in the last sample of a block whose length
    // is not a multiple of four.
    const Bad cases[] { { { { 100, nan }, { 200, inf } }, block }, { { { 0, nan } }, block }, { { { 203, -inf } }, block },
                        { { { block - 4, inf } }, block - 3 } };

    for (const auto& bad : cases)
    for (const int badChannel : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "channel " << badChannel << ", first bad sample at " << bad.samples[0].first);
        // The twin receives the same noise but with zeros where the bad samples were. Matching it
        // afterwards proves that the bad block entered the delay and reverb history with zeros in
        // those places, and that the history was neither reset nor skipped.
        M mirelock, twin;
        setUp (mirelock, 0.85f, 0.0f);
        setUp (twin, 0.85f, 0.0f);
        auto in = noise (block * 12, 0.3f);
        auto clean = in;
        juce::MidiBuffer midi;

        // The start is advanced by the actual length, since the bad block may have 509 samples
        // instead of 512. The later blocks then begin 3 samples earlier and the last 3 samples of
        // the input go unused.
        for (int b = 0, start = 0; b < 12; ++b)
        {
            const int length = b == 4 ? bad.length : block;
            // These buffers only refer to the samples of in and clean, so setSample and
            // processBlock change those in place.
            juce::AudioBuffer<float> piece (in.getArrayOfWritePointers(), 2, start, length);
            juce::AudioBuffer<float> twinPiece (clean.getArrayOfWritePointers(), 2, start, length);
            start += length;

            if (b == 4)
            {
                for (auto [at, value] : bad.samples)
                {
                    piece.setSample (badChannel, at, value);
                    twinPiece.setSample (badChannel, at, 0.0f); // what the bad samples enter as
                }
            }

            mirelock.processBlock (piece, midi);
            twin.processBlock (twinPiece, midi);

            if (b == 4)
            {
                EXPECT_EQ (piece.getMagnitude (0, length), 0.0f) << "the bad block is silenced on both channels";
                // The twin plays its zeroed block normally while the other instance must output
                // silence, so comparing the two makes sense only before and after this block.
                continue;
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_NEAR (piece.getSample (ch, i), twinPiece.getSample (ch, i), 1.0e-6f) << b << " " << ch << " " << i;

            if (b > 4)
            {
                // A silent output in both instances would pass the comparison above, so this makes
                // sure there is sound. It looks at the channel that had no bad sample, and
                // badChannel takes both values.
                EXPECT_GT (piece.getRMSLevel (1 - badChannel, 0, length), 0.01f) << "playing again";
            }
        }
    }
}

//==============================================================================
TEST_F (MirelockTest, AChosenResponseSurvivesSaveAndLoadInANewInstanceAsABareName)
{
    const auto chosen = dataFolder.getUserFolder().getParentDirectory().getChildFile ("My Stuff").getChildFile ("Room.wav");
    ASSERT_TRUE (writeWav (chosen, { padded ({ 1.0f, -0.5f, 0.25f }), padded ({ 0.1f }) }, rate));

    // The blob is declared outside the scope so that the source instance is destroyed before the
    // target exists. What the target knows then comes from the blob and the folder.
    juce::MemoryBlock blob;
    {
        M source;
        ASSERT_TRUE (source.loadImpulseResponseFile (chosen));
        const auto copy = ImpulseResponseFiles::userFolder().getChildFile ("Room.wav");
        EXPECT_EQ (source.getConvolver().getImpulseResponseFile(), copy) << "kept in the user's impulse-response folder";
        EXPECT_TRUE (copy.existsAsFile());

        // The extra state is saved to a tree of its own just to read the stored name. The round
        // trip itself uses the complete state in the blob.
        juce::ValueTree saved ("state");
        source.saveExtraState (saved);
        EXPECT_EQ (saved.getProperty ("convFile").toString(), "Room.wav") << "no local path in a preset";
        source.getStateInformation (blob);
    }

    // The chosen file may go away: the copy stays.
    ASSERT_TRUE (chosen.deleteFile());

    M target;
    target.setStateInformation (blob.getData(), (int) blob.getSize());
    waitForLoad (target);
    EXPECT_EQ (target.getConvolver().getImpulseResponseFile(), ImpulseResponseFiles::userFolder().getChildFile ("Room.wav"));

    // It plays the chosen response (its first channel).
    prepareAndSettle (target, rate, block);
    // The scaling is taken from the first channel alone: the squares sum to 1.3125 with a root of
    // 1.1456, so the first tap becomes 0.125 / 1.1456 = 0.1091. The second channel's tap of 0.1
    // must not enter into it.
    EXPECT_LT (convolverDeviation (target, normalised ({ 1.0f, -0.5f, 0.25f })), 1.0e-5f);
}

TEST_F (MirelockTest, ALoadWithoutAssetOrChosenResponseKeepsTheResponseInUse)
{
    const std::vector<float> taps { 1.0f, 0.5f };
    const auto file = ImpulseResponseFiles::packFolder().getChildFile ("kept.wav");
    ASSERT_TRUE (writeWav (file, { padded (taps) }, rate));

    M mirelock;
    ASSERT_TRUE (mirelock.getConvolver().loadImpulseResponse (file));
    mirelock.getParam (M::mixIndex)->setValueNotifyingHost (1.0f);
    prepareAndSettle (mirelock, rate, block);

    for (const auto& stored : { juce::String(), juce::String ("gone.wav"), juce::String ("/etc/passwd") })
    {
        SCOPED_TRACE (stored);
        juce::ValueTree tree ("state");

        // The first case leaves the property out entirely, as in a state that never had a chosen
        // response. The others name a file that is not in the folder and an absolute path, and
        // neither may replace the response.
        if (stored.isNotEmpty())
            tree.setProperty ("convFile", stored, nullptr);

        mirelock.loadExtraState (tree);
        EXPECT_LT (convolverDeviation (mirelock, normalised (taps)), 1.0e-5f) << "still the same response";
        EXPECT_EQ (mirelock.getConvolver().getImpulseResponseFile(), juce::File()) << "nothing remembered";
    }
}

TEST_F (MirelockTest, ALoadTakesThePresetsAssetFirstThenTheChosenResponse)
{
    // The asset already lies where its link resolves to, so no download is needed. The link has an
    // underscore where the local name has a space, and the assertion on getAssetFile confirms that
    // the two are matched.
    const auto asset = SharedConstants::userDownloadsFolder().getChildFile ("files/Media/Hall Asset.wav");
    ASSERT_TRUE (writeWav (asset, { padded ({ 1.0f, -0.25f }) }, rate));
    const auto chosen = ImpulseResponseFiles::userFolder().getChildFile ("Chosen.wav");
    ASSERT_TRUE (writeWav (chosen, { padded ({ 1.0f, 0.75f }) }, rate));

    for (const bool withAsset : { true, false })
    {
        SCOPED_TRACE (withAsset ? "asset" : "no asset");
        M mirelock;

        if (withAsset)
            mirelock.getMetaTree().getOrCreateChildWithName ("asset", nullptr)
                .setProperty ("download_link", server.getBaseUrl() + "files/Media/Hall_Asset.wav", nullptr);

        ASSERT_EQ (mirelock.getWebExchange().getAssetFile() == asset, withAsset);
        prepareAndSettle (mirelock, rate, block);

        juce::ValueTree tree ("state");
        // The chosen name is stored in both rounds, so with an asset present both sources are
        // available and the order of preference decides. Both responses have two taps, so their
        // lengths cannot tell them apart, but the values do: about 0.121 and -0.030 for the asset,
        // 0.1 and 0.075 for the chosen file.
        tree.setProperty ("convFile", "Chosen.wav", nullptr);
        mirelock.loadExtraState (tree);
        EXPECT_EQ (mirelock.getConvolver().getImpulseResponseFile(), withAsset ? asset : chosen);
        EXPECT_LT (convolverDeviation (mirelock, normalised (withAsset ? std::vector<float> { 1.0f, -0.25f } : std::vector<float> { 1.0f, 0.75f })),
                   1.0e-5f);
        EXPECT_TRUE (mirelock.getParam (M::mixIndex)->getValueObject()->isInteger) << "whole percent";
    }
}

TEST_F (MirelockTest, AStoredStateAppliedRightAfterConstructionIsNotOverwrittenByTheDefaultPreset)
{
    // "Default" is not here yet: asking for it downloads it, and the download lands late.
    juce::MemoryBlock presetBytes;
    {
        M preset;
        preset.getMetaTree().setProperty ("name", "Default", nullptr);
        preset.getParam (M::preDelayIndex)->setUnnormalisedValue (10.0f);
        ASSERT_TRUE (preset.writePresetFile().wasOk());
        const auto file = findPresetFile ("Mirelock", "Default");
        ASSERT_TRUE (file.loadFileAsData (presetBytes));
        // The bytes are kept for the server's reply and the local file is removed, so that a
        // request for Default has to go through the delayed download.
        ASSERT_TRUE (file.deleteFile());
    }

    online_testing::StandInServer::Reply download;
    download.body = presetBytes;
    download.contentType = "application/octet-stream";
    // The delay makes the preset arrive after the stored state was applied, which is when it could
    // overwrite it. The 1500 ms wait further down is longer than this on purpose, so the late
    // arrival falls inside the test.
    download.delayMs = 400;
    server.setReply ("presets/download_preset/", download);

    juce::MemoryBlock blob;
    {
        M source;
        source.getParam (M::preDelayIndex)->setUnnormalisedValue (120.0f);
        source.getStateInformation (blob);
    }

    M restored;
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    waitForLoad (restored);
    testing_support::runMessageLoopFor (1500);
    waitForLoad (restored);
    // The default preset carries 10 ms and the stored state 120 ms, so the value shows which of
    // them was applied last.
    EXPECT_NEAR (restored.getParam (M::preDelayIndex)->getModulatedValue(), 120.0f, 0.5f);
}

TEST_F (MirelockTest, OnlyADeveloperUploadsAndOnlyAResponseFromTheImpulseResponseFolders)
{
    server.setJson ("clip/upload_audio/", R"({"id": 77, "name": "Room"})");
    const auto chosen = dataFolder.getUserFolder().getParentDirectory().getChildFile ("Room.wav");
    ASSERT_TRUE (writeWav (chosen, { padded ({ 1.0f, 0.5f }) }, rate));
    const auto downloaded = SharedConstants::userDownloadsFolder().getChildFile ("elsewhere").getChildFile ("Asset.wav");
    ASSERT_TRUE (writeWav (downloaded, { padded ({ 1.0f, 0.5f }) }, rate));
    ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@quill.test");

    // The first two rows each break just one of the two conditions, so either check has to stop
    // the upload by itself.
    const struct
    {
        const char* name;
        const char* email;
        bool chosenFile; // else a file outside the impulse-response folders
        size_t uploads;
    } table[] {
        { "not a developer", "user@quill.test", true, 0 },
        { "a file outside the folders", "dev@quill.test", false, 0 },
        { "a developer's chosen response", "dev@quill.test", true, 1 },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        signIn (row.email, 5);
        M mirelock;
        ASSERT_TRUE (row.chosenFile ? mirelock.loadImpulseResponseFile (chosen) : mirelock.getConvolver().loadImpulseResponse (downloaded));
        // The server keeps the requests of earlier rows, so only the difference counts as this
        // row's uploads.
        const auto before = server.getRequests ("clip/upload_audio/").size();
        mirelock.uploadAsset();
        const auto uploads = server.getRequests ("clip/upload_audio/");
        EXPECT_EQ (uploads.size() - before, row.uploads);

        // EXPECT_EQ does not stop the test, so without the empty check a missing upload would lead
        // to back() on an empty list.
        if (row.uploads > 0 && ! uploads.empty())
        {
            EXPECT_EQ (uploads.back().field ("pack"), "Mirelock");
            EXPECT_EQ (uploads.back().files.size(), 1u);
        }
    }
}

//==============================================================================
TEST_F (MirelockTest, NoAllocationWhileNewResponsesArePendingAndSwapIn)
{
    const auto shortFile = ImpulseResponseFiles::packFolder().getChildFile ("short.wav");
    const auto longFile = ImpulseResponseFiles::packFolder().getChildFile ("long.wav");
    ASSERT_TRUE (writeWav (shortFile, { decayingNoise (0.2, rate) }, rate));
    ASSERT_TRUE (writeWav (longFile, { decayingNoise (0.5, rate, 4) }, rate));

    auto effect = createInternalPlugin (M::effectTypeId);
    auto& mirelock = dynamic_cast<M&> (*effect);
    ASSERT_TRUE (mirelock.getConvolver().loadImpulseResponse (shortFile));
    prepareAndSettle (mirelock, rate, block);

    // The flag is atomic because the loader reads it while the test thread clears it. Both threads
    // must be joined before the test can return, so no ASSERT belongs between here and the joins:
    // leaving with a thread still joinable would end the whole program.
    std::atomic<bool> running { true };
    std::thread loader ([&]
    {
        for (int k = 0; running; ++k)
        {
            // It begins with the long file because the short one is already in use. Alternating
            // 0.5 s and 0.2 s changes the length with each swap, which is how the audio thread
            // notices one.
            mirelock.getConvolver().loadImpulseResponse (k % 2 == 0 ? longFile : shortFile);
            std::this_thread::sleep_for (std::chrono::milliseconds (60));
        }
    });

    struct { std::size_t allocations = 0, locks = 0, writes = 0; int swaps = 0; } totals;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        SignalSource source (Signal::noise, rate);
        int length = mirelock.getConvolver().getImpulseResponseLength();

        for (int b = 0; b < 600; ++b)
        {
            source.fill (buffer);

            // The first two blocks run uncounted, so only the steady state after the start is held
            // to zero allocations.
            if (b < 2)
            {
                mirelock.processBlock (buffer, midi);
                continue;
            }

            {
                // The counter's scope encloses processBlock alone, leaving out the test's own work
                // of filling the buffer, reading the length and sleeping.
                const testing_support::ScopedAllocationCounter counter;
                mirelock.processBlock (buffer, midi);
                totals.allocations += counter.count();
                totals.locks += counter.locks();
                totals.writes += counter.writes();
            }

            if (const int now = mirelock.getConvolver().getImpulseResponseLength(); now != length)
            {
                ++totals.swaps;
                length = now;
            }

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    // The audio thread is joined first so that new responses keep coming until its last block. The
    // totals are plain numbers written by that thread, and the join is what makes reading them
    // here valid.
    audio.join();
    running = false;
    loader.join();
    // The 600 blocks take at least about 0.3 s because of the 0.5 ms pauses, which leaves room for
    // about five loads 60 ms apart. Without this check the zeros below could come from a run in
    // which nothing was swapped.
    EXPECT_GE (totals.swaps, 3);
    EXPECT_EQ (totals.allocations, 0u);
    EXPECT_EQ (totals.locks, 0u);
    EXPECT_EQ (totals.writes, 0u);
}

TEST_F (MirelockTest, BothEffectsStayFiniteRealtimeSafeAndRecoverForEveryBlockRateAndSignal)
{
    // The file is written at 48 kHz and none of the three rates below equals that, so no
    // combination runs at the response's own rate.
    const auto file = ImpulseResponseFiles::packFolder().getChildFile ("half second.wav");
    ASSERT_TRUE (writeWav (file, { decayingNoise (0.5, rate) }, rate));

    for (const bool wholeEffect : { true, false })
        for (const double fs : { 44100.0, 96000.0, 192000.0 })
            for (const int size : blockSizes)
                for (const auto signal : signals)
                {
                    const auto label = juce::String (wholeEffect ? "Mirelock " : "convolver ") + juce::String (fs) + " "
                                       + juce::String (size) + " " + signalName (signal);
                    std::unique_ptr<InternalPlugin> effect;
                    ConvolutionProcessor* convolver = nullptr;

                    if (wholeEffect)
                    {
                        effect = createInternalPlugin (M::effectTypeId);
                        convolver = &dynamic_cast<M&> (*effect).getConvolver();
                    }
                    else
                    {
                        auto c = std::make_unique<ConvolutionProcessor>();
                        // The raw pointer is taken before the move, which empties c. The object
                        // itself stays where it is, now owned by effect, so the pointer remains
                        // valid for the load below.
                        convolver = c.get();
                        effect = std::move (c);
                    }

                    ASSERT_TRUE (convolver->loadImpulseResponse (file));
                    const auto report = runOnAudioThread (*effect, fs, size, signal, size < 64 ? 40 : 6);
                    EXPECT_EQ (report.allocations, 0u) << label;
                    EXPECT_EQ (report.locks, 0u) << label;
                    EXPECT_EQ (report.writes, 0u) << label;
                    EXPECT_TRUE (report.lastBlockFinite) << label;
                }
}

} // namespace mirelock_processor_tests
