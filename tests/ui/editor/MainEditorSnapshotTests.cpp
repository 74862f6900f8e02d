/*
 * Draws the main editor's pages, some of them again at 2.5x, then single point editors and the
 * colour picker, and saves them as three sheets of pictures. The pictures are for looking at: the
 * test checks the panel's size, a few pointers and that the files exist, not the pixels. It is one
 * long sequence in which each click or selection stays in force for the pictures after it, so the
 * order of steps matters.
 */
#include "MainEditorTestSupport.h"

#include "support/Snapshots.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/BrindlexUI.h"

#include <cmath>

namespace main_editor_snapshot_tests
{
using namespace main_editor_testing;
using snapshots::Swatch;

namespace
{
void click (juce::Button& b)
{
    // The handlers are protected in juce::Button, public in Component.
    juce::Component& c = b;
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    c.mouseDown (press (b, centre));
    c.mouseUp (press (b, centre));
}

// Looks the colour up at the moment of the call, so the swatches have to be made after the seed
// colour is set.
juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

/** Steps of the pad's picture, each after a stretch of a sine has arrived. */
void feedSine (VrelGraph& pad, BrindlexProcessor& p, int steps)
{
    auto queue = p.getHistoryQueue();
    // Counts on across the steps, so the sine has no jump between them. At 0.21 radians a value
    // one cycle takes about 30 values, and 200 steps push 4800.
    int n = 0;

    for (int s = 0; s < steps; ++s)
    {
        for (int i = 0; i < 24; ++i, ++n)
            queue->pushSingle (0.8f * std::sin ((float) n * 0.21f));

        pad.renderGraph();
    }
}
} // namespace

TEST_F (MainEditorTest, SnapshotsOfEveryPageThePadInBothModesThePointEditorsAndThePicker)
{
    // Points 0 and 2 become radial, 1 and 3 not, so that both kinds are in the pictures.
    for (int k = 0; k < 4; ++k)
        processor->getControlPoint (k).radial = k % 2 == 0;

    loadGain (0);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    processor->rebindControls();

    // A nearly black seed, saturation and brightness both 0.1, set before the editor is created.
    // Another kind of look and feel is left as it is.
    if (auto* sheetLook = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        sheetLook->setSeedColour (juce::Colour (0xff4682b4).withSaturation (0.1f).withBrightness (0.1f));

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // The panel sits inside the bar of the editor shell, hence one cast for the shell and one for
    // what its bar holds.
    auto* ui = dynamic_cast<BrindlexUI*> (dynamic_cast<AP_Editor*> (editor.get())->bar.getPanel());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getBounds().getWidth(), 800);
    EXPECT_EQ (ui->getBounds().getHeight(), 560);

    const std::vector<Swatch> colours = { { "10006 text", lafColour (StyleSheet::textColourId) },
                                          { "10020 control (tab)", lafColour (StyleSheet::controlColourId) },
                                          { "10034 shadow (glow)", lafColour (StyleSheet::shadowColourId) },
                                          { "Control 1", processor->getControl (0).getValueObject()->getColour() } };

    snapshots::Sheet pages ("Main editor 800x560 in the shell: Mix (opens on it), Points, Effects; pad play (200 sine steps, Engage glow) "
                            "and edit (point 1 selected with its slot and parameter texts)",
                            2, 820, 640);
    snapshots::Sheet large ("Main editor at 2.5x", 1, 2100, 1600);

    auto& pad = ui->getPad();
    // Engaged before the sine is fed, so the first picture has both the trace and the engaged
    // look.
    param (BrindlexProcessor::engageIndex).setUnnormalisedValue (1.0f);
    feedSine (pad, *processor, 200);

    pages.add ("Mix page, pad playing, engaged", snapshots::render (*editor), colours, editor->getLocalBounds());
    large.add ("Mix page at 2.5x", snapshots::render (*editor, 2.5f));

    click (ui->getPointsTab());
    // The test does not run the message loop here, so it asks for the restacking itself before
    // drawing.
    ui->restackIfResized();
    pages.add ("Points page", snapshots::render (*editor), colours, editor->getLocalBounds());

    click (ui->getEditButton());
    // Indexes count from 0 and captions from 1: index 1 is the "point 2" of the caption below.
    MainPanelState::selectControlPoint (1);
    ui->getPointEditor (1).repaint();
    pages.add ("Points page, edit mode, point 2 selected", snapshots::render (*editor), colours, editor->getLocalBounds());
    large.add ("edit mode at 2.5x", snapshots::render (*editor, 2.5f));

    // Leaves edit mode while the Points page, the one that shows this button, is still open.
    click (ui->getEditButton());
    click (ui->getEffectsTab());
    pages.add ("Effects page: a gain in slot 1, three empty", snapshots::render (*editor), colours, editor->getLocalBounds());
    large.add ("Effects page at 2.5x", snapshots::render (*editor, 2.5f));
    pages.save ("MainEditorPages");
    large.save ("MainEditorLarge");

    // The point editors on their own: on, off, selected; and the picker.
    snapshots::Sheet parts ("Point editors (on 120 px, off 60 px, selected) and the colour picker 200x200", 2, 460, 260);
    click (ui->getPointsTab());
    MainPanelState::setPointEditMode (true);
    MainPanelState::selectControlPoint (0);

    // One editor for each state: 0 is the selected point, 1 is on, 5 is off and gets the caption
    // "point 6 off".
    for (const int k : { 0, 1, 5 })
    {
        auto& pointEditor = ui->getPointEditor (k);
        pointEditor.refreshFromProcessor();
        parts.add ("point " + juce::String (k + 1) + (k == 0 ? " selected" : (k == 5 ? " off" : " on")), pointEditor,
                   { { "point colour", pointEditor.getPointColour() } });
        parts.add ("at 2x", snapshots::render (pointEditor, 2.0f));
    }

    click (ui->getPointEditor (0).getColourButton());
    // Reached through the shared instance, as the picker is no child the test could ask the panel
    // for; null ends the test before it is drawn.
    auto* picker = ColorChanger::getSharedIfExists();
    ASSERT_NE (picker, nullptr);
    parts.add ("picker", *picker);
    parts.save ("MainEditorParts");

    for (const auto& file : { "MainEditorPages.png", "MainEditorLarge.png", "MainEditorParts.png" })
        EXPECT_TRUE (snapshots::directory().getChildFile (file).existsAsFile()) << file;

    // JUCE wants the processor told before its editor is destroyed; the editor's destructor
    // asserts that it is no longer the active one.
    processor->editorBeingDeleted (editor.get());
    editor.reset();
}

} // namespace main_editor_snapshot_tests
