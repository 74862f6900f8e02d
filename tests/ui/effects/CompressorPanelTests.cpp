/*
 * Drives a compressor's editor panel through clicks, drags, resizes and parameter changes, and
 * compares what the panel shows with what the processor holds. The panel works on the fixture's
 * processor, while the choice of view lives in stored settings, so a test that needs a certain
 * view writes its keys before opening the panel. Direct calls on the processor need a manual
 * refresh or a run of the message loop before the panel follows. The later tests add audio: they
 * set the compressor through the panel or its parameters, run one second of signal through it and
 * compare levels before and after.
 */
#include "PanelTestSupport.h"

#include "dsp/filters/FilterTopology.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/dynamics/EffectRunSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"
#include "ui/effects/CompressorUI.h"
#include "ui/effects/EditorViewSettings.h"
#include "ui/effects/ParaFreqGraph.h"
#include "ui/effects/QuindleFilterBandControls.h"
#include "ui/effects/TransferCurve.h"

#include <gtest/gtest.h>

namespace compressor_panel_tests
{
namespace
{
using namespace panel_testing;
using P = CompressorProcessor::Param;

// Members are destroyed in reverse order, so the panel goes before the compressor it points to,
// and the compressor before the transport and the style sheet. Keep that order when adding
// members.
struct PanelFixture : public testing_support::TempDataFolderTest
{
    // The new panel is built before the assignment destroys an earlier one, so for a moment both
    // would exist. Tests that reopen call panel.reset() first. The returned reference dies with
    // the panel.
    CompressorUI& open()
    {
        panel = std::make_unique<CompressorUI> (&compressor);
        return *panel;
    }

    MidiParam& param (int index) { return *compressor.getParam (index); }
    // Builds a fresh object on each call, keyed by the processor's name. A value set through one
    // temporary therefore has to be found through the next one, and by the panel.
    EditorViewSettings settings() { return EditorViewSettings (compressor.getName()); }

    ScopedDefaultStyleSheet sheet;
    ScopedSharedTransport transport { 48000.0, 120.0, 4 };
    CompressorProcessor compressor;
    std::unique_ptr<CompressorUI> panel;
};

void clickQmButton (QM_Button& b)
{
    // The click position is in the button's own coordinates, hence the local bounds and not the
    // bounds within the panel.
    const auto c = b.getLocalBounds().getCentre().toFloat();
    click (b, c);
}

TEST_F (PanelFixture, WithoutStoredKeysItOpensOnTheHistoryWithFourKnobsOverItsLowerEdge)
{
    auto& ui = open();
    EXPECT_EQ (ui.getWidth(), 715);
    EXPECT_EQ (ui.getHeight(), 520);
    EXPECT_FALSE (ui.getResponseToggle().getToggleState());
    EXPECT_FALSE (ui.getInputToggle().getToggleState());
    EXPECT_FALSE (ui.getTransferCurve().isVisible());
    EXPECT_FALSE (ui.getHistoryToggle().isVisible());

    const auto history = ui.getHistory().getBounds();
    EXPECT_EQ (history, juce::Rectangle<int> (59, 0, 595, 520)); // (c, 0, w - 2c, h) with c = w / 12, truncated
    for (int i : { P::thresholdIndex, P::ratioIndex, P::attackIndex, P::releaseIndex })
    {
        // The null check uses ASSERT because the lines after it dereference the knob; a failure
        // leaves the test here.
        auto* knob = ui.getKnob (i);
        ASSERT_NE (knob, nullptr);
        EXPECT_TRUE (knob->isVisible()) << i;
        EXPECT_TRUE (history.contains (knob->getBounds())) << i;
        // With the lower edge at y = 520, the top of each of these knobs must lie below y = 400.
        EXPECT_GT (knob->getY(), history.getBottom() - 120) << i;
    }
    EXPECT_FALSE (ui.getKnob (P::kneeIndex)->isVisible());
    // The enabled parameter does have a knob object, but the layout gives it no area.
    EXPECT_EQ (ui.getKnob (P::enabledIndex)->getBounds().isEmpty(), true);
}

// The two toggles exclude each other, yet both may be off: clicking the unlit one switches views,
// and clicking the lit one goes back to the plain history.
TEST_F (PanelFixture, OneOptionViewAtATime)
{
    auto& ui = open();
    clickButton (ui.getInputToggle());
    EXPECT_TRUE (ui.getInputToggle().getToggleState());
    EXPECT_TRUE (ui.getEqualiserGraph().isVisible());
    EXPECT_FALSE (ui.getKnob (P::thresholdIndex)->isVisible());

    clickButton (ui.getResponseToggle());
    EXPECT_TRUE (ui.getResponseToggle().getToggleState());
    EXPECT_FALSE (ui.getInputToggle().getToggleState());
    EXPECT_TRUE (ui.getTransferCurve().isVisible());
    EXPECT_FALSE (ui.getEqualiserGraph().isVisible());

    // A second click on the lit toggle closes the view without opening the other, and the history
    // gets the full 520 pixels of height back.
    clickButton (ui.getResponseToggle());
    EXPECT_FALSE (ui.getResponseToggle().getToggleState());
    EXPECT_FALSE (ui.getInputToggle().getToggleState());
    EXPECT_FALSE (ui.getTransferCurve().isVisible());
    EXPECT_EQ (ui.getHistory().getHeight(), 520);
}

TEST_F (PanelFixture, TheViewOutlivesThePanelAcrossInstances)
{
    clickButton (open().getResponseToggle());
    // The first panel is destroyed before the second is made, so the choice must come from the
    // stored settings. These are keyed by processor name, which is why a different processor
    // instance picks it up.
    panel.reset();

    CompressorProcessor another;
    CompressorUI next (&another);
    EXPECT_TRUE (next.getResponseToggle().getToggleState());
    EXPECT_FALSE (next.getInputToggle().getToggleState());
    EXPECT_TRUE (next.getTransferCurve().isVisible());
}

TEST_F (PanelFixture, ViewKeysAreReadAsTextOrNumbers)
{
    struct Row
    {
        juce::var stored;
        bool on;
    };
    // The same yes or no may be stored as a bool, a number or text. The last row stores a void
    // var, which has to read as off.
    const Row table[] = { { true, true }, { 1, true }, { "1", true }, { "true", true }, { 0, false }, { "false", false }, { juce::var(), false } };

    for (const auto& r : table)
    {
        settings().set ("viewInOpts", r.stored);
        // The response key is forced off so that the input key alone decides which view opens.
        settings().set ("viewRespOpts", false);
        auto& ui = open();
        EXPECT_EQ (ui.getInputToggle().getToggleState(), r.on) << r.stored.toString();
        EXPECT_EQ (ui.getSourceMenu().isVisible(), r.on) << r.stored.toString();
        // Closing here lets the next row write its keys while no panel is open, so the next panel
        // starts from that row.
        panel.reset();
    }
}

TEST_F (PanelFixture, ModeButtonsKeepTheOtherPairsChoice)
{
    // The mode buttons are on show in the response view, so that view is stored before the panel
    // opens.
    settings().set ("viewRespOpts", true);
    auto& ui = open();
    compressor.setCompressorMode (0);
    // The mode was set on the processor directly, so the panel is told to read it again before the
    // first click.
    ui.updateControls();

    struct Step
    {
        int button;
        int mode;
        bool compress, expand, up, down;
    };
    // Buttons 0 and 1 are "Compress" and "Expand", 2 and 3 are "Up" and "Down". The mode number is
    // 2 for "Expand" plus 1 for "Up": "Expand" with "Down" gives 2 + 0 = 2, "Compress" with "Up"
    // gives 0 + 1 = 1. The rows build on each other, starting from mode 0, so their order matters.
    const Step steps[] = {
        { 1, 2, false, true, false, true }, // "Expand" while "Down" is lit
        { 2, 3, false, true, true, false }, // then "Up": "Compress" is not lit
        { 0, 1, true, false, true, false }, // "Compress" keeps "Up"
        { 3, 0, true, false, false, true }, // "Down" keeps "Compress"
    };

    for (const auto& s : steps)
    {
        clickButton (ui.getModeButton (s.button));
        EXPECT_EQ (compressor.getCompressorMode(), s.mode) << s.button;
        EXPECT_EQ (ui.getModeButton (0).getToggleState(), s.compress);
        EXPECT_EQ (ui.getModeButton (1).getToggleState(), s.expand);
        EXPECT_EQ (ui.getModeButton (2).getToggleState(), s.up);
        EXPECT_EQ (ui.getModeButton (3).getToggleState(), s.down);
    }

    // A mode the panel does not know lights nothing.
    compressor.setCompressorMode (7);
    ui.updateControls();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (ui.getModeButton (i).getToggleState()) << i;
}

// In left/right mode the link knob is shown; in mid/side mode four routing buttons take its place.
// Buttons 0 and 1 choose what drives the mid channel, 2 and 3 what drives the side channel.
TEST_F (PanelFixture, StereoButtonSwapsLinkForRoutingRowsThatSetTheSources)
{
    settings().set ("viewInOpts", true);
    auto& ui = open();
    auto& stereo = ui.getStereoModeButton();
    EXPECT_TRUE (stereo.getButtonText().startsWith ("Left "));
    EXPECT_TRUE (ui.getKnob (P::stereoLinkIndex)->isVisible());
    EXPECT_FALSE (ui.getRoutingButton (0).isVisible());

    clickButton (stereo);
    EXPECT_TRUE (compressor.getMidSideMode());
    EXPECT_TRUE (stereo.getButtonText().startsWith ("Mid "));
    EXPECT_TRUE (stereo.getButtonText().endsWith (" Side"));
    EXPECT_FALSE (ui.getKnob (P::stereoLinkIndex)->isVisible());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (ui.getRoutingButton (i).isVisible()) << i;

    // Defaults: mid by mid, side by nothing.
    EXPECT_TRUE (ui.getRoutingButton (0).getToggleState());
    EXPECT_FALSE (ui.getRoutingButton (2).getToggleState());

    struct Step
    {
        int button;
        int mid, side;
    };
    // Source 0 is the first button of a pair, 1 the second, and 2 means neither is lit. From mid 0
    // and side 2, button 1 moves mid to 1, button 2 sets side to 0, and button 2 again switches it
    // off, back to 2. Button 3 sets side to 1, button 1 clears mid to 2, and button 0 returns it
    // to 0. Each row depends on the ones before.
    const Step steps[] = { { 1, 1, 2 }, { 2, 1, 0 }, { 2, 1, 2 }, { 3, 1, 1 }, { 1, 2, 1 }, { 0, 0, 1 } };
    for (const auto& s : steps)
    {
        clickButton (ui.getRoutingButton (s.button));
        EXPECT_EQ (compressor.getMidSource(), s.mid) << s.button;
        EXPECT_EQ (compressor.getSideSource(), s.side) << s.button;
    }

    // The routing is also part of the saved state. The values expected here are those the last
    // step left: mid 0, side 1.
    juce::ValueTree saved ("state");
    compressor.saveExtraState (saved);
    EXPECT_EQ ((int) saved.getProperty ("midCompBy"), 0);
    EXPECT_EQ ((int) saved.getProperty ("sideCompBy"), 1);
}

TEST_F (PanelFixture, SidechainChoiceSetsTheParameterAndIsShownOnReopening)
{
    settings().set ("viewInOpts", true);
    // The synchronous notification runs the menu's listeners before the call returns, so the
    // parameter can be checked on the next line without running the message loop.
    open().getSourceMenu().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (param (P::sidechainIndex).getValue(), 1.0f);
    // getValue() is the normalised value and getModulatedValue() is in the parameter's own units,
    // so 1.0 in the first must be the end of the range in the second.
    EXPECT_EQ (param (P::sidechainIndex).getModulatedValue(), param (P::sidechainIndex).getNormalisableRange().end);
    panel.reset();

    // Menu ids are one above the parameter value: id 2 stands for 1.0 and id 1 for 0.0. The new
    // panel has to derive its selection from the parameter.
    EXPECT_EQ (open().getSourceMenu().getSelectedId(), 2);
    panel->getSourceMenu().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (param (P::sidechainIndex).getValue(), 0.0f);
}

TEST_F (PanelFixture, AutoReleaseAndAutoMakeupGreyTheirControls)
{
    auto& ui = open();
    ASSERT_NE (ui.getAutoReleaseButton(), nullptr);
    ASSERT_NE (ui.getAutoMakeupButton(), nullptr);
    // Make-up gain is set with the slider inside the output meter, so that is the control that
    // greys, not a knob.
    auto* fader = ui.getOutputMeter().getSlider();
    ASSERT_NE (fader, nullptr);
    EXPECT_TRUE (ui.getKnob (P::releaseIndex)->isEnabled());
    EXPECT_TRUE (fader->isEnabled());

    clickQmButton (*ui.getAutoReleaseButton());
    EXPECT_NE (param (P::autoReleaseIndex).getValue(), 0.0f);
    EXPECT_FALSE (ui.getKnob (P::releaseIndex)->isEnabled());

    clickQmButton (*ui.getAutoMakeupButton());
    EXPECT_FALSE (fader->isEnabled());

    // A change from elsewhere (automation, a preset) reaches the panel as a change message.
    param (P::autoMakeupIndex).setValueInternal (0.0f, true);
    compressor.sendChangeMessage();
    // The change message is delivered asynchronously, so the loop has to run until the fader is
    // enabled again; checking straight away could still find it grey.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return fader->isEnabled(); }));
}

// Both buttons write one parameter, 1 for peak and 0 for RMS, and exactly one of them is lit after
// a click.
TEST_F (PanelFixture, PeakAndRmsSetTheDetectorAndLightOne)
{
    settings().set ("viewRespOpts", true);
    auto& ui = open();
    clickButton (ui.getRmsButton());
    EXPECT_EQ (param (P::usePeakIndex).getValue(), 0.0f);
    EXPECT_TRUE (ui.getRmsButton().getToggleState());
    EXPECT_FALSE (ui.getPeakButton().getToggleState());

    clickButton (ui.getPeakButton());
    EXPECT_EQ (param (P::usePeakIndex).getValue(), 1.0f);
    EXPECT_TRUE (ui.getPeakButton().getToggleState());
    EXPECT_FALSE (ui.getRmsButton().getToggleState());
}

TEST_F (PanelFixture, AThresholdChangeRedrawsTheWholeHistory)
{
    auto& ui = open();
    // Painting once uses up the full redraw that a new history starts with. Without this the wait
    // below could succeed before the threshold had any effect.
    paintOf (ui.getHistory());
    ASSERT_FALSE (ui.getHistory().getHistory().isFullRedrawPending());

    param (P::thresholdIndex).setUnnormalisedValue (-33.0f);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&]
                                                       { return ui.getHistory().getHistory().isFullRedrawPending(); }));
}

TEST_F (PanelFixture, CompactBelowTheNaturalSizeShowsHistoryAndCurve)
{
    auto& ui = open();
    // One pixel short of the natural height of 520 is enough to switch to the compact layout.
    ui.setSize (715, 519);
    EXPECT_TRUE (ui.isCompact());
    // The history starts 17 pixels left of the panel and is 17 pixels wider, so its right edge
    // still lands on 715.
    EXPECT_EQ (ui.getHistory().getBounds(), juce::Rectangle<int> (-17, 0, 715 + 17, 519));
    // The curve's top is the 0 dB line truncated to a whole pixel, and the curve fills the rest:
    // top y0 and height 519 - y0 together end at the panel's lower edge.
    const int y0 = (int) ui.getHistory().levelToY (0.0f);
    EXPECT_TRUE (ui.getTransferCurve().isVisible());
    EXPECT_EQ (ui.getTransferCurve().getBounds(), juce::Rectangle<int> (0, y0, 715, 519 - y0));
    // The history covers the meters, so they are not left drawing their names beneath it.
    EXPECT_FALSE (ui.getInputMeter().isVisible());
    EXPECT_FALSE (ui.getOutputMeter().isVisible());

    // The natural size itself counts as full size, so the limit is inclusive and the meters
    // return.
    ui.setSize (715, 520);
    EXPECT_FALSE (ui.isCompact());
    EXPECT_EQ (ui.getHistory().getX(), 59);
    EXPECT_TRUE (ui.getInputMeter().isVisible());
    EXPECT_TRUE (ui.getOutputMeter().isVisible());

    // Too small to lay out: the last layout stays.
    const auto before = ui.getHistory().getBounds();
    ui.setSize (120, 90);
    EXPECT_EQ (ui.getHistory().getBounds(), before);
}

TEST_F (PanelFixture, TheInputViewsBandStripHoldsWhatItShowsWhole)
{
    auto& ui = open();
    clickButton (ui.getInputToggle());
    auto& strip = ui.getBandStrip();

    // The natural size and a larger one are both tried, because the strip is laid out again on
    // each resize.
    for (const auto size : { juce::Point<int> (715, 520), juce::Point<int> (1100, 760) })
    {
        ui.setSize (size.x, size.y);
        ASSERT_TRUE (strip.isVisible());
        EXPECT_TRUE (ui.getLocalBounds().contains (strip.getBounds())) << size.toString();

        // The band's row (switch, model, mode, channels, delete) is shown whole; what does not
        // fit is not shown at all rather than cut by the strip's edge.
        int shown = 0;

        for (auto* child : strip.getChildren())
        {
            if (! child->isVisible())
                continue;

            ++shown;
            // Child bounds are relative to the strip, so they are compared with its local bounds
            // and not with its position in the panel.
            EXPECT_TRUE (strip.getLocalBounds().contains (child->getBounds()))
                << size.toString() << ": " << child->getTitle() << " at " << child->getBounds().toString() << " in " << strip.getLocalBounds().toString();
        }

        // The loop above would also pass with no visible children, so at least the five controls
        // of the row must have been counted.
        EXPECT_GE (shown, 5) << size.toString();
    }
}

TEST_F (PanelFixture, TheInputViewShowsItsWholeBandStripSoEveryKnobTakesAClick)
{
    auto& ui = open();
    ui.setVisible (true); // as its window shows it: what a click reaches is asked of it
    clickButton (ui.getInputToggle());
    auto& strip = ui.getBandStrip();

    for (const auto size : { juce::Point<int> (715, 520), juce::Point<int> (1100, 760) })
    {
        ui.setSize (size.x, size.y);
        ASSERT_TRUE (strip.isVisible()) << size.toString();
        EXPECT_EQ (strip.getHeight(), QuindleEditor::FilterBandControls::panelHeight) << size.toString();
        // The strip gets its full height without lying over the graph, where the two would compete
        // for clicks.
        EXPECT_FALSE (strip.getBounds().intersects (ui.getEqualiserGraph().getBounds())) << size.toString();

        for (int k = 0; k < 4; ++k)
        {
            auto& knob = strip.getKnob (k);
            EXPECT_TRUE (knob.isVisible()) << size.toString() << " knob " << k;

            // A click at the knob's middle reaches it, and the knob lies whole inside the panel.
            const auto area = ui.getLocalArea (&knob, knob.getLocalBounds());
            EXPECT_TRUE (ui.getLocalBounds().contains (area)) << size.toString() << " knob " << k << " at " << area.toString();
            // getComponentAt() returns the deepest component at the point, which may be a child of
            // the knob, so both the knob and its descendants count as a hit. A null result fails
            // the check.
            auto* hit = ui.getComponentAt (area.getCentre());
            EXPECT_TRUE (hit == &knob || knob.isParentOf (hit)) << size.toString() << " knob " << k;
        }
    }
}

TEST_F (PanelFixture, ResponseViewLinesTheCurveUpWithTheLevelScale)
{
    settings().set ("viewRespOpts", true);
    auto& ui = open();
    const auto& history = ui.getHistory();
    const auto curve = ui.getTransferCurve().getBounds();
    // The response view takes 84 pixels from the history, leaving 520 - 84 = 436.
    EXPECT_EQ (history.getHeight(), 520 - 84);
    EXPECT_EQ (curve.getY(), history.getY() + (int) history.levelToY (0.0f));
    // The curve spans 0 dB to -60 dB on the history's scale. Its bottom is a whole pixel while the
    // scale is fractional, hence the tolerance of one pixel.
    EXPECT_NEAR (curve.getBottom(), history.getY() + history.levelToY (-60.0f), 1.0f);
    EXPECT_TRUE (ui.getModeButton (0).isVisible());
    EXPECT_TRUE (ui.getKnob (P::kneeIndex)->isVisible());
    EXPECT_EQ (ui.getKnob (P::ratioIndex)->getParam()->displayPrefix, ":1");

    // The separator drag moves the level scale, and the owner follows with the curve.
    drag (ui.getHistory(), { 8.0f, history.getHeight() * history.getSeparator() }, { { 8.0f, 0.5f * history.getHeight() } });
    // The drag ended at half the history's height, y = 218 of 436. The bounds are read again
    // because `curve` is a copy from before the drag.
    EXPECT_EQ (ui.getTransferCurve().getY(), history.getY() + (int) history.levelToY (0.0f));
}

TEST_F (PanelFixture, HiddenShapingControlsNeverShow)
{
    for (bool response : { false, true })
    {
        settings().set ("viewRespOpts", response);
        auto& ui = open();
        EXPECT_FALSE (ui.getShaperLED().isVisible());
        // The buttons are found by their label among the panel's direct children; the cast yields
        // null for other kinds of component, which are passed over.
        for (auto* c : ui.getChildren())
        {
            auto* b = dynamic_cast<juce::TextButton*> (c);
            if (b != nullptr && (b->getButtonText() == "Soft" || b->getButtonText() == "Trad" || b->getButtonText() == "Tape"))
            {
                EXPECT_FALSE (b->isVisible()) << b->getButtonText();
            }
        }
        panel.reset();
    }
}

//==============================================================================
// Driven as a user would, with the audio running.
struct PanelAudioFixture : public PanelFixture
{
    static constexpr double rate = 48000.0;

    // Fixes the settings that the level checks depend on: no knee, and attack and release low
    // enough for the gain to settle in the half second that gainDb() leaves out. The detector's
    // equaliser starts switched off, so a test that needs it has to turn it on.
    PanelAudioFixture()
    {
        compressor.setPlayConfigDetails (2, 2, rate, 512);
        compressor.prepareToPlay (rate, 512);
        param (P::kneeIndex).setUnnormalisedValue (0.0f);
        param (P::attackIndex).setUnnormalisedValue (1.0f);
        param (P::releaseIndex).setUnnormalisedValue (20.0f);
        param (P::ratioIndex).setUnnormalisedValue (0.5f);
        param (P::enableEqIndex).setUnnormalisedValue (0.0f);
    }

    /** Output over input level in dB over the last half of one second of the signal. */
    double gainDb (juce::AudioBuffer<float> signal)
    {
        // The signal is processed in place, so a copy of the input is kept to measure against. The
        // parameter is itself a copy, which lets callers reuse their buffer.
        const juce::AudioBuffer<float> input (signal);
        effect_testing::runBlocks (compressor, signal);
        const int n = signal.getNumSamples();
        // A difference of two levels in dB is the gain, negative for a cut: -10 dB in and -16 dB
        // out give -6. Channel 0 alone is measured, over the second half of the signal, so the
        // first attack does not count.
        return effect_testing::rmsDb (signal.getReadPointer (0, n / 2), n - n / 2)
               - effect_testing::rmsDb (input.getReadPointer (0, n / 2), n - n / 2);
    }
};

TEST_F (PanelAudioFixture, AThresholdDraggedOnTheHistoryCutsASineByTheCurve)
{
    auto& ui = open();
    auto& history = ui.getHistory();
    // The drag has to start on the threshold line, so its y comes from the present threshold
    // through the history's own scale.
    const auto from = juce::Point<float> (200.0f, history.levelToY (param (P::thresholdIndex).getModulatedValue()));
    drag (history, from, { { 200.0f, history.levelToY (-30.0f) } });
    ASSERT_NEAR (param (P::thresholdIndex).getModulatedValue(), -30.0f, 0.5f);

    // The RMS detector sees the sine's RMS level, 3 dB below its peak.
    param (P::usePeakIndex).setValueInternal (0.0f, true);
    const float amplitude = juce::Decibels::decibelsToGain (-10.0f);
    const auto measured = gainDb (effect_testing::sineBlock (2, (int) rate, 1000.0, rate, amplitude));
    // An amplitude of -10 dB has an RMS level of about -13 dB, some 17 dB above the threshold.
    // getGainReduction() gives the reduction as a positive number of dB, hence the minus sign.
    EXPECT_NEAR (measured, -compressor.getGainReduction (amplitude / std::sqrt (2.0f)), 0.5);
    // Guards against both sides agreeing on almost no gain change, which the comparison above
    // would accept.
    EXPECT_LT (measured, -5.0);
}

TEST_F (PanelAudioFixture, PeakAndRmsMeasureACrestHeavySignalApart)
{
    settings().set ("viewRespOpts", true);
    auto& ui = open();
    param (P::thresholdIndex).setUnnormalisedValue (-30.0f);

    // Short clicks over silence: a high peak, a low RMS.
    juce::AudioBuffer<float> clicks (2, (int) rate);
    // A new AudioBuffer holds undefined samples, and the gaps between the clicks must be silent.
    clicks.clear();
    // Eight samples of 0.5 with alternating sign every 480 samples, which is every 10 ms. The peak
    // is about -6 dB but the RMS only about -24 dB, since 8 of 480 samples carry signal. Both are
    // above the -30 dB threshold, by very different amounts.
    for (int i = 0; i < clicks.getNumSamples(); i += 480)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 8; ++k)
                clicks.setSample (ch, i + k, k % 2 == 0 ? 0.5f : -0.5f);

    clickButton (ui.getPeakButton());
    const auto peakGain = gainDb (clicks);
    // Resetting keeps the state left by the peak run out of the RMS run, so both measurements
    // start alike.
    compressor.reset();
    clickButton (ui.getRmsButton());
    const auto rmsGain = gainDb (clicks);

    EXPECT_LT (peakGain, rmsGain - 1.0) << "peak " << peakGain << " rms " << rmsGain;
}

TEST_F (PanelAudioFixture, AuditionPlaysTheDetectorSignalThroughItsEqualiser)
{
    settings().set ("viewInOpts", true);
    auto& ui = open();
    // The tone peaks at 0.3, about -10.5 dB, so a threshold of 0 dB leaves it uncompressed and its
    // plain gain comes out near 0 dB.
    param (P::thresholdIndex).setUnnormalisedValue (0.0f);

    // The detector's equaliser cuts 100 Hz with a high pass at 1 kHz.
    auto& eq = compressor.getEqualiser();
    eq.setBandFilterMode (0, FilterMode::highPass);
    eq.getBandParam (0, 0).setUnnormalisedValue (1000.0f);
    ASSERT_NE (ui.getEnableEqButton(), nullptr);
    // The fixture switched the equaliser off, so this click turns it on.
    clickQmButton (*ui.getEnableEqButton());
    ASSERT_NE (param (P::enableEqIndex).getValue(), 0.0f);

    const auto tone = [&]
    { return effect_testing::sineBlock (2, (int) rate, 100.0, rate, 0.3f); };
    const auto plain = gainDb (tone());
    clickButton (ui.getAuditionButton());
    EXPECT_TRUE (compressor.getAudition());
    const auto auditioned = gainDb (tone());
    // The equaliser shapes the detector's signal and not the normal output, so without audition
    // the 100 Hz tone passes unchanged. With audition the filtered signal is what comes out, a
    // decade below the filter's 1 kHz setting.
    EXPECT_NEAR (plain, 0.0, 1.0);
    EXPECT_LT (auditioned, plain - 12.0) << "plain " << plain << " auditioned " << auditioned;

    clickButton (ui.getAuditionButton());
    EXPECT_FALSE (compressor.getAudition());
}
} // namespace

} // namespace compressor_panel_tests
