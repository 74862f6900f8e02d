/*
 * Exercises the tempo widget, beat display, load meter and loading/saving overlay as shown
 * components, with clicks sent through a real window peer. The tempo tests read results from the
 * shared transport, which outlives a single test, so ScopedTransport saves it first and restores
 * it at the end. Time, load and processor state are supplied by the test, which makes tap
 * intervals and meter steps exact. Changes that arrive by timer are awaited by running the message
 * loop, and painted results are read from snapshots. The last test collects the same components
 * into one picture sheet.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ui/windows/DesktopEventSupport.h"

#include "support/MessageLoop.h"
#include "support/PassThroughProcessor.h"
#include "support/Snapshots.h"

#include "parameters/MySharedData.h"
#include "ui/editor/CPU_Monitor.h"
#include "ui/editor/MetronomeWidget.h"
#include "ui/editor/NotificationScreen.h"

#include <gtest/gtest.h>

#include <limits>

namespace bar_widget_tests
{
namespace
{
using testing_support::clickThroughPeer;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** Puts the shared transport back as it was: position, and the tempo as the UI had set it. */
class ScopedTransport
{
public:
    // The saved position is read through shared, so shared has to stay declared before saved:
    // members are initialised in the order of declaration, not in the order of this list.
    ScopedTransport() : shared (getSharedData()), saved (shared->playHead.position)
    {
        // The tempo is read through getPosition(), as tempo() does, and kept apart from the raw
        // position. If no tempo is reported, 120 is what gets restored.
        bpm = shared->playHead.getPosition()->getBpm().orFallback (120.0);
    }

    ~ScopedTransport()
    {
        // The raw position goes back first and is published; the tempo is then set through its own
        // call, because copying the position alone is not relied on to restore it.
        shared->playHead.position = saved;
        shared->playHead.publish();
        shared->playHead.setBpm ((float) bpm);
    }

    // Sets beat position and time signature and publishes them together. The tempo is left alone,
    // so a test that needs a certain tempo sets it separately.
    void set (double ppq, int numerator, int denominator = 4)
    {
        auto& position = shared->playHead.position;
        position.setPpqPosition (ppq);
        position.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, denominator });
        shared->playHead.publish();
    }

    double tempo() const { return shared->playHead.getPosition()->getBpm().orFallback (0.0); }

    std::shared_ptr<MySharedData> shared;

private:
    juce::AudioPlayHead::PositionInfo saved;
    double bpm = 120.0;
};

/** A desktop window holding one component at its origin. */
struct Window
{
    // Holds the tested component as a child without owning it. Tests declare the component first
    // and the window after it, so the window goes first.
    juce::Component top;

    explicit Window (juce::Component& c)
    {
        // At least 10 by 10, so that a component without a size still gets a window with an area.
        top.setBounds (50, 50, juce::jmax (c.getWidth(), 10), juce::jmax (c.getHeight(), 10));
        top.addAndMakeVisible (c);
        top.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        top.setVisible (true);
    }
};

/** How many of n equal cells across an image are painted (sampled at their centres). */
int filledCells (const juce::Image& image, int n)
{
    // For a 120 pixel wide image and n = 4 the samples are at x = 15, 45, 75 and 105 on the middle
    // row. Any alpha above 0 counts, so the colour of a cell does not matter. The total says
    // nothing about which cells are filled.
    int filled = 0;

    for (int i = 0; i < n; ++i)
        if (image.getPixelAt ((int) (((float) i + 0.5f) * (float) image.getWidth() / (float) n), image.getHeight() / 2).getAlpha() > 0)
            ++filled;

    return filled;
}

class BarWidgetTest : public ::testing::Test
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ScopedTransport transport;
};

/** A processor whose loading and saving the test switches. */
class SwitchedProcessor : public PassThroughProcessor
{
public:
    // Both answers come from plain flags, so a test can move between loading, saving and idle
    // without loading or saving anything.
    bool isBusy() override { return busy; }
    bool isSaving() override { return saving; }
    bool busy = false, saving = false;
};
} // namespace

TEST_F (BarWidgetTest, TempoWidgetLaysOutTapLabelAndDisplay)
{
    MetronomeWidget widget;
    widget.setSize (130, 21);

    EXPECT_EQ (widget.getTapButton().getBounds(), juce::Rectangle<int> (25, 2, 30, 17));
    EXPECT_EQ (widget.getTempoLabel().getBounds(), juce::Rectangle<int> (55, 3, 40, 15));
    EXPECT_EQ (widget.getDisplay().getBounds(), juce::Rectangle<int> (95, 4, 32, 13));
    EXPECT_EQ (widget.getTempoLabel().getText(), "120");
}

TEST_F (BarWidgetTest, TwoTapsSetTheTempoFromTheirIntervalClampedTo20To300)
{
    // The tempo is 60000 / interval: 500 ms gives 120 and 1000 ms gives 60. 100 ms would be 600
    // and is held at 300, and two taps at the same instant must also end at 300 rather than at a
    // division by zero.
    struct Case
    {
        double intervalMs, bpm;
    };

    for (const auto& c : { Case { 500.0, 120.0 }, Case { 100.0, 300.0 }, Case { 1000.0, 60.0 }, Case { 0.0, 300.0 } })
    {
        SCOPED_TRACE (c.intervalMs);
        // 90 is none of the expected results, so a second tap that set nothing would be noticed,
        // as would a first tap that already set something.
        transport.shared->playHead.setBpm (90.0f);
        MetronomeWidget widget;
        widget.setSize (130, 21);
        Window window (widget);
        double now = 10000.0;
        // The widget reads the time from this variable by reference, so adding to it is the whole
        // wait between two taps. The variable must live as long as the widget can ask for the
        // time.
        widget.setClock ([&] { return now; });
        auto& tap = widget.getTapButton();

        ASSERT_TRUE (clickThroughPeer (tap));
        EXPECT_TRUE (widget.isTapPending());
        EXPECT_TRUE (tap.getToggleState());
        EXPECT_EQ (tap.findColour (juce::TextButton::buttonOnColourId), juce::Colours::gold);
        EXPECT_EQ (tap.findColour (juce::TextButton::textColourOffId), juce::Colours::black);
        // One tap has no interval yet, so the tempo must stay as it was.
        EXPECT_DOUBLE_EQ (transport.tempo(), 90.0);

        now += c.intervalMs;
        ASSERT_TRUE (clickThroughPeer (tap));
        // The second tap ends the measurement: pending state, toggle state and both highlight
        // colours go back together, and the label already shows the new tempo without a turn of
        // the message loop.
        EXPECT_FALSE (widget.isTapPending());
        EXPECT_FALSE (tap.getToggleState());
        EXPECT_NEAR (transport.tempo(), c.bpm, 1e-3);
        EXPECT_EQ (widget.getTempoLabel().getText(), juce::String ((int) c.bpm));
        EXPECT_EQ (tap.findColour (juce::TextButton::buttonOnColourId), widget.findColour (StyleSheet::panelColourId));
        EXPECT_EQ (tap.findColour (juce::TextButton::textColourOffId), widget.findColour (StyleSheet::textColourId));
    }
}

TEST_F (BarWidgetTest, TapLongAfterTheFirstStartsANewMeasurement)
{
    transport.shared->playHead.setBpm (90.0f);
    MetronomeWidget widget;
    widget.setSize (130, 21);
    Window window (widget);
    double now = 10000.0;
    widget.setClock ([&] { return now; });
    auto& tap = widget.getTapButton();

    // The timer cancels a pending tap after two seconds...
    ASSERT_TRUE (clickThroughPeer (tap));
    // Just past the two second limit on the widget's clock. The message loop has to run for the
    // timer to see it.
    now += 2100.0;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! widget.isTapPending(); }));
    EXPECT_EQ (tap.findColour (juce::TextButton::buttonOnColourId), widget.findColour (StyleSheet::panelColourId));

    // ...and a late tap that comes before the timer has looked starts over as well.
    ASSERT_TRUE (clickThroughPeer (tap));
    // No message loop runs between these two taps, so the timer gets no chance to cancel. The
    // second tap has to notice the age of the first one by itself.
    now += 2500.0;
    ASSERT_TRUE (clickThroughPeer (tap));
    EXPECT_TRUE (widget.isTapPending());
    EXPECT_DOUBLE_EQ (transport.tempo(), 90.0);

    // Measured from the late tap, 500 ms is 120 bpm. Measured from the tap before it, the interval
    // would be 3000 ms, or 20 bpm, so 120 shows that the late tap became the new first one.
    now += 500.0;
    ASSERT_TRUE (clickThroughPeer (tap));
    EXPECT_DOUBLE_EQ (transport.tempo(), 120.0);
}

TEST_F (BarWidgetTest, TypedTempoClampsTo20To300AndTextWithoutAFiniteNumberChangesNothing)
{
    struct Case
    {
        const char* text;
        double bpm; // 0: unchanged
    };

    // The cases cover both limits, an exponent, spaces around the number, a negative number, and
    // text that parses to nothing finite. Only the last kind leaves the tempo alone; a finite
    // number out of range is clamped, not refused.
    for (const auto& c : { Case { "10", 20.0 }, Case { "1e9", 300.0 }, Case { "150", 150.0 }, Case { " 97.6 ", 97.6 },
                           Case { "-40", 20.0 }, Case { "nan", 0.0 }, Case { "inf", 0.0 }, Case { "", 0.0 },
                           Case { "abc", 0.0 } })
    {
        SCOPED_TRACE (c.text);
        // The starting tempo of 100 is also the result expected for the unchanged cases, and it
        // differs from each of the clamped or typed tempos.
        transport.shared->playHead.setBpm (100.0f);
        MetronomeWidget widget;
        widget.setSize (130, 21);
        Window window (widget);
        auto& label = widget.getTempoLabel();
        // Lets the label take up the tempo just set before it is clicked, so that editing starts
        // from 100.
        runMessageLoopUntil ([&] { return label.getText() == "100"; });

        // As a user does it: a click opens the editor, the text is typed, return ends it.
        ASSERT_TRUE (clickThroughPeer (label));
        auto* editor = label.getCurrentTextEditor();
        // The editor exists only while the label is being edited, so null here means that the
        // click did not open it.
        ASSERT_NE (editor, nullptr);
        editor->setText (c.text, false);
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // The edit need not be over when keyPressed returns, so the message loop runs until the
        // label has closed its editor. Only then are tempo and text compared.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! label.isBeingEdited(); }));

        EXPECT_NEAR (transport.tempo(), c.bpm > 0.0 ? c.bpm : 100.0, 1e-3);
        // The label shows whole beats by cutting off the fraction: 97.6 is stored as typed but
        // reads 97.
        EXPECT_EQ (label.getText(), juce::String ((int) (c.bpm > 0.0 ? c.bpm : 100.0)));
    }
}

TEST_F (BarWidgetTest, BeatDisplayFillsOneCellPerBeatUpToTheCurrentOne)
{
    // The filled count is the whole beat within the bar plus one. 5.7 in 4 is beat 5, 5 mod 4 = 1,
    // so two cells; 7.0 in 3 is 7 mod 3 = 1, also two; 0.0 already fills the first cell.
    struct Case
    {
        double ppq;
        int numerator, cells, filled;
    };

    // Numerators of 0 or below have no bar to divide: one cell over the whole display.
    for (const auto& c : { Case { 5.7, 4, 4, 2 }, Case { 3.2, 4, 4, 4 }, Case { 0.0, 4, 4, 1 }, Case { 7.0, 3, 3, 2 },
                           Case { 5.7, 0, 1, 1 }, Case { 5.7, -3, 1, 1 } })
    {
        SCOPED_TRACE (juce::String (c.ppq) + " in " + juce::String (c.numerator));
        transport.set (c.ppq, c.numerator);
        MetronomeDisplay display;
        display.setSize (120, 13);

        const auto image = snapshots::render (display);
        EXPECT_EQ (filledCells (image, c.cells), c.filled);

        // With one cell the only sample is at x = 60. The extra look at x = 117 shows that the
        // cell really reaches across the 120 pixels.
        if (c.cells == 1)
        {
            EXPECT_GT (image.getPixelAt (117, 6).getAlpha(), 0);
        }
    }

    // A tempo of 0 shows nothing.
    transport.set (5.7, 4);
    // The tempo is set to 0 both through the playhead and in its raw position before publishing,
    // so that neither can still supply the old value when the display reads it.
    transport.shared->playHead.setBpm (0.0f);
    transport.shared->playHead.position.setBpm (0.0);
    transport.shared->playHead.publish();
    MetronomeDisplay display;
    display.setSize (120, 13);
    EXPECT_EQ (filledCells (snapshots::render (display), 4), 0);
}

TEST_F (BarWidgetTest, LoadMeterRisesAtOnceFallsByFivePercentOfTheGapAndReadsBadLoadsAsNoneOrAll)
{
    // The meter asks for the load through a reference to this variable, so changing it between
    // renders feeds the next value.
    float load = 0.0f;
    CPU_Monitor meter ([&] { return load; });
    meter.setSize (60, 21);

    struct Step
    {
        float load, shown;
    };

    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    // Each step starts from the value the last one left, so the order matters. From 0.9 towards
    // 0.1 the fall is 0.05 * 0.8, giving 0.86, then 0.05 * 0.76, giving 0.822. NaN counts as 0:
    // 0.822 * 0.95 = 0.7809. Plus infinity and 3.0 read as 1, and minus infinity as 0, so 1 falls
    // to 0.95.
    for (const auto& s : { Step { 0.9f, 0.9f }, Step { 0.1f, 0.86f }, Step { 0.1f, 0.822f }, Step { nan, 0.7809f },
                           Step { inf, 1.0f }, Step { -inf, 0.95f }, Step { 3.0f, 1.0f } })
    {
        load = s.load;
        // Painting is what moves the meter on: one render is one step. A second render here would
        // make it fall twice and shift the later values.
        snapshots::render (meter);
        EXPECT_NEAR (meter.getShownLoad(), s.shown, 1e-3) << s.load;
    }

    // From nothing, a load that is not a number stays at nothing.
    CPU_Monitor fresh ([] { return nan; });
    fresh.setSize (60, 21);
    snapshots::render (fresh);
    // Exact equality, since a NaN that slipped into the stored value would fail to compare equal
    // and would otherwise stay there in later steps.
    EXPECT_EQ (fresh.getShownLoad(), 0.0f);
}

TEST_F (BarWidgetTest, LoadMeterTurnsFromGreenToRedAboveHalfLoad)
{
    struct Case
    {
        float load;
        juce::Colour bar;
    };

    // The load is also the opacity of the bar. Up to half load it is plain green; above that the
    // share of red is (load - 0.5) * 2, so 0.75 is halfway and 1.0 is full, opaque red.
    for (const auto& c : { Case { 0.3f, juce::Colours::green.withAlpha (0.3f) },
                           Case { 0.75f, juce::Colours::green.interpolatedWith (juce::Colours::red, 0.5f).withAlpha (0.75f) },
                           Case { 1.0f, juce::Colours::red } })
    {
        CPU_Monitor meter ([&] { return c.load; });
        // With 100 pixels a load is its own column: 0.3 ends at 30 and the sample past it is at
        // 31. At full load that column would be outside, so the sample is held at 99, which the
        // bar must still cover.
        meter.setSize (100, 21);
        // The expected colour is mixed by the same drawing calls, shadow first and bar over it,
        // since the bar is translucent. The tolerance of 2 per channel leaves room for rounding.
        juce::Image expected (juce::Image::ARGB, 1, 1, true);
        {
            // The inner scope ends the Graphics before the pixel is read.
            juce::Graphics g (expected);
            g.fillAll (meter.findColour (StyleSheet::shadowColourId));
            g.fillAll (c.bar);
        }

        const auto image = snapshots::render (meter);
        const auto pixel = image.getPixelAt (2, 2);
        const auto want = expected.getPixelAt (0, 0);
        EXPECT_NEAR (pixel.getRed(), want.getRed(), 2) << c.load;
        EXPECT_NEAR (pixel.getGreen(), want.getGreen(), 2) << c.load;
        EXPECT_NEAR (pixel.getBlue(), want.getBlue(), 2) << c.load;
        // The bar ends at the load's share of the width.
        EXPECT_EQ (image.getPixelAt ((int) (c.load * 100.0f) + 1 < 100 ? (int) (c.load * 100.0f) + 1 : 99, 2)
                       == meter.findColour (StyleSheet::shadowColourId),
                   c.load < 1.0f)
            << c.load;
    }

    // Wired to a processor, it shows the processor's load.
    PassThroughProcessor processor;
    CPU_Monitor meter (processor);
    meter.setSize (60, 21);
    snapshots::render (meter);
    // A new meter starts at nothing and takes a higher load at once, so the first render can be
    // compared exactly.
    EXPECT_EQ (meter.getShownLoad(), processor.getBlockProcedure().getCpuLoad());
}

TEST_F (BarWidgetTest, OverlayIsBlankWhileLoadingShowsSavingAndNeverTakesAClick)
{
    SwitchedProcessor processor;
    juce::TextButton under ("under");
    under.setSize (400, 300);
    Window window (under);
    int clicks = 0;
    under.onClick = [&] { ++clicks; };

    auto overlay = std::make_unique<NotificationScreen> (&processor);
    EXPECT_EQ (overlay->getBounds(), juce::Rectangle<int> (0, 0, 10, 10));
    // Added hidden on purpose: from here on only the overlay itself changes its visibility,
    // following the processor's flags while the message loop runs.
    window.top.addChildComponent (*overlay);
    overlay->setBounds (0, 0, 400, 300);
    EXPECT_FALSE (overlay->isVisible());

    // Loading: there, blank, and the click goes to what is under it.
    processor.busy = true;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overlay->isVisible(); }));
    const auto blank = snapshots::render (*overlay);
    bool anyPainted = false;

    // Every seventh pixel in both directions is enough to hit anything of the size of the dim or
    // the box.
    for (int y = 0; y < blank.getHeight(); y += 7)
        for (int x = 0; x < blank.getWidth(); x += 7)
            anyPainted = anyPainted || blank.getPixelAt (x, y).getAlpha() != 0;

    EXPECT_FALSE (anyPainted);
    // The click is aimed at the window, not at the button, so it is routed by hit testing. It
    // reaches the button only if the overlay lying on top lets it through.
    ASSERT_TRUE (clickThroughPeer (window.top, { 200, 150 }));
    EXPECT_EQ (clicks, 1);

    // Saving: dimmed with the box, still no click taken; the dots run.
    processor.busy = false;
    processor.saving = true;
    // The count at this moment is unknown, so the test waits for a change rather than for a
    // certain number.
    const auto dots = overlay->getDotCount();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overlay->getDotCount() != dots; }));
    EXPECT_TRUE (overlay->isVisible());
    const auto shown = snapshots::render (*overlay);
    // The corner lies outside the box, where only the dim is painted: half of 255 is about 128.
    EXPECT_NEAR (shown.getPixelAt (5, 5).getAlpha(), 128, 1);
    EXPECT_EQ (shown.getPixelAt (200, 110).getAlpha(), 255); // inside the box
    ASSERT_TRUE (clickThroughPeer (window.top, { 200, 150 }));
    EXPECT_EQ (clicks, 2);

    processor.saving = false;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! overlay->isVisible(); }));
}

TEST_F (BarWidgetTest, OverlayOutlivingItsProcessorDoesNothing)
{
    auto processor = std::make_unique<SwitchedProcessor>();
    processor->saving = true;
    juce::Component parent;
    parent.setSize (300, 200);
    Window window (parent); // the overlay follows the refresh of a shown editor
    NotificationScreen overlay (processor.get());
    parent.addChildComponent (overlay);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return overlay.isVisible(); }));

    // The overlay still holds on to a processor that is now gone. It must notice this by itself
    // and paint nothing; the pixel looked at is one that the saving dim would cover.
    processor.reset();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return snapshots::render (overlay).getPixelAt (5, 5).getAlpha() == 0; }));
}

TEST (BarWidgetSnapshots, TempoWidgetLoadMeterAndSavingOverlay)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    ScopedTransport transport;
    // Looks colours up at the moment of the call, so the swatches show what the default style
    // sheet of this test gives.
    const auto lafColour = [] (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); };
    snapshots::Sheet sheet ("Tempo widget 130x21, load meter 60x21 at 0 / 0.6 / 1, saving overlay 400x200, glass box (at 2x "
                            "but the 1x cells and the overlay)",
                            2, 440, 140);

    transport.set (5.7, 4);
    transport.shared->playHead.setBpm (128.0f);

    {
        MetronomeWidget widget;
        widget.setSize (130, 21);
        runMessageLoopUntil ([&] { return widget.getTempoLabel().getText() == "128"; });
        sheet.add ("tempo 128, beat 2 of 4", snapshots::render (widget, 2.0f),
                   { { "10000 back", lafColour (StyleSheet::backgroundColourId) },
                     { "10001 frame", lafColour (StyleSheet::panelColourId) },
                     { "10005 cells", lafColour (StyleSheet::accentColourId) },
                     { "10006 text", lafColour (StyleSheet::textColourId) } },
                   { 0, 0, 260, 42 });
        sheet.add ("1x", snapshots::render (widget), {}, { 0, 0, 130, 21 });

        Window window (widget);
        double now = 1000.0;
        // The clock stands still, so the first tap stays pending while its picture is taken.
        widget.setClock ([&] { return now; });
        clickThroughPeer (widget.getTapButton());
        transport.set (3.2, 4);
        sheet.add ("tap pending, beat 4 of 4", snapshots::render (widget, 2.0f), { { "tap", juce::Colours::gold } }, { 0, 0, 260, 42 });
        // Ends the pending tap. With no time passed this sets the tempo to 300, which
        // ScopedTransport undoes at the end.
        clickThroughPeer (widget.getTapButton());
    }

    for (const auto load : { 0.0f, 0.6f, 1.0f })
    {
        CPU_Monitor meter ([load] { return load; });
        meter.setSize (60, 21);
        sheet.add ("load " + juce::String (load), snapshots::render (meter, 2.0f),
                   { { "10034 back", lafColour (StyleSheet::shadowColourId) } }, { 0, 0, 120, 42 });

        if (load > 0.5f)
            sheet.add ("load " + juce::String (load) + " 1x", snapshots::render (meter), {}, { 0, 0, 60, 21 });
    }

    {
        SwitchedProcessor processor;
        processor.saving = true;
        juce::Component editor;
        editor.setSize (400, 200);
        NotificationScreen overlay (&processor);
        // Made visible directly, without the message loop, so the picture does not depend on how
        // far the dots have run.
        editor.addAndMakeVisible (overlay);
        overlay.setBounds (editor.getLocalBounds());

        // The pattern behind the overlay makes its half transparent dim visible; on an empty image
        // it could not be told from a solid colour.
        juce::Image behind (juce::Image::ARGB, 400, 200, true);
        {
            juce::Graphics g (behind);
            g.fillCheckerBoard (behind.getBounds().toFloat(), 20.0f, 20.0f, juce::Colour (0xff808890), juce::Colour (0xff404850));
            g.drawImageAt (snapshots::render (overlay), 0, 0);
        }

        sheet.add ("saving overlay (dots 1)", behind,
                   { { "10000 dim 0.5", lafColour (StyleSheet::backgroundColourId).withAlpha (0.5f) },
                     { "10001 box", lafColour (StyleSheet::panelColourId) },
                     { "10006 text", lafColour (StyleSheet::textColourId) } },
                   { 0, 0, 400, 200 });
    }

    {
        // The image is twice the size of the drawing area: the box at 5, 5 with 100 by 45 lands at
        // 10, 10 with 200 by 90, which is the area given to the sheet.
        juce::Image box (juce::Image::ARGB, 240, 120, true);
        juce::Graphics g (box);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        drawGlassBox (g, 5.0f, 5.0f, 100.0f, 45.0f, lafColour (StyleSheet::panelColourId));
        sheet.add ("glass box 100x45", box, { { "10001", lafColour (StyleSheet::panelColourId) } }, { 10, 10, 200, 90 });
    }

    EXPECT_TRUE (sheet.save ("editor-bar-widgets").existsAsFile());
}

} // namespace bar_widget_tests
