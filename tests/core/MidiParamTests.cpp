/*
 * Checks how a parameter turns a normalised base value into an effective value in units, what it
 * tells a host, and how its state is saved and loaded. The base value is kept apart from the
 * modulation offset and the working range, which show only in the effective value. A change made
 * off the message thread alters the value at once, while the tree write, the change message and
 * the gesture flag wait for the message loop, so tests run the loop before looking at them. The
 * save and load tests hand a session or settings tree from one parameter to another.
 */
#include "ParamTestProcessor.h"
#include "support/AllocationCounter.h"
#include "support/HostNotificationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace midi_param_tests
{
using testing_support::makeParam;

namespace
{
//==============================================================================
// Normalised base value -> effective value in units
struct ConversionCase
{
    const char* what;
    float start, end;
    // Prepares the parameter before the value is set; an empty function means the plain range is
    // used.
    std::function<void (MidiParam&)> setUp;
    float normalised;
    // In the units of the range, after offset, clamping and quantisation.
    float expectedEffective;
    // Still from 0 to 1. It differs from the value put in only where quantisation moves the base
    // value itself.
    float expectedGetValue;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// The set-up has to come before the value, so that range, skew and quantisation are in place when
// the value is converted.
TEST_P (Conversion, EffectiveValueFollowsBaseValueOffsetRangeAndQuantisation)
{
    const auto& c = GetParam();
    auto p = makeParam ("P", c.start, c.end);

    if (c.setUp)
        c.setUp (*p);

    p->setValueInternal (c.normalised, true);
    EXPECT_NEAR (p->getModulatedValue(), c.expectedEffective, 1.0e-3f) << c.what;
    EXPECT_NEAR (p->getValue(), c.expectedGetValue, 1.0e-5f) << c.what;
}

// GoogleTest finds this function through the type's namespace and prints the case by its
// description; without it a failure would show the raw bytes of the struct.
void PrintTo (const ConversionCase& c, std::ostream* os) { *os << c.what; }

// Some rows worked through: 0.5 plus the offset 0.1 is 0.6, or 60 of 100. 0.95 plus 0.1 passes 1
// and stops at 100. 0.1 is 10, raised to the working minimum of 20, while the base value stays
// 0.1. As an integer, 0.5 of 7 is 3.5 and gives 3. With an interval of 2, 3.3 snaps to 4, and here
// the base value moves too, to 0.4.
INSTANTIATE_TEST_SUITE_P (Table, Conversion, ::testing::Values (
    ConversionCase { "linear", 0, 100, {}, 0.25f, 25.0f, 0.25f },
    ConversionCase { "offset is added before conversion", 0, 100, [] (MidiParam& p) { p.setModulationOffset (0.1f); }, 0.5f, 60.0f, 0.5f },
    ConversionCase { "offset past the end clamps to the end", 0, 100, [] (MidiParam& p) { p.setModulationOffset (0.1f); }, 0.95f, 100.0f, 0.95f },
    ConversionCase { "current range clamps the effective value only", 0, 100, [] (MidiParam& p) { p.setCurrentRange (20, 80); }, 0.1f, 20.0f, 0.1f },
    ConversionCase { "current range upper end", 0, 100, [] (MidiParam& p) { p.setCurrentRange (20, 80); }, 0.9f, 80.0f, 0.9f },
    ConversionCase { "inverted", 0, 1, [] (MidiParam& p) { p.setInverted (true); }, 0.3f, 0.7f, 0.3f },
    ConversionCase { "skewed for a centre", 20, 20000, [] (MidiParam& p) { p.setSkewForCentre (1000.0); }, 0.5f, 1000.0f, 0.5f },
    ConversionCase { "integer truncates", 0, 7, [] (MidiParam& p) { p.getValueObject()->isInteger = true; }, 0.5f, 3.0f, 0.5f },
    ConversionCase { "integer on a skewed range lands on the whole number", 4, 64, [] (MidiParam& p) {
        // The centre of the skew is 16, so 0.5 should give exactly 16. Floating-point rounding in
        // the skew can end just below it, where plain truncation would give 15.
        p.getValueObject()->isInteger = true;
        p.setSkewForCentre (16.0); }, 0.5f, 16.0f, 0.5f },
    ConversionCase { "interval snaps", 0, 10, [] (MidiParam& p) { p.getValueObject()->setInterval (2.0f); }, 0.33f, 4.0f, 0.4f },
    ConversionCase { "beat quantised base value", 0, 1, [] (MidiParam& p) {
        // The input stands for 0.3, which snaps to 0.25. The base value is then expected at the
        // snapped place, 0.234375 / 3.984375, about 0.0588.
        p.setRangeForMode (1, { 0.015625f, 4.0f }, 0, false);
        p.setBeatQuantisation (3); }, (0.3f - 0.015625f) / (4.0f - 0.015625f), 0.25f, (0.25f - 0.015625f) / (4.0f - 0.015625f) },
    ConversionCase { "pitch quantised base value", 0, 1, [] (MidiParam& p) {
        // The input stands for 6.5, which snaps to 7. Counted from -24 that is 31 of 48 units, so
        // the base value becomes about 0.646.
        p.setRangeForMode (2, { -24.0f, 24.0f }, 0, false);
        p.setPitchQuantisation (2741); }, (6.5f + 24.0f) / 48.0f, 7.0f, 31.0f / 48.0f }));

TEST (MidiParam, InvertedParameterStoresTheMirroredValue)
{
    auto p = makeParam ("P", 0, 1);
    p->setInverted (true);
    p->setValueInternal (0.3f, true);
    // The value object holds the mirrored number, 1 - 0.3 = 0.7, and getValue mirrors it back.
    // Code that reads the object directly sees the inverted side.
    EXPECT_FLOAT_EQ (p->getValueObject()->value, 0.7f);
    EXPECT_FLOAT_EQ (p->getValue(), 0.3f);
    EXPECT_TRUE (p->isOrientationInverted());
}

// Both ways in are tried, the internal setter and the host's setValue. Comparisons with NaN are
// false, so a range check alone could let one through, and it would then stay in the value.
TEST (MidiParam, ValuesThatAreNotFiniteNumbersAreIgnored)
{
    auto p = makeParam ("P", 0, 1);
    p->setValueInternal (0.4f, true);

    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        p->setValueInternal (bad, true);
        p->setValue (bad);
        EXPECT_FLOAT_EQ (p->getValue(), 0.4f);
        EXPECT_TRUE (std::isfinite (p->getModulatedValue()));
    }
}

// The default is given in dB but kept so that it fits the skewed scale. On a linear scale 0 dB
// would lie at 80/86, about 0.93; with the centre at -12 dB it lies near 0.81, and mixing the two
// would reset to a wrong level.
TEST (MidiParam, ResetToADefaultGivenInUnitsOnASkewedRangeLandsOnIt)
{
    auto p = makeParam ("Volume", -80.0f, 6.0f, "dB");
    p->setSkewForCentre (-12.0);
    p->setDefaultValue (0.0f, false);

    EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), 0.0f, 1.0e-3f) << "a host reads the default on the skewed scale";

    // Moves away from the default first, since otherwise the reset below would have nothing to
    // prove.
    p->setValueInternal (0.1f, true);
    p->setValueInternal (p->getDefaultValue(), true);
    EXPECT_NEAR (p->getModulatedValue(), 0.0f, 1.0e-3f);

    // A loaded state without "value" resets the same way.
    p->setValueInternal (0.1f, true);
    p->loadState (juce::ValueTree ("session"));
    EXPECT_NEAR (p->getModulatedValue(), 0.0f, 1.0e-3f);
}

TEST (MidiParam, SetCurrentRangeWidensAnUntouchedUnitRangeAndClampsTheValue)
{
    auto p = makeParam ("P", 0, 1);
    // The full range is still the plain 0 to 1, so it is replaced by the new one instead of being
    // kept as a limit. The value, 0 until now, is lifted to the new minimum of 10.
    p->setCurrentRange (10.0f, 20.0f);
    EXPECT_EQ (p->getFullRange().start, 10.0f);
    EXPECT_EQ (p->getFullRange().end, 20.0f);
    EXPECT_EQ (p->getModulatedValue(), 10.0f);

    auto q = makeParam ("Q", 0, 100);
    q->setValueInternal (0.9f, true);
    // The value stands at 90 here, so the new upper limit pulls it down to 80.
    q->setCurrentRange (20.0f, 80.0f);
    EXPECT_EQ (q->getFullRange().end, 100.0f) << "a narrower working range keeps the full range";
    EXPECT_EQ (q->getCurrentRange().end, 80.0f);
    EXPECT_EQ (q->getModulatedValue(), 80.0f);

    q->setCurrentRange (-10.0f, 80.0f);
    EXPECT_EQ (q->getFullRange().start, -10.0f) << "a working range outside the full range widens it";
}

TEST (MidiParam, UnitsOfBeatsNeedTheBeatModeInstalled)
{
    auto p = makeParam ("P", 0, 1);
    // Asking for beats has no effect while mode 1 has no range, so the units stay empty. After
    // setRangeForMode the same call succeeds.
    p->setUnits ("meas");
    EXPECT_EQ (p->getUnits(), "");
    p->setRangeForMode (1, { 0.25f, 4.0f }, 0, false);
    p->setUnits ("meas");
    EXPECT_EQ (p->getUnits(), "meas");
}

// Tells two kinds of notice apart: onValueChange runs inside the setter, so the count can be read
// at once, whereas the change message arrives only when the message loop runs.
TEST (MidiParam, ValueChangeCallbackAndChangeMessages)
{
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } counter;

    auto p = makeParam ("P", 0, 1);
    int calls = 0;
    p->onValueChange = [&] { ++calls; };
    p->addChangeListener (&counter);

    p->setValueInternal (0.5f, true);
    p->setValueInternal (0.5f, true);
    EXPECT_EQ (calls, 1) << "the same value again changes nothing";

    testing_support::runMessageLoopUntil ([&] { return counter.count > 0; });
    EXPECT_GT (counter.count, 0);
    p->removeChangeListener (&counter);
}

// A linked parameter shares the value object of its source, so a value set through one is read by
// the others with no copying.
TEST (MidiParam, SharedValueObjectLinksParameters)
{
    auto source = makeParam ("Cutoff", 20, 20000, "Hz");
    // A link under its own name keeps an identifier of its own, made from "Control 1" without the
    // space, while the copy below takes over the identifier of the source.
    MidiParam mirror ("Control 1", *source);
    MidiParam copy (*source);

    EXPECT_EQ (mirror.getValueObject(), source->getValueObject());
    EXPECT_EQ (mirror.getIdentifier().toString(), "Control1");
    EXPECT_EQ (copy.getIdentifier().toString(), "Cutoff");
    EXPECT_EQ (mirror.getParamName(), "Cutoff") << "linking copies the source's display name";

    mirror.setValueInternal (0.5f, true);
    EXPECT_FLOAT_EQ (source->getModulatedValue(), mirror.getModulatedValue());
    EXPECT_FLOAT_EQ (copy.getValue(), 0.5f);

    // Unlinking gives the mirror a value object of its own, so later changes no longer reach the
    // source. The display name and the master are cleared as well.
    mirror.linkTo (nullptr, false);
    EXPECT_NE (mirror.getValueObject(), source->getValueObject());
    EXPECT_FALSE (mirror.isActiveOrChanging());
    EXPECT_EQ (mirror.getParamName(), "");
    EXPECT_EQ (mirror.getMaster(), nullptr);
}

// The identifier names nodes in the state tree, so spaces, brackets and the exclamation mark are
// dropped. The display name keeps them.
TEST (MidiParam, IdentifierKeepsOnlyIdentifierCharacters)
{
    auto p = makeParam ("Fade Speed (ms)!", 0, 1);
    EXPECT_EQ (p->getIdentifier().toString(), "FadeSpeedms");
    EXPECT_EQ (p->getParamName(), "Fade Speed (ms)!");
    // The length of 4 asked for here does not shorten the name.
    EXPECT_EQ (p->getName (4), "Fade Speed (ms)!") << "the host sees the initial name, whole";

    auto odd = makeParam ("%%", 0, 1);
    // No character of "%%" can be used, so the child name falls back to "none" instead of being
    // empty.
    EXPECT_EQ (odd->getChildName().toString(), "none");
}

//==============================================================================
// Host-facing calls through a plain AudioProcessor

TEST (MidiParamHost, ValueTextAndDefault)
{
    testing_support::ParamTestProcessor proc;
    auto& p = proc.add (makeParam ("Gain", 0, 100, "dB"));
    p.setDefaultValue (25.0f, false);

    // The same parameter seen through the processor's list, so the calls below take the route a
    // host takes.
    auto* asHost = proc.getParameters()[0];
    EXPECT_EQ (asHost->getLabel(), "dB");
    EXPECT_FLOAT_EQ (asHost->getDefaultValue(), 0.25f);
    // The text is in units and without needless decimals, 50 and 12.5, while getCurrentValueAsText
    // further down prints two places, 75.00.
    EXPECT_EQ (asHost->getText (0.5f, 100), juce::String ("50"));
    EXPECT_EQ (asHost->getText (0.125f, 100), juce::String ("12.5"));
    // Text is read in units as well: 25 of 100 is 0.25, and 250 is limited to 1.
    EXPECT_FLOAT_EQ (asHost->getValueForText ("25"), 0.25f);
    EXPECT_FLOAT_EQ (asHost->getValueForText ("250"), 1.0f) << "text outside the range is clamped";
    EXPECT_TRUE (asHost->isAutomatable());
    EXPECT_FALSE (asHost->isMetaParameter());

    asHost->setValue (0.75f);
    EXPECT_FLOAT_EQ (p.getModulatedValue(), 75.0f);
    EXPECT_EQ (asHost->getCurrentValueAsText(), "75.00");
}

TEST (MidiParamHost, StepsAndDiscreteness)
{
    struct StepCase
    {
        const char* what;
        float start, end;
        std::function<void (MidiParam&)> setUp;
        // The count a host is told; it includes both ends of the range.
        int steps;
        bool discrete, boolean;
    };

    // An interval of 0.5 over 0 to 10 makes 20 gaps and so 21 steps, and the integers 0 to 7 make
    // 8. Only an integer range with two steps counts as boolean. Beat and pitch quantisation are
    // discrete yet report 32767, so the step count does not tell how many values they have.
    const StepCase cases[] = {
        { "continuous", 0, 100, {}, 0x7fffffff, false, false },
        { "interval", 0, 10, [] (MidiParam& p) { p.getValueObject()->setInterval (0.5f); }, 21, false, false },
        { "integer 0..7", 0, 7, [] (MidiParam& p) { p.getValueObject()->isInteger = true; }, 8, true, false },
        { "boolean", 0, 1, [] (MidiParam& p) { p.getValueObject()->isInteger = true; }, 2, true, true },
        { "beat", 0, 1, [] (MidiParam& p) { p.setRangeForMode (1, { 0.015625f, 4.0f }, 0, false); p.setBeatQuantisation (3); }, 32767, true, false },
        { "pitch", 0, 1, [] (MidiParam& p) { p.setRangeForMode (2, { -24.0f, 24.0f }, 0, false); p.setPitchQuantisation (2741); }, 32767, true, false },
    };

    for (const auto& c : cases)
    {
        auto p = makeParam ("P", c.start, c.end);

        if (c.setUp)
            c.setUp (*p);

        EXPECT_EQ (p->getNumSteps(), c.steps) << c.what;
        EXPECT_EQ (p->isDiscrete(), c.discrete) << c.what;
        EXPECT_EQ (p->isBoolean(), c.boolean) << c.what;
    }
}

// The two setters differ in direction: setValueInternal is a change from this side and is
// announced, setValue is the host's own call and must not come back to it.
TEST (MidiParamHost, HostHearsBaseValueChangesButNotItsOwnAutomation)
{
    testing_support::ParamTestProcessor proc;
    testing_support::HostRecorder host;
    proc.addListener (&host);
    auto& p = proc.add (makeParam ("Gain", 0, 100));

    p.setValueInternal (0.5f, true);
    ASSERT_EQ (host.values.size(), 1u);
    EXPECT_FLOAT_EQ (host.values[0].second, 0.5f);

    p.setValue (0.25f);
    EXPECT_EQ (host.values.size(), 1u) << "automation from the host is not echoed back";
    EXPECT_FLOAT_EQ (p.getModulatedValue(), 25.0f);

    p.setModulationOffset (0.1f);
    p.setValueInternal (0.3f, true);
    // Two in total, so the offset set just before did not send anything.
    EXPECT_EQ (host.values.size(), 2u);
    EXPECT_FLOAT_EQ (host.values.back().second, 0.3f) << "the host sees the base value, not the modulated one";
    // The recorder is destroyed before the processor, so it has to be removed here.
    proc.removeListener (&host);
}

// During a gesture the user's hand wins: the host's 0.9 is dropped, not kept for later, and takes
// effect only when it is sent again after the end.
TEST (MidiParamHost, HostAutomationIsIgnoredDuringAGesture)
{
    testing_support::ParamTestProcessor proc;
    testing_support::HostRecorder host;
    proc.addListener (&host);
    auto& p = proc.add (makeParam ("Gain", 0, 100));

    p.beginGesture();
    p.setValueInternal (0.4f, true);
    p.setValue (0.9f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.4f);
    p.endGesture();

    EXPECT_EQ (host.gestures, (std::vector<juce::String> { "begin 0", "end 0" }));
    p.setValue (0.9f);
    EXPECT_FLOAT_EQ (p.getValue(), 0.9f);
    proc.removeListener (&host);
}

TEST (MidiParamHost, DeferredGesturesEndAHundredMillisecondsAfterTheLastChange)
{
    testing_support::ParamTestProcessor proc;
    testing_support::HostRecorder host;
    proc.addListener (&host);
    auto& p = proc.add (makeParam ("Gain", 0, 100));

    // A static flag, shared by the parameters of the whole program, so it is set back to true at
    // the end. While it is false, begin and end are not sent from the calls themselves.
    MidiParam::hostGestures = false;
    p.beginGesture();
    p.setValueInternal (0.4f, true);
    EXPECT_TRUE (host.gestures.empty()) << "gestures wait for the message thread";

    testing_support::runMessageLoopUntil ([&] { return ! host.gestures.empty(); });
    EXPECT_EQ (host.gestures, (std::vector<juce::String> { "begin 0" }));

    p.endGesture();
    // The end is also held back until 100 ms have passed since the last change, so a short pause
    // does not split one movement into several gestures.
    testing_support::runMessageLoopUntil ([&] { return host.gestures.size() == 2; });
    ASSERT_EQ (host.gestures.size(), 2u);
    EXPECT_EQ (host.gestures[1], "end 0");
    EXPECT_GE (juce::Time::getMillisecondCounter() - p.lastChangeTime, 100u);

    MidiParam::hostGestures = true;
    proc.removeListener (&host);
}

// Without a processor there is no host to tell, but begin and end must still work and keep the
// parameter's own changing flag right.
TEST (MidiParamHost, GesturesOfAParameterNotAddedToAProcessorStayLocal)
{
    auto p = makeParam ("Loose", 0, 1);
    p->beginGesture();
    EXPECT_TRUE (p->isChanging());
    p->endGesture();
    EXPECT_FALSE (p->isChanging());
}

//==============================================================================
// On the audio thread: host automation, learned MIDI and gestures post nothing

TEST (MidiParamRealtime, AutomationAndMidiGesturesOnTheAudioThreadArriveOnTheMessageThreadWithinATick)
{
    const testing_support::ScopedHandOffDrain drain;
    testing_support::ParamTestProcessor proc;
    auto& p = proc.add (makeParam ("Cutoff", 0, 100));
    testing_support::HostNotificationCounter host (proc.getParameters());

    // One listener for the three kinds of notice that must reach the message thread, with a
    // counter for each, so a notice sent twice or from the wrong place shows up.
    struct MessageThreadSide : juce::ChangeListener, juce::Value::Listener, juce::ValueTree::Listener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changeMessages; }
        void valueChanged (juce::Value&) override { ++gestureFlagChanges; }
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++treeWrites; }
        int changeMessages = 0, gestureFlagChanges = 0, treeWrites = 0;
    } side;

    // JUCE ties a tree listener to the ValueTree object it was added to, so this handle has to
    // live as long as the listener is needed.
    auto state = p.getParamState();
    p.addChangeListener (&side);
    p.getValueObject()->changing.addListener (&side);
    state.addListener (&side);

    struct Counts { std::size_t allocations = 99, writes = 99, locks = 99, notified = 0; } counts;
    std::thread audio ([&]
    {
        // Has to run on the audio thread itself, as it selects the thread whose notifications are
        // counted.
        host.watchCallingThread();
        const testing_support::ScopedAllocationCounter counter;
        p.setValueNotifyingHost (0.25f);  // the host's automation
        p.setValueFromMidi (0.75f);       // a learned controller: a gesture around the change
        counts = { counter.count(), counter.writes(), counter.locks(), host.count() };
    });
    audio.join();

    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.writes, 0u) << "no tree write, change message or gesture flag is posted";
    // One for the automated value, plus three for the MIDI change: begin, value and end.
    EXPECT_EQ (counts.notified, 4u) << "the automated value, and the MIDI gesture's begin, value and end";
    EXPECT_EQ (counts.locks, counts.notified) << "only the host notifications' listener lock";
    EXPECT_FALSE (p.isChanging());
    // Read before the message loop has had a chance to run, so a count above 0 could only come
    // from the audio thread.
    EXPECT_EQ (side.treeWrites + side.changeMessages + side.gestureFlagChanges, 0) << "nothing ran on the audio thread";

    // Waits for the three kinds together, because they need not arrive in the same pass of the
    // loop.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
    {
        return side.changeMessages > 0 && side.gestureFlagChanges > 0 && (float) state.getProperty ("value") == 0.75f;
    }));

    // Keeps the loop running a while longer, so that a second write or message would arrive and
    // spoil the exact counts below.
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
    EXPECT_EQ (side.treeWrites, 1) << "both values arrive as one write of the last";
    EXPECT_EQ (side.changeMessages, 1);
    EXPECT_EQ (side.gestureFlagChanges, 1) << "the gesture that began and ended between two ticks is still told";
    EXPECT_FALSE ((bool) p.getValueObject()->changing.getValue());

    // The listener is destroyed before the parameter and its tree, so the three registrations are
    // undone first.
    state.removeListener (&side);
    p.getValueObject()->changing.removeListener (&side);
    p.removeChangeListener (&side);
}

TEST (MidiParamRealtime, RangeChangesOnTwoThreadsNeverShowTheAudioThreadAHalfChangedRange)
{
    // A load mends "Pan" to -100..100 on the loader thread while the message thread makes
    // it a 0..1 switch (as "Live" does to "Enabled"); the audio thread reads the ranges.
    juce::ValueTree session ("session");
    session.getOrCreateChildWithName ("Pan", nullptr).setProperty ("value", 0.0, nullptr);
    auto p = makeParam ("Pan", -100, 100);

    // A range is whole when both ends belong to the same pair. A start of 0 with an end of 100
    // would be a mix of the two edits.
    auto isWhole = [] (const juce::NormalisableRange<float>& r)
    {
        return (r.start == 0.0f && r.end == 1.0f) || (r.start == -100.0f && r.end == 100.0f);
    };

    std::atomic<bool> running { true };
    std::atomic<int> blocksRun { 0 };
    // The counts begin at 99 so that a thread that never finished cannot pass, while blocks and
    // halfChanged are added up from 0.
    struct Counts { std::size_t allocations = 99, locks = 99; int blocks = 0, halfChanged = 0; } counts;

    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;

        while (running)
        {
            p->applyModulationSum (0.1f);

            const auto& full = p->getNormalisableRange();
            const auto& current = p->getCurrentRange();
            // The middle is 0.5 in the range 0 to 1 and 0 in the range -100 to 100. A mixed range
            // gives something else, for example 50 for 0 to 100.
            const auto middle = p->convertFrom0to1 (0.5f);

            if (! isWhole (full) || ! isWhole (current) || (middle != 0.5f && middle != 0.0f))
                ++counts.halfChanged;

            ++counts.blocks;
            // This atomic tells the main thread that reading has begun. The plain counter above it
            // is read only after the join.
            ++blocksRun;
        }

        counts.allocations = counter.count();
        counts.locks = counter.locks();
    });

    // The edits start once the reader runs, so the two overlap.
    while (blocksRun.load() == 0)
        std::this_thread::yield();

    std::thread loader ([&]
    {
        for (int i = 0; i < 2000; ++i)
            p->loadState (session);
    });

    for (int i = 0; i < 2000; ++i)
    {
        // The full and the working range are set by two calls, so they may differ for a moment.
        // The reader therefore checks each range for itself and not one against the other.
        p->setRange (0.0f, 1.0f);
        p->setCurrentRange (0.0f, 1.0f);
    }

    // The loader ends before the reader is stopped, so the reader is running during the edits of
    // both threads.
    loader.join();
    running = false;
    audio.join();

    // With no block read, the zero below would prove nothing.
    EXPECT_GT (counts.blocks, 0);
    EXPECT_EQ (counts.halfChanged, 0);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.locks, 0u);
}

//==============================================================================
// The state tree follows the value, written on the message thread only

TEST (MidiParamState, ParamStateFollowsTheValue)
{
    auto p = makeParam ("P", 0, 100);
    p->setValueInternal (0.25f, true);
    // On the message thread the tree is written within the call, so no loop is needed. The
    // property holds the normalised 0.25 and not 25.
    EXPECT_FLOAT_EQ ((float) p->getParamState().getProperty ("value"), 0.25f);
}

TEST (MidiParamState, ValueSetOffTheMessageThreadReachesTheTreeOnTheMessageThread)
{
    const testing_support::ScopedHandOffDrain drain;
    auto p = makeParam ("P", 0, 100);
    auto state = p->getParamState();

    // Notes the thread as well as the number of writes, since a single write made on the wrong
    // thread would also be a failure.
    struct ThreadRecorder : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++writes;
        }
        bool onMessageThread = false;
        int writes = 0;
    } recorder;
    state.addListener (&recorder);

    struct ChangeCounter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
        int messages = 0;
    } changes;
    p->addChangeListener (&changes);

    // Starting values that fail the checks below unless the audio thread replaces them.
    std::size_t allocations = 99, writes = 99, locks = 99;
    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;
        p->setValueInternal (0.75f, true);
        allocations = counter.count();
        writes = counter.writes();
        locks = counter.locks();
    });
    audio.join();

    // The thread has ended but the loop has not run yet: the value is already 75, while the tree
    // still waits for its write.
    EXPECT_EQ (recorder.writes, 0) << "the audio thread must not write the tree";
    EXPECT_FLOAT_EQ (p->getModulatedValue(), 75.0f) << "the value itself changes at once";
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (writes, 0u) << "neither the tree write nor the change message is posted";
    EXPECT_EQ (locks, 1u) << "only the framework's listener lock of the host notification";

    testing_support::runMessageLoopUntil ([&] { return recorder.writes > 0; });
    EXPECT_EQ (recorder.writes, 1);
    EXPECT_TRUE (recorder.onMessageThread);
    EXPECT_FLOAT_EQ ((float) state.getProperty ("value"), 0.75f);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return changes.messages == 1; })) << "the controls hear of it";
    state.removeListener (&recorder);
    p->removeChangeListener (&changes);
}

//==============================================================================
// Save and load

TEST (MidiParamState, SaveWritesUnitsQuantisationValueAndOnlyChangedRanges)
{
    auto p = makeParam ("Time", 0, 1000, "ms");
    p->setValueInternal (0.5f, true);

    juce::ValueTree session ("session");
    p->saveState (session);
    // This handle points to the node in the session, so the second save further down can be
    // checked through it without another lookup.
    auto child = session.getChildWithName ("Time");
    ASSERT_TRUE (child.isValid());

    // The three prefixes stand for the unquantised, beat and pitch modes. A limit that equals the
    // full range is left out of the saved state.
    for (auto* key : { "UnQ_Prop_CurrentRange_min", "UnQ_Prop_CurrentRange_max", "Beat_Prop_CurrentRange_min",
                       "Beat_Prop_CurrentRange_max", "Pitch_Prop_CurrentRange_min", "Pitch_Prop_CurrentRange_max" })
        EXPECT_FALSE (child.hasProperty (key)) << key;

    EXPECT_EQ (child.getProperty ("units").toString(), "ms");
    EXPECT_EQ ((int) child.getProperty ("QIndex"), 0);
    EXPECT_EQ ((int) child.getProperty ("pitch_QIndex"), 1);
    // The session stores the value in units, 0.5 of 1000 = 500, unlike the live parameter state,
    // which holds it from 0 to 1.
    EXPECT_DOUBLE_EQ ((double) child.getProperty ("value"), 500.0);
    EXPECT_TRUE (child.getChildWithName ("Automator").isValid());

    // Only the lower end now differs from the full range of 0 to 1000, so the minimum is written
    // and the maximum still is not.
    p->setCurrentRange (100, 1000);
    p->saveState (session);
    EXPECT_DOUBLE_EQ ((double) child.getProperty ("UnQ_Prop_CurrentRange_min"), 100.0);
    EXPECT_FALSE (child.hasProperty ("UnQ_Prop_CurrentRange_max"));
}

TEST (MidiParamState, RoundTripRestoresRangesQuantisationAndValue)
{
    // Both parameters need the beat range installed before use; without it the units of beats
    // would be refused on load.
    auto makeSync = []
    {
        auto p = makeParam ("Rate", 0, 10, "Hz");
        p->setRangeForMode (1, { 0.015625f, 4.0f }, 0, false);
        return p;
    };

    auto saved = makeSync();
    saved->setCurrentRange (1.0f, 8.0f);
    saved->setBeatQuantisation (3);
    // Beat quantisation is already on, so 0.5 is converted in the beat range, where it is half a
    // measure, and not in Hz.
    saved->setValueInternal (saved->convertTo0to1 (0.5f), true);

    juce::ValueTree session ("session");
    saved->saveState (session);

    auto loaded = makeSync();
    loaded->loadState (session);

    EXPECT_EQ (loaded->getValueObject()->beatQuantisation, 3);
    EXPECT_EQ (loaded->getUnits(), "meas");
    // The active mode is beats, so the Hz range has to be asked for by its mode. It must survive
    // although it is not in use.
    EXPECT_EQ (loaded->getValueObject()->getCurrentRange (ParameterValueObject::unquantisedModeIndex).start, 1.0f);
    EXPECT_EQ (loaded->getValueObject()->getCurrentRange (ParameterValueObject::unquantisedModeIndex).end, 8.0f);
    EXPECT_FLOAT_EQ (loaded->getModulatedValue(), 0.5f);
    EXPECT_FLOAT_EQ (loaded->getValue(), saved->getValue());
    EXPECT_TRUE (loaded->isActiveOrChanging());
}

TEST (MidiParamState, LoadMendsOldMixAndPanRanges)
{
    juce::ValueTree session ("session");
    // The node has the identifier's spelling, without the space of "DryWet Mix" below; otherwise
    // the load would not find it.
    auto mixState = session.getOrCreateChildWithName ("DryWetMix", nullptr);
    mixState.setProperty ("units", "%", nullptr);
    mixState.setProperty ("value", 0.5, nullptr);
    auto panState = session.getOrCreateChildWithName ("Pan", nullptr);
    panState.setProperty ("value", 0.0, nullptr);

    auto mix = makeParam ("DryWet Mix", 0, 1, "%");
    // A mix built as 0 to 1 with the unit "%" is turned into 0 to 100 before the value is read.
    // The stored 0.5 therefore means 0.5 percent and is not scaled up to 50.
    mix->loadState (session);
    EXPECT_EQ (mix->getFullRange().end, 100.0f);
    EXPECT_EQ (mix->getCurrentRange().end, 100.0f);
    EXPECT_FLOAT_EQ (mix->getModulatedValue(), 0.5f) << "the stored value is taken in the mended range";

    auto pan = makeParam ("Pan", -1, 1);
    // Pan is mended in the same way, from -1 to 1 up to -100 to 100, with the centre staying at 0.
    pan->loadState (session);
    EXPECT_EQ (pan->getFullRange().start, -100.0f);
    EXPECT_EQ (pan->getFullRange().end, 100.0f);
    EXPECT_FLOAT_EQ (pan->getModulatedValue(), 0.0f);
}

TEST (MidiParamState, LoadSkipsMetaParametersAndStoppedThreads)
{
    juce::ValueTree session ("session");
    session.getOrCreateChildWithName ("P", nullptr).setProperty ("value", 80.0, nullptr);

    auto meta = makeParam ("P", 0, 100);
    // Flagged as meta, the parameter ignores a node that bears its name and stays at 0.
    meta->isMeta = true;
    meta->loadState (session);
    EXPECT_EQ (meta->getModulatedValue(), 0.0f);

    auto p = makeParam ("P", 0, 100);

    struct StoppingThread : juce::Thread
    {
        StoppingThread (MidiParam& param, juce::ValueTree tree) : Thread ("loader"), p (param), t (tree) {}
        void run() override
        {
            // The thread asks itself to stop before it loads, so the request is certain to be
            // there when loadState looks, with no race against the test.
            signalThreadShouldExit();
            p.loadState (t);
        }
        // A reference to the test's parameter, which stays valid because the thread is waited for
        // before the parameter goes.
        MidiParam& p;
        juce::ValueTree t;
    } thread (*p, session);

    thread.startThread();
    thread.waitForThreadToExit (2000);
    EXPECT_EQ (p->getModulatedValue(), 0.0f) << "a loader asked to stop leaves the parameter alone";

    // The same tree loads normally from a thread nobody asked to stop, which shows that the
    // request alone held the load back.
    p->loadState (session);
    EXPECT_FLOAT_EQ (p->getModulatedValue(), 80.0f);
}

// Whatever the mode, the inverted flag goes to the outer settings node. Modes 1 and 2 add an inner
// node of the same name that carries the value; mode 0 leaves it out.
TEST (MidiParamState, SettingsModesDecideWhereTheStateLives)
{
    for (int mode : { 0, 1, 2 })
    {
        auto p = makeParam ("Level", 0, 10);
        p->settingsMode = mode;
        // Set before the value, so that 0.25 is stored through the mirroring and has to come back
        // through it after loading.
        p->setInverted (true);
        p->setValueInternal (0.25f, true);

        juce::ValueTree settings ("settings");
        p->saveSettings (settings);
        auto node = settings.getChildWithName ("Level");
        ASSERT_TRUE (node.isValid());
        EXPECT_TRUE ((bool) node.getProperty ("inverted"));
        EXPECT_EQ (node.getChildWithName ("Level").isValid(), mode != 0) << "mode " << mode;

        auto restored = makeParam ("Level", 0, 10);
        restored->settingsMode = mode;
        restored->loadSettings (settings);
        EXPECT_TRUE (restored->isInverted());
        // Mode 0 keeps the value in the session tree only: the restored one stays at its
        // start (0, reported inverted as 1).
        EXPECT_FLOAT_EQ (restored->getValue(), mode != 0 ? 0.25f : 1.0f) << "mode " << mode;
    }
}

// The value 0.5 is 5 in the range 0 to 10, which lies inside the working range 2 to 8, so clamping
// cannot affect what is compared.
TEST (MidiParamState, SettingsModeTwoRestoresOnlyTheValue)
{
    auto p = makeParam ("Level", 0, 10);
    p->settingsMode = 2;
    p->setCurrentRange (2, 8);
    p->setValueInternal (0.5f, true);
    juce::ValueTree settings ("settings");
    p->saveSettings (settings);

    auto restored = makeParam ("Level", 0, 10);
    // The mode is not taken from the tree here: the restoring parameter is given the same mode
    // before it loads.
    restored->settingsMode = 2;
    restored->loadSettings (settings);
    EXPECT_EQ (restored->getCurrentRange().start, 0.0f) << "ranges are not taken in mode 2";
    EXPECT_FLOAT_EQ (restored->getValue(), 0.5f);
}
} // namespace

} // namespace midi_param_tests
