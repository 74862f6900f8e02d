/*
 * Drives a TessalineAP with sines, silence, noise and parameter moves, and checks the levels,
 * display queues, crossover values and stored state that come out. Each test gets a fresh effect
 * and shared transport from the fixture; a typical one sets parameters, prepares the effect, runs
 * blocks in place, then compares the buffer with its input or drains a queue. Expected gains rest
 * on two curves: the identity, where a deviation from 0 dB comes from the rest of the chain, and
 * the default curve, which lifts -20 dB by 8.5 dB and lowers 0 dB by 3 dB. The last tests move
 * from values to threads, allocations and locks, where timing and not sound is at stake.
 */
#include "EffectRunSupport.h"
#include "TessalineTestSupport.h"
#include "effects/EffectFactory.h"
#include "effects/dynamics/TessalineAP.h"
#include "modulation/ModulatorSupport.h"
#include "support/TempDataFolder.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace tessaline_ap_tests
{
namespace
{
using namespace effect_testing;
using P = TessalineAP::Param;

// Two end points on the diagonal make output equal input over the whole -60 to 0 dB span, so the
// band's gain is 0 dB at every level.
void setIdentity (TessalineContour& contour, int bank) { setBankLevels (contour, bank, { { -60.0f, -60.0f }, { 0.0f, 0.0f } }); }

class TessalineTest : public testing_support::TempDataFolderTest
{
protected:
    // Declared before the effect so that it is built first and destroyed last: the effect lives
    // entirely within the transport's lifetime. At 120 bpm and 4 beats a measure lasts 2 s.
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    TessalineAP fx;

    MidiParam& p (int index) { return *fx.getParam (index); }
    void set (int index, float value) { p (index).setUnnormalisedValue (value); }

    // Both banks become the identity, so the result does not depend on Morph or on the bank
    // switch.
    void identityCurves()
    {
        setIdentity (fx.getContour(), 0);
        setIdentity (fx.getContour(), 1);
    }

    /** Output over input level in dB of a sine, measured after the 200 ms fade-in and the filters settled. */
    double sineGainDb (double hz, float amplitude = 0.1f)
    {
        return settledSineGainDb (fx, hz, amplitude);
    }

    /** Drains a display queue and gives its last value (NaN when it held none). */
    static float lastQueued (LockFreeQueue& q)
    {
        // An empty queue must fail a test and not look like a reading: EXPECT_NEAR, EXPECT_GT and
        // EXPECT_LT all fail on NaN. Reading also empties the queue, so the next call sees just
        // what was queued since.
        float last = std::numeric_limits<float>::quiet_NaN();

        for (int k = q.getNumReady(); k > 0; --k)
            q.read (&last, 1);

        return last;
    }
};

//==============================================================================
TEST_F (TessalineTest, ParametersKeepTheirIdsUnitsRangesAndDefaults)
{
    // One expected parameter. A colour of 0 means that the colour is not checked, as a NaN
    // resetDefault means that the reset is not.
    struct Row
    {
        const char* id; const char* display; const char* units; float lo, hi, initial, resetDefault;
        juce::uint32 colour;
    };
    // resetDefault in units; NAN where the parameter keeps none of its own.
    const float none = std::numeric_limits<float>::quiet_NaN();
    // The rows stand in index order from preGainIndex on, because the loop below finds each
    // parameter by adding the row number. A parameter inserted in the middle needs its row at the
    // same place.
    const Row table[] = {
        { "PreGain", "PreGain", "dB", -60.0f, 12.0f, 0.0f, 0.0f, 0 },
        { "LoCrossover", "Lo Crossover", "Hz", 20.0f, 20000.0f, 20.0f, 20.0f, 0 },
        { "HiCrossover", "Hi Crossover", "Hz", 20.0f, 20000.0f, 20000.0f, 20000.0f, 0 },
        { "Morph", "Morph", "%", 0.0f, 100.0f, 0.0f, none, 0 },
        { "Drive", "Drive", "dB", -48.0f, 48.0f, 0.0f, 0.0f, 0 },
        { "Attack", "Attack", "ms", 0.0f, 400.0f, 1.0f, none, 0 },
        { "Release", "Release", "ms", 0.0f, 5000.0f, 10.0f, 50.0f, 0 },
        { "Smooth", "Smooth", "ms", 0.0f, 10.0f, 1.0f, none, 0 },
        { "PostGain", "Post", "dB", -80.0f, 24.0f, 0.0f, 0.0f, 0 },
        { "AutoMakeup", "Auto", "", 0.0f, 1.0f, 0.0f, 0.0f, 0xff800080 },
        { "AutoRelease", "Auto", "", 0.0f, 1.0f, 0.0f, 0.0f, 0xff800080 },
        { "UsePeak", "Peak", "", 0.0f, 1.0f, 0.0f, 1.0f, 0xfff5f5f5 },
    };

    auto effect = createInternalPlugin (TessalineAP::effectTypeId);
    // ASSERT leaves the test on failure, so the static_cast below is reached with a real
    // TessalineAP.
    ASSERT_NE (dynamic_cast<TessalineAP*> (effect.get()), nullptr);
    EXPECT_EQ (effect->getName(), "Tessaline");
    auto& t = static_cast<TessalineAP&> (*effect);
    ASSERT_EQ (t.getNumParams(), (int) P::numParams);
    // Comparing the value objects shows that index and getter lead to the same parameter, which
    // equal values alone would not.
    EXPECT_EQ (t.getParam (P::enabledIndex)->getValueObject(), t.getEnabledParam().getValueObject());
    EXPECT_EQ (t.getParam (P::mixIndex)->getValueObject(), t.getMixParam().getValueObject());
    EXPECT_FLOAT_EQ (t.getMixParam().getValue(), 1.0f);

    for (int i = 0; i < (int) std::size (table); ++i)
    {
        const auto& r = table[i];
        auto& param = *t.getParam (P::preGainIndex + i);
        const juce::String where (r.display);
        EXPECT_EQ (param.getIdentifier().toString(), r.id) << where;
        EXPECT_EQ (param.getParamName(), r.display) << where;
        EXPECT_EQ (param.getUnits(), r.units) << where;
        EXPECT_FLOAT_EQ (param.getNormalisableRange().start, r.lo) << where;
        EXPECT_FLOAT_EQ (param.getNormalisableRange().end, r.hi) << where;
        // The tolerance is a thousandth of the range, so that skewed ranges may round: 5 ms for
        // Release, about 20 Hz for the crossovers, 0.001 for the switches.
        EXPECT_NEAR (param.getModulatedValue(), r.initial, 1.0e-3f * (r.hi - r.lo)) << where;

        // The starting value and the reset value are separate things: Release starts at 10 ms but
        // resets to 50 ms, and Peak starts off but resets to on. The start is therefore checked
        // before the reset overwrites it.
        if (! std::isnan (r.resetDefault))
        {
            param.setValueInternal (param.getDefaultValue(), false);
            EXPECT_NEAR (param.getModulatedValue(), r.resetDefault, 1.0e-3f * (r.hi - r.lo)) << where << " reset";
        }

        if (r.colour != 0)
        {
            EXPECT_EQ (param.getValueObject()->getColour().getARGB(), r.colour) << where;
        }
    }

    // The skews put these values at mid travel.
    EXPECT_NEAR (t.getParam (P::releaseIndex)->getNormalisableRange().convertTo0to1 (50.0f), 0.5f, 1.0e-4f);
    // Without a skew 1 ms would sit at 0.1 of the travel, and 0 dB on the next line at 80 / 104,
    // about 0.77.
    EXPECT_NEAR (t.getParam (P::smoothIndex)->getNormalisableRange().convertTo0to1 (1.0f), 0.5f, 1.0e-4f);
    EXPECT_NEAR (t.getParam (P::postGainIndex)->getNormalisableRange().convertTo0to1 (0.0f), 0.5f, 1.0e-4f);
}

//==============================================================================
TEST_F (TessalineTest, EditorSeedsTheProductPaletteWithDarkOlive)
{
    // The sheet has to exist before the cast below, which fails for any other look and feel.
    getSharedData()->ensureDefaultStyleSheet();
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (sheet, nullptr);
    // The default look and feel is shared by the whole process, so the seed is kept here and put
    // back at the end; otherwise later tests would run with this editor's palette.
    const auto previousSeed = sheet->getPalette().seed;

    std::unique_ptr<juce::AudioProcessorEditor> editor (fx.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (sheet->getPalette().seed.getARGB(), juce::Colour (0xff808000).withBrightness (0.1f).getARGB());
    // Brightness and hue get a tolerance because a colour stores 8 bits a channel: 0.1 of 255 is
    // 25.5 and has to round.
    EXPECT_NEAR (sheet->getPalette().seed.getBrightness(), 0.1f, 0.01f);
    EXPECT_NEAR (sheet->getPalette().seed.getHue(), juce::Colour (0xff808000).getHue(), 0.01f) << "olive";
    EXPECT_EQ (&editor->getLookAndFeel(), sheet);

    // The effect is told first, while the pointer still leads to a live editor; after the reset
    // there would be nothing valid to pass.
    fx.editorBeingDeleted (editor.get());
    editor.reset();
    sheet->setSeedColour (previousSeed);
}

TEST_F (TessalineTest, IdentityCurveIsFlatAtAnyCrossovers)
{
    identityCurves();
    // The splits cover a narrow band, a decade, the full range and a band of just 100 Hz. Flatness
    // in all of them needs the bands to add up again without a dip where they overlap.
    const struct { float lo, hi; } splits[] = { { 500.0f, 800.0f }, { 200.0f, 2000.0f }, { 20.0f, 20000.0f }, { 1000.0f, 1100.0f } };

    for (const auto& s : splits)
    {
        // Hi goes first and lands above the Lo left by the row before (800 over 20, 2000 over 500,
        // 20000 over 200, 1100 over 20), so no step asks for a crossed pair.
        set (P::hiCrossoverIndex, s.hi);
        set (P::loCrossoverIndex, s.lo);

        // The frequencies fall below, on, between and above the crossovers; 500 and 800 Hz are the
        // first split itself, and 1050 Hz lies inside the narrowest band.
        for (double hz : { 60.0, 300.0, 500.0, 650.0, 800.0, 1050.0, 3000.0, 12000.0 })
            EXPECT_NEAR (sineGainDb (hz), 0.0, 0.1) << s.lo << " / " << s.hi << " at " << hz << " Hz";
    }
}

TEST_F (TessalineTest, DefaultCurveSetsTheMiddleBandsGain)
{
    // With the limiter off, the gain measured is the curve's alone, also for the full-scale sine.
    fx.getLimiter().enabled = false;
    // Peak detection makes the sine's amplitude the level that the curve sees: 0.1 reads as -20
    // dB, where RMS would read 3 dB less and land elsewhere on the curve.
    set (P::usePeakIndex, 1.0f);
    set (P::releaseIndex, 5000.0f); // the envelope holds the sine's peak
    // The curve gives -20 dB out at -40 dB in and -3 dB out at 0 dB in. Halfway, -20 dB in gives
    // -11.5 dB out, a gain of 8.5 dB.
    const struct { float amplitudeDb, expectedGainDb; } table[] = { { -50.0f, 10.0f }, { -20.0f, 8.5f }, { 0.0f, -3.0f } };
    // Rising levels: the held envelope climbs to each within the attack time.

    for (const auto& r : table)
        EXPECT_NEAR (sineGainDb (1000.0, std::pow (10.0f, r.amplitudeDb / 20.0f)), r.expectedGainDb, 0.2) << r.amplitudeDb;

    // Bank A still holds the default curve, so a Morph that failed to reach bank B would show as
    // 8.5 dB here instead of 0.
    set (P::morphIndex, 100.0f);
    setIdentity (fx.getContour(), 1);
    EXPECT_NEAR (sineGainDb (1000.0, 0.1f), 0.0, 0.2) << "Morph at 100 % reads bank B";
}

TEST_F (TessalineTest, MorphFollowsItsSwitchElseTheBankFlag)
{
    // Bank B differs from bank A from here on, so the sine measured below tells which of them is
    // in use.
    setIdentity (fx.getContour(), 1);
    auto& morph = p (P::morphIndex);
    morph.setUnnormalisedValue (25.0f);
    EXPECT_FLOAT_EQ (fx.getMorph(), 0.25f);

    // Switched off, Morph keeps its 25 % but getMorph stops reading it: the bank flag decides,
    // giving exactly 0 or 1.
    morph.setActive (false);
    EXPECT_FLOAT_EQ (fx.getMorph(), 0.0f);
    fx.setStateProperty ("bankB", true); // as the editor's bank switch writes it
    EXPECT_FLOAT_EQ (fx.getMorph(), 1.0f);
    EXPECT_NEAR (sineGainDb (1000.0, 0.1f), 0.0, 0.2) << "bank B's identity curve";

    // The flag is cleared first, so the 0.25 read during the gesture can come from nothing but the
    // parameter, which is still switched off.
    fx.setBankB (false);
    EXPECT_FLOAT_EQ (fx.getMorph(), 0.0f);
    morph.beginGesture();
    EXPECT_FLOAT_EQ (fx.getMorph(), 0.25f) << "a gesture on Morph counts as active";
    morph.endGesture();
}

TEST_F (TessalineTest, BandOnlyRemovesTheOutsideBands)
{
    identityCurves();
    set (P::hiCrossoverIndex, 2000.0f);
    set (P::loCrossoverIndex, 200.0f);
    fx.setBandOnly (true);
    // 50 Hz lies two octaves under Lo and 10 kHz more than two over Hi, far enough out for the
    // filters to reach -40 dB. 630 Hz is near the geometric middle of 200 and 2000 Hz, where both
    // slopes matter least.
    EXPECT_LT (sineGainDb (50.0), -40.0);
    EXPECT_LT (sineGainDb (10000.0), -40.0);
    EXPECT_NEAR (sineGainDb (630.0), 0.0, 0.1);

    // The same two frequencies must come back at full level, which shows that the switch drops the
    // outer bands without changing the filters for good.
    fx.setBandOnly (false);
    EXPECT_NEAR (sineGainDb (50.0), 0.0, 0.1);
    EXPECT_NEAR (sineGainDb (10000.0), 0.0, 0.1);
}

TEST_F (TessalineTest, AutomaticMakeupIsCappedAtTheTopOfPostGain)
{
    identityCurves();
    set (P::hiCrossoverIndex, 1100.0f);
    set (P::loCrossoverIndex, 1000.0f);
    set (P::autoMakeupIndex, 1.0f);
    fx.setBandOnly (true);
    // The measured gain is dropped, as the run serves to leave a makeup target behind. A square
    // root halves the difference in dB: a band 60 dB down would ask for 30 dB.
    sineGainDb (100.0); // a narrow band far from the signal: sqrt (in / out) asks for far more
    EXPECT_NEAR (juce::Decibels::gainToDecibels (fx.getMakeupTarget()), TessalineAP::maxMakeupGainDb, 0.01);
}

TEST_F (TessalineTest, SwitchedOffLeavesTheBlockUntouched)
{
    prepareEffect (fx, 48000.0, 512);
    // Switched off after preparing and before the first block, the very block that a running
    // effect fades in from silence. A ramp still at work would show up at once.
    p (P::enabledIndex).setValueInternal (0.0f, false);
    auto signal = sineBlock (2, 512, 440.0, 48000.0, 0.7f);
    // The block is processed in place, so the input has to be copied first. The comparison below
    // is exact, with no tolerance for a gain of nearly 1.
    const juce::AudioBuffer<float> input (signal);
    juce::MidiBuffer midi;
    fx.processInternal (signal, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (signal.getSample (ch, i), input.getSample (ch, i)) << ch << " " << i;
}

TEST_F (TessalineTest, FadesInOverTheFirst200Milliseconds)
{
    identityCurves();
    prepareEffect (fx, 48000.0, 480);
    auto signal = sineBlock (2, 24000, 1000.0, 48000.0, 0.5f);
    const juce::AudioBuffer<float> input (signal);
    runBlocks (fx, signal, 480);
    // Level of a 10 ms window starting at ms, relative to the same window of the input; 48 samples
    // make a millisecond, and 480 hold ten whole periods of the sine.
    auto levelDb = [&] (int ms) { return rmsDb (signal.getReadPointer (0, 48 * ms), 480) - rmsDb (input.getReadPointer (0, 48 * ms), 480); };

    // One straight 200 ms ramp would average about -31 dB over these 10 ms and fail; the start has
    // to be slower. Halfway, a straight ramp gives -6 dB and its square -12 dB, both inside the
    // limits below.
    EXPECT_LT (levelDb (0), -40.0) << "from silence";
    EXPECT_LT (levelDb (100), -3.0);
    EXPECT_GT (levelDb (100), -30.0);
    EXPECT_NEAR (levelDb (210), 0.0, 0.1) << "full level once the 200 ms ramps are done";
    EXPECT_NEAR (levelDb (400), 0.0, 0.1);
}

TEST_F (TessalineTest, DetectorFollowsThePeakOrTheRmsOfItsWindow)
{
    // Eight samples a period: four of them hold half a period, RMS A / sqrt 2, peak A.
    set (P::attackIndex, 0.0f);
    // With no attack and a 5 s release the envelope jumps to the highest reading and hardly falls
    // between samples, so the last queued value is that reading.
    set (P::releaseIndex, 5000.0f);

    // The lower reading, about 0.354, comes before 0.5, so the long release is never asked to let
    // the envelope down between the two runs.
    for (const auto& [usePeak, expected] : { std::pair { 0.0f, 0.5f / std::sqrt (2.0f) }, std::pair { 1.0f, 0.5f } })
    {
        set (P::usePeakIndex, usePeak);
        // At 45 degrees a sample, four neighbouring squares of a sine add up to 2 at any phase.
        // Their mean is a half, so the RMS reading stays steady as the window moves.
        sineGainDb (6000.0, 0.5f);
        EXPECT_NEAR (lastQueued (*fx.detectorQueue), expected, 0.02f) << "Use Peak " << usePeak;
        EXPECT_GT (lastQueued (*fx.curveOutQueue), 0.0f);
    }
}

TEST_F (TessalineTest, ReleaseInBeatsFollowsTheTempo)
{
    // 0.25 measure at 120 bpm in 4/4 is 500 ms: one time constant after the signal stops.
    set (P::attackIndex, 0.0f);
    auto& release = p (P::releaseIndex);
    release.setBeatQuantisation (5);
    release.setUnnormalisedValue (0.25f);
    // Checked first, because a 0.25 taken as milliseconds would empty the envelope almost at once
    // and the ratio at the end would say nothing about tempo.
    ASSERT_TRUE (ModulatorSupport::isInMeasures (release));
    prepareEffect (fx, 48000.0, 480);

    auto loud = sineBlock (2, 24000, 1000.0, 48000.0, 0.5f);
    runBlocks (fx, loud, 480);
    const float settled = lastQueued (*fx.detectorQueue);
    juce::AudioBuffer<float> silence (2, 480);
    float after = 0.0f;

    // 50 blocks of 480 samples are 24000 samples, or 500 ms: one time constant, which leaves exp
    // (-1), about 0.37 of the settled value.
    for (int b = 0; b < 50; ++b)
    {
        // Blocks are processed in place, so without this the effect's ringing output would be fed
        // back in as the next input.
        silence.clear();
        runBlocks (fx, silence, 480);
        after = lastQueued (*fx.detectorQueue);
    }

    EXPECT_NEAR (after / settled, std::exp (-1.0), 0.03);
}

TEST_F (TessalineTest, AutomaticReleaseHoldsThroughSilenceAtEveryBlockSize)
{
    // Once the detector's window has emptied no sample gives a new release: the last one
    // read from the signal (a few ms) goes on holding, whatever the block size, rather
    // than the 5 s of the parameter. The band filters ring for a while after the sound
    // stops, and every ringing sample reads a release of its own; from about 350 ms on
    // they are exactly silent, so the envelope's fall from 600 to 1000 ms shows the hold.
    std::vector<float> ratios;

    // One sample, a size that does not divide the run evenly, and a usual one: the release that is
    // held must not depend on where a block ends.
    for (const int blockSize : { 1, 37, 480 })
    {
        SCOPED_TRACE (blockSize);
        // A new effect for each size, so that no envelope or release is carried over from the size
        // before.
        TessalineAP t;
        t.getParam (P::attackIndex)->setUnnormalisedValue (0.0f);
        t.getParam (P::releaseIndex)->setUnnormalisedValue (5000.0f);
        t.getParam (P::autoReleaseIndex)->setUnnormalisedValue (1.0f);
        prepareEffect (t, 48000.0, blockSize);

        auto loud = sineBlock (2, 24000, 1000.0, 48000.0, 0.5f);
        runBlocks (t, loud, blockSize);
        const float settled = lastQueued (*t.detectorQueue);

        // Goes on from where the last call stopped: the three calls below end 100, 600 and 1000 ms
        // after the sound did.
        auto silence = [&] (int samples)
        {
            juce::AudioBuffer<float> quiet (2, samples);
            quiet.clear();
            runBlocks (t, quiet, blockSize);
            return lastQueued (*t.detectorQueue);
        };

        ratios.push_back (silence (4800) / settled);
        const float at600ms = silence (24000);
        const float at1000ms = silence (19200);
        // Guards the division, and catches both an empty queue (NaN) and an envelope that had
        // already reached zero, which would prove nothing about its fall.
        ASSERT_GT (at600ms, 0.0f);
        // With a 5 s release, 400 ms would leave exp (-0.08), about 0.92. Falling below a
        // thousandth takes a time constant under about 58 ms.
        EXPECT_LT (at1000ms / at600ms, 1.0e-3f) << "in exact silence the envelope falls by the signal's release, not by 5 s";
    }

    EXPECT_LT (ratios[0], 0.1f) << "100 ms after the sound stopped the envelope has fallen by the signal's release";

    for (const float r : ratios)
        EXPECT_NEAR (r, ratios[0], 1.0e-5f);
}

TEST_F (TessalineTest, AutomaticMakeupTakesChannelOneUnlessSilentAndHoldsInSilence)
{
    // The default curve lifts -20 dB by 8.5 dB and lowers 0 dB by 3 dB: half of that is undone.
    fx.getLimiter().enabled = false;
    set (P::usePeakIndex, 1.0f);
    set (P::autoMakeupIndex, 1.0f);
    // Prepared once, outside the lambda, so each run inherits the makeup target of the one before;
    // the last check depends on that.
    prepareEffect (fx, 48000.0, 512);

    // Sets the level of each channel from a full-scale sine, runs 500 ms and returns the makeup
    // target in dB.
    auto run = [&] (float left, float right)
    {
        auto signal = sineBlock (2, 24000, 1000.0, 48000.0, 1.0f);
        signal.applyGain (0, 0, 24000, left);
        signal.applyGain (1, 0, 24000, right);
        runBlocks (fx, signal);
        return juce::Decibels::gainToDecibels (fx.getMakeupTarget());
    };

    // The declarations run from left to right, so the run with a silent channel 1 comes last and
    // its target is the one that silence has to keep.
    const float fromRight = run (0.1f, 1.0f), fromLeft = run (0.1f, 0.0f);
    // Channel 1 at 0 dB is lowered by 3 dB and gets +1.5 dB back. Had channel 0 at -20 dB decided,
    // the target would be -4.25 dB.
    EXPECT_NEAR (fromRight, 1.5f, 0.3f) << "channel 1 decides";
    EXPECT_NEAR (fromLeft, -4.25f, 0.3f) << "a silent channel 1 leaves channel 0's";
    EXPECT_NEAR (run (0.0f, 0.0f), fromLeft, 0.01f) << "silence keeps the target while the filters ring out";
}

TEST_F (TessalineTest, StoppedTransportFeedsOnlyTheDetectorDisplays)
{
    // Stopped comes first, while the history queues of the new effect are still empty.
    for (const bool playing : { false, true })
    {
        transport.setPlaying (playing, 0.0);
        sineGainDb (1000.0);

        for (auto* q : { fx.inputHistoryQueue.get(), fx.outputHistoryQueue.get(), fx.gainHistoryQueue.get() })
            EXPECT_EQ (q->getNumReady() > 0, playing) << (playing ? "playing" : "stopped");

        for (auto* q : { fx.detectorQueue.get(), fx.curveOutQueue.get() })
            EXPECT_GT (q->getNumReady(), 0) << (playing ? "playing" : "stopped");

        // Empties all five queues, so that values left by the stopped pass cannot satisfy the
        // checks of the playing one.
        for (auto* q : { fx.inputHistoryQueue.get(), fx.outputHistoryQueue.get(), fx.gainHistoryQueue.get(), fx.detectorQueue.get(),
                         fx.curveOutQueue.get() })
            lastQueued (*q);
    }
}

//==============================================================================
TEST_F (TessalineTest, CrossoverListenerKeepsLoBelowHiAndEntersOncePerChange)
{
    auto& lo = p (P::loCrossoverIndex);
    auto& hi = p (P::hiCrossoverIndex);
    // Values here are positions from 0 to 1, not Hz. The count is read after these two moves, so
    // the cases start from a known pair and a known number.
    hi.setValueNotifyingHost (0.6f);
    lo.setValueNotifyingHost (0.3f);
    const int before = fx.getNumCrossoverCorrections();

    struct Case { int index; float value; float expectLo, expectHi; int corrections; };
    // Each case starts from the pair that the one before left. The parameter just moved is the one
    // that gives way, to 0.01 from the other: Lo at 0.8 against Hi at 0.6 ends at 0.59.
    const Case cases[] = {
        { P::loCrossoverIndex, 0.8f, 0.59f, 0.6f, 1 },  // Lo past Hi: pulled back below it
        { P::loCrossoverIndex, 0.59f, 0.59f, 0.6f, 0 }, // exactly the distance: left alone
        { P::hiCrossoverIndex, 0.2f, 0.59f, 0.60f, 1 }, // Hi below Lo: pushed above it
        { P::hiCrossoverIndex, 0.9f, 0.59f, 0.9f, 0 },
        { P::loCrossoverIndex, 1.0f, 0.89f, 0.9f, 1 },
    };

    int expected = before;

    for (const auto& c : cases)
    {
        p (c.index).setValueNotifyingHost (c.value);
        expected += c.corrections;
        EXPECT_NEAR (lo.getValue(), c.expectLo, 1.0e-4f) << c.index << " " << c.value;
        EXPECT_NEAR (hi.getValue(), c.expectHi, 1.0e-4f) << c.index << " " << c.value;
        // The correction is itself a parameter write; had it led to a second correction, the count
        // would rise by 2.
        EXPECT_EQ (fx.getNumCrossoverCorrections(), expected) << c.index << " " << c.value;
    }
}

TEST_F (TessalineTest, AutomationOffTheMessageThreadLeavesTheCorrectionToTheMessageThread)
{
    auto& lo = p (P::loCrossoverIndex);
    auto& hi = p (P::hiCrossoverIndex);

    struct Case { int moved; float value; float expectLo, expectHi; bool corrected; };
    const Case cases[] = {
        { P::hiCrossoverIndex, 0.2f, 0.3f, 0.31f, true }, // Hi below Lo: pushed above it
        { P::loCrossoverIndex, 0.8f, 0.59f, 0.6f, true }, // Lo past Hi: pulled back below it
        { P::hiCrossoverIndex, 0.5f, 0.3f, 0.5f, false }, // apart: left alone
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.moved);
        // Each case starts again from 0.3 and 0.6. Callbacks still waiting are run before the
        // count is read, so none of them is charged to this case.
        hi.setValueNotifyingHost (0.6f);
        lo.setValueNotifyingHost (0.3f);
        AsyncCallback::dispatchPending();
        const int before = fx.getNumCrossoverCorrections();
        auto& moved = p (c.moved);
        auto& other = p (c.moved == P::loCrossoverIndex ? P::hiCrossoverIndex : P::loCrossoverIndex);
        const float otherBefore = other.getValue();

        std::thread automation ([&] { moved.setValueNotifyingHost (c.value); });
        // Joined before anything is read, so the automation's write is complete and just the
        // deferred part is left.
        automation.join();

        // The automation thread wrote only what the host asked for.
        EXPECT_NEAR (moved.getValue(), c.value, 1.0e-4f);
        EXPECT_FLOAT_EQ (other.getValue(), otherBefore);
        EXPECT_EQ (fx.getNumCrossoverCorrections(), before);

        // Between the join and this call the pair may stand crossed, with Hi at 0.2 under Lo at
        // 0.3. The correction then moves Hi to 0.31 and leaves Lo alone.
        AsyncCallback::dispatchPending();
        EXPECT_NEAR (lo.getValue(), c.expectLo, 1.0e-4f);
        EXPECT_NEAR (hi.getValue(), c.expectHi, 1.0e-4f);
        EXPECT_EQ (fx.getNumCrossoverCorrections(), before + (c.corrected ? 1 : 0));
    }
}

TEST_F (TessalineTest, BlocksNeverWriteTheCrossoversAndDesignLoBelowHi)
{
    identityCurves();
    // A shared rate of 0 is the way to get Lo at 0.7 above Hi at 0.5 on the message thread; the
    // rate is restored before any block runs.
    transport.shared->deviceSetup.sampleRate = 0; // the listener stands aside
    p (P::hiCrossoverIndex).setValueNotifyingHost (0.5f);
    p (P::loCrossoverIndex).setValueNotifyingHost (0.7f);
    transport.shared->deviceSetup.sampleRate = 48000.0;

    const float loBefore = p (P::loCrossoverIndex).getValue();
    EXPECT_NEAR (sineGainDb (1000.0), 0.0, 0.1) << "still flat with the split held apart";
    // Blocks must sort out the crossed pair for their filters alone; writing the parameter from a
    // block would show here as a changed value.
    EXPECT_FLOAT_EQ (p (P::loCrossoverIndex).getValue(), loBefore);
}

//==============================================================================
TEST_F (TessalineTest, ExtraStateRoundTripsBanksSwitchesAndLimiter)
{
    setIdentity (fx.getContour(), 1);
    fx.setBandOnly (true);
    fx.getLimiter().setThreshold (-9.0f);
    fx.getLimiter().setRelease (1234.0f);
    juce::ValueTree tree ("extra");
    fx.saveExtraState (tree);
    EXPECT_EQ ((int) tree["numCntlPointsB"], 2);
    EXPECT_TRUE (tree.hasProperty ("limThreshold"));

    TessalineAP other;
    other.loadExtraState (tree);
    // The loaded effect is read without a refill by the test, so the gains below also show that
    // loading rebuilds the curve tables. At 0.1, or -20 dB, bank B gives 0 dB and bank A its
    // untouched 8.5 dB.
    EXPECT_TRUE (other.getBandOnly());
    EXPECT_FLOAT_EQ (other.getLimiter().threshold.load(), -9.0f);
    EXPECT_FLOAT_EQ (other.getLimiter().release.load(), 1234.0f);
    EXPECT_EQ (other.getContour().getNumPoints (0), 3);
    EXPECT_EQ (other.getContour().getNumPoints (1), 2);
    EXPECT_NEAR (other.getCurveGainDb (0.1f, 1.0f), 0.0f, 1.0e-3f);
    EXPECT_NEAR (other.getCurveGainDb (0.1f, 0.0f), 8.5f, 0.05f);

    // Missing entries are not all treated alike: the Band Only switch falls back to off, while a
    // bank without a count keeps the points it has.
    juce::ValueTree sparse ("extra");
    other.loadExtraState (sparse);
    EXPECT_FALSE (other.getBandOnly());
    EXPECT_EQ (other.getContour().getNumPoints (1), 2) << "no count keeps the bank";
}

TEST_F (TessalineTest, SharedRateOfZeroOrALowProcessorRateStillDetects)
{
    transport.setPlaying (true, 0.0);
    transport.shared->deviceSetup.sampleRate = 0;
    // At 8 kHz the default Hi crossover of 20 kHz lies far above the 4 kHz Nyquist limit, so the
    // filter design has to cope with it.
    prepareEffect (fx, 8000.0, 256);
    auto signal = sineBlock (2, 8000, 500.0, 8000.0, 0.1f);
    runBlocks (fx, signal, 256);
    EXPECT_TRUE (isFinite (signal));
    EXPECT_GT (fx.detectorQueue->getNumReady(), 0);
    EXPECT_GT (fx.inputHistoryQueue->getNumReady(), 0);

    // Out-of-range requests are clamped to 20 and 2000 points and not refused.
    fx.setHistoryPoints (1.0e9f);
    EXPECT_EQ (fx.getHistoryPoints(), 2000.0f);
    fx.setHistoryPoints (0.0f);
    EXPECT_EQ (fx.getHistoryPoints(), 20.0f);
}

//==============================================================================
TEST_F (TessalineTest, MessageThreadEditsWhileBlocksRun)
{
    fx.setMixAlways (true);
    prepareEffect (fx, 48000.0, 256);
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        auto signal = sineBlock (2, 256, 440.0, 48000.0, 0.3f);
        juce::MidiBuffer midi;

        for (int b = 0; b < 400; ++b)
        {
            // The buffer is not refilled, so each block works on the output of the one before; a
            // single bad sample would be likely to stay and be seen.
            fx.processBlock (signal, midi);
            EXPECT_TRUE (isFinite (signal)) << b;
        }

        done = true;
    });

    for (int round = 0; ! done; ++round)
    {
        {
            // The lock covers the point edit and is let go before the refill. Point 1 exists in
            // both banks, since each starts with three.
            const juce::ScopedLock sl (fx.getContour().getBankLock (round % 2));
            fx.getContour().getPoints (round % 2)[1]->setLevels (-40.0f, -(float) (round % 40));
        }
        fx.refillCurveTable (round % 2);
        // The bank flag and the Morph switch change with periods of 3 and 5 rounds against 2 for
        // the bank edited, so the block thread meets many combinations.
        fx.setBankB ((round % 3) == 0);
        p (P::morphIndex).setActive ((round % 5) != 0);
        fx.getContour().collectGarbage();
    }

    // Joined before the effect and the flag that the thread uses go out of scope; destroying a
    // thread that is still joinable would end the program.
    audio.join();
}

TEST_F (TessalineTest, StaysFiniteRealtimeSafeAndRecoversForEveryBlockRateAndSignal)
{
    for (const double rate : sampleRates)
        for (const int block : blockSizes)
            for (const auto signal : signals)
            {
                auto effect = createInternalPlugin (TessalineAP::effectTypeId);
                // Sizes below 64 run 40 blocks instead of 6, so that they too get some way into
                // the signal.
                const auto report = runOnAudioThread (*effect, rate, block, signal, block < 64 ? 40 : 6);
                const auto where = juce::String (rate) + " " + juce::String (block) + " " + signalName (signal);
                EXPECT_EQ (report.allocations, 0u) << where;
                EXPECT_EQ (report.locks, 0u) << where;
                EXPECT_EQ (report.writes, 0u) << where;
                // Just the last block is judged: what counts is that the effect has recovered by
                // then, whatever the signal did to the blocks before.
                EXPECT_TRUE (report.lastBlockFinite) << where;
            }
}

TEST_F (TessalineTest, GlidingCrossoversStayRealtimeSafe)
{
    for (const int block : { 1, 64, 512, 4096 })
    {
        TessalineAP t;
        // Automatic release and makeup are switched on so that their code runs as well while the
        // crossovers move.
        t.getParam (P::autoReleaseIndex)->setUnnormalisedValue (1.0f);
        t.getParam (P::autoMakeupIndex)->setUnnormalisedValue (1.0f);
        const auto report = runOnAudioThread (t, 48000.0, block, Signal::noise, 60, [&] (int b)
        {
            // Both crossovers move on every block and approach without meeting: at block 59 Hi is
            // at 0.664 and Lo at 0.395.
            t.getParam (P::hiCrossoverIndex)->setValueInternal (0.9f - 0.004f * (float) b, false);
            t.getParam (P::loCrossoverIndex)->setValueInternal (0.1f + 0.005f * (float) b, false);
        });
        EXPECT_EQ (report.allocations, 0u) << block;
        EXPECT_EQ (report.locks, 0u) << block;
        EXPECT_EQ (report.writes, 0u) << block;
        EXPECT_TRUE (report.lastBlockFinite) << block;
    }
}
} // namespace

} // namespace tessaline_ap_tests
