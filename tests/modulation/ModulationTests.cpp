/*
 * Checks how modulators move parameters, from single links up to whole modulator lists edited
 * while audio runs. FixedMod gives a constant output and ModHost builds such modulators, so
 * expected values follow from base plus output times depth. Tests edit links or lists, run a block
 * and then read the parameter, because an edit takes effect in a block and not at the call. The
 * remaining tests cover the effect factory and the tempo conversions.
 */
#include "effects/EffectFactory.h"
#include "effects/utility/GainProcessor.h"
#include "dsp/TempoConversions.h"
#include "hosting/EffectsHost.h"
#include "modulation/AutoMod.h"
#include "modulation/ModulatorSupport.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <functional>
#include <limits>
#include <thread>

namespace modulation_tests
{
namespace
{
/** A modulator kind whose output is a fixed value, standing in for the real kinds. */
class FixedMod : public AutoMod
{
public:
    // The type code is free to choose, so this one class can pose as any kind, including the
    // placeholder type 0.
    explicit FixedMod (float v = 1.0f, int code = lfoType) : value (v) { typeCode = code; }

    // Fills the whole block with the value and then reports it for display. The input level is
    // kept so that a test can read what the host passed in.
    void process (ModState::Ptr state) override
    {
        inputLevel = state->inputLevel;
        state->output.resize (state->blockLength);
        juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), value.load(), state->blockLength);
        pushDisplayValue (*state);
    }

    // Atomic because tests may change it from a thread other than the one that processes.
    std::atomic<float> value;
    std::atomic<float> inputLevel { -1.0f }; // as the last block gave it
};

/** A processor whose modulator kinds are fixed-output modulators. */
class ModHost : public InternalPlugin
{
public:
    // Builds a host in one of the two roles in which modulators run: slot module or top-level
    // processor. Parameters are registered before the role is set, and prepareToPlay comes last,
    // once role and parameter flags are settled.
    explicit ModHost (bool topLevel = false) : InternalPlugin (stereoInOut())
    {
        for (auto* name : { "A", "B", "C", "D" })
            addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));

        registerParameters();
        setSlotModule (! topLevel);
        if (topLevel)
        {
            setEffectsHostMode (true);
            waitForLoader (testing_support::patientWaitMs); // the switch reads the settings first
        }
        setUsesDefaultPreset (false);

        for (auto* p : params)
            p->inTopLevelProcessor = topLevel;

        prepareToPlay (48000.0, 256);
    }

    // Workers are stopped here, while the overrides of this class still exist, rather than in the
    // base destructor.
    ~ModHost() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "ModHost"; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    // Processes one silent block on the calling thread. Use runBlockOnAudioThread where locks or
    // allocations matter.
    void runBlock()
    {
        juce::AudioBuffer<float> b (2, 256);
        b.clear();
        juce::MidiBuffer midi;
        processBlock (b, midi);
    }

    struct ForbiddenCalls
    {
        std::size_t allocations = 0, writes = 0;
    };

    /** Runs a block on another thread, as the host's audio thread would. */
    ForbiddenCalls runBlockOnAudioThread()
    {
        ForbiddenCalls calls;
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> b (2, 256);
            b.clear();
            juce::MidiBuffer midi;
            // Created after the buffers, so that their own allocations are not counted and only
            // processBlock is measured.
            const testing_support::ScopedAllocationCounter counter;
            processBlock (b, midi);
            calls = { counter.count(), counter.writes() };
        });
        // The thread writes to calls by reference, so the result may be read only after join.
        audio.join();
        return calls;
    }

protected:
    // Plain gives a real AutoMod, the placeholder kind; codes 1 to 6 other than meta give a
    // FixedMod with output 1. Everything else gives null, which the callers have to handle. Tests
    // may cast the non-plain kinds to FixedMod because of this.
    AutoMod::Ptr makeModulator (int code) override
    {
        if (code == AutoMod::plainType)
            return new AutoMod();

        if (code >= 1 && code <= 6 && code != AutoMod::metaType)
            return new FixedMod (1.0f, code);

        return nullptr;
    }
};

// The offset lives in the value object, so it is shared by every parameter bound to the same one.
float offsetOf (MidiParam& p) { return p.getValueObject()->modulationOffset; }

//==============================================================================
TEST (ModLinks, SkipCasesAgainstANormalLink)
{
    struct Case { const char* what; bool enabled; int type; float depth; bool killTarget; bool emptyOutput; float sum; bool tinted; };

    // Every row but the first changes one thing about the working link, whose sum is 1 * 0.5 =
    // 0.5. The type 0 row still produces an output of 1, so it is the type code that gets it
    // skipped.
    const Case table[] = {
        { "normal link", true, 1, 0.5f, false, false, 0.5f, true },
        { "disabled", false, 1, 0.5f, false, false, 0.0f, false },
        { "placeholder type 0", true, 0, 0.5f, false, false, 0.0f, false },
        { "depth 0", true, 1, 0.0f, false, false, 0.0f, false },
        { "destroyed target", true, 1, 0.5f, true, false, 0.0f, false },
        { "empty output", true, 1, 0.5f, false, true, 0.0f, false },
    };

    for (const auto& c : table)
    {
        auto target = std::make_unique<MidiParam> ("Target", juce::NormalisableRange<float> (0.0f, 1.0f));
        MidiParam witness ("Witness", *target); // keeps the value object when the target goes
        // This raw pointer stays valid after target.reset() only because the witness shares the
        // value object.
        auto* vo = target->getValueObject();

        ModulatorSnapshot snapshot;
        AutoMod::Ptr m (new FixedMod (1.0f, c.type));
        m->enabled = c.enabled;
        m->addLink (target.get(), c.depth);
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        // A block length of 0 leaves the modulator with an empty output, which applyModulation
        // must not read from.
        state->blockLength = c.emptyOutput ? 0 : 64;
        m->process (state);
        snapshot.modulators.add (m);
        snapshot.states.add (state);

        if (c.killTarget)
            target.reset();

        applyModulation (snapshot, c.emptyOutput ? 0 : 64);
        EXPECT_FLOAT_EQ (vo->blockModulationSum, c.sum) << c.what;

        if (target != nullptr)
        {
            EXPECT_EQ (target->modulationColour != juce::Colour (0xffffffff), c.tinted) << c.what;
        }
    }
}

TEST (ModLinks, LinkCountsFollowEdits)
{
    MidiParam p ("P", { 0.0f, 1.0f });
    AutoMod::Ptr m (new FixedMod());
    m->addLink (&p, 1.0f);
    m->addLink (&p, 0.5f);
    // The count is per link and not per modulator: two links from one modulator to the same
    // parameter count as two.
    EXPECT_EQ (p.getValueObject()->linkCount, 2);
    EXPECT_TRUE (p.getValueObject()->isModulated());
    m->removeLink (0);
    EXPECT_EQ (p.getValueObject()->linkCount, 1);
    m->clearLinks();
    EXPECT_EQ (p.getValueObject()->linkCount, 0);
    EXPECT_EQ (m->getNumLinks(), 0);
}

TEST (ModLinks, TwoLinksSumBeforeTheFirstConsumesTheTotal)
{
    ModHost host;
    auto& target = *host.getParam (0);
    target.setValueInternal (0.1f);

    auto a = host.addModulator (AutoMod::lfoType);
    auto b = host.addModulator (AutoMod::lfoType);
    a->addLink (&target, 0.5f);
    b->addLink (&target, 0.25f);
    host.runBlock();

    // 0.1 + 1 * 0.5 + 1 * 0.25 = 0.85. Applying the links one at a time would lose one if the
    // first had used up the sum already.
    EXPECT_FLOAT_EQ (target.getModulatedValue(), 0.85f);
    EXPECT_FLOAT_EQ (target.getValueObject()->blockModulationSum, 0.0f) << "consumed";
    EXPECT_FLOAT_EQ (target.getValue(), 0.1f) << "the base value stays";

    // With this flag set the sum is kept as a lasting offset in the value object, 0.5 + 0.25 =
    // 0.75.
    target.inTopLevelProcessor = true;
    host.runBlock();
    EXPECT_FLOAT_EQ (offsetOf (target), 0.75f);

    target.setValueInternal (0.5f);
    host.runBlock();
    // 0.5 + 0.75 = 1.25 lies beyond the range and is limited to 1.
    EXPECT_FLOAT_EQ (target.getModulatedValue(), 1.0f) << "base plus offset is clamped";
}

/** Base 0.2 on parameter A, one modulator at 1 linked with depth 0.5: each way of ending
    that link must give A back its base value, in slot modules and top-level processors. */
TEST (ModLinks, TargetsLetGoWhenNoLinkFeedsThemAnyMore)
{
    struct Case { const char* what; std::function<void (ModHost&, FixedMod&)> undo; };

    // Each entry ends the link in its own way, from removing it to replacing the modulator. The
    // last two make several edits between blocks, so a comparison of the list's length or of a
    // link count would notice nothing.
    const Case table[] = {
        { "link removed", [] (ModHost&, FixedMod& m) { m.removeLink (0); } },
        { "links replaced by none", [] (ModHost&, FixedMod& m) { m.setLinks ({}); } },
        { "modulator disabled", [] (ModHost&, FixedMod& m) { m.enabled = false; } },
        { "depth set to 0", [] (ModHost&, FixedMod& m) { m.setLinkDepth (0, 0.0f); } },
        { "output at 0", [] (ModHost&, FixedMod& m) { m.value = 0.0f; } },
        { "parameter's links removed", [] (ModHost& h, FixedMod&) { h.removeModLinksForParameters (0, 1); } },
        { "only modulator deleted", [] (ModHost& h, FixedMod&) { h.removeModulator (0); } },
        { "modulator deleted from a longer list", [] (ModHost& h, FixedMod&) { h.addModulator (AutoMod::adsrType); h.removeModulator (0); } },
        { "modulator turned into another kind", [] (ModHost& h, FixedMod&) { h.setModulatorType (0, AutoMod::adsrType); } },
        { "modulator list emptied", [] (ModHost& h, FixedMod&) { h.setNumModulators (0); } },
        // Edits the audio thread never sees one by one: the release must not get lost in between.
        { "link moved to another parameter between blocks", [] (ModHost& h, FixedMod& m) { m.removeLink (0); m.addLink (h.getParam (1), 0.5f); } },
        { "modulator deleted and another added between blocks", [] (ModHost& h, FixedMod&) { h.addModulator (AutoMod::adsrType); h.removeModulator (0); h.addModulator (AutoMod::lfoType); } },
    };

    for (const bool topLevel : { false, true })
    {
        for (const auto& c : table)
        {
            const auto where = juce::String (c.what) + (topLevel ? " (top level)" : " (slot module)");
            ModHost host (topLevel);
            auto& target = *host.getParam (0);
            target.setValueInternal (0.2f);

            // Without a target this converts the placeholder that a new host starts with, which is
            // why the list still has one entry.
            auto m = host.getOrCreateModulator (AutoMod::lfoType, nullptr);
            ASSERT_EQ (host.getModulators().size(), 1);
            m->addLink (&target, 0.5f);
            host.runBlock();
            ASSERT_NEAR (target.getModulatedValue(), 0.7f, 1.0e-6f) << where;

            // Holding m keeps the modulator alive even when the undo step removes it from the
            // host.
            c.undo (host, *static_cast<FixedMod*> (m.get()));
            host.runBlock();
            EXPECT_NEAR (target.getModulatedValue(), 0.2f, 1.0e-6f) << where;
            EXPECT_EQ (offsetOf (target), 0.0f) << where;
            EXPECT_EQ (target.getModDisplayValue(), 0.0f) << where;

            // Moves the base value after the release; a leftover offset of 0.5 would show up as
            // 0.6 here.
            target.setValueInternal (0.1f);
            host.runBlock();
            EXPECT_NEAR (target.getModulatedValue(), 0.1f, 1.0e-6f) << where << ": a later knob move carries no offset";
        }
    }
}

TEST (ModLinks, DepthsStayFiniteWithinTheEditorsRange)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Depths are limited to -1..1, infinities included, and NaN becomes 0. One NaN let through
    // would spread into every sum it joins.
    const struct { float given, kept; } table[] = {
        { 0.5f, 0.5f }, { -0.25f, -0.25f }, { 2.0f, 1.0f }, { -3.0f, -1.0f },
        { inf, 1.0f }, { -inf, -1.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    // The three ways of setting a depth must all apply the same rule, so each one is run against
    // the whole table.
    const std::function<void (AutoMod&, MidiParam&, float)> setters[] = {
        [] (AutoMod& m, MidiParam& p, float d) { m.addLink (&p, d); },
        [] (AutoMod& m, MidiParam& p, float d) { m.addLink (&p, 1.0f); m.setLinkDepth (0, d); },
        [] (AutoMod& m, MidiParam& p, float d) { m.setLinks ({ ModLink { &p, d } }); },
    };

    for (size_t s = 0; s < std::size (setters); ++s)
    {
        for (const auto& row : table)
        {
            MidiParam p ("P", { 0.0f, 1.0f });
            AutoMod::Ptr m (new FixedMod());
            setters[s] (*m, p, row.given);
            ASSERT_EQ (m->getNumLinks(), 1);
            EXPECT_EQ (m->getLinks()[0].depth, row.kept) << "setter " << s << ", depth " << row.given;
        }
    }
}

TEST (ModLinks, AModulatorOutputThatIsNotANumberMovesNothing)
{
    // Infinity is tested too, since it would survive the multiplication by depth and then be
    // limited to the top of the range, moving the target to 1.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        ModHost host (true);
        auto& target = *host.getParam (0);
        target.setValueInternal (0.3f);
        auto m = host.addModulator (AutoMod::lfoType);
        m->addLink (&target, 0.5f);
        static_cast<FixedMod&> (*m).value = bad;
        host.runBlock();

        EXPECT_FLOAT_EQ (target.getModulatedValue(), 0.3f) << bad;
        EXPECT_EQ (offsetOf (target), 0.0f) << bad;
    }
}

TEST (ModLinks, ALinkStillFeedingATargetKeepsItWhenAnotherLetsGo)
{
    ModHost host (true);
    auto& target = *host.getParam (0);
    target.setValueInternal (0.2f);
    auto a = host.addModulator (AutoMod::lfoType);
    auto b = host.addModulator (AutoMod::lfoType);
    a->addLink (&target, 0.5f);
    b->addLink (&target, 0.25f);
    host.runBlock();
    // 0.2 + 0.5 + 0.25 = 0.95. After the first link goes, 0.2 + 0.25 = 0.45 must remain, so
    // releasing a target may not simply zero its offset.
    ASSERT_NEAR (target.getModulatedValue(), 0.95f, 1.0e-6f);

    a->removeLink (0);
    host.runBlock();
    EXPECT_NEAR (target.getModulatedValue(), 0.45f, 1.0e-6f);
    EXPECT_NEAR (offsetOf (target), 0.25f, 1.0e-6f);
}

TEST (ModulatorLists, TheDisplayShowsEveryChangeOfModulationAndWhereItStopped)
{
    ModHost host (true);
    auto& target = *host.getParam (0);
    auto m = host.addModulator (AutoMod::lfoType);
    auto& fixed = static_cast<FixedMod&> (*m);
    auto displayed = [&] { return target.getValueObject()->displayedModulation.load(); };

    // The steps run in order on one host, each starting from what the last one left. With the base
    // at 1 the modulated value is stuck at the range's end, yet the display must still go from 0.5
    // to 0.8 * 0.5 = 0.4 and then to 0. A check that only watches the modulated value would miss
    // those changes.
    const struct
    {
        const char* label;
        std::function<void()> change;
        float shown;
    } steps[] = {
        { "linked", [&] { target.setValueInternal (0.2f); m->addLink (&target, 0.5f); }, 0.5f },
        { "output moved", [&] { fixed.value = 0.4f; }, 0.2f },
        { "nothing changed", [] {}, 0.2f },
        { "held at the range's end", [&] { target.setValueInternal (1.0f); fixed.value = 1.0f; }, 0.5f },
        { "offset moved, value held", [&] { fixed.value = 0.8f; }, 0.4f },
        { "link removed, value held", [&] { m->removeLink (0); }, 0.0f },
        { "nothing changed after the end", [] {}, 0.0f },
    };

    for (const auto& step : steps)
    {
        step.change();
        host.runBlock();
        EXPECT_NEAR (displayed(), step.shown, 1.0e-6f) << step.label;
    }

    // Where no modulation ever ran, only the parameters tell of a new value object: here
    // one another processor's modulation had moved, its display never published.
    MidiParam other ("Other", juce::NormalisableRange<float> (0.0f, 1.0f));
    // Plants an offset that no block has published, as if another processor had left it there.
    other.getValueObject()->modulationOffset = 0.3f;
    ModHost quiet (true);
    auto& bound = *quiet.getParam (0);
    // Two blocks without modulation let the host settle, so the next one has only the new binding
    // to notice.
    quiet.runBlock();
    quiet.runBlock();
    bound.setValueObject (other.getValueObject());
    quiet.runBlock();
    EXPECT_NEAR (bound.getValueObject()->displayedModulation.load(), 0.3f, 1.0e-6f) << "bound to a modulated value object";
}

TEST (ModulatorLists, AudioKeepsTheOldListWhileTheEditorHoldsTheLock)
{
    ModHost host;
    auto& target = *host.getParam (1);
    host.runBlock();

    {
        // This thread holds the lock and can still edit the list, but a block run on this thread
        // would also get past it. The block therefore runs on another thread, which has to go on
        // without waiting.
        const juce::ScopedLock sl (host.getModulatorListLock());
        auto m = host.addModulator (AutoMod::lfoType);
        m->addLink (&target, 0.5f);
        host.runBlockOnAudioThread();
        EXPECT_EQ (target.getModulatedValue(), 0.0f) << "the edit waits for the lock";
    }

    const auto calls = host.runBlockOnAudioThread();
    EXPECT_EQ (calls.allocations, 0u);
    EXPECT_EQ (calls.writes, 0u);
    // The first block after the lock is free takes over the new list, and does so without
    // allocating: 1 * 0.5.
    EXPECT_FLOAT_EQ (target.getModulatedValue(), 0.5f) << "picked up in the first free block";
}

TEST (ModulatorLists, GetOrCreateModulatorCases)
{
    // A target of -1 stands for no target parameter.
    struct Step { int type; int target; const char* expect; };

    // "placeholder": the type-0 placeholder was converted; "new": appended; "same:<n>": the n-th result again.
    const Step steps[] = {
        { AutoMod::lfoType, 0, "placeholder" },
        { AutoMod::lfoType, 0, "same:0" },          // owner match
        { AutoMod::lfoType, 1, "new" },             // the first LFO belongs to another live parameter
        { AutoMod::adsrType, -1, "new" },           // no target, no ADSR yet
        { AutoMod::adsrType, -1, "same:3" },        // no target: the first of the type
        { AutoMod::lfoType, -1, "new" },            // without a target, owned modulators are skipped
    };

    ModHost host;
    // Plain pointers are enough, since nothing is removed from the host during this test.
    std::vector<AutoMod*> results;

    for (const auto& s : steps)
    {
        // Taken before the call, so that a converted placeholder (same size) can be told from an
        // appended modulator (one more).
        const int before = host.getModulators().size();
        auto* target = s.target >= 0 ? host.getParam (s.target) : nullptr;
        auto m = host.getOrCreateModulator (s.type, target);
        ASSERT_NE (m, nullptr);
        EXPECT_EQ (m->getTypeCode(), s.type);
        const juce::String expect (s.expect);

        if (expect == "placeholder")
        {
            EXPECT_EQ (host.getModulators().size(), before);
        }
        else if (expect == "new")
        {
            EXPECT_EQ (host.getModulators().size(), before + 1);
        }
        else
        {
            // The number after the colon is the index of an earlier result: same:3 is the first
            // ADSR, made in the fourth step.
            EXPECT_EQ (m.get(), results[(size_t) expect.fromFirstOccurrenceOf (":", false, false).getIntValue()]) << expect;
        }

        if (target != nullptr)
        {
            EXPECT_EQ (m->ownerParam.get(), target);
            const auto links = m->getLinks();
            // Asking for a parameter also links it at full depth, whether the modulator is new,
            // converted or found again.
            EXPECT_TRUE (std::any_of (links.begin(), links.end(),
                                      [target] (const ModLink& l) { return l.target.get() == target && l.depth == 1.0f; }));
        }

        results.push_back (m.get());
    }
}

TEST (ModulatorLists, GetOrCreateAdoptsAnUnlinkedModulatorUnlessLocked)
{
    ModHost host;
    // Turns the placeholder into an LFO without links or owner, which makes it a candidate for
    // adoption.
    host.setModulatorType (0, AutoMod::lfoType);
    auto first = host.getModulators()[0];
    first->locked = true;

    auto m = host.getOrCreateModulator (AutoMod::lfoType, host.getParam (2));
    EXPECT_NE (m.get(), first.get()) << "a locked modulator without links is not adopted";

    first->locked = false;
    auto again = host.getOrCreateModulator (AutoMod::lfoType, host.getParam (3));
    // The unlocked modulator is free and comes first, so it is taken rather than the one that now
    // belongs to parameter 2.
    EXPECT_EQ (again.get(), first.get());
    EXPECT_EQ (first->ownerParam.get(), host.getParam (3));
}

TEST (ModulatorLists, RemovingTheLastModulatorLeavesAPlaceholder)
{
    ModHost host;
    auto m = host.getOrCreateModulator (AutoMod::lfoType, host.getParam (0));
    ASSERT_EQ (host.getModulators().size(), 1);
    EXPECT_EQ (host.getParam (0)->getValueObject()->linkCount, 1);

    // The list is refilled with a plain modulator, and the removed one's link is taken off the
    // parameter's count.
    host.removeModulator (0);
    ASSERT_EQ (host.getModulators().size(), 1);
    EXPECT_EQ (host.getModulators()[0]->getTypeCode(), AutoMod::plainType);
    EXPECT_EQ (host.getModulators()[0]->getNumLinks(), 0);
    EXPECT_EQ (host.getParam (0)->getValueObject()->linkCount, 0);

    auto again = host.getOrCreateModulator (AutoMod::adsrType, nullptr);
    EXPECT_EQ (host.getModulators().size(), 1) << "the placeholder is converted";
    EXPECT_EQ (again->getTypeCode(), AutoMod::adsrType);

    host.addModulator (AutoMod::lfoType);
    // With two entries the other one simply moves up, and no placeholder is added.
    host.removeModulator (0);
    EXPECT_EQ (host.getModulators().size(), 1);
    EXPECT_EQ (host.getModulators()[0]->getTypeCode(), AutoMod::lfoType);
}

TEST (ModulatorLists, SetModulatorTypeAndCounts)
{
    ModHost host;
    int messages = 0;
    // Counts change messages. It is attached to the host's broadcaster and detached at the end of
    // the test, because it is destroyed before the host is.
    struct Counter : juce::ChangeListener
    {
        explicit Counter (int& c) : count (c) {}
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int& count;
    } counter (messages);
    host.getModulationBroadcaster().addChangeListener (&counter);

    struct Case { int index; int code; int expectedType; bool changes; };

    // The rows share one host and build on each other. An index past the end appends instead of
    // replacing, so index 3 on a list of one gives a list of two.
    const Case table[] = {
        { 0, AutoMod::lfoType, AutoMod::lfoType, true },
        { 0, AutoMod::lfoType, AutoMod::lfoType, false },   // same type: nothing
        { 0, AutoMod::metaType, AutoMod::plainType, true },  // meta modulators live in their own list
        { 0, 42, AutoMod::plainType, true },                 // unknown codes make a fresh plain modulator
        { 3, AutoMod::curveType, AutoMod::curveType, true }, // past the end: appended
    };

    for (const auto& c : table)
    {
        messages = 0;
        host.setModulatorType (c.index, c.code);
        // Change messages arrive through the message loop, so they must be delivered before the
        // count means anything.
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        const auto list = host.getModulators();
        // An appended modulator is not at the requested index but at the end; for index 3 this
        // looks at entry 1.
        const auto* m = list[juce::jmin (c.index, list.size() - 1)].get();
        EXPECT_EQ (m->getTypeCode(), c.expectedType) << c.index << " <- " << c.code;
        EXPECT_EQ (messages > 0, c.changes) << c.index << " <- " << c.code;
    }

    auto list = host.getModulators();
    list[0]->locked = true;
    host.setModulatorType (0, AutoMod::adsrType);
    EXPECT_EQ (host.getModulators()[0]->getTypeCode(), AutoMod::plainType) << "locked modulators stay";

    EXPECT_EQ (host.addModulator (AutoMod::metaType), nullptr);
    EXPECT_EQ (host.addModulator (AutoMod::midiType), nullptr);
    EXPECT_EQ (host.addModulator (99), nullptr);
    // The refused calls leave the list as the table left it, at two entries.
    EXPECT_EQ (host.getModulators().size(), 2);

    messages = 0;
    host.setNumModulators (2);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_GT (messages, 0) << "a message even when nothing changed";

    host.setNumModulators (5);
    EXPECT_EQ (host.getModulators().size(), 5);
    EXPECT_EQ (host.getModulators()[4]->getTypeCode(), AutoMod::plainType);
    // Asking for none gives a truly empty list, unlike removing the last modulator, which leaves a
    // placeholder.
    host.setNumModulators (0);
    EXPECT_EQ (host.getModulators().size(), 0);

    // The counter is declared after the host and dies first, so it must not stay registered.
    host.getModulationBroadcaster().removeChangeListener (&counter);
}

TEST (ModulatorLists, MetaKnobIsAModulator)
{
    ModHost host;
    auto meta = host.addMetaModulator();
    ASSERT_NE (meta, nullptr);
    EXPECT_EQ (meta->getTypeCode(), AutoMod::metaType);
    EXPECT_EQ (host.getMetaModulators().size(), 1);
    // The knob is marked as a top-level parameter even though this host is a slot module.
    EXPECT_TRUE (meta->metaParam.inTopLevelProcessor);
    meta->addLink (host.getParam (2), 1.0f);

    // The knob's value is divided by 100, so -100..100 becomes an output of -1..1.
    const struct { float knob; float out; } table[] = { { 50.0f, 0.5f }, { -100.0f, -1.0f }, { 0.0f, 0.0f } };

    for (const auto& row : table)
    {
        meta->metaParam.setUnnormalisedValue (row.knob);
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        state->blockLength = 16;
        meta->process (state);
        EXPECT_FLOAT_EQ (state->getLastOutput(), row.out);
        EXPECT_EQ (state->output.size(), 16);
    }

    meta->metaParam.setUnnormalisedValue (50.0f);
    host.runBlock();
    // The host runs meta modulators from their own list in a block as well: 0 + 0.5 * 1 = 0.5.
    EXPECT_FLOAT_EQ (host.getParam (2)->getModulatedValue(), 0.5f);
}

TEST (ModulatorLists, ATopLevelProcessorPublishesTheModulationOfItsMetaKnobs)
{
    ModHost host (true);
    auto meta = host.addMetaModulator();
    auto lfo = host.addModulator (AutoMod::lfoType);
    // A meta knob can itself be a target. Its range is 200 wide, so output 1 at depth 0.25 moves
    // it by 50 from its centre at 0.
    lfo->addLink (&meta->metaParam, 0.25f);
    host.runBlock();

    EXPECT_FLOAT_EQ (meta->metaParam.getModDisplayValue(), 0.25f);
    EXPECT_FLOAT_EQ (meta->metaParam.getModulatedValue(), 50.0f) << "the knob's centre plus a quarter of its range";

    lfo->clearLinks();
    // Releasing a target applies to meta knobs too: the block after the last link goes has to
    // clear both display and value.
    host.runBlock();
    EXPECT_EQ (meta->metaParam.getModDisplayValue(), 0.0f);
    EXPECT_EQ (meta->metaParam.getModulatedValue(), 0.0f);
}

TEST (ModulatorLists, ModulatorsRunOnlyInTopLevelProcessorsAndSlotModules)
{
    ModHost host;
    // Neither a slot module nor top level: the state of an effect nested in another one.
    host.setSlotModule (false);
    auto m = host.getOrCreateModulator (AutoMod::lfoType, host.getParam (0));
    host.runBlock();
    EXPECT_EQ (host.getParam (0)->getModulatedValue(), 0.0f) << "a nested effect never evaluates";

    host.setSlotModule (true);
    host.runBlock();
    // The link already existed while nothing ran; turning the role back on is enough to give 0 + 1
    // * 1 = 1.
    EXPECT_FLOAT_EQ (host.getParam (0)->getModulatedValue(), 1.0f);
}

TEST (ModulatorLists, ListsOfOnlyPlaceholdersTakeEveryEditInTheNextBlockAndKeepRunningAfter)
{
    // Each edit lands after blocks that had nothing to run; "then" moves the running
    // modulation without editing any list, and is heard only if the lists still run.
    struct Case
    {
        const char* what;
        std::function<void (ModHost&, MidiParam&)> edit, then;
        float afterEdit, afterThen;
        bool readsDisplay = false; // the last main modulator's displayed output rather than the target
    };

    // Valid only for entries that are no longer placeholders, since a plain modulator is not a
    // FixedMod.
    auto fixed = [] (ModHost& h, int index) -> FixedMod& { return static_cast<FixedMod&> (*h.getModulators()[index]); };

    // Expected values start from the base 0.2. In the first row 0.2 + 1 * 0.5 = 0.7, then 0.2 +
    // 0.4 * 0.5 = 0.4. In the third, the placeholder's link does nothing until it gets a kind, and
    // then the full-depth link pushes the target to the limit of 1.
    const Case table[] = {
        { "placeholder turned into a linked kind",
          [] (ModHost& h, MidiParam& t) { h.getOrCreateModulator (AutoMod::lfoType, nullptr)->addLink (&t, 0.5f); },
          [&] (ModHost& h, MidiParam&) { fixed (h, 0).value = 0.4f; }, 0.7f, 0.4f },
        { "linked kind added",
          [] (ModHost& h, MidiParam& t) { h.addModulator (AutoMod::lfoType)->addLink (&t, 0.5f); },
          [&] (ModHost& h, MidiParam&) { fixed (h, h.getModulators().size() - 1).value = -0.2f; }, 0.7f, 0.1f },
        { "placeholder linked, then turned into a kind",
          [] (ModHost& h, MidiParam& t) { h.getModulators()[0]->addLink (&t, 0.5f); },
          [] (ModHost& h, MidiParam& t) { h.getOrCreateModulator (AutoMod::lfoType, &t); }, 0.2f, 1.0f },
        { "linked meta knob added",
          [] (ModHost& h, MidiParam& t)
          {
              auto knob = h.addMetaModulator();
              knob->metaParam.setUnnormalisedValue (50.0f);
              knob->addLink (&t, 1.0f);
          },
          [] (ModHost& h, MidiParam&) { dynamic_cast<MetaMod&> (*h.getMetaModulators()[0]).metaParam.setUnnormalisedValue (20.0f); },
          0.7f, 0.4f },
        { "kind added unlinked, linked later",
          [] (ModHost& h, MidiParam&) { h.addModulator (AutoMod::lfoType); },
          [] (ModHost& h, MidiParam& t) { h.getModulators().getLast()->addLink (&t, 0.25f); }, 0.2f, 0.45f },
        { "kind added unlinked runs for its display",
          [] (ModHost& h, MidiParam&) { h.addModulator (AutoMod::lfoType); },
          [&] (ModHost& h, MidiParam&) { fixed (h, h.getModulators().size() - 1).value = 0.3f; }, 1.0f, 0.3f, true },
    };

    for (const bool topLevel : { false, true })
    {
        for (const auto& c : table)
        {
            const auto where = juce::String (c.what) + (topLevel ? " (top level)" : " (slot module)");
            ModHost host (topLevel);
            auto& target = *host.getParam (0);
            target.setValueInternal (0.2f);
            // Looks up the last modulator on each call, because the edit may have added or
            // replaced it.
            auto measure = [&] { return c.readsDisplay ? host.getModulators().getLast()->getCurrentValue() : target.getModulatedValue(); };

            // Several blocks with nothing but a placeholder give the host the chance to stop
            // running its lists; the edit then has to wake them.
            for (int i = 0; i < 4; ++i)
                host.runBlock();

            ASSERT_NEAR (target.getModulatedValue(), 0.2f, 1.0e-6f) << where;

            c.edit (host, target);
            host.runBlock();
            EXPECT_NEAR (measure(), c.afterEdit, 1.0e-6f) << where;

            // Running on without edits shows that the lists do not go idle again while they hold a
            // real modulator.
            for (int i = 0; i < 3; ++i)
                host.runBlock();

            c.then (host, target);
            host.runBlock();
            EXPECT_NEAR (measure(), c.afterThen, 1.0e-6f) << where << ", then";
        }
    }
}

TEST (ModulatorLists, ModulatorsFollowTheRmsOfTheBlocksInputIncludingOnesAddedWhileAudioRuns)
{
    ModHost host;
    juce::AudioBuffer<float> b (2, 256);
    juce::MidiBuffer midi;

    // Constant levels: the first channel's RMS is its level. Past the input strip's 100 ms fade-in first.
    auto runBlockAt = [&] (float left, float right)
    {
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            // Alternating the sign keeps the RMS at the level while the mean is 0. The right
            // channel has a different level so that a mix of both channels would be noticed.
            b.setSample (0, i, i % 2 == 0 ? left : -left);
            b.setSample (1, i, right);
        }

        host.processBlock (b, midi);
    };

    // Blocks with no modulator and then with only a placeholder, which reads nothing.
    for (int i = 0; i < 30; ++i)
    {
        // The placeholder joins late, so both an empty stretch and a placeholder-only stretch come
        // first. The 30 blocks of 256 samples last 160 ms, beyond the fade-in.
        if (i == 20)
            host.addModulator (AutoMod::plainType);

        runBlockAt (0.5f, 0.5f);
    }

    // Added after those blocks: its first block reads the level already.
    auto m = host.getOrCreateModulator (AutoMod::lfoType, host.getParam (0));
    auto& probe = dynamic_cast<FixedMod&> (*m);

    // The last two rows silence one side each: 0 / 0.3 must read 0, and 0.8 / 0 must read 0.8.
    const struct { float left, right; } table[] = { { 0.5f, 0.5f }, { 0.25f, 0.9f }, { 0.0f, 0.3f }, { 0.8f, 0.0f } };

    for (const auto& row : table)
    {
        runBlockAt (row.left, row.right);
        EXPECT_NEAR (probe.inputLevel.load(), row.left, 1.0e-6f) << row.left << " / " << row.right;
    }
}

TEST (ModulatorLists, RemoveLinksForParameters)
{
    ModHost host;
    auto m = host.getOrCreateModulator (AutoMod::lfoType, host.getParam (0));
    m->addLink (host.getParam (1), 0.5f);
    m->addLink (host.getParam (3), 0.5f);

    // The range covers parameters 0 and 1, so both of their links go while the one to parameter 3
    // stays.
    host.removeModLinksForParameters (0, 2);
    const auto links = m->getLinks();
    ASSERT_EQ (links.size(), 1);
    EXPECT_EQ (links[0].target.get(), host.getParam (3));
}

TEST (ModulatorLists, ColoursStepTheHueAndTheDisplayQueueGetsValues)
{
    AutoMod::Ptr a (new AutoMod()), b (new AutoMod());
    // Hue wraps at 1, so adding 1 before the remainder keeps the difference positive: from 0.95 to
    // 0.05 it gives 0.1 and not -0.9.
    const auto diff = std::fmod (b->colour.getHue() - a->colour.getHue() + 1.0f, 1.0f);
    EXPECT_NEAR (diff, 0.1f, 0.01f);

    FixedMod m (0.75f);
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    // The state has to be registered before its output counts for the display.
    m.addModState (state);
    state->blockLength = 8;
    m.process (state);
    // One block adds a single value to the queue, whatever the number of samples in it.
    EXPECT_EQ (m.displayQueue->getNumReady(), 1);
    EXPECT_FLOAT_EQ (m.getCurrentValue(), 0.75f);

    // Nothing reads the queue here, so it fills up; process must carry on and drop what does not
    // fit.
    for (int i = 0; i < 200; ++i)
        m.process (state);
    EXPECT_EQ (m.displayQueue->getNumReady(), 99) << "a full queue drops values";
}

// One thread processes blocks without pause while this one swaps links, modulators and a value
// object for two seconds. After each block the audio thread compares the target's offset with the
// links that block used, and counts mismatches, allocations and writes.
TEST (ModulatorLists, EditsDuringPlaybackStayConsistentAndAllocationFree)
{
    ModHost host;
    auto& target = *host.getParam (0);
    target.inTopLevelProcessor = true;
    auto m = host.getOrCreateModulator (AutoMod::lfoType, nullptr);

    std::atomic<bool> stop { false };
    // The audio thread only counts, and the expectations are checked after it has been joined.
    std::atomic<int> inconsistent { 0 }, allocations { 0 }, writes { 0 }, blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> b (2, 256);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            b.clear();
            {
                // The scope ends right after processBlock, so the checks below are not part of the
                // count.
                const testing_support::ScopedAllocationCounter counter;
                host.processBlock (b, midi);
                allocations += (int) counter.count();
                writes += (int) counter.writes();
            }

            // The two links are always published together, and without them the offset is gone.
            const float offset = target.getValueObject()->modulationOffset;
            const auto* links = m->getBlockLinks();
            // Both links together give 0.5 + 0.25 = 0.75. An offset of 0.5 or 0.25 would mean that
            // a block had seen half of an edit.
            const float expected = links != nullptr && links->links.size() == 2 ? 0.75f : 0.0f;

            if (std::abs (offset - expected) > 1.0e-6f)
                ++inconsistent;

            ++blocks;
        }
    });

    const auto end = juce::Time::getMillisecondCounter() + 2000;

    for (int i = 0; juce::Time::getMillisecondCounter() < end; ++i)
    {
        if (i % 2 == 0)
            m->setLinks ({ ModLink { &target, 0.5f }, ModLink { &target, 0.25f } });
        else
            m->setLinks ({});

        if (i % 7 == 0)
            host.addModulator (AutoMod::adsrType);

        // Removes from the end and only while more than two remain, so the first modulator, whose
        // links are under test, stays in the list.
        if (i % 11 == 0 && host.getModulators().size() > 2)
            host.removeModulator (host.getModulators().size() - 1);

        // Exchanges the value object of a parameter that no link targets, while blocks are
        // running.
        if (i % 13 == 0)
            host.getParam (2)->setValueObject (new ParameterValueObject());

        testing_support::runMessageLoopFor (1);
    }

    testing_support::runMessageLoopUntil ([&] { return blocks.load() > 10; }); // however slowly a loaded machine runs them
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (inconsistent.load(), 0);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (writes.load(), 0);
    // Runs once the audio thread has ended, when no block can be using a retired object any more.
    DeferredRelease::collect();
}

//==============================================================================
TEST (EffectFactory, BuildsKnownIdsAndNothingElse)
{
    for (int id : { 0, -1, 7, 9, 13, 16, 34, 44, 1000 })
        EXPECT_EQ (createInternalPlugin (id), nullptr) << id;

    auto gain = createInternalPlugin (43);
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getName(), "Gain");
    EXPECT_EQ (gain->getUniqueId(), 43);
    EXPECT_EQ (gain->getParameters().size(), 1) << "parameters registered with the host";
    EXPECT_FALSE (gain->isEffectsHostMode());
}

TEST (EffectFactory, TopLevelSwitchMarksEveryParameter)
{
    GainProcessor gain;
    // Registration comes first, so the switch to top level finds the parameter it has to mark.
    gain.registerParameters();
    gain.setEffectsHostMode (true);
    EXPECT_TRUE (gain.isEffectsHostMode());
    EXPECT_TRUE (gain.getParam (0)->inTopLevelProcessor);
    EXPECT_TRUE (gain.sharedState().isRegistered (&gain));
    ASSERT_NE (gain.getEffectsHost(), nullptr) << "the top-level switch creates the slot chain";
    EXPECT_EQ (gain.getEffectsHost()->getNumSlots(), 4);
}

TEST (TempoConversions, MeasuresToHz)
{
    // The rate is bpm / (60 * beats * measures): 90 / (60 * 3 * 2) = 0.25 Hz. A length of 0 is
    // raised to 1/256, which gives 0.5 * 256 = 128 Hz instead of a division by zero.
    const struct { double measures, bpm, beats, hz; } table[] = {
        { 1.0, 120.0, 4.0, 0.5 },
        { 0.25, 120.0, 4.0, 2.0 },
        { 1.0, 0.0, 0.0, 0.5 },          // missing tempo and signature count as 120 and 4
        { 0.0, 120.0, 4.0, 128.0 },      // periods below 1/256 measure count as 1/256
        { 2.0, 90.0, 3.0, 0.25 },
    };

    for (const auto& row : table)
        EXPECT_DOUBLE_EQ (measuresToHz (row.measures, row.bpm, row.beats), row.hz);
}

TEST (TempoConversions, MeasuresToMsAndTheModulatorsUseTheSameFormula)
{
    // The length is measures * beats * 60000 / bpm: 2 * 3 * 60000 / 90 = 4000 ms. Unlike the
    // conversion to Hz there is no lower limit, so 0 measures stay 0 ms.
    const struct { double measures, bpm, beats, ms; } table[] = {
        { 0.25, 120.0, 4.0, 500.0 },
        { 1.0, 120.0, 4.0, 2000.0 },
        { 1.0, 0.0, 0.0, 2000.0 },   // missing tempo and signature count as 120 and 4
        { 2.0, 90.0, 3.0, 4000.0 },
        { 0.0, 120.0, 4.0, 0.0 },
    };

    for (const auto& row : table)
    {
        EXPECT_DOUBLE_EQ (measuresToMs (row.measures, row.bpm, row.beats), row.ms);

        // The same row goes through the modulators' own helper, so the two conversions cannot
        // drift apart unnoticed.
        ModulatorSupport::Transport t;
        t.bpm = row.bpm;
        t.beatsPerBar = row.beats;
        EXPECT_DOUBLE_EQ (ModulatorSupport::measuresToMs (row.measures, t), row.ms) << row.measures << " at " << row.bpm;
    }
}
} // namespace

/** A modulated parameter shows what moves it, a slot effect's as much as the top level's:
    its display value follows the modulator block by block and its control sees it as modulated. */
TEST (ModLinks, EveryTargetShowsItsModulationForDisplay)
{
    for (const bool topLevel : { false, true })
    {
        const juce::String where (topLevel ? "top level" : "slot module");
        ModHost host (topLevel);
        auto& target = *host.getParam (0);
        target.setValueInternal (0.2f);

        auto m = host.getOrCreateModulator (AutoMod::lfoType, nullptr);
        auto& fixed = *static_cast<FixedMod*> (m.get());
        m->addLink (&target, 0.5f);
        host.runBlock();
        EXPECT_FLOAT_EQ (target.getModDisplayValue(), 0.5f) << where;
        EXPECT_TRUE (target.isModulated()) << where;

        // A negative output pulls the target down: -0.4 * 0.5 = -0.2, which takes the base 0.2 to
        // 0.
        fixed.value = -0.4f;
        host.runBlock();
        EXPECT_FLOAT_EQ (target.getModDisplayValue(), -0.2f) << where;
        EXPECT_NEAR (target.getModulatedValue(), 0.0f, 1.0e-6f) << where;

        // A knob moved meanwhile keeps the modulation on top of its new value.
        target.setValueInternal (0.5f);
        // No block runs in between; the last modulation of -0.2 is added to the new base at once,
        // giving 0.3.
        EXPECT_NEAR (target.getModulatedValue(), 0.3f, 1.0e-6f) << where;
    }
}

} // namespace modulation_tests
