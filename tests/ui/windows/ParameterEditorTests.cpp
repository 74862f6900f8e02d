/*
 * Tests the MIDI monitor, which lists recent messages and lets one be selected, and the parameter
 * editor, which holds such a monitor beside a range slider, a learn button and a list of mappings.
 * Messages go into a history shared through getSharedData, and the monitor reads its rows from
 * there. A click stores a row's message in selectedMessage, and learning turns that message into a
 * mapping of the parameter. The tests drive the components by direct calls, mostly without a
 * window. The last one opens a real window and deletes the parameter beneath it.
 */
#include "ui/controls/ControlTestSupport.h"
#include "ui/windows/MidiMonitor.h"
#include "ui/windows/ParameterEditor.h"
#include "ui/windows/SettingsWindow.h"

#include "parameters/MySharedData.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace parameter_editor_tests
{
using testing_support::mouseEventOn;

namespace
{
// The caller owns the parameter, while an editor is given only the raw pointer. Declare the
// parameter before its editor, so that it is destroyed after it.
std::unique_ptr<MidiParam> makeParam (const juce::String& name, float start, float end)
{
    return std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (start, end));
}

/** Fills the shared history with n controller messages, numbers 0..n-1 on channel 1, the last newest. */
void pushControllers (int n)
{
    // With n = 25 the 20 places of the history are all overwritten, so nothing pushed earlier can
    // show up in the rows. Controller numbers end at 127, so n may be at most 128.
    auto shared = getSharedData();

    for (int i = 0; i < n; ++i)
        shared->recentMidi.push (juce::MidiMessage::controllerEvent (1, i, 64));
}

// Calls mouseDown directly, so no window or peer is needed. Only y varies, since the rows lie one
// below another.
void press (juce::Component& c, float y)
{
    c.mouseDown (mouseEventOn (c, { 10.0f, y }, { 10.0f, y }));
}
} // namespace

//==============================================================================
TEST (MidiMonitor, RowsShowTheHistoryNewestFirst)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    MidiMonitor monitor;
    // The monitor already exists when these arrive, so its rows must follow the live history and
    // not a copy made at construction.
    pushControllers (25);

    auto shared = getSharedData();
    // The write index is the place filled next, so the newest message lies one before it and row r
    // lies r places further back. Adding 20 keeps the index from going negative: with next = 5,
    // row 19 gives 5 - 1 - 19 + 20 = 5, the oldest message.
    const int next = shared->recentMidi.getWriteIndex();

    for (int r = 0; r < MidiHistory::size; ++r)
    {
        const auto m = monitor.getRowMessage (r);
        ASSERT_TRUE (m.isController()) << r;
        // The last number pushed is 24, so row 0 shows 24 and row 19 shows 5.
        EXPECT_EQ (m.getControllerNumber(), 24 - r) << r;
        EXPECT_EQ (m.getDescription(), shared->recentMidi.get ((next - 1 - r + 20) % 20).getDescription());
    }

    // A low monitor shows only the newest message.
    struct Case { int height, rows; };

    // The change comes between 25 and 26 pixels: up to there one row, above it ten.
    for (auto c : { Case { 25, 1 }, Case { 26, 10 }, Case { 200, 10 } })
    {
        monitor.setSize (200, c.height);
        EXPECT_EQ (monitor.getNumRows(), c.rows) << c.height;
    }
}

TEST (MidiMonitor, AClickSelectsTheRowUnderIt)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    MidiMonitor monitor;
    monitor.setSize (200, 200);
    pushControllers (25);

    struct Case { float y; int controller; };

    // Ten rows in 200 pixels are 20 each. Both 40 and 59 fall on row 2, controller 24 - 2 = 22,
    // while 39 still belongs to row 1; 199 is the last pixel of row 9, controller 15.
    for (auto c : { Case { 40.0f, 22 }, Case { 59.0f, 22 }, Case { 39.0f, 23 }, Case { 0.0f, 24 }, Case { 199.0f, 15 } })
    {
        press (monitor, c.y);
        ASSERT_TRUE (monitor.selectedMessage.isController()) << c.y;
        EXPECT_EQ (monitor.selectedMessage.getControllerNumber(), c.controller) << c.y;
    }

    // Past the history's rows the selection empties.
    monitor.setSize (200, 500);
    // At 20 pixels a row this would be row 22, but the history ends at row 19. The last click left
    // a controller selected, so the check shows that it is cleared and not merely kept.
    press (monitor, 450.0f);
    EXPECT_FALSE (monitor.selectedMessage.isController());
}

TEST (MidiMonitor, HighlightsTheSameNoteOrControllerOnTheSameChannel)
{
    MidiMonitor monitor;
    using M = juce::MidiMessage;

    struct Case
    {
        const char* what;
        M selected, shown;
        bool highlighted;
    };

    // Kind, channel and number must agree, while the value does not count: controller 7 at 1
    // matches controller 7 at 99. Note-on and note-off count as one kind, so both ends of a key
    // press light up together. A default message stands for no selection and matches nothing.
    const Case cases[] = {
        { "note-on selects its note-off", M::noteOn (1, 60, 0.5f), M::noteOff (1, 60), true },
        { "same note, other channel", M::noteOn (1, 60, 0.5f), M::noteOn (2, 60, 0.5f), false },
        { "other note", M::noteOn (1, 60, 0.5f), M::noteOn (1, 61, 0.5f), false },
        { "same controller", M::controllerEvent (3, 7, 1), M::controllerEvent (3, 7, 99), true },
        { "same controller, other channel", M::controllerEvent (1, 7, 1), M::controllerEvent (2, 7, 1), false },
        { "controller vs note of that number", M::controllerEvent (1, 60, 1), M::noteOn (1, 60, 0.5f), false },
        { "program changes are not matched", M::programChange (1, 5), M::programChange (1, 5), false },
        { "nothing selected", M(), M::noteOn (1, 60, 0.5f), false },
    };

    for (const auto& c : cases)
    {
        monitor.selectedMessage = c.selected;
        EXPECT_EQ (monitor.isHighlighted (c.shown), c.highlighted) << c.what;
    }
}

TEST (MidiMonitor, ReadsWholeMessagesWhileAnotherThreadWrites)
{
    MidiMonitor monitor;
    std::atomic<bool> stop { false };
    auto shared = getSharedData();

    std::thread writer ([&]
                        {
                            for (int i = 0; ! stop; ++i)
                            {
                                // The velocity runs from 1 to 127 and never reaches 0, because a
                                // note-on with velocity 0 is read as a note-off and would be
                                // counted as torn below.
                                shared->recentMidi.push (juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) (1 + i % 127)));
                                shared->recentMidi.push (juce::MidiMessage::controllerEvent (1 + i % 16, i % 128, i % 128));
                            }
                        });

    // Torn reads are counted and checked after the join. An ASSERT inside the loop could leave the
    // test with the writer still running, and destroying an unjoined thread ends the program.
    int torn = 0;

    for (int pass = 0; pass < 2000; ++pass)
        for (int r = 0; r < MidiHistory::size; ++r)
        {
            const auto m = monitor.getRowMessage (r);

            // A half-written record would mix a note-on's status with a controller's bytes.
            if (! (m.isNoteOn() || m.isController()) || m.getRawDataSize() != 3)
                ++torn;
        }

    // The writer loops until it sees this flag, so it must be set before the join or the join
    // would never return.
    stop = true;
    writer.join();
    EXPECT_EQ (torn, 0);
}

//==============================================================================
TEST (ParameterEditor, RangeHandlesAreProportionsOfTheFullRange)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;

    struct Case
    {
        const char* what;
        float start, end;       // full range
        float curLo, curHi;     // current range at opening
        double lo, hi;          // handles moved to
        float wantLo, wantHi;   // current range after
    };

    // Handles are proportions of the full range, whatever the current one is: 0.2 of 20..20000 is
    // 20 + 0.2 * 19980 = 4016. In the narrowed case 0.5 gives 10010; measured on the current range
    // it would give 5514. The last three cases hold the limits: the upper handle stays 0.01 above
    // the lower and never below 0.1, and the lower stops at 0.99, which on 0..100 is 99.
    const Case cases[] = {
        { "0..1", 0.0f, 1.0f, 0.0f, 1.0f, 0.2, 0.8, 0.2f, 0.8f },
        { "Hz", 20.0f, 20000.0f, 20.0f, 20000.0f, 0.2, 0.8, 4016.0f, 16004.0f },
        { "Hz, narrowed first", 20.0f, 20000.0f, 1018.0f, 10010.0f, 0.0, 0.5, 20.0f, 10010.0f },
        { "handles together keep 0.01 apart", 0.0f, 1.0f, 0.0f, 1.0f, 0.5, 0.5, 0.5f, 0.51f },
        { "lower handle at most 0.99", 0.0f, 100.0f, 0.0f, 100.0f, 1.0, 1.0, 99.0f, 100.0f },
        { "upper handle at least 0.1", 0.0f, 1.0f, 0.0f, 1.0f, 0.0, 0.02, 0.0f, 0.1f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeParam ("Freq", c.start, c.end);
        // Set before the editor is built, because the slider must open on the current range:
        // 1018..10010 of 20..20000 gives handles at about 0.05 and 0.5.
        p->setCurrentRange (c.curLo, c.curHi);
        ParameterEditor editor (p.get());
        EXPECT_EQ (editor.getWidth(), 420);
        EXPECT_EQ (editor.getHeight(), 400);

        auto& slider = editor.getRangeSlider();
        const auto span = c.end - c.start;
        EXPECT_NEAR (slider.getMinValue(), (c.curLo - c.start) / span, 1e-6);
        EXPECT_NEAR (slider.getMaxValue(), (c.curHi - c.start) / span, 1e-6);

        // Moved by the program rather than a drag: the range stays.
        slider.setMinAndMaxValues (c.lo, c.hi, juce::sendNotificationSync);
        EXPECT_NEAR (p->getCurrentRange().start, c.curLo, 1e-3);
        EXPECT_NEAR (p->getCurrentRange().end, c.curHi, 1e-3);

        // Puts the handles back without a callback. The slider notifies only when a value changes,
        // so the same move again would otherwise do nothing.
        slider.setMinAndMaxValues ((c.curLo - c.start) / span, (c.curHi - c.start) / span, juce::dontSendNotification);
        {
            // With the left button held the same move counts as a drag. The notification is
            // synchronous, so the editor handles it inside this block, before the button is let
            // go.
            testing_support::ScopedHeldModifiers held (juce::ModifierKeys::leftButtonModifier);
            slider.setMinAndMaxValues (c.lo, c.hi, juce::sendNotificationSync);
        }

        // The tolerance grows with the range, since the values are floats: about 0.2 on 20..20000,
        // but 0.00001 on 0..1.
        EXPECT_NEAR (p->getCurrentRange().start, c.wantLo, span * 1e-5);
        EXPECT_NEAR (p->getCurrentRange().end, c.wantHi, span * 1e-5);

        // A parameter still on the default 0..1 takes the new range as its full range too.
        if (c.start != 0.0f || c.end != 1.0f)
        {
            // The full range is the scale the handles are measured on, so narrowing to 4016..16004
            // must leave it at 20..20000.
            EXPECT_EQ (p->getFullRange().start, c.start);
            EXPECT_EQ (p->getFullRange().end, c.end);
        }
    }
}

TEST (ParameterEditor, LearnMapsTheSelectedControllerOrNote)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    using M = juce::MidiMessage;

    struct Case
    {
        const char* what;
        M selected;
        bool added;
    };

    // Notes and controllers can be learned, a note-off as well as a note-on. Program changes and
    // an empty selection add nothing, the same kinds that the monitor does not highlight.
    const Case cases[] = {
        { "controller 7", M::controllerEvent (1, 7, 100), true },
        { "note-on", M::noteOn (2, 64, 0.5f), true },
        { "note-off", M::noteOff (2, 65), true },
        { "program change", M::programChange (1, 3), false },
        { "nothing selected", M(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeParam ("Level", 0.0f, 1.0f);
        ParameterEditor editor (p.get());
        editor.getMonitor().selectedMessage = c.selected;
        editor.getLearnButton().onClick();

        // An ASSERT, because the checks below read the first mapping.
        ASSERT_EQ (p->getMidiMappings().size(), c.added ? 1 : 0);

        if (c.added)
        {
            EXPECT_EQ (p->getMidiMappings()[0]->message.getDescription(), c.selected.getDescription());
            EXPECT_TRUE (p->getMidiMappings()[0]->deviceName.isEmpty());
        }
    }
}

TEST (ParameterEditor, ClickingAMappingRowTogglesItsFineMode)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto p = makeParam ("Level", 0.0f, 1.0f);
    p->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 1), juce::String()));
    p->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 8, 1), juce::String()));
    ParameterEditor editor (p.get());
    auto& list = editor.getMapList();

    // Rows are 22 pixels high, so 30 falls on row 1 and must leave row 0 alone.
    press (list, 30.0f); // second row (22..43)
    EXPECT_FALSE (p->getMidiMappings()[0]->fine);
    EXPECT_TRUE (p->getMidiMappings()[1]->fine);

    // The last pixel of the same row: a second click switches the mode back off.
    press (list, 43.0f);
    EXPECT_FALSE (p->getMidiMappings()[1]->fine);

    press (list, 5.0f);
    EXPECT_TRUE (p->getMidiMappings()[0]->fine);

    // This would be row 6 of a list of two, so neither mapping may change.
    press (list, 150.0f); // no such row
    EXPECT_TRUE (p->getMidiMappings()[0]->fine);
    EXPECT_FALSE (p->getMidiMappings()[1]->fine);
}

TEST (ParameterEditor, AParameterDeletedWhileOpenClosesItsWindow)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto p = makeParam ("Level", 0.0f, 1.0f);
    p->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 1), juce::String()));

    // The window takes over the editor and deletes it when it goes, so the test keeps a
    // SafePointer to each and never deletes them itself.
    auto* editor = new ParameterEditor (p.get());
    juce::Component::SafePointer<juce::Component> content (editor);
    auto shown = std::make_unique<SettingsWindow> ("Parameter", editor, 1.25f);
    juce::Component::SafePointer<juce::Component> window (shown.get());
    showInOverlay (std::move (shown));
    ASSERT_NE (window, nullptr);

    // The window has to stay open while its parameter lives; otherwise its closing later would
    // prove nothing.
    testing_support::runMessageLoopFor (150);
    ASSERT_NE (window, nullptr);

    // The editor still holds its pointer to the parameter at this moment. The window closes only
    // once the message loop runs again, so the raw editor pointer can be used until the wait
    // below.
    p.reset();

    // Painting and clicking in the meantime reach nothing of the parameter.
    editor->getMapList().repaint();
    // This hits row 0, where the deleted parameter's mapping was listed.
    press (editor->getMapList(), 5.0f);
    editor->getLearnButton().onClick();

    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return window == nullptr; }));
    EXPECT_EQ (content, nullptr);
    // The window must be gone altogether, not left behind among the detached ones.
    EXPECT_EQ (detachedWindows().size(), 0);
}

} // namespace parameter_editor_tests
