/*
 * Drives a pad-controlled effect processor through its public interface and checks parameters,
 * control-point geometry, gain, history, session trees, slot binding and threading. The X and Y
 * parameters give a pad position, a control point turns it into a value, and a pad gesture or a
 * block with Engage on writes that value to a Control, which can share its value object with a
 * slot parameter. Tests that switch on effects-host mode and then set values wait for the settings
 * loader or drain the messages first, since late results would disturb what they set. Real-time
 * tests run blocks on a separate thread and judge them by counters taken there.
 */
#include "toplevel/BrindlexProcessor.h"
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "hosting/EffectsHost.h"
#include "support/AllocationCounter.h"
#include "support/HostNotificationCounter.h"
#include "support/MessageLoop.h"
#include "support/MidiTraffic.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace brindlex_processor_tests
{
namespace
{
/** Sets the process-wide sample rate for one test and puts the old one back. */
struct ScopedSharedRate
{
    // Declare this after the processor it is given: locals are destroyed in reverse order, so the
    // rate goes back while the processor behind the reference still exists.
    ScopedSharedRate (BrindlexProcessor& p, double rate) : data (p.sharedState()), old (data.deviceSetup.sampleRate)
    {
        data.deviceSetup.sampleRate = rate;
    }
    ~ScopedSharedRate() { data.deviceSetup.sampleRate = old; }

    // Members are initialised in declaration order, so data must stay ahead of old, whose
    // initialiser reads the rate through it.
    MySharedData& data;
    double old;
};

// Needs a buffer of at least two channels. Blocks are processed in place, so callers refill before
// a block whose input matters; otherwise a gain would be applied to its own earlier output.
void fill (juce::AudioBuffer<float>& b, float left, float right)
{
    juce::FloatVectorOperations::fill (b.getWritePointer (0), left, b.getNumSamples());
    juce::FloatVectorOperations::fill (b.getWritePointer (1), right, b.getNumSamples());
}

// Takes normalised parameter values from 0 to 1, not pad coordinates: the geometry uses y' = 1 -
// Y, so setPad (p, 0, 0) puts the pad at (0, 1). X is written first, so for a moment the new X
// stands beside the old Y.
void setPad (BrindlexProcessor& p, float x, float y)
{
    p.getParam (BrindlexProcessor::xIndex)->setValueInternal (x, true);
    p.getParam (BrindlexProcessor::yIndex)->setValueInternal (y, true);
}

/** Point 0 alone, with the given geometry and mode. */
void usePointZero (BrindlexProcessor& p, ControlPoint geometry)
{
    // This switches point 0 off too; it comes back on through the enabled flag in the geometry,
    // which makePoint sets to true.
    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        p.getControlPoint (j).enabled = false;

    // The whole struct is replaced, so the slot index, parameter index and parameter name of point
    // 0 are overwritten along with the geometry.
    p.getControlPoint (0) = geometry;
}

/** What an audio thread did in a run of blocks, and how often the host was notified meanwhile. */
struct AudioThreadCounts
{
    // The 99s make a result that was not filled in fail the zero checks, and 99 locks against 0
    // notifications also fails the check that the two are equal.
    std::size_t allocations = 99, writes = 99, locks = 99, hostNotifications = 0;
};

/** Runs blocks on a thread of their own, as an audio thread does, counting what it must not do. */
AudioThreadCounts runOnAudioThread (testing_support::HostNotificationCounter& host, const std::function<void()>& blocks)
{
    // Lives on the caller's stack while the new thread writes to it through the reference capture,
    // which holds only because the function joins the thread before returning.
    AudioThreadCounts counts;
    std::thread audio ([&]
    {
        // Must run on the new thread, because it is the calling thread that gets watched. The
        // count read next is the baseline, so notifications from earlier runs drop out of the
        // difference.
        host.watchCallingThread();
        const auto notifiedBefore = host.count();
        // Constructed after the thread has started and the host watch is set up, so what those
        // steps cost stays out of the counts.
        const testing_support::ScopedAllocationCounter counter;
        blocks();
        // Read while the counter is still in scope, directly after the blocks, so that nothing but
        // the blocks under test lies between.
        counts = { counter.count(), counter.writes(), counter.locks(), host.count() - notifiedBefore };
    });
    // The join makes the write to counts visible to this thread and keeps the captured references
    // valid for as long as the audio thread uses them.
    audio.join();
    return counts;
}

// Coordinates are pad coordinates, with y growing downwards. The binding fields keep the values of
// a freshly constructed ControlPoint, so a caller who needs a binding has to set plugIndex,
// paramIndex and paramName after assigning the result.
ControlPoint makePoint (float sx, float sy, float ex, float ey, bool radial, bool invert)
{
    ControlPoint cp;
    cp.start_x = sx;
    cp.start_y = sy;
    cp.end_x = ex;
    cp.end_y = ey;
    cp.radial = radial;
    cp.invert = invert;
    cp.enabled = true;
    return cp;
}
} // namespace

//==============================================================================
TEST (BrindlexProcessor, FifteenParametersInTheirFixedOrderWithTheirSettings)
{
    BrindlexProcessor p;
    EXPECT_EQ (p.getName(), "Brindlex");
    EXPECT_EQ (p.getUniqueId(), 51);
    ASSERT_EQ (p.getNumParams(), 15);
    // Checked beside the processor's own count, so a parameter that is in one list but not
    // registered in the other shows up.
    EXPECT_EQ (p.getParameters().size(), 15);

    // A negative defaultNorm lies outside the normalised range and marks a row whose default is
    // not compared.
    struct Row { int index; const char* name; const char* units; float lo, hi, defaultNorm; int settingsMode; bool meta; };
    // The Controls are sampled by their first and last entry, 6 and 13; 7 to 12 do not appear in
    // this table.
    const Row rows[] = {
        { 1, "Fade Speeed", "%", 0.0f, 100.0f, 0.5f, 0, false },
        { 2, "Makeup Gain", "dB", -24.0f, 24.0f, -1.0f, 0, false },
        { 3, "Engage", "", 0.0f, 1.0f, -1.0f, 1, false },
        { 4, "X", "%", 0.0f, 100.0f, 0.5f, 1, false },
        { 5, "Y", "%", 0.0f, 100.0f, 0.5f, 1, false },
        { 6, "Control 1", "%", 0.0f, 100.0f, 0.5f, 0, true },
        { 13, "Control 8", "%", 0.0f, 100.0f, 0.5f, 0, true },
        { 14, "Rec Auto", "", 0.0f, 1.0f, -1.0f, 1, false },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        auto& param = *p.getParam (r.index);
        EXPECT_EQ (param.getName (100), r.name);
        EXPECT_EQ (param.getUnits(), r.units);
        EXPECT_FLOAT_EQ (param.getCurrentRange().start, r.lo);
        EXPECT_FLOAT_EQ (param.getCurrentRange().end, r.hi);
        EXPECT_EQ (param.settingsMode, r.settingsMode);
        EXPECT_EQ (param.isMeta, r.meta);

        if (r.defaultNorm >= 0.0f)
        {
            EXPECT_FLOAT_EQ (param.getDefaultValue(), r.defaultNorm);
        }
    }

    // Param 0 is the base's "Mix", sharing its value object.
    EXPECT_EQ (p.getParam (0)->getValueObject(), p.getMixParam().getValueObject());
    EXPECT_EQ (p.getParam (0)->getName (100), "Mix");

    // Makeup starts at 0 dB, the middle of its travel.
    EXPECT_NEAR (p.getParam (2)->getModulatedValue(), 0.0f, 1.0e-4f);
    // On the -24 to 24 dB range, 0 dB is (0 + 24) / 48 = 0.5.
    EXPECT_NEAR (p.getParam (2)->getValue(), 0.5f, 1.0e-4f);
    // getParamName gives a different text from getName, for which the table above expects "Makeup
    // Gain".
    EXPECT_EQ (p.getParam (2)->getParamName(), "Makeup");
    EXPECT_TRUE (p.getParam (14)->getValueObject()->isInteger);
    EXPECT_EQ (p.getParam (3)->getValueObject()->getColour(), juce::Colour (0xff9acd32));
    EXPECT_EQ (p.getParam (14)->getValueObject()->getColour(), juce::Colour (0xff800000));

    // The Controls' colours step around the hue circle.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (p.getControl (j).getValueObject()->getColour(),
                   juce::Colour (0xff0000ff).withRotatedHue ((float) j * 0.125f).withSaturation (0.7f));

    // "Engage", "X" and "Y" each get a locked step sequencer.
    auto mods = p.getModulators();
    // The count has to be an assertion, since without three entries the loop below would check too
    // little and still pass.
    ASSERT_EQ (mods.size(), 3);

    for (auto* m : mods)
    {
        EXPECT_EQ (m->getTypeCode(), 4);
        EXPECT_TRUE (m->locked);
    }

    EXPECT_EQ (p.getHistoryQueue()->getCapacity(), 2000);
}

// Fixes the state of a processor that has loaded no session. Other tests lean on it, for example
// on points 0 to 3 being on and 4 to 7 being off.
TEST (BrindlexProcessor, ControlPointsStartWithTheirInitialBindingsAndGeometry)
{
    BrindlexProcessor p;

    for (int j = 0; j < 8; ++j)
    {
        SCOPED_TRACE (j);
        const auto& cp = p.getControlPoint (j);
        EXPECT_EQ (cp.enabled, j < 4);
        // Two points share a slot and take its parameters 0 and 1, so point 5 belongs to slot 5 /
        // 2 = 2, parameter 5 % 2 = 1.
        EXPECT_EQ (cp.plugIndex, j / 2);
        EXPECT_EQ (cp.paramIndex, j % 2);
        EXPECT_EQ (cp.paramName, "0");
        EXPECT_EQ (cp.start_x, 0.0f);
        // Points 0, 1, 4 and 5 start at the corner (0, 1), the other four at (0, 0). The end is
        // the centre of the pad for all eight, so each has a length of about 0.7071.
        EXPECT_EQ (cp.start_y, (j == 0 || j == 1 || j == 4 || j == 5) ? 1.0f : 0.0f);
        EXPECT_EQ (cp.end_x, 0.5f);
        EXPECT_EQ (cp.end_y, 0.5f);
        EXPECT_TRUE (cp.radial);
        EXPECT_FALSE (cp.invert);
        // These accessors take the parameter index, not the point number. The Controls begin at
        // parameter 6, so point j is reached as j + 6.
        EXPECT_EQ (p.getControlPointPlugIndex (j + 6), j / 2);
        EXPECT_EQ (p.getControlPointParamIndex (j + 6), j % 2);
    }

    // Parameter index 7 is point 1, whose slot is 1 / 2 = 0; the refused -1 must leave that 0 in
    // place.
    p.setControlPointPlugIndex (7, -1); // ignored
    EXPECT_EQ (p.getControlPointPlugIndex (7), 0);
    p.setControlPointPlugIndex (7, 3);
    EXPECT_EQ (p.getControlPointPlugIndex (7), 3);
}

// Checks the geometry by itself: getControlPointValue is asked directly, so no block, gesture or
// Engage is involved.
TEST (BrindlexProcessor, MorphValueFollowsThePadInRadialAndLinearModes)
{
    BrindlexProcessor p;

    // Y is flipped: pad y' = 1 - Y.
    struct Row { const char* what; ControlPoint cp; float x, y, expected; };
    // Worked rows: "radial half way" has X = Y = 0.25, so the pad is at (0.25, 0.75), 0.3536 from
    // the start (0, 1); with a length of 0.7071 the value is 1 - 0.5 = 0.5. "linear projection"
    // has the pad at (0.75, 0.1); only the part along the line counts, 0.25 / 0.5 = 0.5, and the
    // height is irrelevant. Before the start the linear value stays at 1, and beyond the radial
    // length it stays at 0. A point without length gives 1 on itself and 0 elsewhere.
    const Row rows[] = {
        { "radial on start", makePoint (0, 1, 0.5f, 0.5f, true, false), 0.0f, 0.0f, 1.0f },
        { "radial at distance L", makePoint (0, 1, 0.5f, 0.5f, true, false), 0.5f, 0.5f, 0.0f },
        { "radial beyond L", makePoint (0, 1, 0.5f, 0.5f, true, false), 1.0f, 1.0f, 0.0f },
        { "radial half way", makePoint (0, 1, 0.5f, 0.5f, true, false), 0.25f, 0.25f, 0.5f },
        { "radial other side", makePoint (0.5f, 0.5f, 1.0f, 0.5f, true, false), 0.25f, 0.5f, 0.5f },
        { "radial inverted on start", makePoint (0, 1, 0.5f, 0.5f, true, true), 0.0f, 0.0f, 0.0f },
        { "linear at end", makePoint (0.5f, 0.5f, 1.0f, 0.5f, false, false), 1.0f, 0.5f, 0.0f },
        { "linear projection", makePoint (0.5f, 0.5f, 1.0f, 0.5f, false, false), 0.75f, 0.9f, 0.5f },
        { "linear behind start", makePoint (0.5f, 0.5f, 1.0f, 0.5f, false, false), 0.1f, 0.2f, 1.0f },
        { "linear perpendicular", makePoint (0.5f, 0.5f, 1.0f, 0.5f, false, false), 0.5f, 1.0f, 1.0f },
        { "linear inverted", makePoint (0.5f, 0.5f, 1.0f, 0.5f, false, true), 0.75f, 0.1f, 0.5f },
        { "coincident on point", makePoint (0.5f, 0.5f, 0.5f, 0.5f, true, false), 0.5f, 0.5f, 1.0f },
        { "coincident elsewhere", makePoint (0.5f, 0.5f, 0.5f, 0.5f, false, false), 0.6f, 0.5f, 0.0f },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // The point goes in before the pad moves, so the value is worked out for this row's
        // geometry and position and not for a mix with the previous row.
        usePointZero (p, r.cp);
        setPad (p, r.x, r.y);
        EXPECT_NEAR (p.getControlPointValue (0), r.expected, 1.0e-4f);
    }

    // The result spans the Control's current range, in normalised terms of its full range.
    p.getControl (0).setCurrentRange (20.0f, 60.0f);
    // The table's last row left a point without length, so a normal radial one is put back before
    // the range is checked.
    usePointZero (p, makePoint (0, 1, 0.5f, 0.5f, true, false));
    setPad (p, 0.0f, 0.0f);
    // The full range is 0 to 100, so the current range 20 to 60 is 0.2 to 0.6 in normalised terms.
    // A morph value of 1 gives 0.2 + 1 * 0.4 = 0.6, and the inverted value of 0 gives 0.2.
    EXPECT_NEAR (p.getControlPointValue (0), 0.6f, 1.0e-4f);
    p.getControlPoint (0).invert = true; // inverted on the start: the start of the current range
    EXPECT_NEAR (p.getControlPointValue (0), 0.2f, 1.0e-4f);
}

//==============================================================================
TEST (BrindlexProcessor, WithoutASharedSampleRateTheBlockPassesUntouched)
{
    BrindlexProcessor p;
    ScopedSharedRate rate (p, 0.0);
    // With 12 dB set, a block that was processed after all would come out about four times as
    // loud, so unchanged samples show that the gain was skipped.
    p.getParam (BrindlexProcessor::makeupIndex)->setUnnormalisedValue (12.0f);

    juce::AudioBuffer<float> b (2, 128);
    fill (b, 0.25f, -0.5f);
    juce::MidiBuffer midi;
    p.processInternal (b, midi);

    EXPECT_EQ (b.getSample (0, 77), 0.25f);
    EXPECT_EQ (b.getSample (1, 77), -0.5f);
    // The history is skipped too: 128 samples would otherwise leave a phase of 128 mod 50 = 28.
    EXPECT_EQ (p.getHistoryPhase(), 0);
}

TEST (BrindlexProcessor, MakeupGainScalesTheBlock)
{
    // The factor is 10^(dB / 20): 6 dB gives 10^0.3 = 1.99526 and -24 dB gives 10^-1.2 = 0.0631.
    struct Row { float db; float factor; };
    const Row rows[] = { { 0.0f, 1.0f }, { 6.0f, 1.9952623f }, { -24.0f, 0.0630957f } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.db);
        BrindlexProcessor p;
        // A sample rate above 0 is a precondition here, because with a rate of 0 the block passes
        // through unscaled.
        ScopedSharedRate rate (p, 48000.0);
        p.getParam (BrindlexProcessor::makeupIndex)->setUnnormalisedValue (r.db);

        juce::AudioBuffer<float> b (2, 256);
        fill (b, 0.25f, -0.5f);
        juce::MidiBuffer midi;
        p.processInternal (b, midi);

        // A JUCE buffer carries a cleared flag that lets later operations treat it as silence, so
        // a block with signal must not leave with the flag set.
        EXPECT_FALSE (b.hasBeenCleared());
        EXPECT_NEAR (b.getSample (0, 100), 0.25f * r.factor, 1.0e-5f);
        EXPECT_NEAR (b.getSample (1, 100), -0.5f * r.factor, 1.0e-5f);
    }
}

// The phase is what carries the spacing of the history values across block borders, so that blocks
// whose size is not a multiple of 50 do not restart the spacing.
TEST (BrindlexProcessor, HistoryTakesAboutOneValuePerFiftySamplesAndCarriesThePhase)
{
    BrindlexProcessor p;
    ScopedSharedRate rate (p, 48000.0);
    auto queue = p.getHistoryQueue();
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 512);

    fill (b, 0.2f, 0.6f);
    p.processInternal (b, midi);
    // 512 samples hold ten spans of 50 with 12 left over. After the second block 1024 mod 50 = 24
    // are left, so the remainder is carried on and not reset.
    EXPECT_EQ (p.getHistoryPhase(), 12);
    EXPECT_EQ (queue->getNumReady(), 10);

    fill (b, 0.2f, 0.6f);
    p.processInternal (b, midi);
    EXPECT_EQ (p.getHistoryPhase(), 24);
    EXPECT_EQ (queue->getNumReady(), 20); // (512 - 12) / 50 more

    // Reads exactly the twenty values that are ready, which also empties the queue before the
    // overflow check below.
    float values[20] = {};
    queue->read (values, 20);

    for (float v : values)
        EXPECT_NEAR (v, 0.4f, 1.0e-6f); // the mean of both channels

    // A full queue drops values instead of overwriting.
    for (int i = 0; i < 300; ++i)
    {
        fill (b, 0.2f, 0.6f);
        p.processInternal (b, midi);
    }

    // The 300 blocks offer roughly ten values each, near 3000 against a capacity of 2000. The
    // count settles two below the capacity, and that exact number is what this line pins.
    EXPECT_EQ (queue->getNumReady(), 1998);
}

// Runs one block with Engage off and one with it on, from the same starting values and the same
// pad position, so that Engage and the gesture on Control 1 are what can make a difference.
TEST (BrindlexProcessor, EngageDrivesTheEnabledControlsUnlessTheyAreBeingMoved)
{
    BrindlexProcessor p;
    ScopedSharedRate rate (p, 48000.0);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 64);

    for (int j = 0; j < 8; ++j)
        p.getControl (j).setValueInternal (0.3f, true);

    // The value 0.3 set above differs from what the enabled points give here, 1 for points 0 and 1
    // and 0 for points 2 and 3, so any write by a block becomes visible.
    setPad (p, 0.0f, 0.0f); // on the start of points 0 and 1

    fill (b, 0.1f, 0.1f);
    p.processInternal (b, midi);

    for (int j = 0; j < 8; ++j)
        EXPECT_FLOAT_EQ (p.getControl (j).getValue(), 0.3f) << "Engage off moves nothing, control " << j;

    p.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);
    // An open gesture marks the Control as being moved by hand, and the block must leave it alone.
    // It is closed only after the block, since closing it earlier would let the block write to it.
    p.getControl (1).beginGesture();
    fill (b, 0.1f, 0.1f);
    p.processInternal (b, midi);
    p.getControl (1).endGesture();

    for (int j = 0; j < 8; ++j)
    {
        SCOPED_TRACE (j);
        // Control 1 is held by the gesture and points 4 to 7 are off by default, so these five
        // keep 0.3. Point 1 would otherwise have gone to 1.
        const float expected = (j == 1 || j >= 4) ? 0.3f : p.getControlPointValue (j);
        EXPECT_NEAR (p.getControl (j).getValue(), expected, 1.0e-5f);
    }

    // Fixed numbers, because the loop above compares with getControlPointValue and would accept an
    // error that both sides share.
    EXPECT_NEAR (p.getControl (0).getValue(), 1.0f, 1.0e-5f);
    EXPECT_NEAR (p.getControl (2).getValue(), 0.0f, 1.0e-5f); // start (0, 0) is far from pad (0, 1)
}

// Covers the processor without effects-host mode, first with Engage off and then with it on,
// because Engage adds the writes to the Controls.
TEST (BrindlexProcessor, ProcessingDoesNotAllocateOnceSized)
{
    BrindlexProcessor p;
    ScopedSharedRate rate (p, 48000.0);
    // Prepared for 256 samples, the size of the blocks used below, so that buffers are sized
    // before counting starts.
    p.prepareInternal (48000.0, 256);
    p.getParam (BrindlexProcessor::makeupIndex)->setUnnormalisedValue (3.0f);
    const testing_support::MidiTraffic traffic;
    juce::MidiBuffer midi;
    // Space is reserved here so that filling the buffer in the counted run does not have to grow
    // it, which would show up as an allocation of the test's own.
    testing_support::MidiTraffic::reserve (midi);
    juce::AudioBuffer<float> b (2, 256);
    testing_support::HostNotificationCounter host (p.getParameters());

    for (float engage : { 0.0f, 1.0f })
    {
        p.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (engage);
        fill (b, 0.1f, 0.1f);
        // One block runs uncounted after Engage has changed, because the first block in a new
        // state may do work that later blocks do not repeat.
        p.processInternal (b, midi); // settles any first-use work

        const auto counts = runOnAudioThread (host, [&]
        {
            for (int i = 0; i < 4; ++i)
            {
                // The host moves the pad, as its automation does, on the audio thread.
                p.getParam (BrindlexProcessor::xIndex)->setValueNotifyingHost (0.1f * (float) i);
                p.getParam (BrindlexProcessor::yIndex)->setValueNotifyingHost (0.2f);
                traffic.fill (midi, i, 256);
                fill (b, 0.1f, 0.1f);
                p.processInternal (b, midi);
            }
        });

        EXPECT_EQ (counts.allocations, 0u) << "engage " << engage;
        EXPECT_EQ (counts.writes, 0u) << "engage " << engage;
        // JUCE takes the parameter's listener lock when it notifies, so one lock goes with one
        // notification. A lock taken anywhere else in the block makes the two counts differ.
        EXPECT_EQ (counts.locks, counts.hostNotifications) << "only the host notifications' listener lock, engage " << engage;
        // Four blocks make eight pad writes, so 7 is a floor and not an exact count; with Engage
        // on at least four more must come from the Controls. The floor also keeps the equality
        // above from passing as 0 == 0.
        EXPECT_GE (counts.hostNotifications, engage == 0.0f ? 7u : 11u) << "the pad, and with Engage the Controls, told the host";
    }
}

//==============================================================================
TEST (BrindlexProcessor, PadGesturesBecomeControlGesturesAndDragTheControls)
{
    BrindlexProcessor p;
    auto& x = *p.getParam (BrindlexProcessor::xIndex);
    setPad (p, 0.0f, 0.0f);
    // Point 4 is off by default, so its Control must keep this value while the pad is dragged.
    const float disabledBefore = p.getControl (4).getValue();

    // A gesture on X alone opens gestures on all eight Controls, including those whose point is
    // off; being off stops the value from following, not the gesture.
    x.beginGesture();

    for (int j = 0; j < 8; ++j)
        EXPECT_TRUE (p.getControl (j).isChanging()) << j;

    x.setValueInternal (0.25f, true); // as the pad does it; pad (0.25, 1): half way to the end of point 0
    EXPECT_NEAR (p.getControl (0).getValue(), p.getControlPointValue (0), 1.0e-5f);
    // The distance from the start (0, 1) is 0.25 and the length is 0.7071, so the value is 1 -
    // 0.3536 = 0.6464. This number is independent of getControlPointValue, which the line above
    // relies on.
    EXPECT_NEAR (p.getControl (0).getValue(), 1.0f - 0.25f / std::hypot (0.5f, 0.5f), 1.0e-4f);
    EXPECT_FLOAT_EQ (p.getControl (4).getValue(), disabledBefore); // disabled point stays

    // Has to pair with the beginGesture above, as the Controls count as being changed until the
    // pad's gesture ends.
    x.endGesture();

    for (int j = 0; j < 8; ++j)
        EXPECT_FALSE (p.getControl (j).isChanging()) << j;
}

//==============================================================================
TEST (BrindlexProcessor, ControlPointsRoundTripThroughTheSessionTree)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first

    auto& cp = p.getControlPoint (2);
    // Assigning the result replaces the whole struct, so the binding fields and the enabled flag
    // are set after it and not before.
    cp = makePoint (0.1f, 0.2f, 0.3f, 0.4f, false, true);
    cp.plugIndex = 5;
    cp.paramIndex = 7;
    cp.paramName = "Cutoff";
    // Point 2 is on by default and makePoint switches it on as well, so finding it off after
    // loading shows that the flag came from the session.
    cp.enabled = false;
    p.getControl (2).getValueObject()->setColour (juce::Colour (0xff123456), true);

    juce::ValueTree session ("Brindlex");
    p.saveExtraState (session);
    EXPECT_TRUE (session.getChildWithName ("effectsChain").isValid());

    auto saved = session.getChildWithName ("ControlPoint2");
    ASSERT_TRUE (saved.isValid());
    // The colour is stored as text, eight hex digits with alpha first, and not as a number.
    EXPECT_EQ (saved["color"].toString(), "ff123456");
    EXPECT_EQ ((int) saved["plugIndex"], 5);

    // A second processor loads the session, so a value that was not saved cannot be supplied by
    // the one that wrote it.
    BrindlexProcessor q;
    q.setEffectsHostMode (true);
    ASSERT_TRUE (q.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    // A ValueTree is a handle to shared data and loading can add children to the tree it is given,
    // so a copy keeps the saved session as it was.
    q.loadExtraState (session.createCopy());
    const auto& r = q.getControlPoint (2);
    EXPECT_FLOAT_EQ (r.start_x, 0.1f);
    EXPECT_FLOAT_EQ (r.start_y, 0.2f);
    EXPECT_FLOAT_EQ (r.end_x, 0.3f);
    EXPECT_FLOAT_EQ (r.end_y, 0.4f);
    EXPECT_EQ (r.plugIndex, 5);
    EXPECT_EQ (r.paramIndex, 7);
    EXPECT_EQ (r.paramName, "Cutoff");
    EXPECT_FALSE (r.radial);
    EXPECT_TRUE (r.invert);
    EXPECT_FALSE (r.enabled);
    EXPECT_EQ (q.getControl (2).getValueObject()->getColour(), juce::Colour (0xff123456));
}

// Loads a sparse session: one point with two coordinates out of range and nothing else. It shows
// which fields are clamped, which keep their old value and which are reset.
TEST (BrindlexProcessor, LoadingClampsCoordinatesDefaultsMissingNamesAndFixesRanges)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    const auto colourBefore = p.getControl (3).getValueObject()->getColour();

    juce::ValueTree session ("Brindlex");
    auto point = session.getOrCreateChildWithName ("ControlPoint3", nullptr);
    // Finite values outside 0 to 1 are pulled to the nearest edge: -0.5 becomes 0 and 1.7 becomes
    // 1.
    point.setProperty ("start_x", -0.5, nullptr);
    point.setProperty ("end_y", 1.7, nullptr);

    // Both ranges are bent out of shape before loading, so that the checks at the end can tell a
    // load that restores them from one that does not touch them.
    p.getParam (BrindlexProcessor::engageIndex)->setRange (0.0f, 5.0f);
    p.getParam (BrindlexProcessor::mixIndex)->setCurrentRange (10.0f, 20.0f);
    p.loadExtraState (session);

    const auto& r = p.getControlPoint (3);
    EXPECT_EQ (r.start_x, 0.0f);
    EXPECT_EQ (r.end_y, 1.0f);
    EXPECT_EQ (r.start_y, 0.0f); // missing: kept
    // A missing index keeps the initial binding, 3 / 2 = 1 for point 3, whereas the missing name
    // on the next line becomes empty.
    EXPECT_EQ (r.plugIndex, 1);
    EXPECT_TRUE (r.paramName.isEmpty());
    EXPECT_EQ (p.getControl (3).getValueObject()->getColour(), colourBefore);
    EXPECT_TRUE (session.getChildWithName ("ControlPoint7").isValid()); // made when missing

    auto& engage = *p.getParam (BrindlexProcessor::engageIndex);
    EXPECT_EQ (engage.getFullRange().start, 0.0f);
    EXPECT_EQ (engage.getFullRange().end, 1.0f);
    EXPECT_EQ (engage.getCurrentRange().end, 1.0f);
    EXPECT_TRUE (engage.getValueObject()->isInteger);

    auto& mix = *p.getParam (BrindlexProcessor::mixIndex);
    EXPECT_EQ (mix.getFullRange().end, 100.0f);
    EXPECT_EQ (mix.getCurrentRange().start, 0.0f);
    EXPECT_EQ (mix.getCurrentRange().end, 100.0f);
}

// Binding makes the Control and the slot parameter share one value object, and the tests compare
// pointers for that reason: equal values alone would not show it.
TEST (BrindlexProcessor, BindingLinksTheControlToTheSlotParameterAndKeepsItsColour)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    auto* chain = p.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    auto* effect = chain->getEffect (0);
    ASSERT_NE (effect, nullptr);
    // Control 1 is assigned parameter 0 of slot 0 at first, so parameter 1 makes the later re-bind
    // a visible change.
    auto* target = effect->getParam (1);
    ASSERT_NE (target, nullptr);

    auto& control = p.getControl (0);
    auto* before = control.getValueObject();
    // The colour belongs to the value object, which binding exchanges, so it has to be remembered
    // before the object is replaced.
    const auto colour = before->getColour();

    p.setControlPointParamIndex (6, -1); // ignored
    EXPECT_EQ (p.getControlPointParamIndex (6), 0);

    // The index may point past the last parameter. It is stored, but the Control keeps its value
    // object and the point keeps its name, because there is nothing to bind to.
    p.setControlPointParamIndex (6, effect->getNumParams() + 3); // past the end: index only
    EXPECT_EQ (p.getControlPointParamIndex (6), effect->getNumParams() + 3);
    EXPECT_EQ (control.getValueObject(), before);
    EXPECT_EQ (p.getControlPoint (0).paramName, "0");

    p.setControlPointParamIndex (6, 1);
    EXPECT_EQ (p.getControlPointParamIndex (6), 1);
    EXPECT_EQ (control.getValueObject(), target->getValueObject());
    EXPECT_EQ (p.getControlPoint (0).paramName, target->getName (1024));
    // The Control's colour is carried over to the shared object, so the slot parameter shows it
    // from now on as well.
    EXPECT_EQ (control.getValueObject()->getColour(), colour);

    // Moving the Control moves the slot parameter.
    control.setValueInternal (0.8f, true);
    // No copy step is involved: after binding, both parameters read the same value object.
    EXPECT_NEAR (target->getValue(), 0.8f, 1.0e-5f);

    // A chain change re-binds by the stored name even when the index went stale.
    p.getControlPoint (0).paramIndex = 0;
    // Called directly, so the re-bind is complete when the call returns and the message loop need
    // not run. The name stored at the last bind belongs to parameter 1 and wins over the index 0
    // set above.
    p.changeListenerCallback (chain);
    EXPECT_EQ (p.getControlPointParamIndex (6), 1);
    EXPECT_EQ (control.getValueObject(), target->getValueObject());
}

//==============================================================================
TEST (BrindlexProcessor, EngageSwitchesOnlyTheLiveSlotsAndOpensControlGestures)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    auto* chain = p.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    // The returned slot is not needed; the checks below rely on slot 1 existing after this call.
    chain->getSlot (1);
    ASSERT_GE (chain->getNumSlots(), 2);
    auto* live = chain->getEffect (0);
    auto* notLive = chain->getEffect (1);
    // The two effects start alike, both switched off, and differ only in their Live parameter, so
    // a different outcome can be put down to Live.
    live->getLiveParam().setUnnormalisedValue (1.0f);
    notLive->getLiveParam().setUnnormalisedValue (0.0f);
    live->getEnabledParam().setUnnormalisedValue (0.0f);
    notLive->getEnabledParam().setUnnormalisedValue (0.0f);

    auto& engage = *p.getParam (BrindlexProcessor::engageIndex);
    // No audio block runs in this test, so the switching has to follow from the change of value
    // itself.
    engage.setValueInternal (1.0f, true);
    EXPECT_EQ (live->getEnabledParam().getModulatedValue(), 1.0f);
    EXPECT_EQ (notLive->getEnabledParam().getModulatedValue(), 0.0f);

    // Engage opens gestures only for Controls whose point is on, here 0 to 3, unlike a pad
    // gesture, which opens them for all eight.
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (p.getControl (j).isChanging(), j < 4) << j;

    engage.setValueInternal (0.0f, true);
    EXPECT_EQ (live->getEnabledParam().getModulatedValue(), 0.0f);

    for (int j = 0; j < 8; ++j)
        EXPECT_FALSE (p.getControl (j).isChanging()) << j;
}

// Measures the ramp from outside: the slot is run until its mix is 0, switched on for one block,
// and the mix it has reached then gives the ramp length.
TEST (BrindlexProcessor, FadeSpeedSetsTheSlotRampsAndTheFirstSlotRampScalesMakeup)
{
    BrindlexProcessor p;
    ScopedSharedRate rate (p, 44100.0);
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    auto* chain = p.getEffectsHost();
    ASSERT_NE (chain, nullptr);
    auto* effect = chain->getEffect (0);
    ASSERT_NE (effect, nullptr);
    // The slot gets a real effect, as the ramp is measured on a slot that has an instance and
    // processes blocks.
    effect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));
    ASSERT_TRUE (effect->hasInstance());
    effect->prepareBuffers (44100.0, 441);
    effect->getEnabledParam().setUnnormalisedValue (0.0f);

    const int measure = p.sharedState().samplesPerMeasure();
    ASSERT_GT (measure, 0);

    // "Fade Speeed" at 0: half a measure; at 1: a twentieth.
    struct Row { float fade; double rampSamples; };
    const Row rows[] = { { 0.0f, measure * 0.5 }, { 1.0f, measure * 0.05 } };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.fade);
        auto& fade = *p.getParam (BrindlexProcessor::fadeSpeedIndex);
        // Passing through 0.5 makes the next line a real change of value in both rows, so whatever
        // reacts to a change gets to run.
        fade.setValueInternal (0.5f, true);
        fade.setValueInternal (r.fade, true);

        // Run the slot dry so the ramp sits at 0, then switch it on for one block.
        juce::AudioBuffer<float> b (2, 441);
        juce::MidiBuffer midi;

        // 400 blocks of 441 samples are 176400 samples, four seconds at 44100 Hz. The assertion
        // after the loop confirms that this was enough for the ramp to reach 0.
        for (int i = 0; i < 400; ++i)
        {
            fill (b, 0.1f, 0.1f);
            effect->process (b, midi);
        }

        ASSERT_NEAR (effect->getCurrentMix(), 0.0f, 1.0e-6f);
        effect->getEnabledParam().setUnnormalisedValue (1.0f);
        effect->getMixParam().setUnnormalisedValue (100.0f);
        fill (b, 0.1f, 0.1f);
        effect->process (b, midi);
        // One block moves the ramp by block size over ramp length, with the length cut to whole
        // samples. A measure of 88200 samples, for example, gives 441 / 44100 = 0.01 at fade 0 and
        // 441 / 4410 = 0.1 at fade 1.
        EXPECT_NEAR (effect->getCurrentMix(), 441.0 / (int) r.rampSamples, 1.0e-4);
        // Switched off again so that the next row can run the slot dry.
        effect->getEnabledParam().setUnnormalisedValue (0.0f);
    }

    // With the chain's mix on, makeup follows the first slot's ramp: +6 dB at c = 0.5 gives about 1.498.
    const int half = (int) (measure * 0.05) / 2;
    juce::AudioBuffer<float> b (2, half);
    juce::MidiBuffer midi;
    effect->getEnabledParam().setUnnormalisedValue (0.0f);

    for (int i = 0; i < 400; ++i)
    {
        fill (b, 0.1f, 0.1f);
        effect->process (b, midi);
    }

    effect->getEnabledParam().setUnnormalisedValue (1.0f);
    fill (b, 0.1f, 0.1f);
    effect->process (b, midi);
    // The value reached is read back, since cutting to whole samples keeps it from being exactly
    // 0.5. The wide tolerance applies to this step only; the last check uses c itself and can be
    // strict.
    const float c = effect->getCurrentMix();
    ASSERT_NEAR (c, 0.5f, 0.01f);

    p.getParam (BrindlexProcessor::makeupIndex)->setUnnormalisedValue (6.0f);
    fill (b, 0.1f, 0.1f);
    // processInternal is called on its own and not through processBlock, so the slot is not run
    // again and its ramp still stands at c when the makeup gain is worked out.
    p.processInternal (b, midi);
    EXPECT_NEAR (b.getSample (0, 3), 0.1f * ((1.9952623f - 1.0f) * c + 1.0f), 1.0e-5f);
}

// Covers the whole path of a block, slots included, once with empty slots and once with a gain
// effect in them.
TEST (BrindlexProcessor, TopLevelBlocksEngageLiveSlotsWithoutAllocating)
{
    for (const bool gainEffects : { false, true })
    {
        SCOPED_TRACE (gainEffects ? "a gain effect in every slot" : "empty slots");
        BrindlexProcessor p;
        p.setEffectsHostMode (true);
        ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
        p.prepareToPlay (96000.0, 256);
        auto* chain = p.getEffectsHost();
        ASSERT_NE (chain, nullptr);

        // Slot modules get the block's MIDI too.
        if (gainEffects)
            for (int s = 0; s < chain->getNumSlots(); ++s)
                if (auto* slotEffect = chain->getEffect (s))
                    slotEffect->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

        auto* effect = chain->getEffect (0);
        ASSERT_NE (effect, nullptr);
        effect->getLiveParam().setUnnormalisedValue (1.0f);
        effect->getEnabledParam().setUnnormalisedValue (0.0f);
        // Engage is set while the slot is Live but switched off, and the uncounted blocks below
        // run before the slot is checked, so the switch-on itself stays out of the counted run.
        p.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);

        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;

        for (int i = 0; i < 20; ++i)
        {
            fill (b, 0.1f, 0.1f);
            p.processBlock (b, midi);
        }

        EXPECT_EQ (effect->getEnabledParam().getModulatedValue(), 1.0f);

        // MIDI arrives every block; its controller is learned by "Rec Auto".
        const testing_support::MidiTraffic traffic;
        auto& mapped = *p.getParam (BrindlexProcessor::recAutoIndex);
        mapped.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (traffic.channel, traffic.controller, 0), {}));
        testing_support::MidiTraffic::reserve (midi);
        testing_support::HostNotificationCounter host (p.getParameters());

        const auto counts = runOnAudioThread (host, [&]
        {
            for (int i = 0; i < 20; ++i)
            {
                // The pad moves before each block, so the counted blocks have new values to write
                // to the Controls and do not merely repeat the last ones.
                p.getParam (BrindlexProcessor::xIndex)->setValueNotifyingHost (0.05f * (float) i);
                traffic.fill (midi, i, 256);
                fill (b, 0.1f, 0.1f);
                p.processBlock (b, midi);
            }
        });

        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.writes, 0u);
        EXPECT_EQ (counts.locks, counts.hostNotifications) << "only the host notifications' listener lock";
        // A 7-bit controller value divided by 127 is the normalised parameter value. Matching the
        // value of block 19, the last one, shows that the MIDI path really ran while nothing was
        // allocated.
        EXPECT_FLOAT_EQ (mapped.getValue(), (float) testing_support::MidiTraffic::lastControllerValue (19) / 127.0f) << "MIDI arrived";
        EXPECT_EQ (effect->getEnabledParam().getModulatedValue(), 1.0f);
        EXPECT_TRUE (std::isfinite (b.getSample (0, 10)));
    }
}

//==============================================================================
namespace
{
/** A top-level processor as the plug-in entry makes it, prepared, with its Controls bound to the slots. */
struct TopLevelFixture
{
    // The order matters: host mode creates the chain, the loader has to finish before values are
    // set, and only then are the Controls bound. Binding them explicitly spares the tests from
    // waiting for a change message of the chain.
    TopLevelFixture()
    {
        processor.setEffectsHostMode (true);
        processor.waitForLoader (testing_support::patientWaitMs); // the settings load, which sets "Engage", "X" and "Y", is over
        processor.rebindControls();
        processor.prepareToPlay (48000.0, 256);
        chain = processor.getEffectsHost();
    }

    /** Every point on, each along its own horizontal line: t = 1 - x, or x when inverted. */
    void enableAllPointsAcrossThePad()
    {
        for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        {
            // The lines lie at heights 0.1 to 0.8. As the points are linear and their lines
            // horizontal, the pad's height does not affect the values, and at x = 0.3 an even
            // point gives 0.7 and an odd one 0.3.
            const float y = 0.1f * (float) (j + 1);
            auto& cp = processor.getControlPoint (j);
            cp = makePoint (0.0f, y, 1.0f, y, false, j % 2 == 1);
            // Restores the default binding, which assigning the result of makePoint has just
            // overwritten.
            cp.plugIndex = j / 2;
            cp.paramIndex = j % 2;
        }
    }

    // Declared before the processor, so the folder exists when the processor is built and is
    // removed only after the processor has gone.
    testing_support::ScopedTempDataFolder dataFolder; // top-level processors keep settings
    BrindlexProcessor processor;
    // Points to the chain obtained from the processor, not owned here; use it only while the
    // fixture exists.
    EffectsHost* chain = nullptr;
};
} // namespace

// Goes through the same entry function a host uses, without running the message loop, so what is
// checked here has to be in place when that function returns.
TEST (BrindlexProcessor, ThePluginEntryMakesATopLevelProcessorWithAFourSlotChain)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    auto* p = dynamic_cast<BrindlexProcessor*> (plugin.get());
    ASSERT_NE (p, nullptr);

    EXPECT_TRUE (p->isEffectsHostMode());
    ASSERT_NE (p->getExistingEffectsHost(), nullptr);
    EXPECT_GE (p->getExistingEffectsHost()->getNumSlots(), 4);

    // Registered once each, in the fixed order, all marked as the top-level processor's.
    ASSERT_EQ (p->getParameters().size(), BrindlexProcessor::numParameters);

    for (int i = 0; i < BrindlexProcessor::numParameters; ++i)
    {
        // Compares pointers, so the list JUCE shows the host and the processor's own list must
        // hold the same objects in the same order.
        EXPECT_EQ (p->getParameters()[i], p->getParam (i)) << i;
        EXPECT_EQ (p->getParameters()[i]->getParameterIndex(), i);
        EXPECT_TRUE (p->getParam (i)->inTopLevelProcessor) << i;
    }

    EXPECT_EQ (p->getParameters()[BrindlexProcessor::recAutoIndex]->getName (100), "Rec Auto");

    // The Controls are bound before a host sees them, not on the chain's first change message.
    auto* chain = p->getExistingEffectsHost();

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        EXPECT_EQ (p->getControl (j).getValueObject(), chain->getEffect (j / 2)->getParam (j % 2)->getValueObject()) << j;
}

TEST (BrindlexProcessor, ASessionLoadedWhileTheChainRebindsLeavesEveryBindingWhole)
{
    TopLevelFixture f;
    auto& p = f.processor;

    // Stored names no slot parameter has: re-binding keeps the stored index and writes that parameter's name.
    auto makeSession = [] (int round)
    {
        juce::ValueTree session ("Brindlex");

        for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        {
            auto child = session.getOrCreateChildWithName ("ControlPoint" + juce::String (j), nullptr);
            child.setProperty ("plugIndex", j / 2, nullptr);
            // The parameter index alternates between 0 and 1 from round to round, so consecutive
            // loads move every binding and race with the re-binds on this thread.
            child.setProperty ("paramIndex", (j + round) % 2, nullptr);
            child.setProperty ("paramName", "Stored name " + juce::String (round), nullptr);
            child.setProperty ("color", juce::Colour (0xff000000 | (juce::uint32) (round * 97 + j)).toString(), nullptr);
        }

        return session;
    };

    std::atomic<bool> stop { false };
    std::atomic<int> loads { 0 };
    std::thread loader ([&]
                        {
        // Sessions are loaded on this second thread while the test's own thread re-binds, which is
        // the overlap under test.
        for (int round = 0; ! stop.load(); ++round)
        {
            p.loadExtraState (makeSession (round));
            ++loads;
        } });

    int rebinds = 0;

    // A second of both at least, and enough re-binds and loads: one turn of the message
    // loop can take most of a second on a loaded machine, draining what thousands of
    // loads posted, and the loading thread may wait that long for its turn.
    const auto start = juce::Time::getMillisecondCounter();

    // Runs for at least a second and until both counts pass 20, but stops after 60 seconds in any
    // case. The subtraction is unsigned, so the elapsed time stays right if the millisecond
    // counter wraps.
    for (auto now = start; (now - start < 1000 || rebinds <= 20 || loads.load() <= 20) && now - start < 60000;
         now = juce::Time::getMillisecondCounter())
    {
        p.rebindControls();
        ++rebinds;
        testing_support::runMessageLoopFor (1);
    }

    // The loader is stopped and joined and its posted messages are delivered before the names are
    // read, so the checks below see a settled state.
    stop = true;
    loader.join();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_GT (loads.load(), 10);
    EXPECT_GT (rebinds, 10);

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        const auto name = p.getControlPointParamName (BrindlexProcessor::firstControlIndex + j);
        // "Stored name " has 12 characters, so the rest must be the digits of the round. A text
        // pieced together from two writes would fit neither this form nor a parameter name of the
        // slot.
        const bool stored = name.startsWith ("Stored name ") && name.substring (12).containsOnly ("0123456789");
        auto* effect = f.chain->getEffect (j / 2);
        const bool found = name == effect->getParam (0)->getName (1024) || name == effect->getParam (1)->getName (1024);
        EXPECT_TRUE (stored || found) << "point " << j << ": " << name;
    }
}

// The opposite of the moving-pad test below: the geometry and the bindings are the same, but with
// Engage off the values must stay put through both kinds of pad movement.
TEST (BrindlexProcessor, EngageOffMovesNoControlWhereverThePadGoes)
{
    TopLevelFixture f;
    auto& p = f.processor;
    f.enableAllPointsAcrossThePad();

    auto* live = f.chain->getEffect (0);
    live->getLiveParam().setUnnormalisedValue (1.0f);
    live->getEnabledParam().setUnnormalisedValue (0.0f);
    p.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (0.0f);

    std::array<float, BrindlexProcessor::numControlPoints> before {};

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        // Each Control gets its own value, from 0.3 to 0.65, and the value read back is kept, so
        // the final comparison does not depend on rounding in the setter.
        p.getControl (j).setValueInternal (0.3f + 0.05f * (float) j, true);
        before[(size_t) j] = p.getControl (j).getValue();
    }

    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;

    // Both ways the pad moves: host automation and the pad's own drag (no gesture here).
    for (int i = 0; i < 24; ++i)
    {
        // Walks a grid of six X by four Y positions: i = 13 gives x = 1 / 5 = 0.2 and y = 2 / 3.
        // Even steps use the host's setter, odd ones the pad's.
        const float x = (float) (i % 6) / 5.0f, y = (float) (i / 6) / 3.0f;

        if (i % 2 == 0)
        {
            p.getParam (BrindlexProcessor::xIndex)->setValue (x);
            p.getParam (BrindlexProcessor::yIndex)->setValue (y);
        }
        else
        {
            setPad (p, x, y);
        }

        fill (b, 0.1f, 0.1f);
        p.processBlock (b, midi);
        // Gives work that a block passed to the message thread the chance to run, as a late write
        // to a Control would otherwise go unnoticed.
        testing_support::runMessageLoopFor (1);
    }

    ASSERT_EQ (p.getParam (BrindlexProcessor::engageIndex)->getModulatedValue(), 0.0f);

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        EXPECT_FLOAT_EQ (p.getControl (j).getValue(), before[(size_t) j]) << "Control " << j + 1;
        EXPECT_FALSE (p.getControl (j).isChanging()) << "Control " << j + 1;
    }

    EXPECT_FLOAT_EQ (f.chain->getEffect (0)->getParam (0)->getValue(), before[0]) << "the bound slot parameter stays too";
    EXPECT_EQ (live->getEnabledParam().getModulatedValue(), 0.0f) << "a Live slot is not switched on";
}

// Checks the cost of a moving pad per block: no allocation, one host notification for each
// Control, and the rest handed to the message thread.
TEST (BrindlexProcessor, AMovingPadWithEveryPointOnAllocatesNothingAndNotifiesEachControlOncePerBlock)
{
    TopLevelFixture f;
    auto& p = f.processor;
    f.enableAllPointsAcrossThePad();
    p.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);

    struct Counts : juce::AudioProcessorParameter::Listener, juce::ChangeListener
    {
        void parameterValueChanged (int, float) override { ++hostNotifications; }
        void parameterGestureChanged (int, bool) override {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changeMessages; }

        // Host notifications arrive on the thread that moves the parameter, here the audio thread,
        // so the count is atomic. Change messages are delivered on the message thread, where the
        // test reads them, so a plain int will do.
        std::atomic<int> hostNotifications { 0 };
        int changeMessages = 0;
    };

    std::array<Counts, BrindlexProcessor::numControlPoints> counts;

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        // The Controls keep plain pointers to these listeners. They are destroyed before the
        // fixture, which is why the test removes them at its end.
        p.getControl (j).addListener (&counts[(size_t) j]);
        p.getControl (j).addChangeListener (&counts[(size_t) j]);
    }

    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;
    testing_support::MidiTraffic::reserve (midi);
    const testing_support::MidiTraffic traffic;
    testing_support::HostNotificationCounter host (p.getParameters());
    int blockNumber = 0;

    // One block on an audio thread, with the host moving the pad first, as host automation
    // does, and MIDI (notes, controllers, SysEx) arriving.
    auto runBlock = [&] (float x)
    {
        // Starts a thread of its own for each block and waits for it, so the counts returned
        // belong to this block alone.
        return runOnAudioThread (host, [&]
        {
            p.getParam (BrindlexProcessor::xIndex)->setValueNotifyingHost (x);
            traffic.fill (midi, blockNumber++, 256);
            fill (b, 0.1f, -0.1f);
            p.processBlock (b, midi);
        });
    };

    for (int i = 0; i < 4; ++i) // first-use work settles
    {
        runBlock (0.05f * (float) i);
        testing_support::runMessageLoopFor (5);
    }

    // The settings job's end tells the host of every value that moved meanwhile,
    // the pad's too; that belongs to the start-up, not to the blocks counted here.
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs));
    // What the start-up and the warm-up blocks left pending is delivered now; otherwise it would
    // be counted among the messages of the first measured block.
    ASSERT_TRUE (testing_support::waitForHandOff (p));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    for (int i = 0; i < 20; ++i)
    {
        for (auto& c : counts)
        {
            c.hostNotifications = 0;
            c.changeMessages = 0;
        }

        // X runs from 0.3 to 0.68 in steps of 0.02 after a warm-up that ended at 0.15, so each
        // block changes the pad and with it each Control.
        const float x = 0.3f + 0.02f * (float) i;
        const auto audio = runBlock (x);
        EXPECT_EQ (audio.allocations, 0u) << "block " << i;
        EXPECT_EQ (audio.writes, 0u) << "block " << i << ": nothing is posted";
        EXPECT_EQ (audio.locks, audio.hostNotifications) << "block " << i << ": only the host notifications' listener lock";
        // One notification for X and one for each of the eight Controls, nine in all. A Control
        // written twice in a block would raise the number.
        EXPECT_EQ (audio.hostNotifications, 1u + BrindlexProcessor::numControlPoints) << "block " << i << ": the pad and each Control";
        testing_support::runMessageLoopFor (5);

        for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
        {
            SCOPED_TRACE ("block " + juce::String (i) + ", Control " + juce::String (j + 1));
            const auto& c = counts[(size_t) j];
            EXPECT_EQ (c.hostNotifications.load(), 1) << "the Control moved once";
            // An upper bound and not an exact count: the message comes with a later tick, so it
            // may still be under way after 5 ms.
            EXPECT_LE (c.changeMessages, 1);
            EXPECT_NEAR (p.getControl (j).getValue(), j % 2 == 1 ? x : 1.0f - x, 1.0e-3f);
        }
    }

    EXPECT_TRUE (std::isfinite (b.getSample (0, 100)));

    // What a block hands over reaches the message thread with the processor's next
    // tick: each Control's change message and its state tree's value.
    ASSERT_TRUE (testing_support::waitForHandOff (p));
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    for (auto& c : counts)
        c.changeMessages = 0;

    // Moves the pad well away from the last 0.68, so all eight Controls get a new value to hand
    // over.
    runBlock (0.9f);

    auto handedOver = [&]
    {
        // A Control counts as done when its change message has arrived and its state tree holds
        // the current value. The condition is polled, as the moment of the next tick is not known.
        for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
            if (counts[(size_t) j].changeMessages == 0
                || (float) p.getControl (j).getParamState().getProperty ("value") != p.getControl (j).getValue())
                return false;

        return true;
    };

    EXPECT_TRUE (testing_support::runMessageLoopUntil (handedOver));

    for (int j = 0; j < BrindlexProcessor::numControlPoints; ++j)
    {
        p.getControl (j).removeListener (&counts[(size_t) j]);
        p.getControl (j).removeChangeListener (&counts[(size_t) j]);
    }
}

TEST (BrindlexProcessor, RebindingAControlWhileBlocksRunFreesTheOldValueObjectOnlyAfterThoseBlocks)
{
    /** Counts the value objects of the test and where and when they go. */
    struct Ledger
    {
        std::atomic<int> alive { 0 }, destroyedOnAudioThread { 0 }, destroyedDuringTheirBlocks { 0 };
        // A default-constructed id matches no running thread, so objects destroyed before the
        // audio thread starts are not put down to it.
        std::atomic<std::thread::id> audioThread {};
        std::atomic<uint64_t> blocksStarted { 0 }, blocksFinished { 0 };
    } ledger;

    struct TrackedValueObject : ParameterValueObject
    {
        explicit TrackedValueObject (Ledger& l) : ledger (l) { ++ledger.alive; }

        ~TrackedValueObject() override
        {
            if (std::this_thread::get_id() == ledger.audioThread.load())
                ++ledger.destroyedOnAudioThread;

            // Every block that had started when the Control let go must be over.
            if (ledger.blocksFinished.load() < releasedAfterBlock)
                ++ledger.destroyedDuringTheirBlocks;

            --ledger.alive;
        }

        Ledger& ledger;
        // Stays 0 unless the test sets it, so an object that was never taken from the Control
        // passes the destructor's check.
        uint64_t releasedAfterBlock = 0;
    };

    /** Brackets the processor's own part of each block, where the Controls are written. */
    struct ObservedProcessor : BrindlexProcessor
    {
        explicit ObservedProcessor (Ledger& l) : ledger (l) {}

        void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            // Counted as started before the processor touches the Controls and as finished after
            // it is done with them, so a block that might still use an old object shows up as
            // started but not finished.
            ++ledger.blocksStarted;
            BrindlexProcessor::processInternal (buffer, midi);
            ++ledger.blocksFinished;
        }

        Ledger& ledger;
    };

    // The folder and the ledger lie outside the inner scope, so both outlive the processor, and
    // the value objects can still report to the ledger when they are destroyed.
    const testing_support::ScopedTempDataFolder dataFolder;
    {
        ObservedProcessor p (ledger);
        p.setEffectsHostMode (true);
        p.prepareToPlay (48000.0, 128);
        ASSERT_TRUE (testing_support::deliverPostedMessages()); // the chain's first change message binds the Controls

        auto* effect = p.getEffectsHost()->getEffect (0);
        ASSERT_NE (effect, nullptr);
        auto& control = p.getControl (0);

        // Both parameters the Control switches between get tracked objects before the bind below,
        // so that the Control holds a tracked one from the first round on.
        for (int k = 0; k < 2; ++k)
            effect->getParam (k)->setValueObject (new TrackedValueObject (ledger));

        p.setControlPointParamIndex (BrindlexProcessor::firstControlIndex, 1);
        ASSERT_EQ (control.getValueObject(), effect->getParam (1)->getValueObject());
        // With Engage on, blocks write to the Control, which is what makes exchanging its value
        // object during a block the critical case.
        p.getParam (BrindlexProcessor::engageIndex)->setUnnormalisedValue (1.0f);

        std::atomic<bool> stop { false };
        std::thread audio ([&]
        {
            // Published before the first block, so the destructors can recognise this thread from
            // the start.
            ledger.audioThread = std::this_thread::get_id();
            juce::AudioBuffer<float> b (2, 128);
            juce::MidiBuffer midi;

            for (int i = 0; ! stop.load(); ++i)
            {
                p.getParam (BrindlexProcessor::xIndex)->setValue ((float) (i % 50) / 50.0f);
                fill (b, 0.1f, 0.1f);
                p.processBlock (b, midi);
            }
        });

        constexpr int numRebinds = 300;

        for (int i = 0; i < numRebinds; ++i)
        {
            // The Control begins on parameter 1, so round 0 joins 0 and leaves 1, round 1 joins 1
            // and leaves 0, and so on.
            const int joining = i % 2;
            auto* leaving = effect->getParam (1 - joining);

            // The parameter the Control leaves takes a fresh value object, so the Control holds the last use of the old one.
            leaving->setValueObject (new TrackedValueObject (ledger));
            // Must be fetched after the parameter has let go of it and before the re-bind: in
            // between, the Control still holds it.
            auto* old = dynamic_cast<TrackedValueObject*> (control.getValueObject());

            if (old == nullptr)
            {
                ADD_FAILURE() << "the Control should share a tracked value object";
                break;
            }

            // Written before the re-bind, because afterwards the object may be gone. If 41 blocks
            // have started and 40 finished, the object may only be destroyed once the finished
            // count reaches 41.
            old->releasedAfterBlock = ledger.blocksStarted.load();
            p.setControlPointParamIndex (BrindlexProcessor::firstControlIndex, joining);
            EXPECT_EQ (control.getValueObject(), effect->getParam (joining)->getValueObject());

            // Let the audio thread into the next block now and then, and the release collector run.
            if (i % 3 == 0)
            {
                // Waits in every third round for a block that starts after the re-bind; without
                // this the 300 rounds could be over before the audio thread had done much.
                const auto seen = ledger.blocksStarted.load();
                testing_support::runMessageLoopUntil ([&] { return ledger.blocksStarted.load() > seen; });
            }

            DeferredRelease::collect();
        }

        stop = true;
        audio.join();
        // Collecting is repeated until it returns 0, as one pass may not release everything
        // straight away.
        testing_support::runMessageLoopUntil ([] { return DeferredRelease::collect() == 0; });

        // The 100 waits above each ask for a new block, so this shows that the re-binds really
        // overlapped with running audio.
        EXPECT_GT (ledger.blocksFinished.load(), (uint64_t) numRebinds / 3);
        EXPECT_EQ (ledger.alive.load(), 2) << "only the slot parameters' own value objects are left";
    }

    testing_support::runMessageLoopUntil ([] { return DeferredRelease::collect() == 0; });
    // The inner scope has destroyed the processor and its slot parameters, so with the collector
    // drained the last two objects must be gone as well.
    EXPECT_EQ (ledger.alive.load(), 0);
    EXPECT_EQ (ledger.destroyedOnAudioThread.load(), 0);
    EXPECT_EQ (ledger.destroyedDuringTheirBlocks.load(), 0);
}

// A point without length has no direction and a radius of 0, so its value cannot come from
// dividing by the length. It has to be 1 on the point and 0 elsewhere, or the reverse when
// inverted.
TEST (BrindlexProcessor, APointWhoseStartAndEndCoincideIsOnOnlyAtItselfAndAlwaysFinite)
{
    BrindlexProcessor p;

    // Pad coordinates: X, and Y = 1 - y' (the pad's y grows downwards).
    struct Row { const char* what; float px, py; bool radial, invert; float x, y, expected; };
    // "radial just off" moves X by 0.01 and must already give 0, so the tolerance that absorbs the
    // rounding of 1 - Y has to stay well below 0.01.
    const Row rows[] = {
        { "radial on the point", 0.3f, 0.2f, true, false, 0.3f, 0.8f, 1.0f }, // 1 - 0.8f is not exactly 0.2f
        { "linear on the point", 0.3f, 0.2f, false, false, 0.3f, 0.8f, 1.0f },
        { "radial inverted on the point", 0.3f, 0.2f, true, true, 0.3f, 0.8f, 0.0f },
        { "linear inverted on the point", 0.3f, 0.2f, false, true, 0.3f, 0.8f, 0.0f },
        { "radial just off", 0.3f, 0.2f, true, false, 0.31f, 0.8f, 0.0f },
        { "linear just off", 0.3f, 0.2f, false, false, 0.3f, 0.79f, 0.0f },
        { "radial inverted off", 0.3f, 0.2f, true, true, 0.9f, 0.9f, 1.0f },
        { "corner (0, 0) on", 0.0f, 0.0f, true, false, 0.0f, 1.0f, 1.0f },
        { "corner (1, 1) on", 1.0f, 1.0f, false, false, 1.0f, 0.0f, 1.0f },
        { "corner (1, 1) far", 1.0f, 1.0f, false, false, 0.0f, 1.0f, 0.0f },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        usePointZero (p, makePoint (r.px, r.py, r.px, r.py, r.radial, r.invert));
        setPad (p, r.x, r.y);
        const float v = p.getControlPointValue (0);
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_FLOAT_EQ (v, r.expected);
    }

    // Over the whole pad, for coincident and all but coincident points, in every mode.
    for (const float gap : { 0.0f, 1.0e-30f, 1.0e-40f })
    {
        for (const bool radial : { true, false })
        {
            for (const bool invert : { false, true })
            {
                usePointZero (p, makePoint (0.5f, 0.5f, 0.5f + gap, 0.5f, radial, invert));

                // The 21 by 21 grid moves the pad in steps of 0.05 and includes the start of the
                // point itself, (0.5, 0.5), at i = k = 10.
                for (int i = 0; i <= 20; ++i)
                {
                    for (int k = 0; k <= 20; ++k)
                    {
                        setPad (p, (float) i / 20.0f, (float) k / 20.0f);
                        const float v = p.getControlPointValue (0);
                        ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f)
                            << "gap " << gap << (radial ? " radial" : " linear") << (invert ? " inverted" : "")
                            << " at " << i << ", " << k << ": " << v;
                    }
                }
            }
        }
    }
}

TEST (BrindlexProcessor, ASessionCoordinateThatIsNotAFiniteNumberKeepsThePointsOwn)
{
    BrindlexProcessor p;
    p.setEffectsHostMode (true);
    ASSERT_TRUE (p.waitForLoader (testing_support::patientWaitMs)); // the switch reads the settings first
    // Four different coordinates, so a value that was kept can be told apart from one that was
    // swapped, clamped or set to a default.
    p.getControlPoint (1) = makePoint (0.2f, 0.3f, 0.4f, 0.5f, true, false);

    juce::ValueTree session ("Brindlex");
    auto point = session.getOrCreateChildWithName ("ControlPoint1", nullptr);
    // NaN and the infinities count as absent and keep the point's own coordinate, unlike finite
    // values out of range, which are clamped: infinity must not become 1 here.
    point.setProperty ("start_x", std::numeric_limits<double>::quiet_NaN(), nullptr);
    point.setProperty ("start_y", std::numeric_limits<double>::infinity(), nullptr);
    point.setProperty ("end_x", -std::numeric_limits<double>::infinity(), nullptr);
    point.setProperty ("end_y", 0.75, nullptr);
    p.loadExtraState (session);

    const auto& r = p.getControlPoint (1);
    EXPECT_EQ (r.start_x, 0.2f);
    EXPECT_EQ (r.start_y, 0.3f);
    EXPECT_EQ (r.end_x, 0.4f);
    EXPECT_EQ (r.end_y, 0.75f);
    // Y = 0.7 puts the pad at (0.2, 0.3), the start of the point, where a NaN left in the geometry
    // would surface in the result.
    setPad (p, 0.2f, 0.7f);
    EXPECT_TRUE (std::isfinite (p.getControlPointValue (1)));
}

//==============================================================================
TEST (BrindlexProcessor, TheEditorOpensAndDrawsItsParameters)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    // Declared after the plug-in, so if an assertion ends the test early the editor is destroyed
    // before the processor it belongs to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    ASSERT_GT (editor->getWidth(), 0);
    ASSERT_GT (editor->getHeight(), 0);

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    // The corner pixel stands for the background colour that the other pixels are compared with.
    const auto background = image.getPixelAt (0, 0);
    int differing = 0;

    // Samples one pixel in sixteen, every fourth in both directions, which is plenty to tell a
    // drawn editor from an empty one.
    for (int y = 0; y < image.getHeight(); y += 4)
        for (int x = 0; x < image.getWidth(); x += 4)
            differing += image.getPixelAt (x, y) != background ? 1 : 0;

    EXPECT_GT (differing, 50) << "the editor draws more than its background";

    // For looking at: BRINDLEX_SNAPSHOT_DIR=<folder> keeps the picture.
    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("BRINDLEX_SNAPSHOT_DIR", {}); folder.isNotEmpty())
    {
        const auto file = juce::File (folder).getChildFile ("BrindlexEditor.png");
        // A JUCE FileOutputStream continues at the end of an existing file, so an old picture has
        // to go before the new one is written.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out)) << file.getFullPathName();
    }

    // Tells the processor that its editor is about to go, and must come before the reset, while
    // the pointer is still valid.
    plugin->editorBeingDeleted (editor.get());
    editor.reset();
}

TEST (BrindlexProcessor, UnloadingASlotLeavesTheOthersAndIgnoresMissingSlots)
{
    TopLevelFixture f;
    ASSERT_NE (f.chain, nullptr);

    for (int s = 0; s < 2; ++s)
        f.chain->getEffect (s)->setNativeInstance (createInternalPlugin (GainProcessor::effectTypeId));

    // A slot counts as unloaded if it has no instance or if its instance is suspended, so the test
    // does not depend on when the instance is actually released.
    auto isUnloaded = [&] (int s)
    {
        auto* instance = f.chain->getEffect (s)->getInstance();
        return instance == nullptr || instance->isSuspended();
    };

    // Tries the two indices just outside the valid range, -1 and the number of slots; both calls
    // must leave the loaded slots alone.
    f.processor.unloadEffectSlot (-1);
    f.processor.unloadEffectSlot (f.chain->getNumSlots());
    EXPECT_FALSE (isUnloaded (0));
    EXPECT_FALSE (isUnloaded (1));

    f.processor.unloadEffectSlot (1);
    EXPECT_FALSE (isUnloaded (0));
    EXPECT_TRUE (isUnloaded (1));
    // Unloading also switches the slot's enabled parameter off.
    EXPECT_EQ (f.chain->getEffect (1)->getEnabledParam().getModulatedValue(), 0.0f);
}

} // namespace brindlex_processor_tests
