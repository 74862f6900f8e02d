/*
 * Draws the modulation row, its strips, the meta panel, the type chooser, link-mode sliders and
 * link viewers into picture sheets, and checks that every sheet was written to disk. A fixture
 * supplies the processor and the shared UI state; each test sets the state by hand, lays the
 * components out and adds their pictures to a sheet together with swatches of the colours in use.
 * The order matters, because a picture shows the component as it is when it is added. Link mode
 * and the link source live in shared data, so the fixture resets them after each test.
 */
#include "ModulationUITestSupport.h"

#include "parameters/MySharedData.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "ui/editor/BlankModUI.h"
#include "ui/editor/MetaModPanel.h"
#include "ui/editor/ModLinkViewer.h"

#include <gtest/gtest.h>

namespace modulation_ui_snapshot_tests
{
namespace
{
using namespace testing_support;
using snapshots::Swatch;

// The true lets the lookup climb to the parents, so a swatch shows an inherited colour where the
// component sets none of its own.
std::vector<Swatch> paletteOf (juce::Component& c)
{
    return { Swatch { "panel 10001", c.findColour (StyleSheet::panelColourId, true) },
             Swatch { "control 10020", c.findColour (StyleSheet::controlColourId, true) },
             Swatch { "text 10006", c.findColour (StyleSheet::textColourId, true) } };
}

void finishAnimations()
{
    // With true, animated components jump to their final bounds. Without this, widths and pictures
    // would catch the row halfway through a move.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (true);
}

class ModulationUISnapshots : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // TearDown() runs before the fixture's members are destroyed, so the link source is
        // dropped while the processor and its modulators still exist.
        shared->linkModeActive = false;
        shared->setLinkSource (nullptr);
    }

    // Declared first, so the style sheet is in place before the processor is built and goes after
    // it.
    ScopedDefaultStyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
    ModUIProcessor processor { 6 };
};

TEST_F (ModulationUISnapshots, RowStripsAndMetaPanel)
{
    // The processor already has a modulator at index 0, which is retyped here; the added ones
    // follow it. The strips are therefore 0 LFO, 1 ADSR, 2 curve and 3 plain.
    processor.setModulatorType (0, AutoMod::lfoType);
    processor.addModulator (AutoMod::adsrType);
    processor.addModulator (AutoMod::curveType);
    processor.addModulator (AutoMod::plainType);
    ModRow row (&processor);
    row.setSize (1000, 150);
    row.rebuild();

    // The LFO collapsed with a sine in its history, the curve selected, the ADSR pinned and hovered.
    auto* lfo = row.getStrip (0);
    // The toggle is silent, so the resized() call further down has to turn it into a new width.
    lfo->getButton ("pin").setToggleState (false, juce::dontSendNotification);

    // 70 values at 0.25 radians apart give about 2.7 cycles, with peaks near 0.8.
    for (int i = 0; i < 70; ++i)
        lfo->getModulator()->displayQueue->pushSingle (std::sin ((float) i * 0.25f) * 0.8f);

    row.getStrip (2)->getButton ("pin").setToggleState (false, juce::dontSendNotification);
    shared->linkSource = row.getStrip (2)->getModulator();
    row.resized();
    finishAnimations();
    // No real mouse is over the strips, so their hovered look is switched on by hand, after the
    // layout has settled.
    row.getStrip (1)->updateButtons (true);
    row.getStrip (3)->updateButtons (true);

    snapshots::Sheet sheetOut ("Modulation row 1000x150: meta panel 120, strips 100 collapsed / 250 expanded, 2 px apart", 1, 1040, 220);
    sheetOut.add ("row: LFO collapsed (graph), ADSR pinned + hovered, Curve selected, empty pinned + hovered", row, paletteOf (row));
    EXPECT_EQ (row.getStrip (0)->getWidth(), 100);
    EXPECT_EQ (row.getStrip (1)->getWidth(), 250);
    EXPECT_TRUE (sheetOut.save ("editor-mod-row").existsAsFile());

    snapshots::Sheet strips ("Strips at 2x and the meta panel expanded (120x150) and collapsed (20x150)", 3, 560, 340);
    strips.add ("collapsed LFO 2x", snapshots::render (*row.getStrip (0), 2.0f), paletteOf (*row.getStrip (0)), {});
    strips.add ("selected curve 2x", snapshots::render (*row.getStrip (2), 2.0f), paletteOf (*row.getStrip (2)), {});
    strips.add ("hovered ADSR 2x", snapshots::render (*row.getStrip (1), 2.0f), paletteOf (*row.getStrip (1)), {});

    auto& meta = row.getMetaPanel();
    // Added after the row's picture was taken, so it appears on the second sheet alone; rebuild()
    // makes the panel take it in.
    processor.addMetaModulator();
    row.rebuild();
    pressOn (meta, *meta.getKnob (1));
    strips.add ("meta panel, knob 2 selected", meta, paletteOf (meta));
    // The state is set silently and the handler called directly, so it runs once and at once, with
    // no message loop.
    meta.getCollapseButton().setToggleState (true, juce::dontSendNotification);
    meta.getCollapseButton().onClick();
    strips.add ("meta panel collapsed", meta, paletteOf (meta));
    EXPECT_TRUE (strips.save ("editor-mod-strips").existsAsFile());
}

TEST_F (ModulationUISnapshots, TypeChooserLinkModeSlidersAndViewers)
{
    snapshots::Sheet out ("Type chooser 242x126 (6 buttons, 3 x 2), link-mode sliders, link viewers", 3, 340, 260);

    AutoMod::Ptr empty (new AutoMod());
    BlankModUI chooser (empty);
    chooser.setSize (242, 126);
    out.add ("type chooser", chooser, paletteOf (chooser));
    out.add ("type chooser 2x", snapshots::render (chooser, 2.0f), {}, {});

    auto lfo = processor.addModulator (AutoMod::lfoType);
    auto adsr = processor.addModulator (AutoMod::adsrType);
    auto meta = processor.addMetaModulator();
    // P0 gets three links and P1 one, while P2 and P3 stay free. That yields a viewer with three
    // modulators, one with the LFO's two links, an empty one for P3 and a plain slider for P2.
    lfo->addLink (processor.p (0), 0.5f);
    adsr->addLink (processor.p (0), -0.75f);
    meta->addLink (processor.p (0), 1.0f);
    lfo->addLink (processor.p (1), 0.25f);

    // Link mode is on just for the slider picture and goes off again before the viewers are drawn.
    shared->linkModeActive = true;
    shared->linkColour = lfo->colour;
    juce::Component sliders;
    sliders.setSize (200, 70);
    QM_Slider a (processor.p (0)), b (processor.p (2));
    sliders.addAndMakeVisible (a);
    sliders.addAndMakeVisible (b);
    a.setBounds (10, 5, 60, 60);
    b.setBounds (100, 5, 60, 60);
    out.add ("link mode: modulated (left), plain (right)", sliders, { Swatch { "link colour", lfo->colour } });
    shared->linkModeActive = false;

    ModLinkViewer none (&processor, processor.p (3));
    out.add ("viewer, no links (80x156)", none, paletteOf (none));
    ModLinkViewer byParameter (&processor, processor.p (0));
    out.add ("viewer, 3 modulators (142x156)", byParameter, paletteOf (byParameter));
    ModLinkViewer byModulator (&processor, lfo);
    out.add ("viewer, LFO's 2 links (170x132)", byModulator, paletteOf (byModulator));
    out.add ("viewer, 3 modulators 2x", snapshots::render (byParameter, 2.0f), {}, {});
    EXPECT_TRUE (out.save ("editor-mod-chooser-viewers").existsAsFile());
}
} // namespace

} // namespace modulation_ui_snapshot_tests
