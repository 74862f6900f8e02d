/*
 * Pins down how ParameterValueObject quantises, switches between its unquantised, beat and pitch
 * modes, and tells its listeners. Tables drive the beat rules through the static applyBeatRule()
 * and the scales through quantise() on a fresh object. The remaining tests follow one object
 * through a sequence of setters, since switching a mode can also change units, value and the other
 * quantisation. Notification is checked both as a direct call and as a delayed one that needs the
 * message loop to run.
 */
#include "parameters/ParameterValueObject.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace parameter_value_object_tests
{
namespace
{
struct QuantiseCase
{
    int rule;
    float input;
    float expected;
};

// GoogleTest finds this overload by argument type and uses it to describe the parameter, in place
// of a dump of its bytes.
void PrintTo (const QuantiseCase& c, std::ostream* os) { *os << "rule " << c.rule << " of " << c.input; }

class BeatRules : public ::testing::TestWithParam<QuantiseCase> {};

TEST_P (BeatRules, SnapsLengthsInMeasures)
{
    const auto c = GetParam();
    EXPECT_NEAR (ParameterValueObject::applyBeatRule (c.rule, c.input), c.expected, 1.0e-4f)
        << "rule " << c.rule << " input " << c.input;
}

// Dotted lengths are 1.5 times a power of two (0.375 = 1.5 x 0.25, 0.1875 = 1.5 x 0.125) and
// triplets two thirds of one (1/3 = 2/3 x 0.5). The input 0.75 lies halfway between 0.5 and 1 and
// is expected to go up. Rules 1, 12 and -3 must hand the input back, so a number without a rule is
// harmless.
INSTANTIATE_TEST_SUITE_P (Table, BeatRules, ::testing::Values (
    QuantiseCase { 3, 0.3f, 0.25f },        // straight: nearest power of two
    QuantiseCase { 3, -0.3f, -0.25f },      // sign is kept
    QuantiseCase { 3, 0.75f, 1.0f },
    QuantiseCase { 2, 0.3f, 0.375f },       // dotted, next power up when well above
    QuantiseCase { 2, 0.2f, 0.1875f },      // dotted of the power itself
    QuantiseCase { 4, 0.3f, 1.0f / 3.0f },  // triplets
    QuantiseCase { 4, 0.2f, 0.25f * 2.0f / 3.0f },
    QuantiseCase { 5, 0.3f, 1.0f / 3.0f },  // common: triplet band
    QuantiseCase { 5, 0.2f, 0.1875f },      // common: dotted band
    QuantiseCase { 5, 0.7f, 0.75f },
    QuantiseCase { 5, 0.9f, 1.0f },         // common: straight band
    QuantiseCase { 6, 2.4f, 2.0f },         // whole numbers
    QuantiseCase { 6, 2.6f, 3.0f },
    QuantiseCase { 7, 3.5f, 4.0f },         // next even number above
    QuantiseCase { 7, 4.2f, 6.0f },
    QuantiseCase { 8, 3.5f, 4.0f },
    QuantiseCase { 8, 4.5f, 4.0f },
    QuantiseCase { 8, 0.5f, 1.0f },         // remainder toward zero: m = 0
    QuantiseCase { 9, 1.4f, 1.0f },
    QuantiseCase { 10, 2.6f, 3.0f },
    QuantiseCase { 10, 0.3f, 0.25f },       // at or below one measure: still a positive length
    QuantiseCase { 11, 7.3f, 6.0f },
    QuantiseCase { 11, 12.0f, 11.0f },
    QuantiseCase { 1, 0.3f, 0.3f },         // no rule: unchanged
    QuantiseCase { 12, 0.3f, 0.3f },
    QuantiseCase { -3, 0.3f, 0.3f }));

// The inputs lie well below 1/64, the lower end of the default beat range. The comparison treats
// -0.0f and 0.0f as equal, so the sign of the zero is left open here.
TEST (BeatRulesEdge, ValuesBelowTheSmallestBeatBecomeZero)
{
    for (int rule = 2; rule <= 6; ++rule)
    {
        EXPECT_EQ (ParameterValueObject::applyBeatRule (rule, 0.003f), 0.0f) << "rule " << rule;
        EXPECT_EQ (ParameterValueObject::applyBeatRule (rule, -0.003f), 0.0f) << "rule " << rule;
    }
}

TEST (BeatRulesEdge, RuleTenNeverGivesZeroOrNegativeLengths)
{
    for (float a : { 0.0f, 0.001f, 0.01f, 0.4f, 1.0f })
        EXPECT_GT (ParameterValueObject::applyBeatRule (10, a), 0.0f) << a;
}

struct ScaleCase
{
    int mask;
    int baseKey;
    float input;
    float expected;
};

void PrintTo (const ScaleCase& c, std::ostream* os) { *os << "mask " << c.mask << " key " << c.baseKey << " of " << c.input; }

class PitchRules : public ::testing::TestWithParam<ScaleCase> {};

TEST_P (PitchRules, SnapsUpToTheNextNoteOfTheScale)
{
    const auto c = GetParam();
    ParameterValueObject vo;
    vo.setBaseKey (c.baseKey);
    vo.setPitchQuantisation (c.mask);
    EXPECT_FLOAT_EQ (vo.quantise (c.input), c.expected) << "mask " << c.mask << " key " << c.baseKey << " in " << c.input;
}

// Bit n stands for the note n semitones above the base key. Bits 0, 2, 4, 5, 7, 9 and 11 add up to
// 1 + 4 + 16 + 32 + 128 + 512 + 2048 = 2741.
constexpr int cMajor = 2741;

INSTANTIATE_TEST_SUITE_P (Table, PitchRules, ::testing::Values (
    ScaleCase { cMajor, 0, 6.5f, 7.0f },
    ScaleCase { cMajor, 0, 3.7f, 4.0f },
    ScaleCase { cMajor, 0, 11.2f, 11.0f },
    ScaleCase { cMajor, 0, -1.5f, -1.0f },
    ScaleCase { cMajor, 0, 12.0f, 12.0f },
    ScaleCase { cMajor, 0, -13.5f, -13.0f },
    ScaleCase { cMajor, 2, 1.0f, 1.0f },
    ScaleCase { cMajor, 2, 3.0f, 4.0f },   // D major has no Eb: up to E
    ScaleCase { 1 << 7, 0, 5.0f, 7.0f },   // one note per octave
    ScaleCase { 1 << 2, 0, 5.0f, 14.0f },  // nothing above: wraps into the next octave
    ScaleCase { 4095, 0, 5.9f, 5.0f },     // chromatic: truncation only
    ScaleCase { 1, 0, 6.5f, 6.5f },        // off
    ScaleCase { 0, 0, 6.5f, 6.5f }));

TEST (ParameterValueObject, StartsWithTheDocumentedRangesAndUnits)
{
    ParameterValueObject vo;
    EXPECT_EQ (vo.activeMode, ParameterValueObject::unquantisedModeIndex);
    EXPECT_EQ (vo.getFullRange().start, 0.0f);
    EXPECT_EQ (vo.getFullRange().end, 1.0f);
    // 1/64 is a power of two and exact in a float, so an exact comparison is fair.
    EXPECT_EQ (vo.getFullRange (ParameterValueObject::beatModeIndex).start, 0.015625f);
    EXPECT_EQ (vo.getFullRange (ParameterValueObject::beatModeIndex).end, 4.0f);
    EXPECT_EQ (vo.getCurrentRange (ParameterValueObject::pitchModeIndex).start, -24.0f);
    EXPECT_EQ (vo.getCurrentRange (ParameterValueObject::pitchModeIndex).end, 24.0f);
    EXPECT_FALSE (vo.beatMode.enabled);
    EXPECT_FALSE (vo.pitchMode.enabled);
    EXPECT_EQ (vo.beatQuantisation, 0);
    // Off is 1 for pitch but 0 for beats.
    EXPECT_EQ (vo.pitchQuantisation, 1);
    EXPECT_TRUE ((bool) vo.active.getValue());
    EXPECT_FALSE ((bool) vo.changing.getValue());
}

TEST (ParameterValueObject, SetRangeForModeInstallsOnlyTheNamedMode)
{
    ParameterValueObject vo;
    vo.setRangeForMode (2, { -12.0f, 12.0f }, 5, true);
    EXPECT_TRUE (vo.pitchMode.enabled);
    EXPECT_EQ (vo.pitchMode.baseKey, 5);
    EXPECT_TRUE (vo.pitchMode.baseKeySelectable);
    EXPECT_EQ (vo.getCurrentRange (ParameterValueObject::pitchModeIndex).end, 12.0f);
    EXPECT_EQ (vo.activeMode, 0) << "installing a range does not switch modes";

    vo.setRangeForMode (1, { 0.25f, 2.0f }, 9, true);
    EXPECT_TRUE (vo.beatMode.enabled);
    EXPECT_EQ (vo.getFullRange (ParameterValueObject::beatModeIndex).start, 0.25f);

    // Unlike modes 1 and 2 above, installing a range for mode 0 does not set its enabled flag.
    // Mode 0 is still active, so getCurrentRange() without an argument returns this new range.
    vo.setRangeForMode (0, { -80.0f, 6.0f }, 3, true);
    EXPECT_FALSE (vo.unquantisedMode.enabled);
    EXPECT_EQ (vo.getCurrentRange().start, -80.0f);

    const auto before = vo.getFullRange (ParameterValueObject::unquantisedModeIndex).end;
    // 7 names no mode, and the call must leave the unquantised end at 6.
    vo.setRangeForMode (7, { 1.0f, 2.0f }, 0, false);
    EXPECT_EQ (vo.getFullRange (ParameterValueObject::unquantisedModeIndex).end, before);
}

TEST (ParameterValueObject, BeatQuantisationSwitchesModeAndUnits)
{
    ParameterValueObject vo;
    vo.setUnits ("ms");
    // Pitch quantisation is turned on first so that the next call has something to switch off.
    vo.setPitchQuantisation (cMajor);
    vo.setBeatQuantisation (3);

    EXPECT_EQ (vo.activeMode, ParameterValueObject::beatModeIndex);
    EXPECT_TRUE (vo.beatMode.enabled);
    EXPECT_EQ (vo.pitchQuantisation, 1) << "beat quantisation switches pitch quantisation off";
    EXPECT_EQ (vo.units, "meas");
    EXPECT_FLOAT_EQ (vo.quantise (0.3f), 0.25f);

    vo.setBeatQuantisation (0);
    EXPECT_EQ (vo.activeMode, ParameterValueObject::unquantisedModeIndex);
    EXPECT_FLOAT_EQ (vo.quantise (0.3f), 0.3f);
}

// applyBeatRule() knows rules 6 and 9, but the setter does not store them: it raises isInteger and
// leaves the object unquantised. The object is new in each round, so a flag set by 6 cannot make 9
// pass.
TEST (ParameterValueObject, IntegerBeatIndexesOnlySetTheIntegerFlag)
{
    for (int index : { 6, 9 })
    {
        ParameterValueObject vo;
        vo.setBeatQuantisation (index);
        EXPECT_TRUE (vo.isInteger);
        EXPECT_EQ (vo.beatQuantisation, 0);
        EXPECT_EQ (vo.activeMode, 0);
    }
}

TEST (ParameterValueObject, PitchOnThenOffKeepsSemisBecauseUnitsAreShared)
{
    ParameterValueObject vo;
    vo.setUnits ("dB");
    vo.setPitchQuantisation (cMajor);
    EXPECT_EQ (vo.units, "semis");
    EXPECT_EQ (vo.activeMode, ParameterValueObject::pitchModeIndex);
    EXPECT_EQ (vo.beatQuantisation, 0);

    // The earlier "dB" is not remembered. Code that switches pitch quantisation off and wants its
    // old units back has to set them again.
    vo.setPitchQuantisation (1);
    EXPECT_EQ (vo.activeMode, ParameterValueObject::unquantisedModeIndex);
    EXPECT_EQ (vo.units, "semis");
}

TEST (ParameterValueObject, SwitchingModeClampsTheEffectiveValueAndNotifiesAtOnce)
{
    struct Counter : ParameterValueObject::Listener
    {
        void valueObjectChanged (ParameterValueObject*) override { ++calls; }
        int calls = 0;
    } counter;

    ParameterValueObject vo;
    vo.setRange (0.0f, 100.0f);
    // Set before the listener is added, so the counter sees only the effect of the mode switches.
    vo.setEffectiveValue (10.0f, false);
    vo.addListener (&counter);

    // 10 lies outside the default beat range of 1/64 to 4 and is clamped to 4. The call is counted
    // without running the message loop, so it came from inside the setter. Going back changes no
    // value and makes no second call.
    vo.setBeatQuantisation (3);
    EXPECT_EQ (vo.getEffectiveValue(), 4.0f);
    EXPECT_EQ (counter.calls, 1);

    vo.setBeatQuantisation (0);
    EXPECT_EQ (vo.getEffectiveValue(), 4.0f) << "already inside 0..100";
    EXPECT_EQ (counter.calls, 1);
    vo.removeListener (&counter);
}

TEST (ParameterValueObject, DefaultValueGoesToTheBlockOfTheQuantisationInForce)
{
    ParameterValueObject vo;
    vo.setRange (-80.0f, 6.0f);
    // With false the value is given in the units of the range and stored as a proportion: (0 + 80)
    // / (6 + 80) = 80/86, about 0.93. With true, as below, it is stored as given.
    vo.setDefaultValue (0.0f, false);
    EXPECT_FLOAT_EQ (vo.unquantisedMode.defaultValue, 80.0f / 86.0f);
    EXPECT_FLOAT_EQ (vo.getDefaultValue(), 80.0f / 86.0f);

    vo.setBeatQuantisation (3);
    vo.setDefaultValue (0.5f, true);
    EXPECT_EQ (vo.beatMode.defaultValue, 0.5f);
    EXPECT_EQ (vo.getDefaultValue(), 0.5f);

    vo.setPitchQuantisation (cMajor);
    vo.setDefaultValue (0.25f, true);
    EXPECT_EQ (vo.pitchMode.defaultValue, 0.25f);
    EXPECT_EQ (vo.getDefaultValue(), 0.25f);
    EXPECT_FLOAT_EQ (vo.unquantisedMode.defaultValue, 80.0f / 86.0f);
}

TEST (ParameterValueObject, TinyEffectiveValuesAreStoredAsZero)
{
    ParameterValueObject vo;
    // A non-zero value comes first, so the zero read below must come from the second call and not
    // from the initial state.
    vo.setEffectiveValue (0.5f, false);
    vo.setEffectiveValue (5.0e-9f, false);
    EXPECT_EQ (vo.getEffectiveValue(), 0.0f);
    EXPECT_FALSE (std::signbit (vo.getEffectiveValue()));
}

TEST (ParameterValueObject, ListenersAreCalledLastAddedFirstAndOnlyOnce)
{
    struct Recorder : ParameterValueObject::Listener
    {
        Recorder (std::vector<int>& o, int i) : order (o), id (i) {}
        void valueObjectChanged (ParameterValueObject*) override { order.push_back (id); }
        std::vector<int>& order;
        int id;
    };

    const testing_support::ScopedHandOffDrain drain;
    std::vector<int> order;
    Recorder a (order, 1), b (order, 2);
    ParameterValueObject vo;
    vo.addListener (&a);
    vo.addListener (&b);
    // Adding a again must neither add a second entry nor move the first. A second entry would give
    // 1, 2, 1 and a move 1, 2 instead of the expected 2, 1.
    vo.addListener (&a);

    vo.setEffectiveValue (0.5f, true);
    EXPECT_EQ (order, (std::vector<int> { 2, 1 }));

    order.clear();
    vo.notifyListeners (false);
    EXPECT_TRUE (order.empty()) << "asynchronous notification waits for the message loop";
    testing_support::runMessageLoopUntil ([&] { return order.size() == 2; });
    EXPECT_EQ (order, (std::vector<int> { 2, 1 }));

    vo.removeListener (&a);
    vo.removeListener (&b);
}

TEST (ParameterValueObject, AChangeOffTheMessageThreadReachesTheListenersThroughTheMessageLoop)
{
    struct Recorder : ParameterValueObject::Listener
    {
        void valueObjectChanged (ParameterValueObject*) override
        {
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            ++calls;
        }

        std::atomic<int> calls { 0 };
        std::atomic<bool> onMessageThread { false };
    } recorder;

    const testing_support::ScopedHandOffDrain drain;
    ParameterValueObject vo;
    vo.addListener (&recorder);

    // As the audio thread does when the XY morph moves a Control bound to this value.
    std::size_t allocations = 99, writes = 99, locks = 99;
    std::thread audio ([&]
    {
        const testing_support::ScopedAllocationCounter counter;
        vo.setEffectiveValue (0.5f, true);
        vo.setEffectiveValue (0.6f, true);
        allocations = counter.count();
        writes = counter.writes();
        locks = counter.locks();
    });
    audio.join();
    // The message loop has not run since the changes, so the new value is already readable while
    // the listener has heard nothing.
    EXPECT_EQ (recorder.calls.load(), 0) << "the audio thread must not walk a list the message thread edits";
    EXPECT_EQ (vo.getEffectiveValue(), 0.6f);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (writes, 0u) << "nothing is posted to the message queue";
    EXPECT_EQ (locks, 0u);

    testing_support::runMessageLoopUntil ([&] { return recorder.calls.load() > 0; });
    // The loop keeps running after the first call to give a second, unwanted one time to arrive.
    testing_support::runMessageLoopFor (testing_support::handOffWaitMs);
    EXPECT_EQ (recorder.calls.load(), 1) << "changes in a row arrive as one call";
    EXPECT_TRUE (recorder.onMessageThread.load());
    vo.removeListener (&recorder);
}

TEST (ParameterValueObject, PublishesModulationForDisplay)
{
    ParameterValueObject vo;
    vo.modulationOffset = 0.25f;
    EXPECT_EQ (vo.getDisplayedModulation(), 0.0f);
    // The display holds a copy of its own: changing modulationOffset does not show until it is
    // published, and clearing sets the displayed value back to 0. isModulated() is true on
    // linkCount alone, even with nothing displayed.
    vo.publishModulation();
    EXPECT_EQ (vo.getDisplayedModulation(), 0.25f);
    vo.clearModulationDisplay();
    EXPECT_EQ (vo.getDisplayedModulation(), 0.0f);

    vo.linkCount = 1;
    EXPECT_TRUE (vo.isModulated());
}

TEST (ParameterValueObject, ColourSetsIconOutlines)
{
    ParameterValueObject vo;
    // The alpha 0x80 is 128/255, about 0.50. getColour() returns the colour opaque and
    // alternateIconOutline keeps the alpha, while iconOutline gets about a third of it, 0.166. The
    // tolerance leaves room for alpha being stored in steps of 1/255. With true, as below,
    // iconOutline takes the colour unreduced.
    vo.setColour (juce::Colour (0x80ff0000), false);
    EXPECT_EQ (vo.getColour(), juce::Colour (0xffff0000));
    EXPECT_EQ (vo.alternateIconOutline.colour, juce::Colour (0x80ff0000));
    EXPECT_NEAR (vo.iconOutline.colour.getFloatAlpha(), (128.0f / 255.0f) * 0.33f, 0.01f);

    vo.setColour (juce::Colour (0xff00ff00), true);
    EXPECT_EQ (vo.iconOutline.colour, juce::Colour (0xff00ff00));
}
} // namespace

} // namespace parameter_value_object_tests
