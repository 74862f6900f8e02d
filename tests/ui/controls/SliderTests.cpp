/*
 * Drives QM_Slider with synthetic mouse events, typed text and menu results, then checks the
 * parameter value, the gestures the host saw and what was painted. The fixture SliderTest puts one
 * 0..1 parameter into a test processor and listens as the host, so a slider action shows up both
 * in param and in host.gestures. Looks and colours are read after an offscreen render, because the
 * slider records them while painting. Timers, popups and change messages need the message loop, so
 * those tests pump it until a condition holds.
 */
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"

#include "ControlTestSupport.h"
#include "parameters/MySharedData.h"
#include "core/ParamTestProcessor.h"
#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"

#include <gtest/gtest.h>

namespace slider_tests
{
using testing_support::mouseEventOn;

namespace
{
/** A slider on a parameter the framework sees as a host would, with the host's
    view of values and gestures recorded. */
class SliderTest : public ::testing::Test
{
protected:
    // The recorder is destroyed before proc, as members go in reverse order, so the destructor has
    // to unregister it while both still exist.
    SliderTest() { proc.addListener (&host); }
    ~SliderTest() override { proc.removeListener (&host); }

    /** Presses at down, drags to to (when it differs) and releases there. */
    void click (QM_Slider& s, juce::Point<float> down, juce::Point<float> to, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // A press and release at one point sends no mouseDrag and marks the release as not
        // dragged, so it reaches the slider as a plain click.
        const bool drags = down != to;
        s.mouseDown (mouseEventOn (s, down, down, mods));

        if (drags)
            s.mouseDrag (mouseEventOn (s, to, down, mods, true));

        s.mouseUp (mouseEventOn (s, to, down, mods, drags));
    }

    std::vector<juce::String> gestures() const { return host.gestures; }

    // Declared first so that it outlives the other members, and each slider a test creates finds a
    // style sheet when it paints.
    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::ParamTestProcessor proc;
    testing_support::HostRecorder host;
    // The initialiser calls proc.add, so proc must stay declared above this member. As the first
    // parameter added it has index 0, the number in the recorded gestures.
    MidiParam& param = proc.add (testing_support::makeParam ("Cutoff", 0.0f, 1.0f));
    // The link mode test changes the slider's behaviour through this shared state, so whatever a
    // test sets here it must also put back.
    std::shared_ptr<MySharedData> shared = getSharedData();
};

// What the host should see for one complete user action: a single begin and a single end for
// parameter 0. A missing end or a second begin makes the comparison fail.
const std::vector<juce::String> onePair { "begin 0", "end 0" };
} // namespace

TEST_F (SliderTest, LookFollowsSizeStyleAndFlags)
{
    struct Case
    {
        const char* what;
        int w, h, style;
        bool force, switchFlag;
        // The look and the drawing are checked separately: a forced knob in 60x20 still reports
        // the knob look although there is no room to draw it, while 60x72 gives both.
        QM_Slider::Look look;
        bool knobDrawn;
    };

    const Case cases[] = {
        { "60x20 bar", 60, 20, 7, false, false, QM_Slider::Look::horizontalBar, false },
        { "60x20 forced knob, too low to draw", 60, 20, 7, true, false, QM_Slider::Look::knob, false },
        { "60x72 knob", 60, 72, 7, false, false, QM_Slider::Look::knob, true },
        { "20x100 rotated bar", 20, 100, 7, false, false, QM_Slider::Look::verticalBar, false },
        { "20x100 forced knob, too narrow", 20, 100, 7, true, false, QM_Slider::Look::knob, false },
        { "style 1 fader", 40, 120, 1, false, false, QM_Slider::Look::fader, false },
        { "style 3 fader", 40, 120, 3, false, false, QM_Slider::Look::fader, false },
        { "horizontal fader", 120, 20, 3, false, false, QM_Slider::Look::fader, false },
        { "switch", 40, 40, 7, false, true, QM_Slider::Look::switchLook, false },
    };

    for (const auto& c : cases)
    {
        // Written on each pass because the parameter is shared by all cases, and a flag left over
        // from one would turn the next slider into a switch.
        param.getValueObject()->isSwitch = c.switchFlag;
        QM_Slider s (&param);
        s.style = c.style;
        s.forceKnobShape = c.force;
        s.setSize (c.w, c.h);
        // Both getters below report on the last paint, so the slider must be rendered before they
        // are read.
        snapshots::render (s);

        EXPECT_EQ (s.getLastLook(), c.look) << c.what;
        EXPECT_EQ (s.didDrawKnobLastPaint(), c.knobDrawn) << c.what;

        if (c.switchFlag)
        {
            EXPECT_FALSE (s.getLabel().isVisible()) << c.what;
        }
    }
}

TEST_F (SliderTest, VerticalBarGrowsUpwardsAndFlippedBarsFromTheFarEnd)
{
    // At a quarter full, a point 10 px from the growing end of a 100 px bar lies inside the fill
    // and one 90 px away lies outside. For the upright bar the fill covers y from 75 to 100, so y
    // = 90 is filled and y = 10 is empty.
    param.setValueInternal (0.25f);
    const auto shadow = styleSheet.get().findColour (StyleSheet::shadowColourId);

    struct Case
    {
        const char* what;
        int w, h;
        bool flipped;
        juce::Point<int> filled, empty;
    };

    const Case cases[] = {
        { "vertical", 20, 100, false, { 10, 90 }, { 10, 10 } },
        { "vertical flipped", 20, 100, true, { 10, 10 }, { 10, 90 } },
        { "horizontal", 100, 20, false, { 10, 10 }, { 90, 10 } },
        { "horizontal flipped", 100, 20, true, { 90, 10 }, { 10, 10 } },
    };

    for (const auto& c : cases)
    {
        QM_Slider s (&param);
        // Keeps the name text from being drawn over the sampled pixels.
        s.hideNameLabel();
        s.flipped = c.flipped;
        s.setSize (c.w, c.h);
        const auto image = snapshots::render (s);

        // The fill only has to differ from the shadow colour, whereas the empty part must match it
        // exactly.
        EXPECT_NE (image.getPixelAt (c.filled.x, c.filled.y).getARGB(), shadow.getARGB()) << c.what;
        EXPECT_EQ (image.getPixelAt (c.empty.x, c.empty.y).getARGB(), shadow.getARGB()) << c.what;
    }
}

TEST_F (SliderTest, DragRuleMovesTheValueInOneGesture)
{
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);

    struct Case
    {
        const char* what;
        int w, h, style;
        bool flipped, fine;
        float start;
        juce::Point<float> down, to;
        float expected;
    };

    // A knob moves by distance, with 300 px for the whole range: 150 px right adds 0.5, so 0.2
    // becomes 0.7, shift divides the travel by ten, and flipped subtracts, so 0.6 becomes 0.1.
    // Bars and faders take the pointer's position instead, whatever the start value: x = 30 of 120
    // is 0.25, flipped 0.75, and in an upright control y = 75 of 100 is 1 - 0.75 = 0.25.
    const Case cases[] = {
        { "knob 300 px up", 60, 72, 7, false, false, 0.0f, { 30, 36 }, { 30, -264 }, 1.0f },
        { "knob 300 px up with shift", 60, 72, 7, false, true, 0.0f, { 30, 36 }, { 30, -264 }, 0.1f },
        { "knob 150 px right", 60, 72, 7, false, false, 0.2f, { 30, 36 }, { 180, 36 }, 0.7f },
        { "knob flipped, 150 px up", 60, 72, 7, true, false, 0.6f, { 30, 36 }, { 30, -114 }, 0.1f },
        { "bar click jumps", 120, 20, 7, false, false, 0.9f, { 30, 10 }, { 30, 10 }, 0.25f },
        { "bar flipped click", 120, 20, 7, true, false, 0.0f, { 30, 10 }, { 30, 10 }, 0.75f },
        { "bar dragged", 120, 20, 7, false, false, 0.0f, { 30, 10 }, { 90, 10 }, 0.75f },
        { "vertical bar click", 20, 100, 7, false, false, 0.0f, { 10, 75 }, { 10, 75 }, 0.25f },
        { "style 1 follows the pointer", 40, 100, 1, false, false, 0.0f, { 20, 50 }, { 20, 20 }, 0.8f },
    };

    for (const auto& c : cases)
    {
        param.setValueInternal (c.start);
        // Cleared after the start value is set, so that only what the click below causes is
        // compared.
        host.gestures.clear();
        QM_Slider s (&param);
        s.style = c.style;
        s.flipped = c.flipped;
        s.setSize (c.w, c.h);

        {
            // Holds the live modifier state in step with the modifiers inside the events, so the
            // result does not depend on which of the two the slider reads. The extra scope
            // releases the keys before the checks.
            testing_support::ScopedHeldModifiers held (c.fine ? shift : juce::ModifierKeys());
            click (s, c.down, c.to, c.fine ? shift : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        }

        EXPECT_NEAR (param.getValue(), c.expected, 1.0e-4f) << c.what;
        EXPECT_EQ (gestures(), onePair) << c.what;
    }
}

TEST_F (SliderTest, AltClickResetsToTheDefaultInOneGesture)
{
    param.setDefaultValue (0.3f, true);
    param.setValueInternal (0.9f);
    QM_Slider s (&param);
    s.setSize (60, 72);

    // The pointer does not move, so the change from 0.9 to 0.3 can come only from the alt click
    // itself.
    click (s, { 30, 30 }, { 30, 30 }, juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier));

    EXPECT_NEAR (param.getValue(), 0.3f, 1.0e-6f);
    EXPECT_EQ (gestures(), onePair);
}

TEST_F (SliderTest, SwitchClickFlipsZeroToOneAndAnyPositiveValueToZero)
{
    param.getValueObject()->isSwitch = true;
    QM_Slider s (&param);
    s.setSize (40, 40);
    ASSERT_TRUE (s.isSwitch());

    // The middle pair shows that the click tests for a value above zero: 0.3 goes to 0, not up to
    // 1.
    for (const auto& [before, after] : { std::pair { 0.0f, 1.0f }, { 0.3f, 0.0f }, { 1.0f, 0.0f } })
    {
        param.setValueInternal (before);
        click (s, { 20, 20 }, { 20, 20 });
        EXPECT_EQ (param.getValue(), after) << before;
    }

    // A switch needs the exact 0..1 range.
    param.setCurrentRange (0.0f, 0.5f);
    // The flag is still set and the slider is the same one, so isSwitch follows the parameter's
    // current range and is not fixed when the slider is built.
    EXPECT_FALSE (s.isSwitch());
}

TEST_F (SliderTest, LinkModeClickOnlyRecordsTheParameter)
{
    param.setValueInternal (0.4f);
    QM_Slider s (&param);
    s.setSize (120, 20);
    // Cleared first, so that a match below can come only from this click.
    shared->lastTouchedParam = nullptr;
    shared->linkModeActive = true;

    // A real drag along the bar: outside link mode it would end at 10 / 120, about 0.08, so an
    // unchanged 0.4 shows that the value was left alone.
    click (s, { 100, 10 }, { 10, 10 });
    shared->linkModeActive = false;

    EXPECT_EQ (shared->lastTouchedParam.get(), &param);
    EXPECT_EQ (param.getValue(), 0.4f);
    EXPECT_TRUE (gestures().empty());
}

TEST_F (SliderTest, ClickWhileLearningRepeatsThePrompt)
{
    // Must exist before learning starts, because the first of the two expected messages comes from
    // startMidiLearn and the second from the click.
    testing_support::DisplayMessageRecorder messages;
    param.setValueInternal (0.4f);
    QM_Slider s (&param);
    s.setSize (120, 20);
    param.startMidiLearn();
    // Without learning, this click would set the bar to 100 / 120, about 0.83, and record a
    // gesture.
    click (s, { 100, 10 }, { 100, 10 });

    EXPECT_EQ (messages.messages, juce::StringArray ({ " Waiting for Midi ", " Waiting for Midi " }));
    EXPECT_EQ (param.getValue(), 0.4f);
    EXPECT_TRUE (gestures().empty());
}

TEST_F (SliderTest, InactiveOrUnboundSlidersIgnoreTheMouse)
{
    param.setValueInternal (0.4f);
    QM_Slider s (&param);
    s.setSize (120, 20);
    param.setActive (false);
    // Rendered before the enabled check, so that a state the slider picks up while painting is
    // current.
    snapshots::render (s);
    EXPECT_FALSE (s.isEnabled());
    click (s, { 100, 10 }, { 100, 10 });
    EXPECT_EQ (param.getValue(), 0.4f);
    param.setActive (true);

    // A null parameter is a valid state: the slider shows "-" as its name, takes clicks without
    // effect and paints a translucent shadow colour.
    QM_Slider unbound (nullptr);
    unbound.setSize (120, 20);
    EXPECT_EQ (unbound.getName(), "-");
    click (unbound, { 100, 10 }, { 100, 10 });
    const auto image = snapshots::render (unbound);
    const auto expected = styleSheet.get().findColour (StyleSheet::shadowColourId).withAlpha (0.75f);
    const auto seen = image.getPixelAt (3, 3);
    EXPECT_EQ (seen.getAlpha(), expected.getAlpha());
    // Images with alpha store premultiplied colour, so reading a pixel back loses a little to
    // rounding, and the colour channels get a tolerance of 2. Alpha is stored as it is and must
    // match exactly.
    EXPECT_NEAR (seen.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (seen.getBlue(), expected.getBlue(), 2);
}

TEST_F (SliderTest, ParameterDeletedMidDragLeavesAnUnboundSlider)
{
    // Kept out of the processor, so this test is the owner and can delete the parameter while the
    // slider still points at it.
    auto own = testing_support::makeParam ("Gone", 0.0f, 1.0f);
    QM_Slider s (own.get());
    s.setSize (120, 20);
    s.mouseDown (mouseEventOn (s, { 10, 10 }, { 10, 10 }));
    // The drag has begun but not ended. From here on each call must notice that the parameter has
    // gone, or it would use freed memory.
    own.reset();

    s.mouseDrag (mouseEventOn (s, { 80, 10 }, { 10, 10 }, juce::ModifierKeys::leftButtonModifier, true));
    s.mouseUp (mouseEventOn (s, { 80, 10 }, { 10, 10 }, juce::ModifierKeys::leftButtonModifier, true));
    s.followScreenAndModulation();
    snapshots::render (s);

    EXPECT_EQ (s.getParam(), nullptr);
    EXPECT_EQ (s.getLastLook(), QM_Slider::Look::none);
}

TEST_F (SliderTest, TypedTextMustBeOneFiniteNumber)
{
    struct Case
    {
        const char* text;
        const char* prefix;
        float rangeEnd;
        float expected; // in units; the start value when the text is refused
        bool accepted;
    };

    // With the ":1" prefix a typed ratio r is stored as 1 - 1 / r: 2.5 gives 1 - 0.4 = 0.6 and 1
    // gives 0. Below 1 the result would be negative, and 0 would divide by zero, so both are
    // refused. Otherwise spaces around the number are ignored and an out-of-range number is
    // clamped, but an exponent, a second point or a stray minus refuses the whole text.
    const Case cases[] = {
        { "2.5", ":1", 1.0f, 0.6f, true },
        { "1", ":1", 1.0f, 0.0f, true },
        { "0.5", ":1", 1.0f, 0.5f, false }, // below 1:1
        { "0", ":1", 1.0f, 0.5f, false },
        { "42", "", 100.0f, 42.0f, true },
        { " -3 ", "", 100.0f, 0.0f, true }, // clamped to the range
        { "", "", 100.0f, 50.0f, false },
        { "-", "", 100.0f, 50.0f, false },
        { ".", "", 100.0f, 50.0f, false },
        { "1.2.3", "", 100.0f, 50.0f, false },
        { "1-2", "", 100.0f, 50.0f, false },
        { "--1", "", 100.0f, 50.0f, false },
        { "abc", "", 100.0f, 50.0f, false },
        { "1e3", "", 100.0f, 50.0f, false },
    };

    for (const auto& c : cases)
    {
        auto p = testing_support::makeParam ("Typed", 0.0f, c.rangeEnd);
        p->displayPrefix = c.prefix;
        // Starts halfway, at 0.5 or 50, which no accepted row yields, so a refused text can be
        // told from an applied one.
        p->setUnnormalisedValue (c.rangeEnd / 2.0f);
        QM_Slider s (p.get());

        EXPECT_EQ (s.applyTypedValue (c.text), c.accepted) << "'" << c.text << "'";
        EXPECT_NEAR (p->getModulatedValue(), c.expected, 1.0e-4f) << "'" << c.text << "'";
    }
}

TEST_F (SliderTest, ChoicePopupMapsRowsOntoTheRange)
{
    param.setChoices ({ "a", "b", "c", "d" }, false);
    QM_Slider s (&param);
    auto menu = s.createChoiceMenu();
    ASSERT_NE (menu, nullptr);

    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (*menu); it.next();)
        texts.add (it.getItem().text);

    EXPECT_EQ (texts, juce::StringArray ({ "a", "b", "c", "d" }));

    // Menu results count from 1, because 0 means the menu was dismissed. Row r of four lands on (r
    // - 1) / 3, so row 2 gives 0.333 and row 4 gives 1.
    for (int r = 1; r <= 4; ++r)
    {
        // Stands in for the mouse press that opens a gesture before the popup appears;
        // handleChoiceResult has to close it.
        param.beginGesture();
        s.handleChoiceResult (r);
        EXPECT_NEAR (param.getValue(), (float) (r - 1) / 3.0f, 1.0e-6f) << r;
        EXPECT_FALSE (param.isChanging()) << r;
    }

    // A dismissed menu keeps the value and still ends the gesture.
    param.beginGesture();
    s.handleChoiceResult (0);
    // 1.0 is what row 4 left behind in the loop above.
    EXPECT_NEAR (param.getValue(), 1.0f, 1.0e-6f);
    EXPECT_FALSE (param.isChanging());
}

TEST_F (SliderTest, FractionChoicesSetTheNoteLength)
{
    param.setChoices ({ "1/4", "1/8", "1/16" }, true);
    QM_Slider s (&param);
    // Choices marked as fractions write the note length itself: row 2 gives 1/8 = 0.125, where
    // even spacing over three rows would give 0.5.
    s.handleChoiceResult (2);
    EXPECT_NEAR (param.getModulatedValue(), 0.125f, 1.0e-6f);
}

TEST_F (SliderTest, OneChoiceOpensNoPopupAndWritesNothing)
{
    param.setChoices ({ "only" }, false);
    param.setValueInternal (0.4f);
    QM_Slider s (&param);
    s.setSize (60, 72);

    // A single row leaves no span to spread over, since (r - 1) / (rows - 1) would be 0 / 0, so
    // there is no menu and no write.
    EXPECT_EQ (s.createChoiceMenu(), nullptr);
    click (s, { 30, 30 }, { 30, 30 });
    // Returns true only when a menu was open, so false proves that the click opened none.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    // Called with no gesture open: it must neither write nor add a second end to the pair the
    // click made.
    s.handleChoiceResult (1);

    EXPECT_EQ (param.getValue(), 0.4f);
    EXPECT_EQ (gestures(), onePair);
}

TEST_F (SliderTest, SliderDeletedWhileItsChoicePopupIsOpen)
{
    param.setChoices ({ "a", "b", "c" }, false);
    param.setValueInternal (0.0f);
    auto s = std::make_unique<QM_Slider> (&param);
    s->setBounds (100, 100, 60, 72);
    // The popup needs a target that is really on screen, so the slider gets a window of its own.
    s->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    s->setVisible (true);

    click (*s, { 30, 30 }, { 30, 30 });
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "the popup is open";
    // Deletes the slider while the menu still has a result to deliver, so the menu's callback must
    // not reach for it.
    s.reset();

    // The menu closes itself once its target has gone, or is closed here.
    juce::PopupMenu::dismissAllActiveMenus();
    // Menus close asynchronously, so the loop has to run before the modal count can drop to zero.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    EXPECT_EQ (param.getValue(), 0.0f);
    EXPECT_EQ (gestures(), onePair) << "the slider's going ends the click's gesture";
}

TEST_F (SliderTest, LabelShowsTheValueForHalfASecondOnHoverAndASecondAfterAChange)
{
    const testing_support::ScopedHandOffDrain drain;
    param.setValueInternal (0.25f);
    QM_Slider s (&param);
    s.setSize (60, 72);
    auto& label = s.getLabel();
    EXPECT_EQ (label.getText(), "Cutoff");

    // The framework's timers may fire a little early, so the periods are read, not timed.
    s.mouseEnter (mouseEventOn (s, { 1, 1 }, { 1, 1 }, {}));
    // The trailing space separates the value from its unit and stays even when the unit is empty.
    EXPECT_EQ (label.getText(), "0.25 ");
    EXPECT_EQ (label.getTimerInterval(), 500);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.getText() == "Cutoff"; }));
    EXPECT_FALSE (label.isTimerRunning());

    // The change reaches the label through the message loop, so its text is waited for and not
    // read at once.
    param.setValueInternal (0.5f);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.getText() == "0.50 "; }));
    EXPECT_EQ (label.getTimerInterval(), 1000);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return label.getText() == "Cutoff"; }));

    // A change message without a new value does not bring the value back.
    param.sendSynchronousChangeMessage();
    // The synchronous message has already been delivered here, so the label must have compared the
    // value with the last one it showed.
    EXPECT_EQ (label.getText(), "Cutoff");
}

TEST_F (SliderTest, NamesFollowTheParameterAndSetNameIfChanged)
{
    QM_Slider s (&param);
    EXPECT_EQ (s.getName(), "Cutoff");
    EXPECT_EQ (s.getLabel().getDisplayName(), "Cutoff");
    EXPECT_EQ (s.getLabel().getName(), "Cutoff");

    // Overrides the shown name only; the parameter keeps "Cutoff", which is why the empty name
    // below can bring it back.
    setNameIfChanged (s, "Freq");
    EXPECT_EQ (s.getLabel().getText(), "Freq");
    setNameIfChanged (s, "");
    EXPECT_EQ (s.getLabel().getText(), "Cutoff") << "an empty name shows the parameter's own";

    auto& other = proc.add (testing_support::makeParam ("Resonance", 0.0f, 100.0f, "%"));
    s.setParam (&other, true);
    EXPECT_EQ (s.getName(), "Resonance");
    EXPECT_EQ (s.getUnits(), "%");
    EXPECT_FLOAT_EQ (s.proportionToValue (0.25f), 25.0f);
    // Proportions above 1 are clamped before they are mapped, so 3.0 gives the range end of 100
    // and not 300.
    EXPECT_FLOAT_EQ (s.proportionToValue (3.0f), 100.0f);
    s.setParam (nullptr, true);
    EXPECT_EQ (s.getName(), "-");
}

TEST_F (SliderTest, DoubleClickTypesAValueInOneGesture)
{
    param.setValueInternal (0.25f);
    QM_Slider s (&param);
    s.setBounds (100, 100, 120, 20);
    s.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    s.setVisible (true);

    // The final 2 is the click count that makes this a double click.
    s.mouseDoubleClick (mouseEventOn (s, { 10, 10 }, { 10, 10 }, juce::ModifierKeys::leftButtonModifier, false, 2));
    auto& label = s.getLabel();
    // Stops here if no editor opened, because getCurrentTextEditor would then return null.
    ASSERT_TRUE (label.isBeingEdited());
    // The editor starts with the bare number, without the space and unit that the label normally
    // shows.
    EXPECT_EQ (label.getText(), "0.25");

    label.getCurrentTextEditor()->setText ("0.75");
    // False means the typed text is kept, so closing the editor applies it.
    label.hideEditor (false);

    EXPECT_NEAR (param.getValue(), 0.75f, 1.0e-6f);
    EXPECT_EQ (gestures(), onePair);
    s.removeFromDesktop();
}

} // namespace slider_tests
