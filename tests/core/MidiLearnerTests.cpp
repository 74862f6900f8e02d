/*
 * Checks how a parameter learns MIDI and key triggers, reacts to them, stores them and lists them
 * in its menu. The fixture binds one parameter to an in-memory settings tree, and the tests feed
 * it blocks directly, then compare its value, its mapping list and the tree. A learned message is
 * captured inside the block call but enters the mapping list only when the message loop runs, so a
 * test has to pump the loop between the two. The storage tests build or reload the tree without
 * the fixture, and the real-time tests run the block call on a second thread under counters.
 */
#include "ParamTestProcessor.h"
#include "support/AllocationCounter.h"
#include "support/DisplayMessageRecorder.h"
#include "support/MessageLoop.h"
#include "support/MidiTraffic.h"

#include <future>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace midi_learner_tests
{
using testing_support::makeParam;

namespace
{
// Gives the messages the sample positions 0, 1, 2 and so on, so the block holds them in the order
// of the list.
juce::MidiBuffer bufferOf (std::initializer_list<juce::MidiMessage> messages)
{
    juce::MidiBuffer buffer;
    int position = 0;

    for (const auto& m : messages)
        buffer.addEvent (m, position++);

    return buffer;
}

juce::MidiMessage cc (int number, int value, int channel = 1) { return juce::MidiMessage::controllerEvent (channel, number, value); }
// The cast selects JUCE's overload with a 0 to 127 velocity; the other one takes a float from 0 to
// 1.
juce::MidiMessage noteOn (int note, int velocity, int channel = 1) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity); }
juce::MidiMessage noteOff (int note, int channel = 1) { return juce::MidiMessage::noteOff (channel, note); }

/** Feeds a block to the parameter as the processor does: with its value at block start. */
bool feed (MidiParam& p, std::initializer_list<juce::MidiMessage> messages, const juce::String& device = {})
{
    // The result is true when a mapping reacted to the block. A message that is only being
    // learned, or that matches no mapping, gives false.
    return p.handleIncomingMidi (bufferOf (messages), device, p.getValue());
}

class MidiLearn : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so standing first keeps this alive until the
    // parameter below is gone.
    testing_support::ScopedHandOffDrain drain;
    testing_support::DisplayMessageRecorder display;
    std::unique_ptr<MidiParam> param = makeParam ("Cutoff", 0, 1);
    juce::ValueTree settings { "settings" };

    // Loading binds the parameter to the tree as well as reading it: the tests of this fixture see
    // new mappings in settings without a call to saveSettings.
    void SetUp() override { param->loadSettings (settings); }

    // Does the whole learning round: arm, feed, then pump the message loop until the list has
    // grown past its earlier size. Comparing with the size before, not with 1, lets a test learn
    // several triggers in a row.
    void learn (std::initializer_list<juce::MidiMessage> messages, const juce::String& device = {})
    {
        const auto before = param->getMidiMappings().size();
        param->startMidiLearn();
        feed (*param, messages, device);
        testing_support::runMessageLoopUntil ([&] { return param->getMidiMappings().size() > before; });
    }

    // The outer node carries the parameter's name, and the inner one of the same name holds its
    // state, with midiMap below it. JUCE returns an invalid tree for a missing child, so an absent
    // level reads as zero children.
    juce::ValueTree midiMap() { return settings.getChildWithName ("Cutoff").getChildWithName ("Cutoff").getChildWithName ("midiMap"); }
};

TEST_F (MidiLearn, LearnsTheFirstNoteOrControllerAndIgnoresOtherMessages)
{
    param->startMidiLearn();
    EXPECT_TRUE (param->isMidiLearning());
    EXPECT_EQ (display.messages, juce::StringArray (" Waiting for Midi "));

    // The pitch wheel is passed over, controller 7 is taken, and controller 10 arrives after
    // learning has ended. The result is false because nothing was mapped when the block came in.
    EXPECT_FALSE (feed (*param, { juce::MidiMessage::pitchWheel (1, 9000), cc (7, 100), cc (10, 5) }, "Keys"));
    EXPECT_FALSE (param->isMidiLearning()) << "learning ends with the first accepted message";
    EXPECT_TRUE (param->getMidiMappings().isEmpty()) << "the mapping is stored by the message thread";

    // An ASSERT, because the next line dereferences entry 0 and an empty list must end the test
    // here.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return param->getMidiMappings().size() == 1; }));
    const auto& mapping = *param->getMidiMappings()[0];
    EXPECT_TRUE (mapping.message.isController());
    EXPECT_EQ (mapping.message.getControllerNumber(), 7);
    EXPECT_EQ (mapping.deviceName, "Keys");
    // In spite of its name the field holds the controller value as received, 100, and not 100/127.
    EXPECT_EQ (mapping.midiValueNormalized, 100.0f);
    EXPECT_EQ (display.messages[1], "Mapped Keys" + cc (7, 100).getDescription());

    // For a controller the entry holds its number twice, as number and as controllerNumber.
    auto entry = midiMap().getChild (0);
    EXPECT_EQ (entry.getType().toString(), "mapEntry");
    EXPECT_EQ (entry.getProperty ("device").toString(), "Keys");
    EXPECT_EQ (entry.getProperty ("type").toString(), "Control");
    EXPECT_EQ ((int) entry.getProperty ("channel"), 1);
    EXPECT_EQ ((int) entry.getProperty ("number"), 7);
    EXPECT_EQ ((int) entry.getProperty ("controllerNumber"), 7);
    EXPECT_EQ ((int) entry.getProperty ("controllerValue"), 100);
    EXPECT_FALSE ((bool) entry.getProperty ("fine"));

    EXPECT_TRUE (feed (*param, { cc (7, 64) }, "Keys"));
    EXPECT_FLOAT_EQ (param->getValue(), 64.0f / 127.0f);
    EXPECT_FALSE (feed (*param, { cc (8, 64) }, "Keys")) << "other controllers do nothing";
}

// The velocity of the learned note, 100, is no part of the match: a note-on at 127 triggers the
// mapping and gives 127/127 = 1, and the note-off gives 0. The channel is part of it, so the same
// note on channel 2 does nothing.
TEST_F (MidiLearn, LearnedNoteAlsoMatchesItsNoteOff)
{
    learn ({ noteOn (60, 100) });
    EXPECT_EQ (midiMap().getChild (0).getProperty ("type").toString(), "NoteOn");

    EXPECT_TRUE (feed (*param, { noteOn (60, 127) }));
    EXPECT_FLOAT_EQ (param->getValue(), 1.0f);
    EXPECT_TRUE (feed (*param, { noteOff (60) }));
    EXPECT_FLOAT_EQ (param->getValue(), 0.0f);
    EXPECT_FALSE (feed (*param, { noteOn (60, 127, 2) })) << "another channel";
}

// The tree takes a new trigger at the front, while the list in memory appends it. Order therefore
// differs between the two until the settings are loaded again.
TEST_F (MidiLearn, EachLearnedTriggerBecomesTheFirstEntry)
{
    learn ({ cc (1, 10) });
    learn ({ cc (2, 10) });
    ASSERT_EQ (midiMap().getNumChildren(), 2);
    EXPECT_EQ ((int) midiMap().getChild (0).getProperty ("number"), 2);
    EXPECT_EQ ((int) midiMap().getChild (1).getProperty ("number"), 1);
}

TEST_F (MidiLearn, DeviceNamesFilterMappings)
{
    param->addMidiMapping (MidiMapping (cc (7, 0), "A"));
    param->addMidiMapping (MidiMapping (cc (7, 0), "B"));
    // A reference to the live list, so the loop below resets and reads the mappings that the
    // parameter itself updates.
    const auto& maps = param->getMidiMappings();

    struct Case { const char* device; float aLast, bLast; };

    // A named device reaches the mapping of the same name. An event without a device name fits
    // both, yet only the first mapping takes it, so B keeps its marker in the third case.
    for (const auto& c : { Case { "A", 1.0f, -1.0f }, Case { "B", -1.0f, 1.0f }, Case { "", 1.0f, -1.0f } })
    {
        // Mapped values here lie in 0 to 1, so -1 marks a mapping that the block left untouched.
        maps[0]->lastValue = maps[1]->lastValue = -1.0f;
        EXPECT_TRUE (feed (*param, { cc (7, 127) }, c.device)) << c.device;
        EXPECT_EQ (maps[0]->lastValue, c.aLast) << "device '" << c.device << "'";
        EXPECT_EQ (maps[1]->lastValue, c.bLast) << "device '" << c.device << "'";
    }

    EXPECT_FALSE (feed (*param, { cc (7, 127) }, "C"));
}

// A fine controller leaves the coarse position, counted in steps of 1/127, and sets the place
// inside that step.
TEST_F (MidiLearn, FineControllerAddsASubStepToTheCoarsePosition)
{
    param->addMidiMapping (MidiMapping (cc (20, 0), juce::String()));
    param->setMappingFine (cc (20, 0), true);
    EXPECT_TRUE ((bool) midiMap().getChild (0).getProperty ("fine"));

    param->setValueInternal (0.5f, true);
    EXPECT_TRUE (feed (*param, { cc (20, 64) }));

    const float step = 1.0f / 127.0f;
    // Worked through: 0.5 is 63.5 steps of 1/127, so taking off the remainder leaves 63/127, about
    // 0.49606. The controller adds 64/127 of one step, about 0.00397, which gives about 0.50003.
    EXPECT_NEAR (param->getValue(), 0.5f - std::fmod (0.5f, step) + (64.0f / 127.0f) / 127.0f, 1.0e-6f);
}

// In button mode 1 a press flips the value and a release is ignored, for notes and controllers
// alike.
TEST_F (MidiLearn, ToggleModeFlipsOnPressesOnly)
{
    auto& p = *param;
    p.buttonMode = 1;
    p.addMidiMapping (MidiMapping (noteOn (36, 100), juce::String()));
    p.addMidiMapping (MidiMapping (cc (64, 0), juce::String()));

    // The steps share one parameter, so each expected value builds on the one before: on by the
    // note, unchanged by its release, off by controller 64, unchanged when that returns to 0, and
    // on again. The last step shows that velocity 1 is enough for a press.
    const struct { juce::MidiMessage m; float expected; } steps[] = {
        { noteOn (36, 90), 1.0f },
        { noteOff (36), 1.0f },
        { cc (64, 127), 0.0f },
        { cc (64, 0), 0.0f },
        { noteOn (36, 1), 1.0f },
    };

    for (const auto& s : steps)
    {
        feed (p, { s.m });
        EXPECT_EQ (p.getModulatedValue(), s.expected) << s.m.getDescription();
    }
}

// In button mode 2 the parameter has to know which triggers are down: with 36 and 38 both held,
// releasing 36 must not switch it off, and only the release of 38 does.
TEST_F (MidiLearn, HeldModeStaysOnUntilTheLastTriggerIsReleased)
{
    auto& p = *param;
    p.buttonMode = 2;
    p.addMidiMapping (MidiMapping (noteOn (36, 127), juce::String()));
    p.addMidiMapping (MidiMapping (noteOn (38, 127), juce::String()));

    feed (p, { noteOn (36, 127) });
    feed (p, { noteOn (38, 127) });
    EXPECT_EQ (p.getModulatedValue(), 1.0f);

    feed (p, { noteOff (36) });
    EXPECT_EQ (p.getModulatedValue(), 1.0f) << "38 is still held";
    feed (p, { noteOff (38) });
    EXPECT_EQ (p.getModulatedValue(), 0.0f);
}

// Uses a parameter of its own inside a processor, since the begin and end calls go to the
// processor's listeners. The 0 in the recorded strings is the parameter's index there.
TEST_F (MidiLearn, MidiTriggerIsOneHostGesture)
{
    testing_support::ParamTestProcessor proc;
    testing_support::HostRecorder host;
    proc.addListener (&host);
    auto& p = proc.add (makeParam ("Amount", 0, 1));
    p.addMidiMapping (MidiMapping (cc (1, 0), juce::String()));

    feed (p, { cc (1, 127) });
    EXPECT_EQ (host.gestures, (std::vector<juce::String> { "begin 0", "end 0" }));
    EXPECT_FALSE (p.isChanging());
    // The recorder is declared after the processor and so is destroyed before it; left registered,
    // it would be a dangling listener.
    proc.removeListener (&host);
}

// Follows one parameter through learning a key, holding it, toggling with it and remapping it. The
// steps depend on each other, so their order matters.
TEST_F (MidiLearn, ComputerKeys)
{
    auto& p = *param;
    EXPECT_FALSE (p.handleKeyPress (juce::KeyPress ('k'), true)) << "no key mapped yet";

    // Goes through the menu's result handler, as a click on the entry would.
    p.handleLearnMenuResult (MidiLearner::addKeyboardTriggerId);
    EXPECT_TRUE (p.isKeyLearning());
    EXPECT_EQ (display.messages.strings.getLast(), "Press any key to map it to this parameter");

    // The key that ends learning is consumed, hence true, and it becomes the mapping.
    EXPECT_TRUE (p.handleKeyPress (juce::KeyPress ('k'), true));
    EXPECT_FALSE (p.isKeyLearning());
    EXPECT_EQ (display.messages.strings.getLast(), "Mapped Key: " + juce::KeyPress ('k').getTextDescription());
    // The key is stored as its text description, on the same inner node that holds midiMap.
    EXPECT_EQ (settings.getChildWithName ("Cutoff").getChildWithName ("Cutoff").getProperty ("mappedKey").toString(),
               juce::KeyPress ('k').getTextDescription());
    EXPECT_TRUE (p.hasMappings());

    EXPECT_TRUE (p.handleKeyPress (juce::KeyPress ('k'), true));
    EXPECT_EQ (p.getModulatedValue(), 1.0f);
    EXPECT_TRUE (p.handleKeyPress (juce::KeyPress ('k'), false));
    EXPECT_EQ (p.getModulatedValue(), 0.0f);

    EXPECT_TRUE (p.handleKeyPress (juce::KeyPress ('k', juce::ModifierKeys::shiftModifier, 0), true))
        << "a key mapped without modifiers also fires with them";
    EXPECT_FALSE (p.handleKeyPress (juce::KeyPress ('j'), true));

    p.buttonMode = 1;
    // Puts the toggle in a known off state, as the shifted press above had no release.
    p.setValueInternal (0.0f, true);
    p.handleKeyPress (juce::KeyPress ('k'), true);
    EXPECT_EQ (p.getModulatedValue(), 1.0f);
    EXPECT_TRUE (p.handleKeyPress (juce::KeyPress ('k'), false));
    EXPECT_EQ (p.getModulatedValue(), 1.0f) << "toggles ignore releases";

    p.setMappedKey (juce::KeyPress ('k', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_FALSE (p.handleKeyPress (juce::KeyPress ('k'), true)) << "a key mapped with modifiers needs them";
}

// One menu command has to empty three places: the mapping list, the stored midiMap children and
// the stored mappedKey property. A trigger left in the tree would come back with the next load.
TEST_F (MidiLearn, ClearRemovesMidiAndKeyTriggers)
{
    learn ({ cc (3, 1) });
    param->setMappedKey (juce::KeyPress ('q'));
    param->handleLearnMenuResult (MidiLearner::clearTriggersId);

    EXPECT_FALSE (param->hasMappings());
    EXPECT_EQ (midiMap().getNumChildren(), 0);
    EXPECT_FALSE (settings.getChildWithName ("Cutoff").getChildWithName ("Cutoff").hasProperty ("mappedKey"));
    EXPECT_FALSE (feed (*param, { cc (3, 100) }));
}

TEST_F (MidiLearn, LearnMenuListsTriggersLastFirst)
{
    // Flattens a menu into pairs of id and text. Section headers get -1 in place of an id, so that
    // they can be told from entries.
    auto ids = [] (const juce::PopupMenu& menu)
    {
        std::vector<std::pair<int, juce::String>> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.isSectionHeader ? -1 : item.itemID, item.text });
        }

        return items;
    };

    // Without any trigger the menu holds just the three commands. They keep places 0 to 2 once
    // triggers are listed, which is why the checks below begin at index 3.
    auto plain = ids (param->createLearnMenu());
    ASSERT_EQ (plain.size(), 3u);
    EXPECT_EQ (plain[0], std::make_pair (221, juce::String ("Add Midi Trigger")));
    EXPECT_EQ (plain[1], std::make_pair (223, juce::String ("Add Keyboard Trigger")));
    EXPECT_EQ (plain[2], std::make_pair (222, juce::String ("Clear Triggers")));

    param->setMappedKey (juce::KeyPress ('x'));
    param->addMidiMapping (MidiMapping (cc (1, 0), juce::String()));
    param->addMidiMapping (MidiMapping (noteOn (40, 100), juce::String()));

    const auto menu = param->createLearnMenu();
    auto full = ids (menu);
    ASSERT_EQ (full.size(), 8u);
    EXPECT_EQ (full[3], std::make_pair (-1, juce::String ("Keyboard Shortcut:")));
    EXPECT_EQ (full[4], std::make_pair (9999, "Key: " + juce::KeyPress ('x').getTextDescription()));
    EXPECT_EQ (full[5], std::make_pair (-1, juce::String ("Mapped MIDI:")));
    // A mapped entry's id is 70000 plus its index in the mapping list, and the list is walked
    // backwards: the note, added second, has index 1 and appears first as 70001.
    EXPECT_EQ (full[6], std::make_pair (70001, noteOn (40, 100).getDescription()));
    EXPECT_EQ (full[7], std::make_pair (70000, cc (1, 0).getDescription()));

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        // The mapped key is listed for information only, so its entry is disabled.
        if (it.getItem().itemID == 9999)
        {
            EXPECT_FALSE (it.getItem().isEnabled);
        }
    }
}

TEST_F (MidiLearn, ManyMappedEntriesKeepOutOfTheParameterMenuIds)
{
    // The parameter menu gives the low ids meanings ("Mix Mods" 11, "Invert" 12, the editor 13).
    for (int i = 0; i < 11; ++i)
        param->addMidiMapping (MidiMapping (cc (20 + i, 0), juce::String()));

    const auto menu = param->createLearnMenu();
    std::vector<int> mapped;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto id = it.getItem().itemID;
        // Eleven ids counted up from 3 would fill exactly the band from 3 to 13 tested here.
        EXPECT_FALSE (id >= 3 && id <= 13) << id;

        if (id >= 70000)
            mapped.push_back (id);
    }

    ASSERT_EQ (mapped.size(), 11u);
    // Eleven mappings have the indices 0 to 10, so their ids run from 70000 to 70010.
    EXPECT_EQ (*std::min_element (mapped.begin(), mapped.end()), 70000);
    EXPECT_EQ (*std::max_element (mapped.begin(), mapped.end()), 70010);

    // Choosing an entry changes nothing.
    param->handleLearnMenuResult (70004);
    EXPECT_EQ (param->getMidiMappings().size(), 11);
    EXPECT_FALSE (param->isMidiLearning());
}

// The answer depends on the state: false when idle with no right button down, but true while
// learning, when the call repeats the waiting message and leaves learning on.
TEST_F (MidiLearn, LearnMenuOnlyOpensOnRightClickAndReAnnouncesLearning)
{
    juce::Component target;
    EXPECT_FALSE (param->showLearnMenu (&target)) << "no right button down";

    param->handleLearnMenuResult (MidiLearner::addMidiTriggerId);
    EXPECT_TRUE (param->isMidiLearning());
    // Drops the announcement made when learning began, so the list below can only hold the
    // repeated one.
    display.messages.clear();
    EXPECT_TRUE (param->showLearnMenu (&target));
    EXPECT_TRUE (param->isMidiLearning());
    EXPECT_EQ (display.messages, juce::StringArray (" Waiting for Midi "));
}

//==============================================================================
// Stored mappings

TEST (MidiLearnStorage, LoadSkipsRepeatedTriggersAndKeepsTheRest)
{
    // Takes the mapping by value, so setting the fine flag changes a private copy before it
    // becomes a tree entry.
    auto entryFor = [] (MidiMapping m, bool fine = false)
    {
        m.fine = fine;
        return createMapEntry (m);
    };

    juce::ValueTree settings ("settings");
    // Builds by hand the layout that the parameter stores: the outer node, the inner node of the
    // same name, then midiMap.
    auto node = settings.getOrCreateChildWithName ("Cutoff", nullptr).getOrCreateChildWithName ("Cutoff", nullptr);
    node.setProperty ("mappedKey", juce::KeyPress ('m').getTextDescription(), nullptr);
    auto midiMap = node.getOrCreateChildWithName ("midiMap", nullptr);
    midiMap.appendChild (entryFor (MidiMapping (cc (7, 10), "A")), nullptr);
    midiMap.appendChild (entryFor (MidiMapping (cc (7, 99), "A")), nullptr);           // same trigger again
    midiMap.appendChild (entryFor (MidiMapping (noteOn (60, 64), "A"), true), nullptr); // after the repeat
    midiMap.appendChild (entryFor (MidiMapping (juce::MidiMessage::programChange (3, 5), "")), nullptr);

    auto p = makeParam ("Cutoff", 0, 1);
    p->loadSettings (settings);

    const auto& maps = p->getMidiMappings();
    // Four entries give three mappings. The repeat differs only in its value, 99, which does not
    // make it another trigger, so the first entry stays with its value of 10.
    ASSERT_EQ (maps.size(), 3);
    EXPECT_EQ (maps[0]->message.getControllerNumber(), 7);
    EXPECT_EQ (maps[0]->message.getControllerValue(), 10);
    EXPECT_TRUE (maps[1]->message.isNoteOn());
    EXPECT_EQ (maps[1]->message.getVelocity(), 64);
    // The flag belongs to the third tree entry but the second mapping. It must follow its own
    // entry and not shift by one because of the skipped repeat.
    EXPECT_TRUE (maps[1]->fine);
    EXPECT_TRUE (maps[2]->message.isProgramChange());
    EXPECT_EQ (maps[2]->message.getChannel(), 3);
    EXPECT_EQ (p->getMappedKey(), juce::KeyPress ('m'));

    p->loadSettings (settings);
    EXPECT_EQ (p->getMidiMappings().size(), 3) << "loading the same settings again adds nothing";
}

TEST (MidiLearnStorage, RoundTripThroughTheSettingsTree)
{
    juce::ValueTree settings ("settings");
    {
        auto p = makeParam ("Resonance", 0, 1);
        p->loadSettings (settings);
        p->addMidiMapping (MidiMapping (cc (74, 3), "Pad"));
        p->addMidiMapping (MidiMapping (noteOn (48, 127), juce::String()));
        // Finds the mapping by its trigger alone: it was added with value 3 and is looked up here
        // with value 0.
        p->setMappingFine (cc (74, 0), true);
        p->setMappedKey (juce::KeyPress ('r'));
        p->setInverted (true);
        p->saveSettings (settings);
    }

    // The first parameter has been destroyed by now, so what this one knows can only come from the
    // tree.
    auto restored = makeParam ("Resonance", 0, 1);
    restored->loadSettings (settings);
    const auto& maps = restored->getMidiMappings();
    ASSERT_EQ (maps.size(), 2);
    // The controller was added first and the note second. The tree holds the newest first, and
    // loading keeps the tree's order, so the list comes back reversed.
    EXPECT_TRUE (maps[0]->message.isNoteOn()) << "the newest entry is stored first";
    EXPECT_TRUE (maps[1]->fine);
    EXPECT_EQ (maps[1]->deviceName, "Pad");
    EXPECT_EQ (restored->getMappedKey(), juce::KeyPress ('r'));
    EXPECT_TRUE (restored->isInverted());
}

// The cast picks the constructor that takes an input device; a null device gives an empty name.
// The values 3 and 4 sit on both sides of the limit up to which a controller counts as resting.
TEST (MidiLearnStorage, MappingFromAnInputTreatsARestingControllerAsZero)
{
    EXPECT_EQ (MidiMapping (cc (1, 3), static_cast<const juce::MidiInput*> (nullptr)).midiValueNormalized, 0.0f);
    EXPECT_EQ (MidiMapping (cc (1, 4), static_cast<const juce::MidiInput*> (nullptr)).midiValueNormalized, 4.0f);
    EXPECT_EQ (MidiMapping (cc (1, 3), static_cast<const juce::MidiInput*> (nullptr)).deviceName, "");
}

// Controllers and notes are divided by 127, and a note-off is 0. A program change keeps its plain
// number, 9. For the pitch wheel 16129, which is 127 times 127, gives 1. Channel pressure gives 0,
// whatever its amount.
TEST (MidiLearnStorage, NormalisedValuesOfMessages)
{
    EXPECT_FLOAT_EQ (MidiMapping::midiValueOf (cc (1, 127)), 1.0f);
    EXPECT_FLOAT_EQ (MidiMapping::midiValueOf (noteOn (1, 64)), 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (MidiMapping::midiValueOf (noteOff (1)), 0.0f);
    EXPECT_FLOAT_EQ (MidiMapping::midiValueOf (juce::MidiMessage::programChange (1, 9)), 9.0f);
    EXPECT_FLOAT_EQ (MidiMapping::midiValueOf (juce::MidiMessage::pitchWheel (1, 16129)), 1.0f);
    EXPECT_FLOAT_EQ (MidiMapping::midiValueOf (juce::MidiMessage::channelPressureChange (1, 50)), 0.0f);
}

//==============================================================================
// Real-time safety of the capture

TEST (MidiLearnRealtime, CaptureOnTheAudioThreadNeitherAllocatesNorWaitsForTheMessageThread)
{
    const testing_support::ScopedHandOffDrain drain;
    testing_support::DisplayMessageRecorder display;
    auto p = makeParam ("Cutoff", 0, 1);
    const juce::String device ("Keys");
    p->addMidiMapping (MidiMapping (cc (1, 0), juce::String()));

    // SysEx (short and long) comes first and is passed over; the first controller is learned.
    juce::MidiBuffer block;

    for (int size : testing_support::MidiTraffic::sysExSizes)
    {
        // Two bytes fewer than the wanted size, because createSysExMessage adds the 0xf0 at the
        // start and the 0xf7 at the end.
        std::vector<juce::uint8> body ((size_t) (size - 2), 0x22);
        block.addEvent (juce::MidiMessage::createSysExMessage (body.data(), (int) body.size()), block.getNumEvents());
    }

    // Two values of the same controller in one block: the stored mapping must hold 90, the first,
    // and not 91.
    block.addEvent (cc (7, 90), 10);
    block.addEvent (cc (7, 91), 11);

    p->startMidiLearn();

    // Starts at 99 so that a body that did not run cannot pass for one that counted zero.
    struct Counts { std::size_t allocations = 99, writes = 99, locks = 99; } counts;
    // The message thread (this one) is blocked in wait_for below and does not pump messages:
    // a capture that needed it would not finish in time.
    auto done = std::async (std::launch::async, [&]
    {
        // Created inside the task, so that the cost of launching it stays out of the counts.
        const testing_support::ScopedAllocationCounter counter;
        p->handleIncomingMidi (block, device, p->getValue());
        counts = { counter.count(), counter.writes(), counter.locks() };
    });

    ASSERT_EQ (done.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.writes, 0u) << "nothing is posted to the message queue";
    EXPECT_EQ (counts.locks, 0u);
    EXPECT_FALSE (p->isMidiLearning());
    EXPECT_EQ (p->getMidiMappings().size(), 1) << "the mapping is stored on the message thread";

    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return p->getMidiMappings().size() == 2; }));
    // The mapping added by hand has index 0, so the learned one is found at index 1.
    EXPECT_EQ (p->getMidiMappings()[1]->message.getControllerNumber(), 7);
    EXPECT_EQ (p->getMidiMappings()[1]->midiValueNormalized, 90.0f);
    EXPECT_EQ (p->getMidiMappings()[1]->deviceName, "Keys");
    EXPECT_EQ (display.messages.size(), 2) << "\"Waiting\", then \"Mapped\"";
}

TEST (MidiLearnRealtime, MappedMidiOnTheAudioThreadDoesNotAllocate)
{
    testing_support::ParamTestProcessor proc;
    auto& p = proc.add (makeParam ("Cutoff", 0, 1));
    const testing_support::MidiTraffic traffic;
    p.addMidiMapping (MidiMapping (cc (traffic.controller, 0), juce::String()));
    p.addMidiMapping (MidiMapping (noteOn (traffic.note, 100), juce::String()));

    juce::MidiBuffer block;
    // Gets the buffer's memory before counting starts, because the counted loop fills the block
    // again on each pass.
    testing_support::MidiTraffic::reserve (block);

    struct Counts { std::size_t allocations = 0, writes = 0, locks = 0; };

    // Runs the given blocks on a fresh thread that stands for the audio thread, and joins it
    // before the counts are read, so they need no lock.
    auto run = [&] (int firstBlock, int numBlocks)
    {
        Counts counts;
        std::thread audio ([&]
        {
            const testing_support::ScopedAllocationCounter counter;

            for (int b = firstBlock; b < firstBlock + numBlocks; ++b)
            {
                traffic.fill (block, b, 256);
                p.handleIncomingMidi (block, {}, p.getValue());
            }

            counts = { counter.count(), counter.writes(), counter.locks() };
        });
        audio.join();
        return counts;
    };

    const auto counts = run (1, 4);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.writes, 0u) << "no tree write, change message or gesture flag is posted";
    // Each of the four mapped events of a block moves the value inside its own gesture:
    // the framework's listener lock for the gesture's begin, the value and its end.
    EXPECT_EQ (counts.locks, 4u * 4u * 3u);
    EXPECT_FLOAT_EQ (p.getValue(), 0.0f) << "the block ends with the note off";
    EXPECT_FALSE (p.isChanging());
}
} // namespace

} // namespace midi_learner_tests
