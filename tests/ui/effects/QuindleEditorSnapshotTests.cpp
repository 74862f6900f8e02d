/*
 * Renders the Quindle editor and its parts into picture sheets meant for looking at; the checks
 * cover little more than that each sheet was saved and that the needed components exist. The
 * fixture owns the equaliser and feeds it a repeatable signal, so the analysers have spectra to
 * draw. Each test puts the equaliser and editor into a state, lets the message loop deliver
 * pending updates, adds a picture with its reference colours, and saves the sheet at the end.
 */
#include "PanelTestSupport.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/eq/QuindleEQAP.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/EqualiserDrawing.h"
#include "ui/effects/QuindleEditor.h"
#include "ui/effects/QuindleFilterBandControls.h"
#include "ui/effects/QuindleFilterSelectorCombo.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace quindle_editor_snapshot_tests
{
// Picture sheets to look at: the equaliser's graph with its bands, selection, spectra
// and options, the band panel for a plain and a morphing model, the channel button in
// its three modes, the band chooser and its popup, the compact view and the whole
// editor window.
namespace
{
using namespace panel_testing;
using snapshots::Swatch;

// Looked up at the moment of the call, so swatches made after a change of seed colour show the new
// scheme.
juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

class QuindleSnapshots : public testing_support::TempDataFolderTest
{
protected:
    /** Music-like input through the equaliser, so that all three analysers hold spectra. */
    void playMusic (int blocks)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                // The phase carries on from block to block and call to call, so the sines do not
                // jump at block edges. At 48000 Hz the steps of 0.031 and 0.23 radians are tones
                // of about 237 and 1757 Hz, and with the noise the sum stays within 0.35.
                const auto t = (float) phase++;
                const auto v = 0.2f * std::sin (t * 0.031f) + 0.1f * std::sin (t * 0.23f) + 0.05f * (2.0f * random.nextFloat() - 1.0f);
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }

            // The block is processed in place, which is why it is filled afresh on every pass.
            eq.processBlock (block, midi);
        }
    }

    void renderSpectra (ParaFreqGraph& graph)
    {
        // Twelve steps of 8 blocks are 12 * 8 * 512 = 49152 samples, a little over a second. Audio
        // and drawing alternate, so each view gets new samples for every step.
        for (int step = 0; step < 12; ++step)
        {
            playMusic (8);

            for (auto* view : { &graph.getInputView(), &graph.getOutputView(), &graph.getDiffView() })
                view->renderStep();
        }
    }

    std::vector<Swatch> graphSwatches() const
    {
        return { { "shadow 10034", lafColour (StyleSheet::shadowColourId) }, { "text 10006", lafColour (StyleSheet::textColourId) },
                 { "band 1", equaliser_drawing::bandColour (0) }, { "band 3", equaliser_drawing::bandColour (2) } };
    }

    ScopedDefaultStyleSheet sheet;
    effect_testing::ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    QuindleEQAP eq;
    // The fixed seed gives the same noise in each run, which keeps the pictures comparable.
    juce::Random random { 5 };
    double phase = 0.0;
};
} // namespace

TEST_F (QuindleSnapshots, GraphBandsSelectionSpectraAndOptions)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);
    effect_testing::runSilentSecond (eq, 512);
    sheet.get().setSeedColour (juce::Colour (0xff7fffd4).withBrightness (0.1f));
    snapshots::Sheet out ("Quindle editor 800 x 400: graph 772 x 400 with side column 20 px", 2, 840, 440);

    QuindleEditor editor (&eq);
    auto& graph = editor.getGraph();
    out.add ("four default bands, band 1 selected", editor, graphSwatches());

    graph.selectBand (2);
    eq.getBandParam (2, 1).applyModulationSum (0.15f);
    // Gives queued updates 20 ms to reach the editor before it is drawn.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    out.add ("band 3 selected, modulated", editor, graphSwatches());

    const char* displays[] { "Out", "In/Out", "Diff" };
    const char* colours[] { "Spectrum", "Mono", "Highlight" };

    for (int display = 0; display < 3; ++display)
    {
        // One index picks both type and colour, so three pictures show each choice once instead of
        // all nine pairs.
        graph.getGraphOptions().getTypeButton (display).onClick();
        graph.getGraphOptions().getColourButton (display).onClick();
        renderSpectra (graph);
        out.add (juce::String ("spectra: ") + displays[display] + " / " + colours[display], editor, graphSwatches());
    }

    graph.getFftButton().setToggleState (true, juce::dontSendNotification);
    graph.getFftButton().onClick();
    out.add ("options open", editor, graphSwatches());
    // At double scale the 500 by 440 cut covers the graph's top left 250 by 220 pixels, enough for
    // the whole options panel.
    out.add ("options open (2x, top left)", snapshots::render (graph, 2.0f).getClippedImage ({ 0, 0, 500, 440 }), {}, {});

    editor.getSideButton().triggerClick();
    // triggerClick only posts the click, so the loop has to run until the column has reached its
    // open width.
    testing_support::runMessageLoopUntil ([&] { return editor.getSideWidth() == QuindleEditor::openSide; });
    out.add ("side column open (66 px)", editor, { { "text 10006", lafColour (StyleSheet::textColourId) } });

    editor.setSize (600, 300);
    out.add ("compact 600 x 300", editor, graphSwatches());

    EXPECT_TRUE (out.save ("quindle-editor-graph").existsAsFile());
}

TEST_F (QuindleSnapshots, BandPanelChannelButtonAndBandChooser)
{
    sheet.get().setSeedColour (juce::Colour (0xff7fffd4).withBrightness (0.1f));
    snapshots::Sheet out ("Band panel 220 x 80 (plain and morphing model), channel button 20 x 20 (and 40 x 40), band chooser 20 x 20", 3, 480, 200);

    QuindleEditor editor (&eq);
    auto& panel = editor.getBandControls();
    eq.selectBand (2);
    // The panel follows the selection through the message loop. Parameter 10 is 2 + 4 * 2, the
    // first control of band index 2, so its arrival in the first knob shows that the panel has
    // caught up.
    testing_support::runMessageLoopUntil ([&] { return panel.getKnob (0).getParam() == eq.getParam (10); });
    out.add ("band 3, Modern / Peak", panel, { { "band 3", equaliser_drawing::bandColour (2) } });
    out.add ("band 3 (2x)", snapshots::render (panel, 2.0f), {}, panel.getLocalBounds() * 2);

    panel.getTopologyCombo().setSelectedId (15, juce::sendNotificationSync);
    // The picture has to wait until the band itself reports the new mode; the short loop after it
    // lets the panel redraw its controls.
    testing_support::runMessageLoopUntil ([&] { return eq.getBand (2)->getFilterMode() == 9; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    out.add ("band 3, Metamorph / LP-BP-HP", panel, { { "band 3", equaliser_drawing::bandColour (2) } });
    out.add ("band 3 morph (2x)", snapshots::render (panel, 2.0f), {}, panel.getLocalBounds() * 2);

    auto& channels = panel.getChannelModeButton();
    const char* names[] { "left", "right", "both" };

    for (int mode = 0; mode < 3; ++mode)
    {
        channels.mode = mode;
        out.add (juce::String ("channels: ") + names[mode], channels, { { "text 10006", lafColour (StyleSheet::textColourId) } });
        channels.setSize (40, 40);
        out.add (juce::String ("channels: ") + names[mode] + " (40 x 40)", channels);
        // Back to the normal size, so the next mode's first picture is again 20 by 20.
        channels.setSize (20, 20);
    }

    QuindleEditor::FilterSelectorCombo chooser (&eq);
    chooser.setBounds (100, 100, 20, 20);
    out.add ("chooser, band 3", chooser, { { "band 3", equaliser_drawing::bandColour (2) } });
    out.add ("chooser, band 3 (40 x 40 at 2x)", snapshots::render (chooser, 2.0f), {}, chooser.getLocalBounds() * 2);
    eq.selectBand (-1);
    out.add ("chooser, none", chooser, { { "grey", juce::Colour (0xff808080) } });
    // Selects the band again, so the popup opens with a band chosen and not from the empty state
    // just drawn.
    eq.selectBand (2);

    chooser.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    chooser.setVisible (true);
    chooser.showPopup();
    // The popup appears as a modal component some time after showPopup returns, so its picture
    // waits for that.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; });

    if (auto* window = juce::ModalComponentManager::getInstance()->getModalComponent (0))
        out.add ("chooser popup", snapshots::render (*window), { { "menu background", lafColour (juce::PopupMenu::backgroundColourId) } }, window->getLocalBounds());
    else
        ADD_FAILURE() << "no popup";

    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissal also finishes later. Waiting here makes sure the menu is gone before the chooser
    // it belongs to is destroyed.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });

    EXPECT_TRUE (out.save ("quindle-editor-band-panel").existsAsFile());
}

TEST_F (QuindleSnapshots, WholeEditorWindow)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);
    effect_testing::runSilentSecond (eq, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (eq.createEditor());
    ASSERT_NE (editor, nullptr);
    // Declared after the editor, so the window is taken down first and does not outlive what it
    // shows.
    ScopedWindow window (*editor);

    // The inner cast throws if the editor is of another type, while the outer one gives null for
    // another panel, which the assert below catches.
    auto* panel = dynamic_cast<QuindleEditor*> (dynamic_cast<AP_Editor&> (*editor).bar.getPanel());
    ASSERT_NE (panel, nullptr);
    renderSpectra (panel->getGraph());
    // Without a finished first render the graph's part of the window picture could be blank.
    testing_support::runMessageLoopUntil ([&] { return panel->getGraph().hasRenderedOnce(); });

    snapshots::Sheet out ("Quindle EQ editor window (aquamarine seed at brightness 0.1)", 1, 900, 600);
    out.add ("editor window", *editor, { { "seed", lafColour (StyleSheet::seedColourId) }, { "background 10000", lafColour (StyleSheet::backgroundColourId) } });
    EXPECT_TRUE (out.save ("quindle-editor-window").existsAsFile());
}

} // namespace quindle_editor_snapshot_tests
