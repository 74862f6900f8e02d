/*
 * Draws the modulator editors, the curve editor's states, the envelope stages and the MIDI panel
 * into picture sheets, with a few checks that the intended state was reached. The first test runs
 * real audio so the editors show live values, then overwrites the follower's values by hand; the
 * other two write values straight into curves and modulators. No audio runs while pictures are
 * taken, so hand-set values stay put. MIDI modulators come in through a save and restore of the
 * modulator lists, and the shared link state is reset after each test.
 */
#include "ModulationUITestSupport.h"

#include "base/Ids.h"
#include "parameters/MySharedData.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "ui/editor/ADSRModUI.h"
#include "ui/editor/CurveModUI.h"
#include "ui/editor/EnvFollModUI.h"
#include "ui/editor/MidiModPanel.h"
#include "ui/editor/SeqModUI.h"
#include "ui/editor/WaveGenModUI.h"
#include "ui/graphs/ADSR_ControlUI.h"

#include <gtest/gtest.h>

namespace modulator_editor_snapshot_tests
{
namespace
{
using namespace testing_support;
using snapshots::Swatch;

// These are the colours the editors draw with, looked up through the parents where a component has
// none of its own.
std::vector<Swatch> paletteOf (juce::Component& c)
{
    return { Swatch { "shadow 10034", c.findColour (StyleSheet::shadowColourId, true) },
             Swatch { "accent 10005", c.findColour (StyleSheet::accentColourId, true) },
             Swatch { "control 10020", c.findColour (StyleSheet::controlColourId, true) },
             Swatch { "text 10006", c.findColour (StyleSheet::textColourId, true) } };
}

/** The modulation fixture with MIDI modulators, as a stored session brings them. */
class SnapshotProcessor : public ModUIProcessor
{
public:
    // Saves the present modulators into a tree, writes MIDI entries into it and restores the lot,
    // so the restored session still describes the modulators that were there before. The tests
    // here make no links, so callbacks that find no target are enough.
    void addMidiModulators (int count)
    {
        juce::ValueTree session ("session");
        modulatorLists.save (session, [] (const ParameterValueObject*, juce::ValueTree&) { return false; }, [] (const juce::ValueTree&) { return ModulatorLists::FoundTarget(); });
        session.setProperty ("numOfMidiMods", count, nullptr);

        // Names count from 0 and sources from 1: a count of 3 gives midiMod0 to midiMod2 with
        // sources 1 to 3. A ValueTree is a handle, so setting properties on the returned child
        // changes the session itself.
        for (int i = 0; i < count; ++i)
            session.getOrCreateChildWithName ("midiMod" + juce::String (i), nullptr)
                .setProperty (Ids::modType, AutoMod::midiType, nullptr)
                .setProperty ("midiSource", i + 1, nullptr);

        modulatorLists.restore (session, [] (const juce::ValueTree&) { return ModulatorLists::FoundTarget(); }, [] { return false; });
    }
};

// The sine's phase runs on across blocks, since sample i of block n uses n * 256 + i; restarting
// it in each block would put a jump at every block edge. At 48 kHz, 0.05 radians a sample is about
// 382 Hz.
void runSine (juce::AudioProcessor& processor, int blocks, float gain)
{
    juce::AudioBuffer<float> block (2, 256);
    juce::MidiBuffer midi;

    for (int n = 0; n < blocks; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                block.setSample (ch, i, gain * std::sin ((float) (n * 256 + i) * 0.05f));

        processor.processBlock (block, midi);
    }
}

// Replaces the points of a curve, giving each the same bend. The points change under the curve's
// lock, and the inner block releases it before the path is rebuilt. The rebuild has to follow,
// because the points are written directly and the path would otherwise still be that of the old
// ones.
void setCurve (Curve& curve, std::initializer_list<std::pair<float, float>> xy, float bend)
{
    {
        const juce::ScopedLock sl (curve.pointLock);
        curve.points.clear();

        for (auto [x, y] : xy)
        {
            auto* p = curve.points.add (new CurvePoint());
            p->x = x, p->y = y, p->curve_y = bend;
        }
    }

    curve.sortAndRebuildPath (0.0f, 1.0f);
}

class ModulatorEditorSnapshots : public ::testing::Test
{
protected:
    // The shared data is not the fixture's alone, so link mode and source are cleared here, while
    // the processor is still alive.
    void TearDown() override
    {
        shared->linkModeActive = false;
        shared->setLinkSource (nullptr);
    }

    ScopedDefaultStyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
    SnapshotProcessor processor;
};

TEST_F (ModulatorEditorSnapshots, EveryKindsEditorInItsStripWithLiveValues)
{
    processor.setModulatorType (0, AutoMod::lfoType);
    processor.addModulator (AutoMod::envelopeFollowerType);
    processor.addModulator (AutoMod::adsrType);
    // The raw pointers stay usable because the processor's list holds the modulators. The curve's
    // is used again after the restore in addMidiModulators(), so that restore must keep the
    // existing objects.
    auto seq = dynamic_cast<SeqMod*> (processor.addModulator (AutoMod::stepSequencerType).get());
    auto curve = dynamic_cast<CurveMod*> (processor.addModulator (AutoMod::curveType).get());
    ASSERT_TRUE (seq != nullptr && curve != nullptr);

    // The extra 0.01 puts each position inside its sixteenth and not on the border, where rounding
    // could pick the step before. For i = 4 it is 0.26, between 0.25 and 0.3125.
    for (int i = 0; i < 16; ++i)
        seq->drawStepValue ((float) i / 16.0f + 0.01f, std::sin ((float) i * 0.7f) * 0.8f);

    setCurve (curve->curve, { { 0.0f, 0.1f }, { 0.3f, 0.9f }, { 0.6f, 0.4f }, { 1.0f, 0.7f } }, 0.7f);
    curve->loopModeParam.setValueInternal (1.0f);
    processor.addMidiModulators (2);

    // Set before the blocks run, so that the modulators are processed in them as in a slot.
    processor.setSlotModule (true);
    processor.prepareToPlay (48000.0, 256);
    // 40 blocks of 256 samples are about 0.21 seconds at 48 kHz, enough for the curve to move past
    // the position checked next.
    runSine (processor, 40, 0.5f);
    EXPECT_GT (curve->curve.lastPosition.load(), 0.1f); // the play line shows

    ModRow row (&processor);
    // 120 for the meta panel, five strips of 250 with 2 between them, 180 for the MIDI panel and
    // 36 spare make 1596 pixels, so every strip fits expanded.
    row.setSize (120 + 5 * 252 + 20 + 180 + 16, 150);
    row.rebuild();

    for (int i = 0; i < row.getNumStrips(); ++i)
        row.getStrip (i)->getButton ("pin").setToggleState (true, juce::dontSendNotification);

    shared->setLinkSource (nullptr); // no strip selected
    // The pins were set silently, so this call applies them; the animations it may start are then
    // finished at once.
    row.resized();
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);

    // The follower's history gets a few seconds of a wobbling level.
    if (auto* follower = dynamic_cast<EnvFollModUI*> (row.getStrip (1)->getEditor()))
    {
        // Painting the history draws its next frame into an image of its own, so the small scratch
        // image is just something to paint on.
        auto* m = dynamic_cast<EnvFollMod*> (row.getStrip (1)->getModulator());
        juce::Image scratch (juce::Image::ARGB, 10, 10, true);
        juce::Graphics g (scratch);

        // A frame scrolls the history by two pixels, so 120 frames make 240 pixels and fill the
        // graph from edge to edge.
        for (int frame = 0; frame < 120; ++frame)
        {
            // The input swings between 0.1 and 0.9. The output swings less, between 0.2 and 0.8,
            // and trails by 0.6 radians, or four frames, so the two lines can be told apart.
            m->lastMappedInput = 0.5f + 0.4f * std::sin ((float) frame * 0.15f);
            m->lastOutput = 0.5f + 0.3f * std::sin ((float) frame * 0.15f - 0.6f);
            follower->getHistory().paint (g);
        }

        // 0.1 is -20 dB, which puts the level bar two thirds of the way up its scale from -60 to 0
        // dB.
        m->lastInputLevel = 0.1f;
    }

    snapshots::Sheet out ("Modulator editors in 250-px strips (editor 242x126): LFO, env follower, ADSR, step seq, curve; MIDI panel 180", 1,
                          row.getWidth() + 40, 230);
    out.add ("row, every strip pinned", row, paletteOf (row));
    EXPECT_TRUE (out.save ("editor-modulator-editors-row").existsAsFile());

    snapshots::Sheet each ("Each editor at 2x (242x126 at 1x)", 2, 560, 330);

    // Strips that have no editor are skipped.
    for (int i = 0; i < row.getNumStrips(); ++i)
        if (auto* editor = row.getStrip (i)->getEditor())
            each.add (row.getStrip (i)->getModulator()->getDisplayName() + " 2x", snapshots::render (*editor, 2.0f), paletteOf (*editor), {});

    each.add ("MIDI panel 2x", snapshots::render (row.getMidiPanel(), 2.0f), paletteOf (row.getMidiPanel()), {});
    EXPECT_TRUE (each.save ("editor-modulator-editors-2x").existsAsFile());
}

TEST_F (ModulatorEditorSnapshots, CurveEditorStates)
{
    Curve curve;
    setCurve (curve, { { 0.0f, 0.0f }, { 0.2f, 0.6f }, { 0.45f, 0.3f }, { 0.7f, 0.8f }, { 1.0f, 0.2f } }, 0.75f);
    CurveEditor editor (curve);
    editor.setSize (242, 126);
    const float w = 242.0f, h = 126.0f;
    // Curve values grow upwards and pixels downwards, so y is flipped: the point (0.2, 0.6) lies
    // at pixel (48.4, 50.4).
    const auto at = [&] (float x, float y) { return juce::Point<float> (x * w, (1.0f - y) * h); };

    snapshots::Sheet out ("Curve editor 242x126: points 6 px (selected in accent 10005), line 10020, bend handle, play line, marquee", 2, 540, 330);
    out.add ("plain", editor, paletteOf (editor));

    // Both presses land exactly on points of the curve. The second holds shift, which adds its
    // point to the selection where a plain press would replace it.
    editor.mouseDown (mouseEventOn (editor, at (0.2f, 0.6f), at (0.2f, 0.6f)));
    editor.mouseUp (mouseEventOn (editor, at (0.2f, 0.6f), at (0.2f, 0.6f), {}));
    editor.mouseDown (mouseEventOn (editor, at (0.7f, 0.8f), at (0.7f, 0.8f), juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier));
    editor.mouseUp (mouseEventOn (editor, at (0.7f, 0.8f), at (0.7f, 0.8f), juce::ModifierKeys::shiftModifier));
    // 0.55 lies between the points at 0.45 and 0.7, so the hover is over the third segment and its
    // handle shows.
    editor.mouseMove (mouseEventOn (editor, at (0.55f, 0.5f), at (0.55f, 0.5f), {}));
    // No audio runs here, so the play position is written by hand.
    curve.lastPosition = 0.62f;
    out.add ("two selected, bend handle of segment 3, play line at 0.62", editor, paletteOf (editor));
    out.add ("same 2x", snapshots::render (editor, 2.0f), {}, {});

    // Ends the hover before the next gesture begins somewhere else.
    editor.mouseExit (mouseEventOn (editor, { 0.0f, 0.0f }, { 0.0f, 0.0f }, {}));
    // The press is near the bottom, away from any point, so it starts a marquee and moves nothing.
    // The box takes in the point at 0.45, at pixel (108.9, 88.2), but not the one at 0.7, whose y
    // of 25.2 is above the box.
    const auto from = juce::Point<float> (80.0f, 120.0f), to = juce::Point<float> (200.0f, 30.0f);
    editor.mouseMove (mouseEventOn (editor, from, from, {}));
    editor.mouseDown (mouseEventOn (editor, from, from));
    // No release follows, since the marquee has to be active both for the picture and for the
    // check after it.
    editor.mouseDrag (mouseEventOn (editor, to, from, juce::ModifierKeys::leftButtonModifier, true));
    out.add ("marquee being dragged", editor, paletteOf (editor));
    EXPECT_TRUE (editor.isMarqueeActive());
    EXPECT_TRUE (out.save ("editor-curve-editor").existsAsFile());
}

TEST_F (ModulatorEditorSnapshots, EnvelopeStagesRangeTriggerAndMidiPanel)
{
    // A modulator held by its own pointer is enough for the editor, so no processor takes part and
    // nothing changes these values between pictures.
    juce::ReferenceCountedObjectPtr<ADSRMod> envelope (new ADSRMod());
    envelope->attackParam.setUnnormalisedValue (200.0f);
    envelope->decayParam.setUnnormalisedValue (300.0f);
    envelope->releaseParam.setUnnormalisedValue (400.0f);
    envelope->sustainParam.setUnnormalisedValue (60.0f);
    envelope->lastInputLevel = 0.2f;
    envelope->triggerLevel = 0.05f;
    ADSRModUI editor (envelope.get());
    editor.setSize (242, 126);

    snapshots::Sheet out ("ADSR editor 242x126 in each stage (marker 4..11 px in accent), trigger (Hit) and range controls, MIDI panel", 3, 540, 340);
    const char* const names[] = { "idle", "attack, half way", "decay, half way", "sustain (line lit)", "release, half way" };
    // Half of the times set above: 100 of 200 for the attack, 150 of 300 for the decay and 200 of
    // 400 for the release. Idle and sustain have no length, so theirs is 0.
    const float times[] = { 0.0f, 100.0f, 150.0f, 0.0f, 200.0f };

    for (int stage = 0; stage < 5; ++stage)
    {
        // The stage number is also the index into the names and times, so the three must stay in
        // the same order.
        envelope->lastStage = stage;
        envelope->lastStageTime = times[stage];
        out.add (names[stage], snapshots::render (editor, 2.0f), stage == 0 ? paletteOf (editor) : std::vector<Swatch> {}, {});
    }

    juce::ReferenceCountedObjectPtr<ADSRMod> gate (new ADSRMod());
    // Cleared before the control is built, so the control is made for an envelope without decay.
    // It gets no setSize() here, so the picture shows the size it gives itself.
    gate->hasDecayStage = false;
    ADSR_ControlUI control (gate.get());
    out.add ("envelope panel without decay (150x200)", control, paletteOf (control));

    juce::ReferenceCountedObjectPtr<EnvFollMod> follower (new EnvFollMod());
    // Set before the editor is built, because the editor takes its range from the modulator. The
    // input of 0.05 is about -26 dB and falls inside the range.
    follower->envMin = -42.0f, follower->envMax = -9.0f;
    follower->lastInputLevel = 0.05f;
    EnvFollModUI followerUI (follower.get());
    followerUI.setSize (242, 126);
    out.add ("follower: range -42..-9 dB, input -26 dB", snapshots::render (followerUI, 2.0f), paletteOf (followerUI), {});

    processor.addMidiModulators (3);
    MidiModPanel panel (&processor);
    panel.setSize (180, 240);
    panel.rebuild();
    out.add ("MIDI panel 180x240: buttons at 32, 66, 100, ...", panel, paletteOf (panel));
    // The same panel is drawn again at a smaller height, without a rebuild, to show how its layout
    // copes.
    panel.setSize (180, 126);
    out.add ("MIDI panel in a 150-px row", snapshots::render (panel, 2.0f), {}, {});
    // Collapsing changes the panel's state and the narrow width is given separately, as the
    // panel's owner would do.
    panel.setCollapsed (true);
    panel.setSize (20, 150);
    out.add ("collapsed", panel, {});
    EXPECT_TRUE (out.save ("editor-adsr-range-midi").existsAsFile());
}
} // namespace

} // namespace modulator_editor_snapshot_tests
