/*
 * Renders graph components into images and collects them on labelled sheets that are saved for a
 * person to look at. Helpers at the top make the test content: a drawn curve, a sample picture and
 * phase-shifted sine pairs for the queues. Each test sets a component's state, renders a frame and
 * adds it with colour swatches to compare against. The automatic checks are few, mainly that the
 * sheet file exists after saving, so a wrong picture has to be spotted by eye.
 */
#include "GraphTestSupport.h"

#include "online/OnlineTestFixture.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include "parameters/MySharedData.h"
#include "base/SharedConstants.h"
#include "modulation/WaveGenerator.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/Goniometer.h"
#include "ui/graphs/ImageBox.h"
#include "ui/graphs/WaveGeneratorGraph.h"
#include "ui/graphs/WaveIconWorker.h"
#include "ui/graphs/WaveformComboBox.h"

#include <gtest/gtest.h>

namespace graph_snapshot_tests
{
// Picture sheets to look at: the graph base, the goniometer, the waveform display
// and icons, and the image box.
namespace
{
using graph_testing::TwoParamEffect;
using snapshots::Swatch;

// Swatch colours are looked up by id in the default look and feel, so they follow the style the
// components are drawn with instead of being repeated here as constants.
juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

/** A response-like curve over a gradient, rendered into the first back image. */
class CurveGraph : public XY_Graph
{
public:
    using XY_Graph::XY_Graph;

    // Draws straight into backImages[0] and works from the image's own size, not the component's,
    // so the curve fills the image whatever resolution it was made at.
    void renderGraph() override
    {
        auto& image = backImages[0];
        const auto w = (float) image.getWidth(), h = (float) image.getHeight();
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff203a60), 0.0f, 0.0f, juce::Colour (0xff0c1420), 0.0f, h, false));
        g.fillAll();
        juce::Path curve;

        for (int x = 0; x < (int) w; ++x)
        {
            // A sine that fades to the right around mid-height. With w = 240 and h = 160, x = 0
            // gives y = 80, and x = 52 gives about 160 * (0.5 - 0.3 * 0.805) = 41, near the first
            // peak.
            const auto y = h * (0.5f - 0.3f * std::sin ((float) x * 0.03f) * std::exp (-(float) x / w));
            // The first point has to open the sub-path; a lineTo() on an empty path would draw a
            // stray line from the origin.
            x == 0 ? curve.startNewSubPath (0.0f, y) : curve.lineTo ((float) x, y);
        }

        g.setColour (juce::Colours::orange);
        g.strokePath (curve, juce::PathStrokeType (2.0f));
    }
};

juce::Image frameOf (juce::Component& c) { return snapshots::render (c); }

// The image is created uncleared, which is fine because the gradient fill covers it completely.
// The ellipse and the corner-to-corner line make cropping, tiling and stretching easy to tell
// apart.
juce::Image picture (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, false);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colours::darkorange, 0.0f, 0.0f, juce::Colours::teal, (float) w, (float) h, false));
    g.fillAll();
    g.setColour (juce::Colours::white);
    g.drawEllipse (juce::Rectangle<float> ((float) w, (float) h).reduced ((float) juce::jmin (w, h) * 0.1f), 4.0f);
    g.drawLine (0.0f, 0.0f, (float) w, (float) h, 3.0f);
    return image;
}

// Writes n samples to each queue from the same sine. The left side has a fixed amplitude of 0.8;
// the right one takes its own gain and phase offset in radians, which sets how the two channels
// relate. The start phase lets a caller vary the signal from one call to the next.
void feed (LockFreeQueue& left, LockFreeQueue& right, int n, float rightGain, float rightPhase, float step, float start)
{
    std::vector<float> l ((size_t) n), r ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        l[(size_t) i] = 0.8f * std::sin (start + (float) i * step);
        r[(size_t) i] = rightGain * std::sin (start + (float) i * step + rightPhase);
    }

    left.write (l.data(), n);
    right.write (r.data(), n);
}
} // namespace

class GraphSnapshots : public testing_support::TempDataFolderTest
{
};

TEST_F (GraphSnapshots, GraphBaseAndGoniometer)
{
    snapshots::Sheet sheet ("Graph base (240 x 160) and goniometer (200 x 200)", 3, 280, 300);
    TwoParamEffect effect;
    effect.x().setActive (true);
    effect.y().setActive (true);
    effect.x().setValueInternal (0.3f, false);
    effect.y().setValueInternal (0.6f, false);
    effect.x().modulationColour = juce::Colours::cyan;
    effect.y().modulationColour = juce::Colours::magenta;

    {
        CurveGraph graph (&effect, 0, 1);
        graph.setSize (240, 160);
        sheet.add ("active, value marker", frameOf (graph), { { "accent 10005", lafColour (StyleSheet::accentColourId) } }, graph.getLocalBounds());

        // The offset is set on the parameter and then published on its value object before the
        // frame is taken. The same two calls with 0 undo it further down, so the later pictures
        // are unmodulated.
        effect.x().setModulationOffset (0.35f);
        effect.x().getValueObject()->publishModulation();
        const auto joined = frameOf (graph);
        sheet.add ("modulated: joined markers", joined, { { "x tint", juce::Colours::cyan }, { "y tint", juce::Colours::magenta } }, graph.getLocalBounds());

        // The readout is drawn only while the debug setting is on.
        auto withReadout = joined.createCopy();
        // This switch sits in shared data, outside the graph, so it is turned off again right
        // after the readout is drawn; otherwise it would stay on for whatever is rendered next.
        getSharedData()->showDebug = true;
        {
            juce::Graphics g (withReadout);
            graph.drawFpsReadout (g, juce::Time (100000));
            // The second call comes 25 ms after the first, and 1000 / 25 gives the 40 FPS named in
            // the label. Fixed times keep the readout independent of the machine's speed.
            graph.drawFpsReadout (g, juce::Time (100025));
        }
        getSharedData()->showDebug = false;
        sheet.add ("debug setting on: FPS 40 in the corner", withReadout, {}, graph.getLocalBounds());
        effect.x().setModulationOffset (0.0f);
        effect.x().getValueObject()->publishModulation();

        effect.x().setActive (false);
        // This frame is thrown away, so the sheet shows the second one rendered after the
        // parameter went inactive.
        frameOf (graph);
        sheet.add ("inactive: greyed, no marker", frameOf (graph), {}, graph.getLocalBounds());

        // The kept frame over a coloured parent, which shows through the faded edges.
        struct Backdrop : juce::Component
        {
            void paint (juce::Graphics& g) override
            {
                g.setGradientFill (juce::ColourGradient (juce::Colour (0xff20a040), 0.0f, 0.0f, juce::Colour (0xff3050e0), (float) getWidth(), 0.0f, false));
                g.fillAll();
            }
        } parent;
        parent.setSize (260, 180);
        graph.setTopLeftPosition (10, 10);
        parent.addAndMakeVisible (graph);
        sheet.add ("inactive over a coloured parent", frameOf (parent), { { "parent left", juce::Colour (0xff20a040) }, { "parent right", juce::Colour (0xff3050e0) } }, parent.getLocalBounds());
        // The graph is a local object that the parent does not own. It is detached here because
        // the parent was declared later and is therefore destroyed first.
        parent.removeChildComponent (&graph);
        effect.x().setActive (true);
    }

    struct Case
    {
        const char* name;
        float rightGain, rightPhase;
    };

    // Gain 0.8 with phase 0 makes the right channel equal to the left, and -0.8 makes it the exact
    // negative. The middle case differs in both level and phase, so its points spread over an area
    // instead of a line.
    for (const auto& c : { Case { "mono (L = R)", 0.8f, 0.0f }, Case { "stereo", 0.6f, 1.3f }, Case { "anti-phase", -0.8f, 0.0f } })
    {
        LockFreeQueue::Ptr left (new LockFreeQueue()), right (new LockFreeQueue());
        // Twelve frames of 1200 samples come to 14400, more than this size, so each feed is
        // followed by a render that takes the samples out.
        left->setSize (8192);
        right->setSize (8192);
        Goniometer scope (left, right);
        scope.setSize (200, 200);

        for (int frame = 0; frame < 12; ++frame)
        {
            feed (*left, *right, 1200, c.rightGain, c.rightPhase, 0.0123f, (float) frame * 0.7f);
            frameOf (scope);
        }

        sheet.add (juce::String ("goniometer ") + c.name, frameOf (scope), { { "text 10006", lafColour (StyleSheet::textColourId) } }, scope.getLocalBounds());
    }

    EXPECT_TRUE (sheet.save ("graphs-base-goniometer").existsAsFile());
}

TEST_F (GraphSnapshots, WaveformDisplayAndIcons)
{
    snapshots::Sheet sheet ("Waveform display (240 x 90) per type, live trail, selector; icons and chooser (60 x 30)", 3, 400, 250);
    auto manager = WavetableManager::getInstance();

    for (int type = 0; type < 6; ++type)
        manager->requestTable (type);

    // Requesting a table only starts the work. The message loop has to run until all six are
    // there, since the generators below are refreshed from them.
    testing_support::runMessageLoopUntil ([&]
                                          { return manager->hasTable (0) && manager->hasTable (1) && manager->hasTable (2)
                                                   && manager->hasTable (3) && manager->hasTable (4) && manager->hasTable (5); },
                                          30000);
    const char* names[] = { "sine", "falling saw", "rising saw", "triangle", "square", "noise" };

    for (int type = 0; type < 6; ++type)
    {
        auto generator = std::make_shared<WaveGenerator>();
        generator->waveType = type;
        // Called after waveType is set, so that the generator picks up the table of the new type.
        generator->refreshWavetable();
        generator->setFrequency (juce::MathConstants<float>::twoPi / 12000.0f);
        generator->displayPhase = 1.0f;
        WaveGeneratorGraph display (generator);
        display.setSize (240, 90);
        sheet.add (juce::String (type) + " " + names[type], frameOf (display), { { "shadow 10034", lafColour (StyleSheet::shadowColourId) }, { "accent 10005", lafColour (StyleSheet::accentColourId) } }, display.getLocalBounds());
    }

    {
        auto generator = std::make_shared<WaveGenerator>();
        WaveGeneratorGraph display (generator);
        LockFreeQueue::Ptr queue (new LockFreeQueue());
        queue->setSize (4096);
        display.setValueQueue (queue);
        display.setSize (240, 90);
        // The fixed seed gives the same noise on each run, so sheets from different runs can be
        // compared.
        juce::Random random (5);

        for (int block = 0; block < 8; ++block)
        {
            std::vector<float> values (37);

            // The sample index runs on across blocks, from 0 to 7 * 37 + 36 = 295, so the sine has
            // no jumps where blocks meet. The noise adds at most 0.05 either way, which keeps
            // values within about 0.75.
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = 0.7f * std::sin ((float) (block * 37 + (int) i) * 0.08f) + 0.1f * (random.nextFloat() - 0.5f);

            queue->write (values.data(), (int) values.size());
            // Rendering after each block lets the trail grow in small steps, as it would with a
            // live source, instead of receiving the 296 values at once.
            frameOf (display);
        }

        sheet.add ("live trail from a value queue", frameOf (display), {}, display.getLocalBounds());
    }

    {
        auto generator = std::make_shared<WaveGenerator>();
        generator->skew = 0.5f;
        const auto icons = computeWaveIcons (generator.get(), 60, 30);
        // Room for five cells of 50 pixels. Icon t starts at 5 + 50 * t and is 40 wide, so the
        // last one covers 205 to 245 of the 250.
        juce::Image strip (juce::Image::ARGB, 5 * 50, 40, true);
        juce::Graphics g (strip);

        for (size_t t = 0; t < icons.size(); ++t)
        {
            juce::DrawablePath icon;
            icon.setPath (icons[t]);
            icon.setStrokeFill (juce::Colour (0xffd3d3d3).withAlpha (0.75f));
            icon.setStrokeThickness (2.0f);
            // With a transparent fill only the stroke is visible; a filled path would hide the
            // shape of the wave.
            icon.setFill (juce::Colours::transparentBlack);
            icon.drawWithin (g, juce::Rectangle<float> (5.0f + 50.0f * (float) t, 5.0f, 40.0f, 30.0f), juce::RectanglePlacement::stretchToFit, 1.0f);
        }

        sheet.add ("icons 0-4, skew 0.5", strip, { { "icon 0xffd3d3d3 @0.75", juce::Colour (0xffd3d3d3).withAlpha (0.75f) } });
    }

    {
        // The chooser (60 x 30) showing each item, and its popup rows.
        auto generator = std::make_shared<WaveGenerator>();
        WaveformComboBox chooser ("wave");
        chooser.setWaveGenerator (generator);
        chooser.setSize (60, 30);
        // The choosers take the top 30 pixels in steps of 64. The rows start at y = 34, and six
        // rows of 30 end at 34 + 180 = 214, exactly the height of the strip.
        juce::Image strip (juce::Image::ARGB, 6 * 64, 30 + 6 * 30 + 4, true);
        juce::Graphics g (strip);

        for (int i = 0; i < 6; ++i)
        {
            chooser.setSelectedItemIndex (i);
            g.drawImageAt (snapshots::render (chooser), 64 * i, 0);
        }

        const auto menu = chooser.createPopupMenu();
        // The iterator walks the menu it was given, so the menu is kept in a named variable that
        // outlives the loop.
        juce::PopupMenu::MenuItemIterator rows (menu);
        int y = 34;

        while (rows.next())
        {
            // Items without a custom component have nothing to render here and take up no space in
            // the strip.
            if (auto* row = rows.getItem().customComponent.get())
            {
                row->setSize (120, 30);
                g.drawImageAt (snapshots::render (*row), 0, y);
                y += 30;
            }
        }

        sheet.add ("chooser 0-5 and popup rows", strip, { { "icon 0xffd3d3d3", juce::Colour (0xffd3d3d3) } });
    }

    {
        auto generator = std::make_shared<WaveGenerator>();
        generator->waveType = 3;
        generator->refreshWavetable();
        generator->setFrequency (juce::MathConstants<float>::twoPi / 12000.0f);
        WaveGeneratorGraph display (generator);
        display.setSize (240, 90);
        // The selector is made visible by hand before the frame. With a width of 240, the position
        // in the label is x = 208.
        display.getWaveSelector().setVisible (true);
        sheet.add ("selector shown at (w - 32, 2)", frameOf (display), {}, display.getLocalBounds());
    }

    EXPECT_TRUE (sheet.save ("graphs-waveform").existsAsFile());
}

class ImageBoxSnapshots : public online_testing::OnlineTest
{
};

TEST_F (ImageBoxSnapshots, DrawModesFrameVignetteAndDots)
{
    snapshots::Sheet sheet ("Image box (160 x 100)", 3, 200, 190);
    // The picture lies in the downloads folder because the box shows a local path given as source
    // only from there.
    const auto file = SharedConstants::userDownloadsFolder().getChildFile ("pic.png");
    file.getParentDirectory().createDirectory();
    {
        // The inner scope closes the stream, and so flushes the file, before a box reads it.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture (80, 60), out);
    }

    struct Case
    {
        const char* name;
        int mode;
        bool frame, vignette;
    };

    // The picture is 80 x 60 and the box 160 x 100, so their proportions differ and the draw modes
    // give visibly different results.
    for (const auto& c : { Case { "mode 1 tiled", 1, false, false }, Case { "mode 0 cropped", 0, false, false }, Case { "mode 3 stretched", 3, false, false }, Case { "mode 0 + frame", 0, true, false }, Case { "mode 0 + vignette", 0, false, true } })
    {
        ImageBox box;
        box.setSize (160, 100);
        box.drawMode = c.mode;
        box.showFrame = c.frame;
        box.showVignette = c.vignette;
        box.setImageSource (file.getFullPathName());
        sheet.add (c.name, frameOf (box), { { "panel 10001", lafColour (StyleSheet::panelColourId) }, { "control 10020", lafColour (StyleSheet::controlColourId) } }, box.getLocalBounds());
    }

    {
        // The client's worker waits for a reply the server holds back: the dots show.
        online_testing::StandInServer::Reply slow;
        slow.held = true;
        slow.body = juce::MemoryBlock ("{}", 2);
        timeoutOverrideMs = testing_support::patientWaitMs; // the client does not give up on it meanwhile
        server.setReply ("slow/", slow);
        server.setReply ("news/slow.png", slow);
        ImageBox box;
        box.setSize (160, 100);
        box.setImageSource (server.getBaseUrl() + "news/slow.png");
        // Queues a request whose reply is held, which keeps the client's worker thread busy for as
        // long as the frame needs it.
        box.getClient().addToQueue (endpoint ("slow/"), ApiRequest::postRequest, {});
        box.getClient().checkQueue();
        testing_support::runMessageLoopUntil ([&]
                                              { return box.getClient().isThreadRunning(); });
        EXPECT_FALSE (box.getScaledPicture().isValid());
        // Checked just before the frame: if the worker had already stopped, the sheet would show a
        // box that is not loading.
        EXPECT_TRUE (box.getClient().isThreadRunning());
        sheet.add ("loading dots", frameOf (box), { { "text 10006", lafColour (StyleSheet::textColourId) } }, box.getLocalBounds());
        // Released while the box still exists, so its client's worker is not left waiting for a
        // reply when the box is destroyed at the end of this scope.
        server.releaseHeldReplies();
    }

    EXPECT_TRUE (sheet.save ("graphs-image-box").existsAsFile());
}

} // namespace graph_snapshot_tests
