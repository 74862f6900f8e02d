/*
 * Exercises InternalPlugin through a small stereo effect, along with the parameter array
 * underneath it: naming, menus, bus layouts, saved state, parent tracking, gestures and block
 * processing. The effect holds Mix, Enabled, Live and Drive at indices 0 to 3, and the tests
 * address them by those positions. Turning Live on or off changes Enabled's button mode through
 * the message thread, so tests run the message loop until the new mode appears. Where audio code
 * is measured, it runs on its own thread and hands back counts, which are checked after the join
 * so that the test framework's own work is not counted.
 */
#include "processor/InternalPlugin.h"
#include "support/AllocationCounter.h"
#include "support/HostNotificationCounter.h"
#include "support/MessageLoop.h"
#include "support/MidiTraffic.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>
#include <thread>

namespace internal_plugin_tests
{
namespace
{
/** A processor with a couple of its own parameters, as a built-in effect would have. */
class TestEffect : public InternalPlugin
{
public:
    TestEffect() : InternalPlugin (stereoInOut())
    {
        // The order of these calls fixes the indices used below: 0 Mix, 1 Enabled, 2 Live, 3
        // Drive. The first three are built from parameters the base already owns, so a value set
        // through getLiveParam() or getMixParam() also shows in the array.
        addParam (std::make_unique<MidiParam> (getMixParam()));
        addParam (std::make_unique<MidiParam> ("Enabled", getEnabledParam()));
        addParam (std::make_unique<MidiParam> (getLiveParam()));
        addParam (std::make_unique<MidiParam> ("Drive", juce::NormalisableRange<float> (0.0f, 10.0f)));
        // Comes last because it hands the host what the array holds at this moment. A parameter
        // added later needs another call.
        registerParameters();
    }

    // Stops the workers while this class is still whole. Once the base destructor runs, virtual
    // calls no longer reach the overrides below.
    ~TestEffect() override { stopWorkerThreads(); }

    const juce::String getName() const override { return "Test Effect"; }
    void prepareInternal (double, int) override { ++prepares; }
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.applyGain (0.5f); }

    // Counts prepareInternal calls, so a test can tell that one prepareToPlay led to exactly one
    // and that processing a block added none.
    int prepares = 0;
};

//==============================================================================
TEST (ObjectWithParamArray, GetOrCreateParamNamesFromZero)
{
    ObjectWithParamArray array;
    // Asking an empty array for index 2 also creates 0 and 1, so the count becomes 3 rather than
    // 1.
    auto* p = array.getOrCreateParam (2);
    ASSERT_NE (p, nullptr);
    ASSERT_EQ (array.getNumParams(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (array.getParam (i)->getIdentifier().toString(), "Parameter" + juce::String (i));
        EXPECT_EQ (array.getParam (i)->getParamName(), "");
    }

    // An index that exists returns the same object and leaves the count alone. A negative one
    // gives null and creates nothing.
    EXPECT_EQ (array.getOrCreateParam (1), array.getParam (1));
    EXPECT_EQ (array.getNumParams(), 3);
    EXPECT_EQ (array.getOrCreateParam (-1), nullptr);
    EXPECT_EQ (array.getParam (3), nullptr);
    // Parameter 0 exists and its own name is empty, yet the array's lookup answers with this text
    // instead of an empty string.
    EXPECT_EQ (array.getParamName (0), "gah");
}

TEST (ObjectWithParamArray, MatchParamCountMirrorsTheSourceWithoutEnabled)
{
    ObjectWithParamArray source;
    for (auto* name : { "Gain", "Enabled", "Tone" })
    {
        auto& p = source.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));
        p.setParamName (name);
    }

    ObjectWithParamArray mirror;
    mirror.matchParamCount (&source);
    // The count follows the whole source, Enabled included, although Enabled is passed over when
    // values are linked. From Gain, Enabled, Tone, slot 0 takes source 0 and slot 1 takes source
    // 2.
    ASSERT_EQ (mirror.getNumParams(), 3);
    EXPECT_EQ (mirror.getParam (0)->getIdentifier().toString(), "Parameter1") << "numbered from one here";
    EXPECT_EQ (mirror.getParam (2)->getIdentifier().toString(), "Parameter3");

    EXPECT_EQ (mirror.getParamValueObject (0), source.getParamValueObject (0));
    EXPECT_EQ (mirror.getParamValueObject (1), source.getParamValueObject (2)) << "Enabled is skipped";
    EXPECT_EQ (mirror.getParam (1)->getParamName(), "Tone");

    // A null source unlinks without shrinking: all three slots can still be fetched, but they drop
    // the source's value objects, turn inactive and lose their names.
    mirror.matchParamCount (nullptr);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_NE (mirror.getParamValueObject (i), source.getParamValueObject (i));
        EXPECT_FALSE (mirror.getParam (i)->isActiveOrChanging());
        EXPECT_EQ (mirror.getParam (i)->getParamName(), "");
    }
}

TEST (ObjectWithParamArray, GroupsAndTheParameterMenu)
{
    TestEffect effect;
    effect.addParamGroup (0, 1, "Main");
    effect.addParamGroup (1, 1, "Switch");
    // The two groups overlap at index 1, where the later one answers. Index 3 lies in neither and
    // gets an empty name.
    EXPECT_EQ (effect.getParamGroupName (0), "Main");
    EXPECT_EQ (effect.getParamGroupName (1), "Switch") << "the last group added wins";
    EXPECT_EQ (effect.getParamGroupName (3), "");

    juce::PopupMenu menu;
    ObjectWithParamArray::buildParameterMenu (&effect, menu, effect.getParam (3));

    std::vector<std::pair<int, juce::String>> items;
    bool droveTicked = false;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // Headers are not selectable, so they are recorded as -1 to keep them apart from parameter
        // entries.
        items.push_back ({ it.getItem().isSectionHeader ? -1 : it.getItem().itemID, it.getItem().text });

        // Item IDs are 30000 plus the parameter index, so 30003 is Drive, the parameter passed in
        // above as the current one.
        if (it.getItem().itemID == 30003)
            droveTicked = it.getItem().isTicked;
    }

    // Four parameters plus two headers. A header comes before the first entry of its group, and
    // Drive in the last place shows that the entries after Enabled get no header of their own.
    ASSERT_EQ (items.size(), 6u);
    EXPECT_EQ (items[0], std::make_pair (-1, juce::String ("Main")));
    EXPECT_EQ (items[1].first, 30000);
    EXPECT_EQ (items[2], std::make_pair (-1, juce::String ("Switch")));
    EXPECT_EQ (items[3], std::make_pair (30001, juce::String ("Enabled")));
    EXPECT_EQ (items[5], std::make_pair (30003, juce::String ("Drive")));
    EXPECT_TRUE (droveTicked);

    juce::PopupMenu none;
    ObjectWithParamArray::buildParameterMenu (nullptr, none, nullptr);
    EXPECT_EQ (none.getNumItems(), 0);
}

//==============================================================================
TEST (InternalPlugin, BusLayoutAcceptance)
{
    TestEffect effect;
    using Set = juce::AudioChannelSet;

    struct Case { Set in, out; bool accepted; };

    // Both sides must match and be mono or stereo. LCR to LCR matches but is refused, and mono to
    // stereo is refused although each set is accepted when paired with itself.
    const Case table[] = {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::createLCR(), Set::createLCR(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::stereo(), Set::createLCR(), false },
    };

    for (const auto& c : table)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (effect.isBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (InternalPlugin, FrameworkAnswers)
{
    TestEffect effect;
    // Channel names count from one while the index counts from zero.
    EXPECT_EQ (effect.getInputChannelName (0), "1");
    EXPECT_EQ (effect.getOutputChannelName (1), "2");
    EXPECT_EQ (effect.getNumPrograms(), 1);
    EXPECT_EQ (effect.getCurrentProgram(), 1);
    EXPECT_EQ (effect.getTailLengthSeconds(), 1.0);
    EXPECT_TRUE (effect.acceptsMidi());
    EXPECT_FALSE (effect.producesMidi());
    EXPECT_FALSE (effect.supportsDoublePrecisionProcessing());
    EXPECT_EQ (effect.getBypassParameter(), nullptr);
    EXPECT_EQ (effect.getIdentifierName(), "TestEffect");
    EXPECT_EQ (effect.getHostParameterName (3), "Drive");
    EXPECT_FLOAT_EQ (effect.getVersionNumber(), 9.33f);
}

TEST (InternalPlugin, PluginDescriptionFields)
{
    TestEffect effect;
    // Must come before the description is filled in, because the ID is copied into it there.
    effect.setUniqueId (43);
    juce::PluginDescription d;
    effect.fillInPluginDescription (d);

    EXPECT_EQ (d.name, "Test Effect");
    EXPECT_EQ (d.descriptiveName, "Test Effect");
    EXPECT_EQ (d.fileOrIdentifier, "Test Effect");
    EXPECT_EQ (d.pluginFormatName, "custom");
    EXPECT_EQ (d.category, "Native");
    EXPECT_EQ (d.manufacturerName, "Quillmarsh Software");
    EXPECT_EQ (d.version, "9.33");
    EXPECT_EQ (d.uniqueId, 43);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_FALSE (d.isInstrument);
}

TEST (InternalPlugin, BaseParametersStartAsDocumented)
{
    TestEffect effect;
    // The modulated value is in the parameter's own units, while getDefaultValue() is normalised
    // to 0..1, so 100 and 1.0 describe the same setting.
    EXPECT_EQ (effect.getMixParam().getModulatedValue(), 100.0f);
    EXPECT_EQ (effect.getMixParam().getUnits(), "%");
    EXPECT_FLOAT_EQ (effect.getMixParam().getDefaultValue(), 1.0f);
    EXPECT_EQ (effect.getEnabledParam().getModulatedValue(), 1.0f);
    EXPECT_EQ (effect.getEnabledParam().getIdentifier().toString(), "intPlugEnabled");
    EXPECT_EQ (effect.getEnabledParam().getParamName(), "Enabled");
    EXPECT_EQ (effect.getEnabledParam().settingsMode, 1);
    EXPECT_EQ (effect.getEnabledParam().buttonMode, 1);
    EXPECT_TRUE (effect.getEnabledParam().isBoolean());
    EXPECT_EQ (effect.getLiveParam().getModulatedValue(), 0.0f);
    EXPECT_TRUE (effect.getLiveParam().isBoolean());
    // No prepareToPlay has run, so these are the limiter's values straight after construction.
    EXPECT_EQ (effect.getOutputLimiter().threshold.load(), 0.0f);
    EXPECT_EQ (effect.getOutputLimiter().getHoldLength(), 22);
    EXPECT_EQ (effect.getOutputLimiter().release.load(), 4410.0f);
    EXPECT_EQ (effect.getInputStrip().getGroupName(), "Plugin");
    EXPECT_TRUE (effect.sharedState().isRegistered (&effect));
}

TEST (InternalPlugin, RegisteringTwiceAddsOnlyNewParameters)
{
    TestEffect effect;
    ASSERT_EQ (effect.getParameters().size(), 4);
    // All four are registered already, so this must add nothing; otherwise the host would list
    // each of them twice.
    effect.registerParameters();
    EXPECT_EQ (effect.getParameters().size(), 4);

    effect.addParam (std::make_unique<MidiParam> ("Tone", juce::NormalisableRange<float> (0.0f, 1.0f)));
    effect.registerParameters();
    ASSERT_EQ (effect.getParameters().size(), 5);
    EXPECT_EQ (effect.getParameters()[4]->getName (100), "Tone");

    // Compares pointers, so the host must hold the very objects in the array and in the same
    // order. If the orders differed, host automation by index would move the wrong parameter.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (effect.getParameters()[i], effect.getParam (i)) << "host index equals array index";
}

TEST (InternalPlugin, RegistryForgetsADestroyedProcessor)
{
    auto shared = getSharedData();
    // Counting from a baseline instead of zero keeps the test independent of processors registered
    // elsewhere.
    const auto before = shared->getNumRegisteredPlugins();
    {
        TestEffect effect;
        EXPECT_EQ (shared->getNumRegisteredPlugins(), before + 1);
    }
    EXPECT_EQ (shared->getNumRegisteredPlugins(), before);
}

TEST (InternalPlugin, ParentBracketAppliesToTheSameThreadOnly)
{
    TestEffect outer;
    juce::WeakReference<InternalPlugin> saved;
    // Opens a bracket: the previous parent is kept in saved, and processors constructed on this
    // thread take outer as their parent until the restore.
    InternalPlugin::setCurrentParentPlugin (saved, &outer);

    TestEffect nested;
    // Starts as outer, so the null check below passes only if the other thread really stored a
    // null parent.
    InternalPlugin* parentSeenElsewhere = &outer;
    // Constructed while the bracket is still open on the main thread, so a null parent here shows
    // that the setting belongs to one thread.
    std::thread other ([&] { TestEffect elsewhere; parentSeenElsewhere = elsewhere.getParent(); });
    other.join();

    InternalPlugin::restoreCurrentParentPlugin (saved);
    TestEffect after;

    // Checked after the restore: a processor keeps the parent it was given at construction.
    EXPECT_EQ (nested.getParent(), &outer);
    EXPECT_EQ (parentSeenElsewhere, nullptr);
    EXPECT_EQ (after.getParent(), nullptr);

    // Brackets nest.
    InternalPlugin::setCurrentParentPlugin (saved, &outer);
    juce::WeakReference<InternalPlugin> inner;
    // Each level needs its own saved reference and must be restored in reverse order. Here inner
    // keeps outer, so after the first restore child still gets outer as its parent.
    InternalPlugin::setCurrentParentPlugin (inner, &nested);
    TestEffect grandChild;
    InternalPlugin::restoreCurrentParentPlugin (inner);
    TestEffect child;
    InternalPlugin::restoreCurrentParentPlugin (saved);
    EXPECT_EQ (grandChild.getParent(), &nested);
    EXPECT_EQ (child.getParent(), &outer);
}

TEST (InternalPlugin, LiveModeLetsGesturesDriveEnabled)
{
    TestEffect effect;
    auto& drive = *effect.getParam (3);

    // Live off: gestures leave Enabled alone.
    effect.getEnabledParam().setUnnormalisedValue (0.0f);
    // Enabled starts at 1, so it was set to 0 first; otherwise a gesture that wrongly turned it on
    // would go unnoticed.
    drive.beginGesture();
    EXPECT_EQ (effect.getEnabledParam().getModulatedValue(), 0.0f);
    drive.endGesture();

    effect.getLiveParam().setUnnormalisedValue (1.0f);
    // The button mode changes on the message thread, so the loop has to run. The result is not
    // used here, as the next check reports a timeout together with the mode it found.
    testing_support::runMessageLoopUntil ([&] { return effect.getEnabledParam().buttonMode == 2; });
    EXPECT_EQ (effect.getEnabledParam().buttonMode, 2) << "Enabled becomes a held switch in Live mode";

    auto& mix = *effect.getParam (0);
    // The number of touched parameters goes 1, 2, 1, 0 through these steps. Enabled follows that
    // number rather than each release, so it drops only at the last one.
    const struct { MidiParam* param; bool start; float enabledAfter; } steps[] = {
        { &drive, true, 1.0f },   // touching turns Enabled on
        { &mix, true, 1.0f },
        { &drive, false, 1.0f },  // one still touched
        { &mix, false, 0.0f },    // releasing the last turns it off
    };

    for (const auto& s : steps)
    {
        if (s.start)
            s.param->beginGesture();
        else
            s.param->endGesture();

        // Read without running the message loop: gestures change Enabled at once, unlike the
        // button mode.
        EXPECT_EQ (effect.getEnabledParam().getModulatedValue(), s.enabledAfter);
    }

    effect.getLiveParam().setUnnormalisedValue (0.0f);
    testing_support::runMessageLoopUntil ([&] { return effect.getEnabledParam().buttonMode == 1; });
    EXPECT_EQ (effect.getEnabledParam().buttonMode, 1);
}

TEST (InternalPlugin, LiveLearnedByMidiOnTheAudioThreadReachesEnabledWithinATick)
{
    TestEffect effect;
    effect.prepareToPlay (48000.0, 64);
    auto& exposedLive = *effect.getParam (2); // the host's "Live", sharing the base's value
    // The mapping matches channel 1, controller 20 whatever value arrives; both 127 and 0 are sent
    // below.
    exposedLive.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 20, 0), {}));

    juce::AudioBuffer<float> b (2, 64);
    juce::MidiBuffer midi;
    // Makes room now, so that adding the event inside the counted section need not allocate.
    midi.ensureSize (256);

    auto blockWithController = [&] (int value)
    {
        // Starts at 99 so that the zero checks cannot pass unless the thread has filled in real
        // counts.
        struct Counts { std::size_t allocations = 99, writes = 99; } counts;
        std::thread audio ([&]
        {
            // Created inside the thread, so the cost of starting the thread falls before counting
            // begins.
            const testing_support::ScopedAllocationCounter counter;
            b.clear();
            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 20, value), 3);
            effect.processBlock (b, midi);
            counts = { counter.count(), counter.writes() };
        });
        audio.join();
        EXPECT_EQ (counts.allocations, 0u);
        EXPECT_EQ (counts.writes, 0u) << "the mode change is not posted";
    };

    blockWithController (127);
    // The value is there as soon as the block is done, before any message loop has run. Only the
    // button mode has to wait for the message thread.
    EXPECT_EQ (effect.getLiveParam().getModulatedValue(), 1.0f);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.getEnabledParam().buttonMode == 2; }))
        << "Enabled becomes a held switch once the message thread has applied Live";

    blockWithController (0);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.getEnabledParam().buttonMode == 1; }));
}

TEST (InternalPlugin, GesturesOnTheAudioAndMessageThreadsAtOnceKeepTheirCount)
{
    TestEffect effect;
    effect.getLiveParam().setUnnormalisedValue (1.0f);
    // Live mode has to be in force before the threads start, since gestures leave Enabled alone
    // without it.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return effect.getEnabledParam().buttonMode == 2; }));

    auto& mix = *effect.getParam (0);
    auto& drive = *effect.getParam (3);
    std::atomic<bool> running { true };

    // Learned MIDI holds "Drive" on the audio thread while the controls touch "Mix".
    std::thread audio ([&]
    {
        while (running)
            for (float v : { 0.2f, 0.8f })
                drive.setValueFromMidi (v);
    });

    // Each begin is paired with an end, so a lost or doubled update from the clash with the other
    // thread would leave an index behind.
    for (int i = 0; i < 2000; ++i)
    {
        mix.beginGesture();
        mix.endGesture();
    }

    // Must be cleared before the join, or the audio loop would run forever and the join would not
    // return.
    running = false;
    audio.join();

    EXPECT_TRUE (effect.getGestureIndices().isEmpty());
    EXPECT_FALSE (effect.getGestureIndices().contains (0));
    EXPECT_FALSE (effect.getGestureIndices().contains (3));
    EXPECT_EQ (effect.getEnabledParam().getValue(), effect.getEnabledParam().getModulatedValue())
        << "values set on both threads at once leave Enabled's value and effective value alike";
    // Shows that the count is still usable after the clash: one touch gives size 1 and turns
    // Enabled on, and one release turns it off. A leftover count would keep it on.
    drive.beginGesture();
    EXPECT_EQ (effect.getGestureIndices().size(), 1);
    EXPECT_EQ (effect.getEnabledParam().getModulatedValue(), 1.0f) << "a touched parameter turns Enabled on in Live mode";
    drive.endGesture();
    EXPECT_EQ (effect.getEnabledParam().getModulatedValue(), 0.0f);
}

TEST (InternalPlugin, StateRoundTripOfParametersAndStrips)
{
    // Declared outside the block so that the first effect is gone before the second one loads; the
    // values have to travel in these bytes.
    juce::MemoryBlock blob;
    {
        TestEffect a;
        a.getParam (3)->setUnnormalisedValue (7.0f);
        a.getMixParam().setUnnormalisedValue (40.0f);
        a.getOutputStrip().getVolume().setUnnormalisedValue (-6.0f);
        a.getStateInformation (blob);
    }

    TestEffect b;
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    // The loader thread applies the session.
    testing_support::runMessageLoopUntil ([&] { return b.getOutputStrip().getVolume().getModulatedValue() < -5.0f && ! b.isBusy(); });
    // The wait above ignores its result, so a load that did not finish in time shows up here as
    // wrong values.
    EXPECT_NEAR (b.getParam (3)->getModulatedValue(), 7.0f, 1.0e-4f);
    EXPECT_NEAR (b.getMixParam().getModulatedValue(), 40.0f, 1.0e-4f);
    EXPECT_NEAR (b.getOutputStrip().getVolume().getModulatedValue(), -6.0f, 1.0e-3f);
}

TEST (InternalPlugin, EditorWrapsThePanelOrFallsBackToTheGenericOne)
{
    TestEffect effect;
    // createEditor() passes ownership to the caller. The effect is declared first, so the editor,
    // which refers to it, is destroyed before it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (effect.createEditor());
    ASSERT_NE (editor, nullptr);
    // TestEffect supplies no panel of its own, so the generic editor is expected.
    EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
    effect.editorBeingDeleted (editor.get());
}

TEST (InternalPlugin, ProcessesBlocksWithoutAllocatingOnceRunning)
{
    const testing_support::ScopedTempDataFolder dataFolder; // the top-level processor keeps settings
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;

    // Processing works in place, so the sine is written again before each block; otherwise the
    // last output would become the next input.
    auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, 0.5f * std::sin ((float) i * 0.05f));
    };

    for (int i = 0; i < 20; ++i)
    {
        fill();
        plugin->processBlock (block, midi);
    }

    // A sine of amplitude 0.5 has an RMS of about 0.354, so 0.3 leaves a little room for loss but
    // not for a strip still fading in.
    EXPECT_GT (block.getRMSLevel (0, 0, 512), 0.3f) << "sound passes once the strips have faded in";

    // The settings load of a new top-level processor has finished.
    auto* processor = dynamic_cast<InternalPlugin*> (plugin.get());
    ASSERT_NE (processor, nullptr);
    ASSERT_TRUE (processor->waitForLoader (testing_support::patientWaitMs));

    // While the host automates the pad (with Engage on, the Controls follow) and MIDI
    // arrives, one controller of which is learned by "Rec Auto" (parameter 14).
    const auto& params = plugin->getParameters();
    params[3]->setValueNotifyingHost (1.0f);
    const testing_support::MidiTraffic traffic;
    auto* learner = dynamic_cast<MidiParam*> (params[14]);
    ASSERT_NE (learner, nullptr);
    learner->addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (traffic.channel, traffic.controller, 0), {}));
    testing_support::MidiTraffic::reserve (midi);
    testing_support::HostNotificationCounter host (params);

    // These starting values fail the checks below if the thread does not fill them in: 99 is not
    // 0, and 0 notifications is not above 300.
    struct Counts { std::size_t allocations = 99, writes = 99, locks = 99, notified = 0; } counts;
    std::thread audio ([&]
    {
        // Has to be called from the audio thread itself, as it selects the calling thread.
        host.watchCallingThread();
        const auto notifiedBefore = host.count();
        const testing_support::ScopedAllocationCounter counter;
        for (int i = 0; i < 50; ++i)
        {
            // The two parameters move in opposite directions, so both change with each block: at i
            // = 10 they are 0.2 and 0.8.
            params[4]->setValueNotifyingHost ((float) i / 50.0f);
            params[5]->setValueNotifyingHost (1.0f - (float) i / 50.0f);
            traffic.fill (midi, i, 512);
            fill();
            plugin->processBlock (block, midi);
        }
        counts = { counter.count(), counter.writes(), counter.locks(), host.count() - notifiedBefore };
    });
    audio.join();
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.writes, 0u) << "nothing is posted to the message queue";
    // Each host notification takes the listener lock once, so one more lock anywhere in the audio
    // path would make the two numbers differ.
    EXPECT_EQ (counts.locks, counts.notified) << "only the host notifications' listener lock";
    // The two direct calls per block account for 100 notifications over 50 blocks, so passing 300
    // needs the parameters that follow them to report as well.
    EXPECT_GT (counts.notified, 100u * 3u) << "the pad, the Controls and the learned controller told the host";
    // The last block has i = 49, and a 7-bit controller value is divided by 127 to give the
    // normalised one.
    EXPECT_FLOAT_EQ (learner->getValue(), (float) testing_support::MidiTraffic::lastControllerValue (49) / 127.0f);

    EXPECT_EQ (plugin->getName(), "Brindlex");
    EXPECT_EQ (plugin->getParameters().size(), 15);
}

TEST (InternalPlugin, NoAudioProcessingFlagSilencesTheOutput)
{
    TestEffect effect;
    effect.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    // A single non-zero sample, since an empty block would come out silent whether or not the flag
    // worked.
    block.setSample (0, 10, 1.0f);

    effect.sharedState().noAudioProcessing = true;
    effect.processBlock (block, midi);
    // Reset before the checks because the flag lives in shared state and would silence other
    // processors too.
    effect.sharedState().noAudioProcessing = false;
    EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (effect.prepares, 1);
}
} // namespace

} // namespace internal_plugin_tests
