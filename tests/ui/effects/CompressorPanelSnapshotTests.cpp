/*
 * Renders the compressor editor to picture files for viewing by eye. The fixture generates a
 * repeatable test signal and runs it through the processor in real blocks, and painting the
 * history between short stretches of signal makes its traces scroll. The test then walks one
 * editor through its views, the hover readout and a 2x render, and finally shows a separate panel
 * at compact sizes. The assertions cover only that the editor opens and the files are written, not
 * what the pictures look like.
 */
#include "PanelTestSupport.h"

#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/CompressorUI.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace compressor_panel_snapshot_tests
{
// Picture sheets to look at: the compressor editor in its window in each view and
// compact, with live traces from a playing transport, the frozen readout under the
// mouse and the upward-mode colours.
namespace
{
using namespace panel_testing;
using snapshots::Swatch;
using P = CompressorProcessor::Param;

juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

class CompressorSnapshots : public testing_support::TempDataFolderTest
{
protected:
    /** A drum-like signal: decaying bursts every 250 ms, so the traces rise and fall. */
    void play (double seconds)
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        // Only whole blocks are played: 0.25 s is 12000 samples, or 23 blocks of 512, which is
        // 11776 samples. The running sample counter carries the burst pattern over to the next
        // call, so nothing jumps at the seam.
        const int blocks = (int) (seconds * 48000.0 / 512.0);

        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 512; ++i)
            {
                const auto t = (double) (sample++);
                const auto sinceHit = std::fmod (t, 12000.0);
                // The burst falls to about 37 % after 2500 samples, roughly 52 ms. Its strength
                // drifts slowly between 0.05 and 0.55, so successive hits reach different levels.
                const auto env = std::exp (-sinceHit / 2500.0) * (0.3 + 0.25 * std::sin (t / 30000.0));
                // A tone of about 153 Hz plus noise at 0.4 of its level. The peak stays below 0.55
                // * 1.4 = 0.77, so the signal never exceeds full scale.
                const auto v = (float) (env * (std::sin (t * 0.02) + 0.4 * (random.nextFloat() * 2.0f - 1.0f)));
                // Both channels are rewritten in full for every block, because processBlock leaves
                // its output in the same buffer.
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            compressor.processBlock (block, midi);
        }
    }

    std::vector<Swatch> swatches() const
    {
        return { { "shadow 10034", lafColour (StyleSheet::shadowColourId) }, { "panel 10001", lafColour (StyleSheet::panelColourId) }, { "accent 10005", lafColour (StyleSheet::accentColourId) }, { "control 10020", lafColour (StyleSheet::controlColourId) }, { "text 10006", lafColour (StyleSheet::textColourId) } };
    }

    ScopedDefaultStyleSheet sheet;
    effect_testing::ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    CompressorProcessor compressor;
    // A fixed seed gives the same noise on every run, so pictures from two runs can be compared.
    juce::Random random { 3 };
    juce::int64 sample = 0;
};
} // namespace

TEST_F (CompressorSnapshots, EditorViewsInItsWindow)
{
    effect_testing::prepareEffect (compressor, 48000.0, 512);
    transport.setPlaying (true, 0.0);
    compressor.getParam (P::thresholdIndex)->setUnnormalisedValue (-24.0f);

    std::unique_ptr<juce::AudioProcessorEditor> editor (compressor.createEditor());
    ASSERT_NE (editor, nullptr);
    ScopedWindow window (*editor);
    // The reference cast throws if the editor is of another type, while the pointer cast gives
    // null for another panel, which the assertion below catches.
    auto* panel = dynamic_cast<CompressorUI*> (dynamic_cast<AP_Editor&> (*editor).bar.getPanel());
    ASSERT_NE (panel, nullptr);

    snapshots::Sheet out ("Compressor editor (steel blue seed at brightness 0.1), panel 715 x 520", 2, 900, 700);
    // Adds one picture after 12 rounds of about 0.25 s, close to 3 s of signal. Painting after
    // each round empties the queues in small portions, as on a screen.
    const auto frame = [&] (const juce::String& label)
    {
        // Several frames of playing, each painted, as the screen would scroll.
        for (int i = 0; i < 12; ++i)
        {
            play (0.25);
            paintOf (panel->getHistory());
        }
        out.add (label, *editor, swatches());
    };

    frame ("history view (no keys)");
    clickButton (panel->getResponseToggle());
    frame ("response view");
    clickButton (panel->getInputToggle());
    frame ("input view");
    clickButton (panel->getStereoModeButton());
    frame ("input view, mid/side routing");
    // A second click switches the input view off again, so the response view can be opened from
    // the history below.
    clickButton (panel->getInputToggle());

    compressor.setCompressorMode (1);
    // The mode was set on the processor directly and not through a button, so the panel is told to
    // refresh its controls. Mode 1 stays set for all the remaining pictures.
    panel->updateControls();
    clickButton (panel->getResponseToggle());
    frame ("upward compression, response view");
    clickButton (panel->getResponseToggle());

    auto& history = panel->getHistory();
    // Hovering pauses the history, so the signal played by the next frame call does not scroll the
    // traces; the move gives the readout its position.
    history.mouseEnter (at (history, { 380.0f, 200.0f }, { 380.0f, 200.0f }));
    history.mouseMove (at (history, { 380.0f, 200.0f }, { 380.0f, 200.0f }));
    frame ("frozen with the readout under the mouse");
    snapshots::Sheet readout ("Readout under the mouse, 2x", 1, 1300, 1000);
    readout.add ("history 2x", snapshots::render (history, 2.0f), {}, {});
    EXPECT_TRUE (readout.save ("compressor-history-readout").existsAsFile());
    // Must come after the 2x render above, which needs the mouse still inside for the readout to
    // be drawn.
    history.mouseExit (at (history, { -5.0f, -5.0f }, { -5.0f, -5.0f }));

    EXPECT_TRUE (out.save ("compressor-editor-views").existsAsFile());

    snapshots::Sheet large ("Compressor panel at 2x (history view)", 1, 1500, 1100);
    large.add ("2x", snapshots::render (*panel, 2.0f), {}, {});
    EXPECT_TRUE (large.save ("compressor-editor-2x").existsAsFile());

    snapshots::Sheet compact ("Compressor panel below 715 x 520: compact", 2, 760, 560);
    // A second panel on the same compressor. While its sizes are drawn only its own history is
    // painted, so the newly played values go to it and not to the editor's graph.
    CompressorUI alone (&compressor);
    // Both sizes are below 715 x 520 in width and height, so each gets the compact layout.
    for (auto size : { juce::Point<int> (700, 500), juce::Point<int> (480, 320) })
    {
        alone.setSize (size.x, size.y);
        for (int i = 0; i < 6; ++i)
        {
            play (0.25);
            paintOf (alone.getHistory());
        }
        compact.add ("compact " + juce::String (size.x) + " x " + juce::String (size.y), alone, swatches());
    }
    EXPECT_TRUE (compact.save ("compressor-editor-compact").existsAsFile());
}

} // namespace compressor_panel_snapshot_tests
