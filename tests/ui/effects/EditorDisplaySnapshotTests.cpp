/*
 * Renders the effect displays to picture sheets for a person to look at. Helpers supply a host
 * component that paints a backdrop, and a repeatable test signal of two tones with noise. The
 * tests feed the analysers, queues or limiter values by hand, render between steps where a display
 * builds up its picture over time, and add the results to a sheet. The assertions only check that
 * the sheet files were written, so a change in appearance does not fail a test.
 */
#include "PanelTestSupport.h"

#include "support/TempDataFolder.h"

#include "dsp/SimpleLimiter.h"
#include "effects/analysis/FFTProcessor.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "ui/effects/FFTGraphView.h"
#include "ui/effects/GraphicEQUI.h"
#include "ui/effects/LimiterControl.h"
#include "ui/effects/OscScope.h"
#include "ui/graphs/PanelPainting.h"
#include "ui/effects/TransferCurve.h"
#include "ui/foundation/StyleSheet.h"

#include <gtest/gtest.h>

namespace editor_display_snapshot_tests
{
// Picture sheets to look at: the spectrum view in each display and colour mode, its
// options, the view and the graphic equaliser kept on screen at 1x and 2x, the transfer curve with a trail, the scope, the limiter strip and the
// paint helpers on a dark and a light seed.
namespace
{
using namespace panel_testing;
using snapshots::Swatch;

// Looks the colour up at the time of the call, so swatches follow the style sheet and seed in
// force when a picture is added.
juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

/** A panel that paints the shared backdrop and hosts a display as its owner would. */
struct Owner : public ColorShiftingComponent
{
    // Called after the backdrop is filled and may be left empty. The tests' lambdas capture the
    // display by reference, so the owner must not be painted once the display is gone.
    std::function<void (juce::Graphics&)> painter;

    void paint (juce::Graphics& g) override
    {
        updateShiftedColours();
        g.fillAll (findColour (StyleSheet::backgroundColourId));

        if (painter)
            painter (g);
    }
};

/** Stereo at 48 kHz in blocks of 512, a 2048-point transform. */
void prepareAnalyser (FFTProcessor& fft)
{
    fft.setPlayConfigDetails (2, 2, 48000.0, 512);
    fft.prepareToPlay (48000.0, 512);
    fft.setFFTSize (2048);
}

/** Two tones and noise, the output side shaped by a gentle tilt. */
void feedMusic (FFTProcessor& fft, juce::Random& random, int n, double& phase)
{
    // Makes n samples for both sides. The phase belongs to the caller and goes on counting, so the
    // tones continue without a jump from one call to the next.
    juce::AudioBuffer<float> in (2, n), out (2, n);

    for (int i = 0; i < n; ++i)
    {
        const auto t = (float) phase++;
        const auto v = 0.4f * std::sin (t * 0.031f) + 0.2f * std::sin (t * 0.23f) + 0.05f * (2.0f * random.nextFloat() - 1.0f);
        in.setSample (0, i, v);
        in.setSample (1, i, v);
        // Mixes in 0.3 of the previous input sample, which leaves low frequencies at full level
        // and brings the highest down to 0.7 - 0.3 = 0.4. The first sample has no predecessor in
        // the block, so jmax makes it use itself.
        const auto o = 0.7f * v + 0.3f * (in.getSample (0, juce::jmax (0, i - 1)));
        out.setSample (0, i, o);
        out.setSample (1, i, o);
    }

    fft.analyseBlock (out);
    fft.pushInputAndOutput (in, out);
}

class EditorDisplaySnapshots : public testing_support::TempDataFolderTest
{
protected:
    // GoogleTest builds a new fixture for each test, so a seed changed in one test does not carry
    // over to the next.
    ScopedDefaultStyleSheet sheet;
};
} // namespace

TEST_F (EditorDisplaySnapshots, SpectrumViewAndOptions)
{
    snapshots::Sheet sheetOut ("Spectrum view 400 x 200 (render 200 x 100, 200 points): display x colour mode; options 150 x 150", 3, 440, 260);
    FFTProcessor fft;
    prepareAnalyser (fft);
    // The fixed seed makes the noise the same on each run, so sheets from two runs can be
    // compared.
    juce::Random random (3);
    double phase = 0.0;

    const char* displays[] { "Out", "In/Out", "Diff" };
    const char* colours[] { "Spectrum", "Mono", "Highlight" };

    for (int display = 0; display < 3; ++display)
    {
        for (int colour = 0; colour < 3; ++colour)
        {
            Owner owner;
            owner.setSize (400, 200);
            FFTGraphView view (&fft);
            // Stops the view's own thread, waiting without a time limit, so that renderStep() is
            // called from this loop alone and the picture does not depend on timing.
            view.stopThread (-1);
            view.setDisplaySize (400, 200);
            owner.painter = [&] (juce::Graphics& g)
            { view.draw (g); };

            auto& options = view.getOptions();
            // The callback must be in place before the buttons are clicked, since it is what
            // carries the choice to the view and its owner.
            options.onOptionsChanged = [&] (int d, int c)
            { applyGraphOptions (owner, view, d, c); };
            clickButton (options.getTypeButton (display));
            clickButton (options.getColourButton (colour));
            view.setHighlight (lafColour (StyleSheet::accentColourId), 0.3f, 0.08f);

            // Sixteen steps of 2048 samples are about 0.68 s of signal, one full transform length
            // per step.
            for (int step = 0; step < 16; ++step)
            {
                feedMusic (fft, random, 2048, phase);
                view.renderStep();
            }

            sheetOut.add (juce::String (displays[display]) + " / " + colours[colour], owner, { { "text 10006", lafColour (StyleSheet::textColourId) }, { "accent 10005", lafColour (StyleSheet::accentColourId) } });
        }
    }

    FFTGraphView view (&fft);
    auto& options = view.getOptions();
    options.setSize (150, 150);
    sheetOut.add ("options: Out, Spectrum, S", options, { { "panel 10001", lafColour (StyleSheet::panelColourId) }, { "deep 10002", lafColour (StyleSheet::deepColourId) }, { "text 10006", lafColour (StyleSheet::textColourId) } });
    clickButton (options.getTypeButton (2));
    clickButton (options.getColourButton (2));
    clickButton (options.getLengthButton (2));
    // At twice the scale the 150 x 150 options give a 300 x 300 picture, so the area passed along
    // is doubled too.
    sheetOut.add ("options: Diff, Highlight, L (2x)", snapshots::render (options, 2.0f), {}, options.getLocalBounds() * 2);

    EXPECT_TRUE (sheetOut.save ("effect-displays-spectrum").existsAsFile());
}

TEST_F (EditorDisplaySnapshots, SpectrumKeptOnScreenAtOneAndTwoTimes)
{
    snapshots::Sheet out ("Spectrum view 400 x 200 and graphic equaliser 450 x 150, painted between steps at 1x and 2x", 2, 920, 440);

    for (const auto scale : { 1.0f, 2.0f })
    {
        FFTProcessor fft;
        prepareAnalyser (fft);
        juce::Random random (3);
        double phase = 0.0;

        Owner owner;
        owner.setSize (400, 200);
        FFTGraphView view (&fft);
        view.stopThread (-1);
        view.setDisplaySize (400, 200);
        owner.painter = [&] (juce::Graphics& g) { view.draw (g); };

        // Painted between steps, as on screen.
        for (int step = 0; step < 16; ++step)
        {
            // The picture is thrown away: what matters is that the view is painted at this scale
            // before the next step, as later frames may build on it.
            snapshots::render (owner, scale);
            feedMusic (fft, random, 2048, phase);
            view.renderStep();
        }

        const auto label = juce::String ("view, Out / Spectrum (") + juce::String (scale, 0) + "x)";
        out.add (label, snapshots::render (owner, scale), { { "text 10006", lafColour (StyleSheet::textColourId) } }, owner.getLocalBounds() * (int) scale);
    }

    for (const auto scale : { 1.0f, 2.0f })
    {
        GraphicEQProcessor eq (31);
        eq.setPlayConfigDetails (2, 2, 48000.0, 512);
        eq.prepareToPlay (48000.0, 512);

        // The bands' parameters begin at index 2. The values follow a sine between 0.25 and 0.85,
        // so the faders form a visible wave and stay inside 0 to 1.
        for (int b = 0; b < 31; ++b)
            eq.getParam (b + 2)->setValueNotifyingHost (0.55f + 0.3f * std::sin ((float) b * 0.4f));

        std::unique_ptr<juce::Component> ui (eq.createUI());
        // Casting to a reference throws if createUI() returned another kind of component, so the
        // lines below need no null check.
        auto& panel = dynamic_cast<GraphicEQUI&> (*ui);
        panel.getSpectrum().stopThread (-1);
        juce::Random random (3);
        double phase = 0.0;
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        for (int step = 0; step < 16; ++step)
        {
            snapshots::render (panel, scale);

            // Four blocks of 512 samples give 2048 per step, the same amount as in the view's loop
            // above. The block is refilled each time because the equaliser writes its output into
            // it.
            for (int k = 0; k < 4; ++k)
            {
                for (int i = 0; i < 512; ++i)
                {
                    const auto t = (float) phase++;
                    const auto v = 0.3f * std::sin (t * 0.031f) + 0.15f * std::sin (t * 0.23f) + 0.05f * (2.0f * random.nextFloat() - 1.0f);
                    block.setSample (0, i, v);
                    block.setSample (1, i, v);
                }

                eq.processBlock (block, midi);
            }

            panel.getSpectrum().renderStep();
        }

        const auto label = juce::String ("graphic equaliser, 31 bands (") + juce::String (scale, 0) + "x)";
        out.add (label, snapshots::render (panel, scale), { { "deep 10002", lafColour (StyleSheet::deepColourId) } }, panel.getLocalBounds() * (int) scale);
        // The panel shows this processor, so it is destroyed before the resources are released and
        // not left to the end of the scope.
        ui.reset();
        eq.releaseResources();
    }

    EXPECT_TRUE (out.save ("effect-displays-spectrum-scales").existsAsFile());
}

TEST_F (EditorDisplaySnapshots, TransferCurveScopeAndLimiter)
{
    snapshots::Sheet out ("Transfer curve 300 x 300, scope 600 x 300, limiter strip 60 x 300", 4, 320, 340);
    CompressorProcessor compressor;
    compressor.getParam (CompressorProcessor::thresholdIndex)->setUnnormalisedValue (-24.0f);
    auto curve = compressor.createTransferCurve();
    curve->setSize (300, 300);

    // A swell from silence to loud and back: the dots climb the curve and fall again.
    for (int frame = 0; frame < 40; ++frame)
    {
        for (int i = 0; i < 12; ++i)
        {
            // The running index goes from 0 to 479, half a sine period: -60 dB at the start, -2 dB
            // at index 240 (frame 20) and back down towards -60 dB.
            const auto level = juce::Decibels::decibelsToGain (-60.0f + 58.0f * std::sin (juce::MathConstants<float>::pi * (float) (frame * 12 + i) / 480.0f));
            const auto gainDb = compressor.getGainReduction (level);
            compressor.getDetector().detectorQueue->pushSingle (level);
            // The output level is the input lowered by the reduction; 6 dB of reduction about
            // halves it. One value goes into each queue per step, so the input and output of a dot
            // stay paired.
            compressor.getDetector().curveOutQueue->pushSingle (level * juce::Decibels::decibelsToGain (-gainDb));
        }

        // Rendering after every 12 values lets the trail grow frame by frame; the picture itself
        // is not kept.
        snapshots::render (*curve);
    }

    out.add ("transfer curve, threshold -24 dB, trail", *curve, { { "control 10020", lafColour (StyleSheet::controlColourId) }, { "accent 10005", lafColour (StyleSheet::accentColourId) }, { "shadow 10034", lafColour (StyleSheet::shadowColourId) } });

    auto fuzz = makeEffect (OverdriveProcessor::effectTypeId);
    OscScope scope (fuzz.get());
    scope.setSize (600, 300);
    auto queue = fuzz->getOutputStrip().getLeftQueue();

    for (int frame = 0; frame < 6; ++frame)
    {
        // The amplitude rises from 0.3 in the first frame to 0.9 in the sixth.
        feedQueue (*queue, sine (1000, 0.3f + 0.12f * (float) frame, 180.0f + 25.0f * (float) frame));
        snapshots::render (scope);
    }

    out.add ("scope, growing sine (6 paints)", scope, { { "text 10006", lafColour (StyleSheet::textColourId) }, { "background 10000", lafColour (StyleSheet::backgroundColourId) } });

    SimpleLimiter limiter;
    LimiterControl strip (&limiter);
    strip.setSize (60, 300);

    for (const auto dB : { 0.0f, -6.0f, -24.0f })
    {
        // The gain is written straight into the limiter, so the meter can be shown at a chosen
        // reduction without running audio: -6 dB is a gain of about 0.5, -24 dB about 0.06.
        limiter.appliedGain = juce::Decibels::decibelsToGain (dB);
        out.add ("limiter " + juce::String (dB, 0) + " dB", strip, { { "panel 10001", lafColour (StyleSheet::panelColourId) }, { "gold", juce::Colour (0xffffd700) } });
    }

    limiter.enabled = false;
    // Setting the flag does not tell the strip, so it is asked to read the limiter again before
    // the picture is taken.
    strip.updateFromLimiter();
    out.add ("limiter off (2x)", snapshots::render (strip, 2.0f), {}, strip.getLocalBounds() * 2);

    EXPECT_TRUE (out.save ("effect-displays-curve-scope-limiter").existsAsFile());
}

TEST_F (EditorDisplaySnapshots, PaintHelpersOnADarkAndALightSeed)
{
    snapshots::Sheet out ("Paint helpers, 240 x 150: glow (leaning up), header, labels, framed panel", 2, 300, 260);

    for (const auto seed : { juce::Colour (StyleSheet::defaultSeed), juce::Colour (0xffe4e0d4) })
    {
        // The seed is set before the panel is made and painted, so the panel and the swatches read
        // further down use the same colours.
        sheet.get().setSeedColour (seed);
        Owner panel;
        panel.setSize (240, 150);
        panel.painter = [&] (juce::Graphics& g)
        {
            drawGlowBackground (g, panel, 0.0f);
            drawSectionHeader (g, panel, { 0.0f, 0.0f, 240.0f, 20.0f }, "Detector");
            drawSectionLabel (g, panel, { 10.0f, 30.0f, 100.0f, 14.0f }, "Distortion", false);
            drawSectionLabel (g, panel, { 130.0f, 30.0f, 100.0f, 14.0f }, "Equalizer", true);
            // The label is only 16 pixels wide, to show how text that does not fit is handled.
            drawSectionLabel (g, panel, { 10.0f, 50.0f, 16.0f, 14.0f }, "Narrow", false);
            drawFramedPanel (g, { 10.0f, 70.0f, 220.0f, 70.0f }, panel.findColour (StyleSheet::panelColourId));
        };

        const auto name = seed == juce::Colour (StyleSheet::defaultSeed) ? juce::String ("dark seed") : juce::String ("light seed");
        out.add (name, panel, { { "control 10020", lafColour (StyleSheet::controlColourId) }, { "panel 10001", lafColour (StyleSheet::panelColourId) }, { "label fill 10031", lafColour (StyleSheet::accentTintColourId) }, { "label text 10032", lafColour (StyleSheet::accentLightColourId) }, { "header text 10008", lafColour (StyleSheet::accentMix25ColourId) } });
        // The same panel at twice the scale, to judge thin lines and small text.
        out.add (name + " (2x)", snapshots::render (panel, 2.0f), {}, panel.getLocalBounds() * 2);
    }

    EXPECT_TRUE (out.save ("effect-panel-helpers").existsAsFile());
}

} // namespace editor_display_snapshot_tests
