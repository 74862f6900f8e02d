/*
 * Runs three rhythm effects, a chance gate, a glitch machine and a stutter, together with their
 * panels, and checks both directions: gestures on a panel must change the sound, and processed
 * audio must show on the panel. The first test plays the effect on a second thread while this one
 * draws, drags and paints; the others process blocks themselves, moving the shared transport on
 * before each block where the musical position counts. In the looped tests each effect gets its
 * own transport, is prepared before it processes, and has its worker threads stopped after its
 * panel is gone. Two tests save image sheets or paint at extreme sizes.
 */
#include "PanelTestSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/rhythm/ChanceSequence.h"
#include "effects/rhythm/GaterProcessor.h"
#include "effects/rhythm/GlitchProcessor.h"
#include "effects/rhythm/RhythmTiming.h"
#include "effects/rhythm/StutterProcessor.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/ChanceSequenceUI.h"
#include "ui/effects/GaterMachineUI.h"
#include "ui/effects/GlitchMachineUI.h"
#include "ui/effects/StutterUI.h"
#include "ui/effects/StutterViewer.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace rhythm_panel_live_tests
{
namespace
{
using namespace panel_testing;

constexpr double rate = 48000.0;

// Holds just the style sheet; the transport and the effect are made in the tests because they
// differ from one effect to the next.
class RhythmPanelsLive : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};

/** Plays an effect on an audio thread of its own with the shared transport running,
    the transport moved on by each block on that thread (as its holder would); with
    tempoChanges the tempo alternates between two values at every new bar. */
class PlayingAudio
{
public:
    // The thread keeps references to the effect and the transport, so both must outlive this
    // object or at least its finish. Preparation happens here, before the thread exists, so it
    // can't overlap with a block.
    PlayingAudio (InternalPlugin& effect, ScopedSharedTransport& transport, int blockSize, bool tempoChanges)
    {
        transport.setPlaying (true, 0.0);
        effect.setPlayConfigDetails (2, 2, rate, blockSize);
        effect.prepareToPlay (rate, blockSize);

        // Started in the constructor's body, when the flags, the counter and the report exist. In
        // the initialiser list the thread could run before them, as driver is declared first.
        driver = std::thread ([this, &effect, &transport, blockSize, tempoChanges]
                              {
            double ppq = 0.0, bpm = 120.0;
            int bar = 0;
            // The million blocks are only a ceiling; normally stopRequested ends the run. The
            // callback moves the transport on for the next block.
            report = effect_testing::processOnAudioThread (effect, rate, blockSize, Signal::noise, 1000000, [&] (int)
            {
                // Seconds per block times beats per second: 512 / 48000 * 120 / 60 is about 0.0213
                // quarter notes, so a bar of four takes some 188 blocks at 120 bpm.
                ppq += (double) blockSize / rate * bpm / 60.0;

                // Acts once per bar, when the whole number of bars differs from the one
                // remembered. Odd bars run at 77 bpm, even ones at 120, and the new tempo counts
                // from the next block on.
                if (tempoChanges && (int) (ppq / 4.0) != bar)
                {
                    bar = (int) (ppq / 4.0);
                    bpm = bar % 2 == 0 ? 120.0 : 77.0;
                    transport.set (bpm, 4);
                    bars.store (bar);
                }
                else if (! tempoChanges)
                    bars.store ((int) (ppq / 4.0));

                transport.setPlaying (true, ppq);
                // Leaves the painting thread some time. It also stretches the ceiling: a million
                // blocks take at least 150 seconds.
                std::this_thread::sleep_for (std::chrono::microseconds (150));
            }, &stopRequested);
            // Set after the report has been stored, so it marks the run as over, whether it was
            // stopped or used up its blocks.
            done.store (true); });
    }

    // Also covers a test that leaves early through a failed ASSERT: destroying a thread that
    // hasn't been joined would end the whole program.
    ~PlayingAudio() { finish(); }

    int barsPlayed() const noexcept { return bars.load(); }
    bool isRunning() const noexcept { return ! done.load(); }

    // Asks the thread to stop and waits for it. The join makes it valid to read report without a
    // lock. A second call, such as the destructor's, finds nothing to join and just returns. The
    // reference is good for as long as this object lives.
    const effect_testing::AudioThreadReport& finish()
    {
        stopRequested.store (true);

        if (driver.joinable())
            driver.join();

        return report;
    }

private:
    std::thread driver;
    std::atomic<bool> done { false }, stopRequested { false };
    // Number of the current bar, written by the audio thread and polled by the test's loop.
    std::atomic<int> bars { 0 };
    effect_testing::AudioThreadReport report;
};
} // namespace

//==============================================================================
TEST_F (RhythmPanelsLive, AudioStaysRealtimeSafeWhileThePanelsPaintStepsAreDrawnAndThePadIsHeld)
{
    for (const int id : { GaterProcessor::effectTypeId, GlitchProcessor::effectTypeId, StutterProcessor::effectTypeId })
    {
        ScopedSharedTransport transport (rate, 120.0, 4);
        auto effect = makeEffect (id);
        ASSERT_NE (effect, nullptr);
        SCOPED_TRACE (effect->getName());
        effect->getEnabledParam().setValueInternal (1.0f, false);

        // With full probability on all 16 steps, chance can't leave the glitch code idle during
        // the run.
        if (auto* glitch = dynamic_cast<GlitchProcessor*> (effect.get()))
            for (int i = 0; i < 16; ++i)
                glitch->getChanceSequence().setProbability (i, 1.0f);

        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        ASSERT_NE (editor, nullptr);
        // A search gives null where the panel has no such part, so the loop below can treat the
        // three effects alike. At least one part to draw on must exist, or the test would only
        // paint.
        auto* chances = findDescendant<ChanceSequenceUI> (*editor);
        auto* pad = findDescendant<StutterUI::MeasureViewer> (*editor);
        auto* viewer = findDescendant<StutterViewer> (*editor);
        ASSERT_TRUE (chances != nullptr || pad != nullptr);

        // The gate runs at a steady tempo; the other two get a tempo change at each new bar.
        const bool tempoChanges = id != GaterProcessor::effectTypeId;
        PlayingAudio audio (*effect, transport, 512, tempoChanges);
        int frames = 0;

        // Until a few bars (and tempo changes) have passed, however slow the painting is.
        while (audio.isRunning() && (audio.barsPlayed() < 5 || frames < 20))
        {
            if (chances != nullptr)
            {
                const auto w = (float) chances->getWidth(), h = (float) chances->getHeight();
                // The start moves on by 37 pixels a frame and wraps at the width, so many
                // different steps get touched: at a width of 200, frame 5 starts at 185 and frame
                // 6 at 22. jmax prevents a remainder by zero when the width is 0.
                const auto x = (float) ((frames * 37) % juce::jmax (1, (int) w));
                // The last point lies 4 pixels above the component, as when the mouse leaves it
                // during a drag.
                drag (*chances, { x, h * 0.2f }, { { w - x, h * 0.8f }, { x * 0.5f, -4.0f } });
            }

            if (pad != nullptr)
            {
                const auto w = (float) pad->getWidth(), h = (float) pad->getHeight();

                // A cycle of six frames: pressed on 0, dragged on 1 and 2, released on 3. The
                // drags on 4 and 5 arrive with the pad already let go, so that order is covered
                // too.
                if (frames % 6 == 0)
                    press (*pad, { w * 0.25f, h * 0.5f });
                else if (frames % 6 == 3)
                    release (*pad, { w * 0.25f, h * 0.5f }, { w * 0.6f, h * 0.3f });
                else
                    dragTo (*pad, { w * 0.25f, h * 0.5f }, { w * (float) (frames % 6) / 6.0f, h * 0.3f });

                pad->renderNewSamples();
            }

            paintOf (*editor);

            if (viewer != nullptr)
                paintOf (*viewer);

            // Lets timers and posted repaints run between the frames.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            ++frames;
        }

        // Asked before finish, which ends the run and would make this false.
        EXPECT_TRUE (audio.isRunning()) << "the audio played throughout";
        const auto& report = audio.finish();
        effect_testing::expectRealtimeSafe (report);
        EXPECT_GE (audio.barsPlayed(), 5);

        // The loop can end in the middle of a hold: after 20 frames the last one was 19, and 19 %
        // 6 = 1 is a drag. The pad is let go before the editor is destroyed.
        if (pad != nullptr)
            release (*pad, {}, {});

        // The editor points at the effect, so it goes first; the worker threads are stopped before
        // the effect itself is destroyed at the end of the scope.
        editor.reset();
        effect->stopWorkerThreads();
    }
}

//==============================================================================
namespace
{
/** The chance gate's output for a constant 1 over two bars of a playing transport,
    processed as the host would after the steps were drawn. */
std::vector<float> gateOutput (GaterProcessor& gate, ScopedSharedTransport& transport)
{
    constexpr int block = 375; // 1/64 of a quarter note at 120 bpm
    effect_testing::prepareAndSettle (gate, rate, block);
    std::vector<float> out;
    double ppq = 0.0;

    // Two bars of four quarters with 64 blocks each: 512 blocks of 375, 192000 samples in all, or
    // four seconds.
    for (int b = 0; b < 2 * 4 * 64; ++b)
    {
        transport.setPlaying (true, ppq);
        juce::AudioBuffer<float> buffer (2, block);

        // Processing overwrites the buffer, so the constant has to be written anew for each block.
        // With an input of 1 the output is the gate's gain itself.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, block);

        juce::MidiBuffer midi;
        gate.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        // A quarter note is 24000 samples at 120 bpm, and 375 / 24000 is exactly 1/64, which a
        // double holds without rounding. The blocks therefore meet the step edges precisely, even
        // at the end.
        ppq += block / 24000.0;
    }

    return out;
}
} // namespace

TEST_F (RhythmPanelsLive, StepsDrawnToTheTopOpenTheGateOnEverySixteenthAndToTheBottomKeepItClosed)
{
    for (const bool top : { true, false })
    {
        SCOPED_TRACE (top ? "drawn to the top" : "drawn to the bottom");
        ScopedSharedTransport transport (rate, 120.0, 4);
        GaterProcessor gate;
        gate.setUsesDefaultPreset (false);
        gate.getParam (0)->setUnnormalisedValue (100.0f); // attack, ms: done within a sixteenth
        // A fixed seed makes the random decisions repeatable from run to run.
        gate.getChanceSequence().setSeed (5);

        for (int i = 0; i < 16; ++i)
            gate.getChanceSequence().setProbability (i, top ? 0.0f : 1.0f); // the opposite of what is drawn

        std::unique_ptr<juce::Component> panel (gate.createUI());
        auto* chances = findDescendant<ChanceSequenceUI> (*panel);
        ASSERT_NE (chances, nullptr);
        // Three pixels outside the component, above or below, so the drawn value has to be held at
        // full or zero. Exactly 1 or 0 takes chance out of the result: the steps open each time or
        // not at all.
        const auto w = (float) chances->getWidth(), y = top ? -3.0f : (float) chances->getHeight() + 3.0f;
        std::initializer_list<juce::Point<float>> path { { w * 0.1f, y }, { w * 0.2f, y }, { w * 0.3f, y }, { w * 0.4f, y }, { w * 0.5f, y }, { w * 0.6f, y }, { w * 0.7f, y }, { w * 0.8f, y }, { w * 0.9f, y }, { w, y } };

        // Moves in half steps, w / 32 for 16 steps, so no step is jumped over. The drag after it
        // covers the same way in ten larger moves, from a proper press to the release.
        for (float x = 0.0f; x <= w; x += w / 32.0f)
            dragTo (*chances, { 0.0f, y }, { x, y });

        drag (*chances, { 0.0f, y }, path);

        const auto out = gateOutput (gate, transport);
        // A quarter of the 24000 samples in a quarter note. The attack of 100 ms is 4800 samples,
        // so an opened gate has 1200 left at its full level before the step ends.
        const int sixteenth = 6000;

        // In the second bar: the level at the end of every sixteenth (open, the gate holds a
        // quarter of the input; closed, nothing).
        for (int s = 16; s < 32; ++s)
        {
            // The last sample of the step: index 101999 for s = 16 and 191999, the very end of the
            // output, for s = 31. The first bar isn't judged, as the gate may still be getting
            // going.
            const float level = std::abs (out[(size_t) ((s + 1) * sixteenth - 1)]);

            if (top)
                EXPECT_GT (level, 0.2f) << "sixteenth " << s;
            else
                EXPECT_LT (level, 0.01f) << "sixteenth " << s;
        }

        gate.stopWorkerThreads();
    }
}

TEST_F (RhythmPanelsLive, APressAtAQuarterOfThePadWithLivePlacesTheGrainAndRunsTheEffectUntilRelease)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    StutterProcessor stutter;
    stutter.getLiveParam().setValue (1.0f);
    // Starts switched off, so the press below is what turns the effect on, and the release has
    // something to undo.
    stutter.getParam (StutterProcessor::enabledIndex)->setValue (0.0f);
    effect_testing::prepareAndSettle (stutter, rate, 512);
    std::unique_ptr<juce::Component> panel (stutter.createUI());
    auto* pad = findDescendant<StutterUI::MeasureViewer> (*panel);
    ASSERT_NE (pad, nullptr);

    // Plays n silent blocks. The buffer is cleared each time because the effect writes its output
    // into it.
    const auto playBlocks = [&] (int n)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < n; ++b)
        {
            buffer.clear();
            stutter.processBlock (buffer, midi);
        }
    };

    const juce::Point<float> quarter { (float) pad->getWidth() * 0.25f, (float) pad->getHeight() * 0.5f };
    press (*pad, quarter);
    // The position is the press's share of the pad's width, so a quarter of the way across stores
    // 0.25.
    EXPECT_NEAR (stutter.getParam (StutterProcessor::positionIndex)->getValue(), 0.25f, 1.0e-4f);
    EXPECT_TRUE (stutter.isEnabled());
    // The press only sets parameters; the grain's start changes when the audio side next
    // processes.
    playBlocks (2);
    // A 4/4 measure at 120 bpm has 4 * 24000 = 96000 samples, so the grain should start at 24000,
    // give or take 960.
    const int spm = RhythmTiming::measureSamples (*getSharedData());
    EXPECT_NEAR (stutter.getGrainStart(), spm / 4, spm / 100) << "the audio side starts its grain a quarter into the measure";
    EXPECT_TRUE (stutter.isEnabled()) << "on while held";

    release (*pad, quarter, quarter);
    EXPECT_FALSE (stutter.isEnabled());
    stutter.stopWorkerThreads();
}

TEST_F (RhythmPanelsLive, TheMeasureImageIsLeftAloneWhileTheRecordPositionStands)
{
    ScopedSharedTransport transport (rate, 120.0, 4);
    StutterProcessor stutter;
    stutter.getEnabledParam().setValueInternal (1.0f, false);
    effect_testing::prepareAndSettle (stutter, rate, 500);
    StutterUI::MeasureViewer viewer (&stutter);
    viewer.setSize (400, 80);

    juce::AudioBuffer<float> buffer (2, 500);
    juce::MidiBuffer midi;
    double ppq = 0.0;
    // Both ppq and the buffer live outside the lambda, so a second call carries on where the first
    // one stopped. Each block moves the position by 500 / 48000 * 2, or 1/48 of a quarter note.
    const auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            transport.setPlaying (true, ppq);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 500; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));

            stutter.processBlock (buffer, midi);
            ppq += 500.0 / rate * 2.0;
        }
    };

    play (48); // half a measure
    viewer.renderNewSamples();
    EXPECT_GT (viewer.getRenderedPosition(), 0);
    const auto position = viewer.getRenderedPosition();
    // JUCE images share their pixels when copied, so a plain copy would change along with the
    // viewer's and the comparison could never fail. createCopy duplicates the pixels.
    const auto drawn = viewer.getImage().createCopy();

    // No block is played in between, so the record position stands still and these calls have
    // nothing new to draw.
    for (int pass = 0; pass < 3; ++pass)
        viewer.renderNewSamples();

    EXPECT_EQ (viewer.getRenderedPosition(), position);
    const auto& now = viewer.getImage();
    int changed = 0;

    // Counts differing pixels instead of checking one by one, so a failure gives a single number
    // and not a flood of messages.
    for (int y = 0; y < now.getHeight(); ++y)
        for (int x = 0; x < now.getWidth(); ++x)
            changed += now.getPixelAt (x, y) != drawn.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (changed, 0);

    // Round the end of the measure: finished to the end, then started over.
    play (150);
    // The part below needs a recording that has wrapped, which shows as a write position lower
    // than the one already drawn.
    ASSERT_LT (stutter.getWritePosition(), position);
    // One call doesn't cross the wrap: the first finishes the old measure and goes back to 0, the
    // second draws from 0 to the write position.
    viewer.renderNewSamples();
    EXPECT_EQ (viewer.getRenderedPosition(), 0);
    viewer.renderNewSamples();
    EXPECT_EQ (viewer.getRenderedPosition(), stutter.getWritePosition());
    stutter.stopWorkerThreads();
}

//==============================================================================
TEST_F (RhythmPanelsLive, Snapshots)
{
    snapshots::Sheet out ("Rhythm panels in their editors (chance gate 450 x 200, glitch machine 900 x 380, stutter 700 x 250)", 1, 960, 300);
    // Looks the colour up at the moment of the call, after the editor or the seed is in place, so
    // each row of the sheet shows the colours in force for it.
    const auto laf = [] (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); };

    for (const int id : { GaterProcessor::effectTypeId, GlitchProcessor::effectTypeId, StutterProcessor::effectTypeId })
    {
        ScopedSharedTransport transport (rate, 120.0, 4);
        auto effect = makeEffect (id);
        ASSERT_NE (effect, nullptr);
        effect->getEnabledParam().setValueInternal (1.0f, false);
        effect_testing::prepareAndSettle (*effect, rate, 500);

        // Steps 0, 3, 6 and so on are certain and the rest at 0.3, which gives the picture a
        // visible pattern. The gate below climbs 0, 0.25, 0.5, 0.75, 1 and starts over.
        if (auto* glitch = dynamic_cast<GlitchProcessor*> (effect.get()))
            for (int i = 0; i < 16; ++i)
                glitch->getChanceSequence().setProbability (i, i % 3 == 0 ? 1.0f : 0.3f);

        if (auto* gate = dynamic_cast<GaterProcessor*> (effect.get()))
            for (int i = 0; i < 16; ++i)
                gate->getChanceSequence().setProbability (i, (float) (i % 5) / 4.0f);

        // Half a measure of a swelling sine, so the displays have something to show.
        double ppq = 0.0;
        juce::MidiBuffer midi;

        // 96 blocks of 500 are 48000 samples, half of a 96000 sample measure. The phase uses b *
        // 500 + i and so runs on across blocks, while the amplitude rises from 0 to 95/96.
        for (int b = 0; b < 96; ++b)
        {
            transport.setPlaying (true, ppq);
            juce::AudioBuffer<float> buffer (2, 500);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 500; ++i)
                    buffer.setSample (ch, i, (float) b / 96.0f * std::sin ((float) (b * 500 + i) * 0.03f));

            effect->processBlock (buffer, midi);
            ppq += 500.0 / rate * 2.0;
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        ASSERT_NE (editor, nullptr);
        ScopedWindow window (*editor);

        // The message loop isn't run here, so the viewer is told directly to draw what has been
        // recorded.
        if (auto* pad = findDescendant<StutterUI::MeasureViewer> (*editor))
            pad->renderNewSamples();

        if (auto* chances = findDescendant<ChanceSequenceUI> (*editor))
            chances->repaint();

        out.add (effect->getName() + " " + editor->getBounds().toString(), *editor,
                 { { "seed 10021", laf (StyleSheet::seedColourId) }, { "control 10020", laf (StyleSheet::controlColourId) }, { "accent 10005", laf (StyleSheet::accentColourId) }, { "shadow 10034", laf (StyleSheet::shadowColourId) } });

        // At twice the scale the image is twice as large, so the bounds passed with it are doubled
        // as well.
        if (id == GlitchProcessor::effectTypeId)
            if (auto* input = findDescendant<StutterViewer> (*editor))
                out.add ("glitch input view (2x)", snapshots::render (*input, 2.0f), {}, input->getLocalBounds() * 2);

        if (id == StutterProcessor::effectTypeId)
            if (auto* pad = findDescendant<StutterUI::MeasureViewer> (*editor))
                out.add ("measure view mid-recording (2x)", snapshots::render (*pad, 2.0f), {}, pad->getLocalBounds() * 2);

        editor.reset();
        effect->stopWorkerThreads();
    }

    EXPECT_TRUE (out.save ("rhythm-panels").existsAsFile());

    snapshots::Sheet seeds ("Chance editor 400 x 120 on a dark and a light seed, step 5 fired", 2, 460, 200);

    for (const auto seed : { juce::Colour (StyleSheet::defaultSeed), juce::Colour (0xffe4e0d4) })
    {
        // Set before the chance editor is made and before the colours are read, so that both use
        // the new seed.
        sheet.get().setSeedColour (seed);
        ChanceSequence sequence;

        // 7 and 16 have no common factor, so (i * 7) % 16 takes each value from 0 to 15 once. The
        // 16 bars get 16 different heights between 0.15 and 1 in mixed order: step 1 gives 7, and
        // so about 0.55.
        for (int i = 0; i < 16; ++i)
            sequence.setProbability (i, 0.15f + 0.85f * (float) ((i * 7) % 16) / 15.0f);

        // No audio runs here, so the playing step is set by hand to get it highlighted.
        sequence.currentStep = 5;
        ChanceSequenceUI editor (&sequence);
        editor.setSize (400, 120);
        seeds.add (seed.toString(), editor, { { "control 10020", laf (StyleSheet::controlColourId) }, { "accent 10005", laf (StyleSheet::accentColourId) } });
        seeds.add (seed.toString() + " (2x)", snapshots::render (editor, 2.0f), {}, editor.getLocalBounds() * 2);
    }

    EXPECT_TRUE (seeds.save ("rhythm-chance-editor-seeds").existsAsFile());
}

TEST_F (RhythmPanelsLive, PanelsPaintAtTinySizesAtZeroTempoAndWithTheTransportStopped)
{
    for (const int id : { GaterProcessor::effectTypeId, GlitchProcessor::effectTypeId, StutterProcessor::effectTypeId })
    {
        // At a tempo of 0 a beat has no finite length, so dividing by the tempo would give
        // infinity. The finite check on each block shows that none of this reaches the output.
        ScopedSharedTransport transport (rate, 0.0, 4);
        auto effect = makeEffect (id);
        ASSERT_NE (effect, nullptr);
        SCOPED_TRACE (effect->getName());
        effect->getEnabledParam().setValueInternal (1.0f, false);
        effect_testing::prepareAndSettle (*effect, rate, 256);
        std::unique_ptr<juce::Component> panel (effect->createUI());

        for (const bool playing : { true, false })
        {
            // The position 3.5 is kept for all eight blocks, so the transport also counts as
            // playing without moving on.
            transport.setPlaying (playing, 3.5);
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;

            for (int b = 0; b < 8; ++b)
            {
                // Refilled for each block, since the previous one was processed in place.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, 0.3f);

                effect->processBlock (buffer, midi);
                EXPECT_TRUE (effect_testing::isFinite (buffer));
            }

            // From the usual size down to a single pixel, where margins taken off the width or
            // height could turn negative.
            for (const auto& size : { juce::Point<int> (900, 380), juce::Point<int> (99, 19), juce::Point<int> (79, 60), juce::Point<int> (49, 49), juce::Point<int> (1, 1) })
            {
                panel->setSize (size.x, size.y);

                if (auto* pad = findDescendant<StutterUI::MeasureViewer> (*panel))
                {
                    // Done after the panel's own resize, so that its layout can't replace this
                    // size. The pad stays tiny even in a large panel: 900 x 380 gives 99 x 19, and
                    // 49 x 49 gives 49 x 19.
                    pad->setSize (juce::jmin (size.x, 99), juce::jmin (size.y, 19));
                    pad->renderNewSamples();
                    paintOf (*pad);
                }

                const auto image = paintOf (*panel);
                // The picture must have the size asked for, which shows that the panel accepts it
                // and doesn't force a minimum width.
                EXPECT_EQ (image.getWidth(), size.x);
            }
        }

        // The panel refers to the effect and is therefore destroyed first.
        panel.reset();
        effect->stopWorkerThreads();
    }
}

} // namespace rhythm_panel_live_tests
