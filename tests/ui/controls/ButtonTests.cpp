/*
 * Checks a button bound to a parameter: how presses change the value and reach the host as
 * gestures, how MIDI learn and modulation alter its glow, how size and shape affect its painting,
 * and who owns a parameter the button makes for itself. Mouse events are handed straight to
 * mouseDown and mouseUp, so most tests need no window. The fixture's tests share one parameter
 * setup, with a recorder listening to the processor as the host would.
 */
#include "ui/controls/QM_Button.h"

#include "ControlTestSupport.h"
#include "parameters/MySharedData.h"
#include "core/ParamTestProcessor.h"
#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"

#include <gtest/gtest.h>

namespace button_tests
{
using testing_support::mouseEventOn;

namespace
{
class ButtonTest : public ::testing::Test
{
protected:
    ButtonTest() { proc.addListener (&host); }
    // The recorder is declared after the processor and so is destroyed before it; removing it here
    // keeps the processor from holding a pointer to a dead listener.
    ~ButtonTest() override { proc.removeListener (&host); }

    void press (QM_Button& b, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        // Current and mouse-down positions are the same, so the event is a press without a drag,
        // inside the 40 by 30 buttons used here.
        b.mouseDown (mouseEventOn (b, { 5, 5 }, { 5, 5 }, mods));
    }

    void release (QM_Button& b, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        b.mouseUp (mouseEventOn (b, { 5, 5 }, { 5, 5 }, mods));
    }

    testing_support::ScopedDefaultStyleSheet styleSheet;
    testing_support::ParamTestProcessor proc;
    testing_support::HostRecorder host;
    // A reference to the parameter added to the processor. It is the first one, hence the index 0
    // in "begin 0" and "end 0".
    MidiParam& param = proc.add (testing_support::makeParam ("Bypass", 0.0f, 1.0f));
};
} // namespace

TEST_F (ButtonTest, ToggleFlipsOnEachPressInsideAGestureEndedOnRelease)
{
    QM_Button b (&param);
    b.setSize (40, 30);
    // False makes each press flip the value; true, as in the next test, holds 1 until the release.
    b.setSwitchMode (false);
    int clicks = 0;
    b.onClick = [&] { ++clicks; };

    for (const auto expected : { 1.0f, 0.0f, 1.0f })
    {
        // Cleared on each round, so the lists below must hold exactly one gesture and not those of
        // earlier presses.
        host.gestures.clear();
        press (b);
        // Checked between press and release: the value flips on the press, and the release just
        // ends the gesture.
        EXPECT_EQ (param.getValue(), expected);
        EXPECT_EQ (host.gestures, std::vector<juce::String> { "begin 0" });
        release (b);
        EXPECT_EQ (param.getValue(), expected);
        EXPECT_EQ (host.gestures, (std::vector<juce::String> { "begin 0", "end 0" }));
    }

    EXPECT_EQ (clicks, 3);
    EXPECT_EQ (getSharedData()->lastTouchedParam.get(), &param);
    EXPECT_TRUE (param.getValueObject()->isSwitch.load());
}

TEST_F (ButtonTest, MomentarySetsOneWhileHeld)
{
    QM_Button b (&param);
    b.setSize (40, 30);
    b.setSwitchMode (true);
    EXPECT_EQ (param.buttonMode.load(), 2);

    press (b);
    EXPECT_EQ (param.getValue(), 1.0f);
    release (b);
    EXPECT_EQ (param.getValue(), 0.0f);
    // Both changes, to 1 and back to 0, belong to a single gesture that spans the hold.
    EXPECT_EQ (host.gestures, (std::vector<juce::String> { "begin 0", "end 0" }));
}

TEST_F (ButtonTest, RightClickOpensTheLearnMenuAndChangesNothing)
{
    QM_Button b (&param);
    b.setBounds (100, 100, 40, 30);
    // Unlike the other tests, this one puts the button on the desktop, which gives the menu a real
    // screen position; it is taken off again at the end.
    b.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    b.setVisible (true);

    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    {
        // The right button is set as held as well as carried by the event, and the scope ends
        // before the left presses further down.
        testing_support::ScopedHeldModifiers held (right);
        press (b, right);
        EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "the learn menu is open";
    }
    release (b);

    EXPECT_EQ (param.getValue(), 0.0f);
    EXPECT_TRUE (host.gestures.empty());
    juce::PopupMenu::dismissAllActiveMenus();
    // Menus close asynchronously, so the message loop runs until no modal component is left; an
    // open menu would still be modal during the next presses.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });

    // While learning, a press repeats the prompt instead.
    testing_support::DisplayMessageRecorder messages;
    param.startMidiLearn();
    press (b);
    release (b);
    // One message comes from startMidiLearn and one from the press; the release adds none.
    EXPECT_EQ (messages.messages, juce::StringArray ({ " Waiting for Midi ", " Waiting for Midi " }));
    EXPECT_EQ (param.getValue(), 0.0f);
    b.removeFromDesktop();
}

TEST_F (ButtonTest, GlowShowsLearningAndModulation)
{
    QM_Button b (&param);
    const auto deep = styleSheet.get().findColour (StyleSheet::deepColourId);

    EXPECT_EQ (b.getGlowRadius(), 0.0f);
    EXPECT_EQ (b.getComponentEffect(), nullptr);

    param.getValueObject()->modulationOffset = 0.2f;
    // Writing the offset is a plain assignment, so the test calls the listener callback itself to
    // make the button work out its glow again.
    b.changeListenerCallback (&param);
    EXPECT_EQ (b.getGlowRadius(), 3.0f);
    EXPECT_EQ (b.getGlowColour(), deep.interpolatedWith (juce::Colours::blue, 0.5f));
    EXPECT_NE (b.getComponentEffect(), nullptr);

    param.startMidiLearn();
    b.changeListenerCallback (&param);
    // The offset is still 0.2 here, so learning takes precedence over the modulation colour.
    EXPECT_EQ (b.getGlowColour(), juce::Colours::green);

    // Learning on a parameter that already has a mapping glows orange instead of green.
    param.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 64), juce::String()));
    param.startMidiLearn();
    b.changeListenerCallback (&param);
    EXPECT_EQ (b.getGlowColour(), juce::Colours::orange);
    EXPECT_EQ (b.getGlowRadius(), 3.0f);
}

TEST_F (ButtonTest, SizeAndSquarePropertyShapeTheBackground)
{
    param.getValueObject()->setColour (juce::Colours::deepskyblue, true);
    // The buttons below share this parameter and its value, so their pictures differ only through
    // size and the square setting.
    param.setValueInternal (1.0f);

    QM_Button tiny (&param);
    tiny.setSize (40, 8);
    const auto tinyImage = snapshots::render (tiny);

    // At a height of 8 the button paints nothing at all. ASSERT stops at the first painted pixel
    // instead of reporting up to 320 of them.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ (tinyImage.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;

    QM_Button rounded (&param);
    rounded.setSize (40, 30);
    QM_Button square (&param);
    square.setSize (40, 30);
    square.setSquare (1);
    EXPECT_TRUE ((bool) square.getProperties()["square"]);

    EXPECT_EQ (snapshots::render (rounded).getPixelAt (1, 1).getAlpha(), 0) << "rounded corner";
    EXPECT_GT (snapshots::render (square).getPixelAt (1, 1).getAlpha(), 0) << "square corner, inset by 1 px";
    EXPECT_EQ (snapshots::render (square).getPixelAt (0, 0).getAlpha(), 0);
}

TEST (ButtonPrivateParameter, NullGetsAPrivateParameterThatTheButtonFrees)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    // A weak reference lets the test see the parameter's deletion without keeping it alive.
    juce::WeakReference<MidiParam> made;

    {
        QM_Button b (nullptr);
        made = b.getParam();
        ASSERT_NE (made.get(), nullptr);
        EXPECT_EQ (made->getName (100), "button");
        EXPECT_EQ (made->getNormalisableRange().start, 0.0f);
        EXPECT_EQ (made->getNormalisableRange().end, 1.0f);
        EXPECT_EQ (b.getOrCreateParam(), made.get()) << "made once";

        b.setSize (40, 30);
        b.mouseDown (mouseEventOn (b, { 5, 5 }, { 5, 5 }));
        b.mouseUp (mouseEventOn (b, { 5, 5 }, { 5, 5 }));
        // No switch mode was set, so the private parameter toggles: it goes from 0 to 1 on the
        // press and stays there after the release.
        EXPECT_EQ (made->getValue(), 1.0f);
    }

    EXPECT_EQ (made.get(), nullptr) << "freed with the button";

    // A button whose outside parameter has gone binds a private one.
    auto outside = testing_support::makeParam ("Outside", 0.0f, 1.0f);
    QM_Button b (outside.get());
    outside.reset();
    // getParam reports the loss as null and creates nothing, so it has to be checked before
    // getOrCreateParam binds the replacement.
    EXPECT_EQ (b.getParam(), nullptr);
    EXPECT_NE (b.getOrCreateParam(), nullptr);
    EXPECT_EQ (b.getParam()->getName (100), "button");
}

} // namespace button_tests
