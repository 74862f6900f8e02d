/*
 * Checks the editor of one control point against a real processor and effect chain: its slot and
 * parameter combos, range slider, mode and invert buttons, colour picker and legibility. The
 * fixture opens an XY_ControlPoint on the processor; tests then act on its controls and read the
 * result from the processor, or change the processor and refresh the editor. Loaded effects reach
 * the editor through posted messages, which have to be delivered before it is opened. The editor
 * must go before the processor it was built on.
 */
#include "MainEditorTestSupport.h"

#include "ui/editor/MainPanelState.h"
#include "ui/editor/XY_ControlPoint.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"

#include <thread>

namespace control_point_editor_tests
{
using namespace main_editor_testing;

namespace
{
/** An effect whose parameters have the names a test gives. */
class NamedParamsEffect : public InternalPlugin
{
public:
    explicit NamedParamsEffect (const juce::StringArray& names) : InternalPlugin (stereoInOut())
    {
        // The parameters are added one by one in the order of the names and registered once at the
        // end, when the set is complete. With no names the effect has none.
        setUsesDefaultPreset (false);

        for (const auto& n : names)
            addParam (std::make_unique<MidiParam> (n, juce::NormalisableRange<float> (0.0f, 1.0f)));

        registerParameters();
    }

    // Done here and not left to the base class, because the overrides of this class are gone once
    // its own destructor has finished.
    ~NamedParamsEffect() override { stopWorkerThreads(); }
    const juce::String getName() const override { return "Named"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

void click (juce::Button& b)
{
    const auto centre = b.getLocalBounds().getCentre().toFloat();
    // Button keeps its mouse handlers protected, while Component has them public. Calling through
    // the base reference still runs the button's own handlers.
    juce::Component& c = b;
    c.mouseDown (press (b, centre));
    c.mouseUp (press (b, centre));
}

juce::StringArray items (juce::ComboBox& box)
{
    juce::StringArray s;

    for (int i = 0; i < box.getNumItems(); ++i)
        s.add (box.getItemText (i));

    return s;
}

class ControlPointEditorTest : public MainEditorTest
{
protected:
    void TearDown() override
    {
        // Destroyed first, as the base class's TearDown is free to take down the processor the
        // editor points to.
        editor.reset();
        MainEditorTest::TearDown();
    }

    void open (int k)
    {
        // An editor already open is replaced, so a test may call this once per case. The height is
        // the one the editor chose for itself; only the width is given.
        editor = std::make_unique<XY_ControlPoint> (processor.get(), k);
        editor->setBounds (0, 0, 400, editor->getHeight());
    }

    std::unique_ptr<XY_ControlPoint> editor;
};
} // namespace

TEST_F (ControlPointEditorTest, TheParameterListStopsAtNoneAPlaceholderOrAnEmptyName)
{
    // Listing stops at the first name that does not count instead of skipping it: Alpha, none,
    // Gamma lists Alpha alone, although Gamma is a proper name.
    struct Case
    {
        const char* name;
        juce::StringArray params, listed;
    };

    const Case cases[] = {
        { "all named", { "Alpha", "Beta", "Gamma" }, { "Alpha", "Beta", "Gamma" } },
        { "\"none\" ends it", { "Alpha", "none", "Gamma" }, { "Alpha" } },
        { "a placeholder ends it", { "Alpha", "Beta", "Parameter 3" }, { "Alpha", "Beta" } },
        { "an empty name lists nothing after it", { "Alpha", "", "Gamma" }, { "Alpha" } },
        { "an empty first name lists nothing", { "", "Beta" }, {} },
        { "names are cut to ten characters", { "A very long name" }, { "A very lon" } },
        { "no parameters at all", {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        chain->getSlot (0)->getEffect()->setNativeInstance (std::make_unique<NamedParamsEffect> (c.params));
        // The new effect has to be taken up before the editor opens, or the list could still be
        // that of the case before.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        open (0);
        EXPECT_EQ (items (editor->getParamCombo()).joinIntoString ("|"), c.listed.joinIntoString ("|"));
    }
}

TEST_F (ControlPointEditorTest, ARefreshWhileAnotherThreadHoldsTheLoaderLockSkipsAndTheNextOneCatchesUp)
{
    open (0);
    ASSERT_EQ (editor->getPlugCombo().getSelectedItemIndex(), 0);
    // Changes the processor only. The combo keeps showing slot 0 until a refresh gets through,
    // which is what tells a skipped refresh from one that ran.
    processor->setControlPointPlugIndex (BrindlexProcessor::firstControlIndex, 2);

    std::atomic<bool> held { false }, release { false };
    // The lock has to be held by another thread: a JUCE CriticalSection lets the thread that owns
    // it enter again, so holding it here would not keep the refresh out.
    std::thread loader ([&]
    {
        const juce::ScopedLock sl (processor->getLoaderLock());
        held = true;

        while (! release)
            juce::Thread::sleep (1);
    });

    // Without this wait the refresh could run before the other thread has the lock, and would then
    // succeed.
    while (! held)
        juce::Thread::yield();

    const int skipped = editor->getNumSkippedRefreshes();
    // Must return without waiting for the lock. The other thread lets go only after release is set
    // below, so a refresh that blocked here would never come back.
    editor->refreshFromProcessor();
    EXPECT_EQ (editor->getNumSkippedRefreshes(), skipped + 1);
    EXPECT_EQ (editor->getPlugCombo().getSelectedItemIndex(), 0) << "nothing changed while the loader held the lock";

    release = true;
    // Joined before the next refresh, so the lock is certainly free by then.
    loader.join();
    editor->refreshFromProcessor();
    EXPECT_EQ (editor->getPlugCombo().getSelectedItemIndex(), 2);

    // Being busy is a second reason to skip, even with the lock free: the processor now says 1,
    // but the combo stays at 2.
    processor->busy = true;
    processor->setControlPointPlugIndex (BrindlexProcessor::firstControlIndex, 1);
    editor->refreshFromProcessor();
    EXPECT_EQ (editor->getPlugCombo().getSelectedItemIndex(), 2) << "nothing while busy";
    processor->busy = false;
}

TEST_F (ControlPointEditorTest, PickingASlotAndParameterLinksTheControlToThatParametersValueObject)
{
    // Both slots get the same kind of effect, so parameter 0 exists in each. The order matters:
    // load, deliver the messages, then rebind the controls to what was loaded, then open the
    // editor.
    loadGain (0);
    loadGain (1);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    processor->rebindControls();
    open (0);
    auto& control = processor->getControl (0);
    auto* gain = chain->getEffect (1);

    // The synchronous notification runs the combo's handler before the call returns, so the
    // processor can be read on the next line.
    editor->getPlugCombo().setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->getControlPointPlugIndex (BrindlexProcessor::firstControlIndex), 1);
    // The value objects are compared by identity, so a link left on slot 0 fails even though both
    // effects have the same parameters.
    EXPECT_EQ (control.getValueObject(), gain->getParam (0)->getValueObject()) << "the same index in the new slot";
    EXPECT_GT (editor->getParamCombo().getNumItems(), 0) << "the new slot's parameters are listed";

    EXPECT_EQ (editor->getKnob().getName(), gain->getParam (0)->getParamName().substring (0, 10)) << "named after its target";

    // Back to the first slot by its combo: the Control follows.
    editor->getPlugCombo().setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (control.getValueObject(), chain->getEffect (0)->getParam (0)->getValueObject());
}

TEST_F (ControlPointEditorTest, RangeProportionsAreClampedSoTheHighEndStaysAboveTheLowOne)
{
    struct Case
    {
        float lo, hi, wantLo, wantHi;
    };

    // The low end is held within 0 to 0.99, with NaN taken as 0. The high end is then at least
    // 0.01 above it, at least 0.1 and at most 1. So 0.05, 0.05 gives 0.1 and not 0.06, and 1, 1
    // moves the low end down to 0.99.
    const Case cases[] = {
        { 0.2f, 0.8f, 0.2f, 0.8f },
        { -0.5f, 1.5f, 0.0f, 1.0f },
        { 0.5f, 0.5f, 0.5f, 0.51f },   // the thumbs meet
        { 1.0f, 1.0f, 0.99f, 1.0f },   // the low end never passes 0.99
        { 0.0f, 0.0f, 0.0f, 0.1f },    // the high end never goes below 0.1
        { 0.05f, 0.05f, 0.05f, 0.1f },
        { std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.0f, 0.5f },
    };

    for (const auto& c : cases)
    {
        const auto r = XY_ControlPoint::clampRangeProportions (c.lo, c.hi);
        EXPECT_NEAR (r.getStart(), c.wantLo, 1.0e-6f) << c.lo << " " << c.hi;
        EXPECT_NEAR (r.getEnd(), c.wantHi, 1.0e-6f) << c.lo << " " << c.hi;
    }
}

TEST_F (ControlPointEditorTest, TheRangeSliderWritesTheCurrentRangeOnlyWhileAThumbIsDragged)
{
    loadGain (0);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    processor->rebindControls();
    open (0);
    auto& slider = editor->getRangeSlider();
    auto& control = processor->getControl (0);
    ASSERT_TRUE (slider.isVisible());
    // A copy of the range, for comparing after the slider was moved from code.
    const auto before = control.getCurrentRange();

    // Set from code, as a refresh does: no change.
    slider.setMinAndMaxValues (slider.proportionOfLengthToValue (0.3), slider.proportionOfLengthToValue (0.6), juce::sendNotificationSync);
    EXPECT_EQ (control.getCurrentRange().start, before.start);
    EXPECT_EQ (control.getCurrentRange().end, before.end);

    // Within a drag (what the slider reports when a mouse drags a thumb) the thumbs meet.
    slider.onDragStart();
    // The drag callbacks are called by hand around this change. Both thumbs are put at 0.6, so the
    // clamp has to push the high end up to 0.61.
    slider.setMinAndMaxValues (slider.proportionOfLengthToValue (0.6), slider.proportionOfLengthToValue (0.6), juce::sendNotificationSync);
    slider.onDragEnd();

    // The stored range is in the parameter's own units; it is turned back into proportions to
    // compare it with the thumbs.
    const float lo = control.convertTo0to1 (control.getCurrentRange().start);
    const float hi = control.convertTo0to1 (control.getCurrentRange().end);
    EXPECT_NEAR (hi - lo, 0.01f, 1.0e-3f) << slider.getMinValue() << " " << slider.getMaxValue() << " of " << slider.getMinimum() << ".." << slider.getMaximum();
    EXPECT_NEAR (hi, 0.61f, 1.0e-3f);
}

TEST_F (ControlPointEditorTest, ModeAndInvertButtonsFlipThePointAndThePickerPaintsTheControlUntilItsProcessorGoes)
{
    open (0);
    ASSERT_TRUE (processor->getControlPoint (0).radial);
    click (editor->getModeButton());
    EXPECT_FALSE (processor->getControlPoint (0).radial);
    EXPECT_FALSE (editor->getModeButton().getToggleState());
    click (editor->getInvertButton());
    EXPECT_TRUE (processor->getControlPoint (0).invert);
    EXPECT_TRUE (editor->getInvertButton().getToggleState());

    click (editor->getColourButton());
    // There is one shared picker and the editor does not own it, so the pointer stays usable after
    // the editor is destroyed below.
    auto* picker = ColorChanger::getSharedIfExists();
    ASSERT_NE (picker, nullptr);
    EXPECT_TRUE (picker->isVisible());
    EXPECT_EQ (picker->getTarget(), &processor->getControl (0));

    picker->getSelector().setCurrentColour (juce::Colour (0xffcc2200), juce::sendNotificationSync);
    // The colour reaches the control and the editor while the message loop runs, so both are
    // awaited together. The separate checks after it show which of the two failed.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return processor->getControl (0).getValueObject()->getColour() == juce::Colour (0xffcc2200)
                                                                    && editor->getPointColour() == juce::Colour (0xffcc2200); }));
    EXPECT_EQ (processor->getControl (0).getValueObject()->getColour(), juce::Colour (0xffcc2200));
    EXPECT_EQ (editor->getPointColour(), juce::Colour (0xffcc2200)) << "the editor follows the picker";

    // The processor goes while the picker is open: nothing is written through what is left.
    editor.reset();
    processor.reset();
    picker->getSelector().setCurrentColour (juce::Colour (0xff0022cc), juce::sendNotificationSync);
    // The picker has to find out by itself that its target's processor is gone, then drop the
    // target and hide. The new colour set just before must not be written anywhere.
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return picker->getTarget() == nullptr && ! picker->isVisible(); }));
    EXPECT_EQ (picker->getTarget(), nullptr);
    EXPECT_FALSE (picker->isVisible());
}

TEST_F (ControlPointEditorTest, TheSlotAndParameterNamesReadOnTheRowInAnyPointColour)
{
    loadGain (0);
    open (0);
    // The row can be translucent, so this window colour is needed beneath it to get the surface a
    // reader really sees.
    const auto window = editor->getLookAndFeel().findColour (StyleSheet::backgroundColourId);

    // Light colours are where white names faded out; the dark ones keep light names.
    for (const bool selected : { false, true })
        for (const juce::uint32 argb : { 0xff7fff00u, 0xffffff40u, 0xfff0f0f0u, 0xff1010a0u, 0xff808080u })
        {
            // This state is shared and not part of the editor, which is why it is set for each
            // round and switched off again at the end; left on, it would carry over into later
            // tests.
            MainPanelState::setPointEditMode (selected);
            MainPanelState::selectControlPoint (0);
            processor->getControl (0).getValueObject()->setColour (juce::Colour (argb), true);
            editor->refreshFromProcessor();
            auto& combo = editor->getPlugCombo();
            const auto shot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            // Beside the centred name, inside the box: the surface the name is drawn on.
            const auto surface = window.overlaidWith (shot.getPixelAt (combo.getX() + 3, combo.getBounds().getCentreY()));
            // The combo's own alpha fades its text too, so it has to count in the contrast. Taking
            // the text colour alone would make a faded name look more readable than it is.
            const auto text = combo.findColour (juce::ComboBox::textColourId).withMultipliedAlpha (combo.getAlpha());

            EXPECT_GE (contrastOn (text, surface), 4.5f) << (selected ? "selected " : "") << juce::Colour (argb).toDisplayString (false) << ": "
                                                         << text.toDisplayString (true) << " on " << surface.toDisplayString (false);
        }

    MainPanelState::setPointEditMode (false);
}

} // namespace control_point_editor_tests
