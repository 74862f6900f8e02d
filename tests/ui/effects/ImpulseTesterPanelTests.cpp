/*
 * Tests the convolver's small panel: where its parts sit, how the strip's frame answers the mouse,
 * which chosen files load, and whether the audio side stays realtime safe during repaints. Mouse
 * events are passed straight to the strip, and the result is judged from an image painted
 * afterwards. File choices go in through impulseFileChosen(), so no dialog opens, and the outcome
 * is read from the convolver and from recorded messages. The tests share a fixture that gives each
 * of them a new convolver, which has to outlive the panels built on it.
 */
#include "PanelTestSupport.h"

#include "effects/space/ImpulseFixtures.h"
#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/space/ConvolutionProcessor.h"
#include "effects/space/ImpulseResponseFiles.h"
#include "ui/effects/FIRImpulseFilterUI.h"

#include <gtest/gtest.h>

namespace impulse_tester_panel_tests
{
// The impulse tester's panel: its layout, the strip's response to the mouse, and
// the load button's path for a chosen file.
namespace
{
using namespace panel_testing;
constexpr double rate = 48000.0;

/** The mean brightness of the strip's two-pixel frame along its top and bottom edges. */
float frameBrightness (const juce::Image& image)
{
    // Samples the two top and two bottom rows and skips two columns at each end. An image 280 wide
    // gives 276 * 4 = 1104 samples. An image four pixels wide or less gives none, and jmax keeps
    // the division from being by zero.
    float sum = 0.0f;
    int count = 0;

    for (int x = 2; x < image.getWidth() - 2; ++x)
        for (int y : { 0, 1, image.getHeight() - 2, image.getHeight() - 1 })
        {
            sum += image.getPixelAt (x, y).getBrightness();
            ++count;
        }

    return sum / (float) juce::jmax (1, count);
}

// The panels are locals of the test bodies, so they are destroyed before the convolver they refer
// to, and the convolver goes before the style sheet.
class ImpulseTesterPanelTest : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
    ConvolutionProcessor convolver;
};
} // namespace

TEST_F (ImpulseTesterPanelTest, TheBarStripAndLoadButtonSitWhereTheyBelong)
{
    std::unique_ptr<juce::Component> ui (convolver.createUI());
    auto* panel = dynamic_cast<FIRImpulseFilterUI*> (ui.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 300, 120));
    ASSERT_EQ (panel->getKnobs().size(), 1);
    EXPECT_EQ (panel->getKnobs().knob (0)->getBounds(), juce::Rectangle<int> (10, 10, 20, 100));
    EXPECT_EQ (panel->getStrip().getBounds(), juce::Rectangle<int> (10, 48, 280, 70));
    EXPECT_EQ (panel->getLoadButton().getBounds(), juce::Rectangle<int> (258, 2, 40, 40));
    EXPECT_TRUE (panel->getLoadButton().isVisible()) << "the load button is part of the panel";
    EXPECT_EQ (panel->getLoadButton().getParentComponent(), panel);
    EXPECT_FALSE (panel->getLoadButton().getWantsKeyboardFocus());
    // A lower child index lies further back in JUCE. The order matters because the bar, down to y
    // = 110, crosses the strip, which begins at y = 48; the other way round, the strip would cover
    // the bar's lower part.
    EXPECT_LT (panel->getIndexOfChildComponent (&panel->getStrip()), panel->getIndexOfChildComponent (panel->getKnobs().knob (0)))
        << "the bar lies over the strip";
}

TEST_F (ImpulseTesterPanelTest, TheStripIsBrighterWhenPressedThanHoveredThanIdle)
{
    FIRImpulseFilterUI panel (&convolver);
    auto& strip = panel.getStrip();
    const auto centre = strip.getLocalBounds().getCentre().toFloat();

    // One strip is taken through enter, press, release and exit in the order a real pointer causes
    // them. A release with the pointer still over the strip must return to the hovered look, and
    // only the exit returns it to idle.
    const float idle = frameBrightness (paintOf (strip));
    strip.mouseEnter (at (strip, centre, centre));
    const float hovered = frameBrightness (paintOf (strip));
    press (strip, centre);
    const float pressed = frameBrightness (paintOf (strip));
    release (strip, centre, centre);
    const float afterRelease = frameBrightness (paintOf (strip));
    strip.mouseExit (at (strip, centre, centre));
    const float afterExit = frameBrightness (paintOf (strip));

    // States must differ by more than 0.01, while a return to an earlier state may be off by
    // 0.005, so a strip that stays in the wrong state cannot pass.
    EXPECT_GT (hovered, idle + 0.01f);
    EXPECT_GT (pressed, hovered + 0.01f);
    EXPECT_NEAR (afterRelease, hovered, 0.005f);
    EXPECT_NEAR (afterExit, idle, 0.005f);
}

TEST_F (ImpulseTesterPanelTest, AStripUnderEightPixelsDrawsNoFrame)
{
    // The limit applies to each side separately: 7 by 40 and 40 by 7 have one side too short,
    // while 8 by 8 is the smallest size that gets a frame.
    const struct
    {
        int w, h;
        bool framed;
    } table[] { { 7, 40, false }, { 40, 7, false }, { 8, 8, true }, { 60, 20, true } };

    for (const auto& row : table)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        IR_Histogram strip (&convolver);
        strip.setSize (row.w, row.h);
        const auto image = paintOf (strip);
        // The centre pixel stands for the background, at (4, 4) in the 8 by 8 case, inside a
        // two-pixel frame. No impulse is loaded in this test, so a pixel that differs from it is
        // taken as the frame.
        const auto background = image.getPixelAt (row.w / 2, row.h / 2);
        bool differs = false;

        for (int y = 0; y < row.h; ++y)
            for (int x = 0; x < row.w; ++x)
                differs = differs || image.getPixelAt (x, y) != background;

        EXPECT_EQ (differs, row.framed);
        EXPECT_TRUE (strip.isOpaque());
    }
}

TEST_F (ImpulseTesterPanelTest, AChosenFileLoadsThroughTheImpulseResponseRuleOrIsRefused)
{
    // The folder sits beside the user folder, not in it, so a successful load has to bring the
    // file in. The upper-case extension also checks that the accepted type does not depend on
    // case.
    const auto root = dataFolder.getUserFolder().getParentDirectory().getChildFile ("chosen");
    const auto good = root.getChildFile ("Plate.WAV");
    ASSERT_TRUE (ir_testing::writeWav (good, { ir_testing::decayingNoise (0.1, rate) }, rate));
    const auto text = root.getChildFile ("Plate.txt");
    ASSERT_TRUE (text.replaceWithText ("text"));
    root.getChildFile ("Folder.wav").createDirectory();

    FIRImpulseFilterUI panel (&convolver);

    // A wrong extension, a directory named like a sound file and a path that does not exist. They
    // run before the good file, so an empty impulse file afterwards shows that nothing was loaded.
    // The recorder is new in each pass, which makes exactly one message per refusal.
    for (const auto& file : { text, root.getChildFile ("Folder.wav"), root.getChildFile ("missing.wav") })
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        testing_support::DisplayMessageRecorder messages;
        panel.impulseFileChosen (file);
        EXPECT_EQ (messages.messages.size(), 1);
        EXPECT_EQ (convolver.getImpulseResponseFile(), juce::File());
    }

    testing_support::DisplayMessageRecorder messages;
    panel.impulseFileChosen (good);
    EXPECT_TRUE (messages.messages.isEmpty());
    EXPECT_TRUE (ImpulseResponseFiles::isInsideFolders (convolver.getImpulseResponseFile())) << "the copy in the user folder";
    EXPECT_EQ (convolver.getImpulseResponseFile().getFileNameWithoutExtension(), "Plate");
}

TEST_F (ImpulseTesterPanelTest, TheEngineStaysRealtimeSafeWhileThePanelPaints)
{
    const effect_testing::ScopedSharedTransport transport (rate, 120.0, 4);
    const auto file = ImpulseResponseFiles::packFolder().getChildFile ("tester.wav");
    ASSERT_TRUE (ir_testing::writeWav (file, { ir_testing::decayingNoise (0.2, rate) }, rate));
    // The impulse is loaded before the audio run starts, so what is measured is processing
    // alongside painting, not the loading.
    ASSERT_TRUE (convolver.loadImpulseResponse (file));
    FIRImpulseFilterUI panel (&convolver);
    const auto centre = panel.getStrip().getLocalBounds().getCentre().toFloat();

    AudioWhilePainting audio (convolver, rate, 512, effect_testing::Signal::noise, 200);

    // Painting goes on for as long as the audio run lasts. Even rounds press and odd rounds
    // release, so both looks of the strip are drawn, and the short message loop lets queued work
    // run in between.
    for (int round = 0; audio.isRunning(); ++round)
    {
        if (round % 2 == 0)
            press (panel.getStrip(), centre);
        else
            release (panel.getStrip(), centre, centre);

        paintOf (panel);
        testing_support::runMessageLoopFor (10);
    }

    effect_testing::expectRealtimeSafe (audio.finish());
}

TEST_F (ImpulseTesterPanelTest, PicturesOfThePanel)
{
    FIRImpulseFilterUI panel (&convolver);
    auto& strip = panel.getStrip();
    const auto centre = strip.getLocalBounds().getCentre().toFloat();
    snapshots::Sheet sheetOfStates ("Impulse tester panel (300 x 120)", 2, 620, 300);
    const std::vector<snapshots::Swatch> swatches { { "10020", sheet.get().findColour (10020) }, { "10001", sheet.get().findColour (10001) } };
    // The pictures build on one another: the same panel is hovered, then pressed, so the order of
    // the calls matters. The last one is rendered at double scale, hence 600 by 240 for a 300 by
    // 120 panel. Nothing compares the images; the test fails just when the sheet is not written.
    sheetOfStates.add ("idle", panel, swatches);
    strip.mouseEnter (at (strip, centre, centre));
    sheetOfStates.add ("strip hovered", panel, swatches);
    press (strip, centre);
    sheetOfStates.add ("strip pressed", panel, swatches);
    sheetOfStates.add ("pressed, 2x", snapshots::render (panel, 2.0f), {}, { 0, 0, 600, 240 });
    EXPECT_TRUE (sheetOfStates.save ("impulse-tester-panel").existsAsFile());
}

} // namespace impulse_tester_panel_tests
