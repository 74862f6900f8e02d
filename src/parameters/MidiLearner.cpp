/*
 * Learns which MIDI messages or key drive a parameter, applies incoming messages to it and keeps
 * the mappings in the settings tree. While learning, handleIncomingMidi() puts the first note or
 * controller into a one-place slot, and dispatchPendingLearnedTrigger() later turns it into a
 * mapping, outside the MIDI path. Otherwise each note or controller is compared with the mappings,
 * and a match reaches setValueFromMidi(). The list is guarded by mappingsLock, which the MIDI path
 * only tries; numMappings mirrors its size so that an empty list is noticed without locking. Each
 * mapping also has a tree entry, from which loadMappings() rebuilds the list.
 */
#include "MidiLearner.h"

#include "base/Ids.h"
#include "base/Notices.h"

#include <cmath>

namespace
{
// These names are stored in map entries and compared by mappingFromMapEntry(), so changing one
// makes saved mappings load without their message. A note-off is stored as "NoteOn" too, since
// matches() treats both alike.
juce::String typeNameOf (const juce::MidiMessage& m)
{
    if (m.isNoteOnOrOff())      return "NoteOn";
    if (m.isController())       return "Control";
    if (m.isProgramChange())    return "Program";
    if (m.isPitchWheel())       return "PitchWheel";
    return {};
}

int firstDataByte (const juce::MidiMessage& m) noexcept
{
    return m.getRawDataSize() > 1 ? (int) m.getRawData()[1] : 0;
}

// JUCE gives channel 0 to messages that have none, and its message factories expect 1 to 16.
bool isValidChannel (int channel) noexcept
{
    return channel >= 1 && channel <= 16;
}
} // namespace

//==============================================================================
MidiMapping::MidiMapping (const juce::MidiMessage& learnedMessage, const juce::String& sourceDeviceName)
    : deviceName (sourceDeviceName),
      message (learnedMessage),
      midiValueNormalized (learnedValueOf (learnedMessage))
{
}

MidiMapping::MidiMapping (const juce::MidiMessage& learnedMessage, const juce::MidiInput* sourceDevice)
    : MidiMapping (learnedMessage, sourceDevice != nullptr ? sourceDevice->getName() : juce::String())
{
    // A controller learned at 3 or below starts from exactly 0.
    if (learnedMessage.isController() && learnedMessage.getControllerValue() <= 3)
        midiValueNormalized = 0.0f;
}

// Decides whether a message is this trigger, whatever its value: controller 7 on channel 1 matches
// at every position. Note-on and note-off of the same key and channel match each other although
// their status bytes differ. For a program change the program number is part of the trigger. Empty
// messages match nothing.
bool MidiMapping::matches (MidiBytes m) const noexcept
{
    const MidiBytes own (message);

    if (m.size != own.size || m.size == 0)
        return false;

    if (m.isNoteOnOrOff() && own.isNoteOnOrOff())
        return m.getChannel() == own.getChannel() && m.byte (1) == own.byte (1);

    // One-byte messages have no second byte to compare.
    if (m.size < 2)
        return m.data[0] == own.data[0];

    return m.data[0] == own.data[0] && m.data[1] == own.data[1];
}

// Not symmetric: a mapping without a device name covers the same message from every device, but
// one with a name does not cover a nameless one. loadMappings() passes the mapping already in the
// list as a.
bool MidiMapping::isSameTrigger (const MidiMapping& a, const MidiMapping& b) noexcept
{
    return a.matches (b.message) && (a.deviceName.isEmpty() || a.deviceName == b.deviceName);
}

// Velocity and controller values are divided by 127, so 64 gives about 0.504; a program number is
// returned undivided. A note-off falls through to 0, so releasing a mapped key sends the parameter
// to 0.
float MidiMapping::midiValueOf (MidiBytes m) noexcept
{
    if (m.isController() || m.isNoteOn())
        return (float) m.byte (2) / 127.0f;

    if (m.isProgramChange())
        return (float) m.byte (1);

    if (m.isPitchWheel())
        return (float) m.getPitchWheelValue() / 16129.0f;

    return 0.0f;
}

float MidiMapping::learnedValueOf (const juce::MidiMessage& m) noexcept
{
    // Kept as 0 to 127 here, whereas midiValueOf() divides it by 127.
    if (m.isController())
        return (float) m.getControllerValue();

    return midiValueOf (m);
}

//==============================================================================
juce::ValueTree createMapEntry (const MidiMapping& mapping)
{
    const auto& m = mapping.message;
    juce::ValueTree entry (Ids::mapEntry);
    entry.setProperty ("device", mapping.deviceName, nullptr);
    entry.setProperty ("type", typeNameOf (m), nullptr);
    entry.setProperty ("channel", m.getChannel(), nullptr);
    entry.setProperty ("number", firstDataByte (m), nullptr);
    entry.setProperty ("midiValueNormalized", (double) mapping.midiValueNormalized, nullptr);
    entry.setProperty ("deviceMode", mapping.deviceMode, nullptr);
    entry.setProperty ("fine", mapping.fine, nullptr);

    // setMappingFine() finds a controller's entry by controllerNumber, a property that notes don't
    // have.
    if (m.isController())
    {
        entry.setProperty ("controllerNumber", m.getControllerNumber(), nullptr);
        entry.setProperty ("controllerValue", m.getControllerValue(), nullptr);
    }

    return entry;
}

MidiMapping mappingFromMapEntry (const juce::ValueTree& entry)
{
    MidiMapping mapping;
    mapping.deviceName = entry.getProperty ("device").toString();
    const auto type = entry.getProperty ("type").toString();
    const int channel = entry.getProperty ("channel", 0);
    // Stored numbers are clamped to the range of a MIDI data byte before a message is built from
    // them.
    const int number = juce::jlimit (0, 127, (int) entry.getProperty ("number", 0));
    const int controllerValue = juce::jlimit (0, 127, (int) entry.getProperty ("controllerValue", 0));
    mapping.midiValueNormalized = (float) (double) entry.getProperty ("midiValueNormalized", 0.0);
    mapping.deviceMode = entry.getProperty ("deviceMode", 0);

    // An entry with a channel outside 1 to 16 or an unknown type still yields a mapping, but its
    // message stays the default one.
    if (isValidChannel (channel))
    {
        if (type == "NoteOn")
        {
            // Turns the stored fraction back into a velocity: 0.787 * 127 rounds to 100. It
            // doesn't affect which notes match.
            const auto velocity = juce::jlimit (0, 127, juce::roundToInt (mapping.midiValueNormalized * 127.0f));
            mapping.message = juce::MidiMessage::noteOn (channel, number, (juce::uint8) velocity);
        }
        else if (type == "Control")
        {
            mapping.message = juce::MidiMessage::controllerEvent (channel, number, controllerValue);
        }
        else if (type == "Program")
        {
            mapping.message = juce::MidiMessage::programChange (channel, number);
        }
        else if (type == "PitchWheel")
        {
            // Only kept from triggers learned off an input's last message; the
            // stored value is the wheel position over 16129.
            const auto position = juce::jlimit (0, 16383, juce::roundToInt (mapping.midiValueNormalized * 16129.0f));
            mapping.message = juce::MidiMessage::pitchWheel (channel, position);
        }
    }

    mapping.fine = entry.getProperty ("fine", false);
    return mapping;
}

//==============================================================================
void MidiGlowEffect::applyEffect (juce::Image& image, juce::Graphics& g, float scaleFactor, float alpha)
{
    juce::Image blurred (image.getFormat(), image.getWidth(), image.getHeight(), true);

    // The kernel grows with the display scale: scale 2 and glow size 3 give 12 pixels. It is at
    // least 1 even for a glow size of 0.
    juce::ImageConvolutionKernel kernel (juce::jmax (1, juce::roundToInt (scaleFactor * glowSize * 2.0f)));
    kernel.createGaussianBlur (glowSize);
    // The Gaussian kernel sums to 1, so this makes the sum glowSize: sizes above 1 strengthen the
    // halo as well as widen it.
    kernel.rescaleAllValues (glowSize);
    kernel.applyToImage (blurred, image, image.getBounds());

    g.setColour (glowColour.withMultipliedAlpha (alpha));
    // The blurred image serves as a mask filled with the glow colour; the sharp image then goes on
    // top.
    g.drawImageAt (blurred, 0, 0, true);

    g.setOpacity (alpha);
    g.drawImageAt (image, 0, 0, false);

    const auto tintAlpha = juce::jmin (0.2f, glowColour.getFloatAlpha());

    if (tintAlpha > 0.0f)
        g.fillAll (glowColour.withAlpha (tintAlpha));
}

//==============================================================================
MidiLearner::MidiLearner() = default;

MidiLearner::~MidiLearner()
{
    // A trigger still waiting must not be dispatched into a half-destroyed learner. Clearing the
    // master reference turns the weak pointer held by an open learn menu to null.
    learnedTriggerCallback.cancel();
    masterReference.clear();
}

bool MidiLearner::hasMappings()
{
    return numMappings.load() > 0 || mappedKey.getKeyCode() != 0;
}

bool MidiLearner::isKeyLearning()
{
    return keyLearning.load();
}

void MidiLearner::setKeyLearning (bool shouldLearn)
{
    keyLearning = shouldLearn;
    sendChangeMessage();
}

juce::KeyPress MidiLearner::getMappedKey()
{
    return mappedKey;
}

void MidiLearner::setMappedKey (const juce::KeyPress& key)
{
    // Also ends key learning. The key is stored as its text description, which loadMappings()
    // parses back.
    mappedKey = key;
    keyLearning = false;
    getLearnStateNode().setProperty (Ids::mappedKey, key.getTextDescription(), nullptr);
    sendChangeMessage();
}

const juce::OwnedArray<MidiMapping>& MidiLearner::getMidiMappings()
{
    return mappings;
}

void MidiLearner::addMidiMapping (const MidiMapping& mapping)
{
    {
        // The lock covers just the list and its mirrored count. The tree and the listeners come
        // after it, so the MIDI path misses as few messages as possible.
        const juce::ScopedLock sl (mappingsLock);
        mappings.add (new MidiMapping (mapping));
        numMappings = mappings.size();
    }

    midiLearning = false;
    // Inserted at the front, so the tree holds the newest first while the list holds it last.
    // Loading into an empty list follows the tree's order, which matters where two mappings fit
    // one message, as the first match wins.
    getMidiMapNode().addChild (createMapEntry (mapping), 0, nullptr);
    sendChangeMessage();
}

// Does nothing here. applyMappedMessage() calls it with mappingsLock held, so whatever runs in it
// keeps other users of the list waiting.
void MidiLearner::setValueFromMidi (float) {}

int MidiLearner::getMidiValue()
{
    return 0;
}

void MidiLearner::clearMappings()
{
    {
        const juce::ScopedLock sl (mappingsLock);
        mappings.clear();
        numMappings = 0;
    }

    // The stored entries go as well, or the next loadMappings() would bring them back.
    auto node = getLearnStateNode();
    node.getOrCreateChildWithName (Ids::midiMap, nullptr).removeAllChildren (nullptr);
    mappedKey = juce::KeyPress();
    node.removeProperty (Ids::mappedKey, nullptr);
}

//==============================================================================
bool MidiLearner::handleIncomingMidi (const juce::MidiBuffer& midi, const juce::String& sourceDeviceName, float currentValue)
{
    // Taken before the early return: it is the coarse position that fine triggers build on.
    lastMidiValue = currentValue;

    if ((! midiLearning.load() && numMappings.load() == 0) || midi.isEmpty())
        return false;

    bool valueSet = false;

    // Read in place: building a juce::MidiMessage would allocate for long SysEx.
    for (const auto metadata : midi)
    {
        const MidiBytes message (metadata);

        if (! (message.isNoteOnOrOff() || message.isController()))
            continue;

        // The exchange lets one message alone claim the learning. That message is not applied as a
        // value, but later ones in the same buffer are handled as usual.
        if (midiLearning.exchange (false))
        {
            recordLearnedTrigger (message, sourceDeviceName);
            continue;
        }

        // The call stands left of the || so that it runs for every message, even after an earlier
        // one has set the value.
        if (numMappings.load() > 0)
            valueSet = applyMappedMessage (message, sourceDeviceName) || valueSet;
    }

    return valueSet;
}

bool MidiLearner::applyMappedMessage (MidiBytes message, const juce::String& sourceDeviceName)
{
    // Only tries the lock, so MIDI handling never waits for an edit of the list; a message that
    // arrives during one is passed over.
    const juce::ScopedTryLock stl (mappingsLock);

    if (! stl.isLocked())
        return false;

    auto deviceMatches = [&] (const MidiMapping& m)
    {
        // A source without a name fits every mapping; a named one fits only mappings carrying the
        // same name.
        return sourceDeviceName.isEmpty() || sourceDeviceName == m.deviceName;
    };

    for (auto* mapping : mappings)
    {
        // Coarse mappings are searched first, so one of them wins over a fine mapping of the same
        // message.
        if (mapping->fine || ! deviceMatches (*mapping) || ! mapping->matches (message))
            continue;

        const auto v = MidiMapping::midiValueOf (message);
        mapping->lastValue = v;
        // A fine message later in the same buffer therefore builds on this value, not on the one
        // the block began with.
        lastMidiValue = v;
        setValueFromMidi (v);
        return true;
    }

    // Fine triggers add up to one 1/127 step to the coarse position the block started at.
    for (auto* mapping : mappings)
    {
        // Needs no test of fine: a coarse match would have returned from the first loop.
        if (! deviceMatches (*mapping) || ! mapping->matches (message))
            continue;

        const auto v = MidiMapping::midiValueOf (message);
        mapping->lastValue = v;
        const float step = 1.0f / 127.0f;
        // From 0.5 the remainder is cut to 63/127, about 0.4961, and a message at 127 adds 1/127,
        // giving about 0.5039. lastMidiValue stays as it is, so repeated fine messages replace
        // each other instead of adding up.
        setValueFromMidi (lastMidiValue - std::fmod (lastMidiValue, step) + v / 127.0f);
        return true;
    }

    return false;
}

void MidiLearner::recordLearnedTrigger (MidiBytes m, const juce::String& sourceDeviceName) noexcept
{
    // One pending trigger at a time; learning has already been switched off.
    if (learnedTrigger.state.load (std::memory_order_acquire) != LearnedTrigger::empty)
        return;

    // Three bytes hold a whole note or controller message, the only kinds that get here.
    learnedTrigger.size = juce::jmin (3, m.size);
    std::memcpy (learnedTrigger.bytes, m.data, (size_t) learnedTrigger.size);
    learnedTrigger.deviceName = sourceDeviceName;
    // Published last, with release order, so that whoever sees ready also sees the bytes and the
    // name.
    learnedTrigger.state.store (LearnedTrigger::ready, std::memory_order_release);
    learnedTriggerCallback.trigger();
}

void MidiLearner::dispatchPendingLearnedTrigger()
{
    if (learnedTrigger.state.load (std::memory_order_acquire) != LearnedTrigger::ready)
        return;

    const juce::MidiMessage message (learnedTrigger.bytes, learnedTrigger.size);
    const auto device = learnedTrigger.deviceName;
    // Emptied before the slot is handed back: afterwards the MIDI path may write to it at any
    // time. The next name assigned there also replaces an empty string, so nothing is freed on
    // that side.
    learnedTrigger.deviceName = {};
    learnedTrigger.state.store (LearnedTrigger::empty, std::memory_order_release);

    addMidiMapping (MidiMapping (message, device));
    showDisplayMessage ("Mapped " + device + message.getDescription());
}

//==============================================================================
void MidiLearner::startMidiLearn()
{
    midiLearning = true;
    showDisplayMessage (" Waiting for Midi ");
    sendChangeMessage();
}

void MidiLearner::setParamName (const juce::String& name)
{
    displayName = name;

    if (initialName.isEmpty())
        initialName = name;

    // Set once, from the first usable name. Later renames change only the display name, so saved
    // mappings are still found under the same identifier.
    if (name.isNotEmpty() && identifier == juce::Identifier ("none"))
    {
        const auto text = makeIdentifierText (name);
        // An Identifier must not be built from empty text; the null one used instead makes
        // loadMappings() return at once.
        identifier = text.isNotEmpty() ? juce::Identifier (text) : juce::Identifier();
        sendChangeMessage();
    }
}

juce::ValueTree MidiLearner::getLearnStateNode()
{
    // Creates the node when it is missing, so even a lookup can add to the settings tree.
    return getSettingsTree().getOrCreateChildWithName (getChildName(), nullptr);
}

juce::ValueTree MidiLearner::getMidiMapNode()
{
    return getLearnStateNode().getOrCreateChildWithName (Ids::midiMap, nullptr);
}

void MidiLearner::setMappingFine (const juce::MidiMessage& m, bool shouldBeFine)
{
    auto midiMap = getMidiMapNode();
    const juce::ScopedLock sl (mappingsLock);

    for (auto* mapping : mappings)
    {
        const auto& own = mapping->message;
        juce::Identifier key;
        int number = -1;

        // Compares the number alone, not channel or device: marking controller 7 as fine marks it
        // for every channel it is mapped on.
        if (own.isController() && m.isController() && own.getControllerNumber() == m.getControllerNumber())
        {
            key = "controllerNumber";
            number = m.getControllerNumber();
        }
        else if (own.isNoteOnOrOff() && m.isNoteOnOrOff() && own.getNoteNumber() == m.getNoteNumber())
        {
            key = "number";
            number = m.getNoteNumber();
        }
        else
        {
            continue;
        }

        mapping->fine = shouldBeFine;

        for (auto entry : midiMap)
        {
            if (entry.hasProperty (key) && (int) entry.getProperty (key) == number)
            {
                entry.setProperty ("fine", shouldBeFine, nullptr);
                break;
            }
        }
    }
}

void MidiLearner::loadMappings (juce::ValueTree tree)
{
    if (! identifier.isValid() || identifier.toString().isEmpty())
        return;

    {
        // The spin lock covers only the swap of the tree handle; the tree itself is read after it
        // is released.
        const juce::SpinLock::ScopedLockType sl (settingsHandleLock);
        settings = tree;
    }

    auto node = tree.getOrCreateChildWithName (identifier, nullptr);

    const auto keyText = node.getProperty (Ids::mappedKey, juce::String()).toString();

    // Without a stored key the present one stays.
    if (keyText.isNotEmpty())
        mappedKey = juce::KeyPress::createFromDescription (keyText);

    auto midiMap = node.getOrCreateChildWithName (Ids::midiMap, nullptr);
    const juce::ScopedLock sl (mappingsLock);

    // Adds to the mappings already present, so loading the same tree twice leaves the list
    // unchanged. Duplicates are looked for among those and the entries loaded before.
    for (const auto& entry : midiMap)
    {
        auto loaded = std::make_unique<MidiMapping> (mappingFromMapEntry (entry));

        const bool duplicate = std::any_of (mappings.begin(), mappings.end(), [&] (const MidiMapping* existing)
        {
            return MidiMapping::isSameTrigger (*existing, *loaded);
        });

        // A stored entry that repeats an earlier trigger is skipped; the ones after it still load.
        if (! duplicate)
            mappings.add (loaded.release());
    }

    numMappings = mappings.size();
}

//==============================================================================
juce::PopupMenu MidiLearner::createLearnMenu()
{
    juce::PopupMenu menu;
    menu.addItem (addMidiTriggerId, "Add Midi Trigger");
    menu.addItem (addKeyboardTriggerId, "Add Keyboard Trigger");
    menu.addItem (clearTriggersId, "Clear Triggers");

    if (mappedKey.getKeyCode() != 0)
    {
        menu.addSectionHeader ("Keyboard Shortcut:");
        // Disabled, so it only shows the key and can't be chosen.
        menu.addColouredItem (mappedKeyItemId, "Key: " + mappedKey.getTextDescription(),
                              juce::Colour (0xff00ffff), false);
    }

    const juce::ScopedLock sl (mappingsLock);

    if (! mappings.isEmpty())
    {
        menu.addSectionHeader ("Mapped MIDI:");

        // Runs backwards to show the latest addition first, while each id still carries the
        // mapping's index in the list.
        for (int i = mappings.size(); --i >= 0;)
            menu.addColouredItem (firstMappedMidiItemId + i, mappings[i]->message.getDescription(), juce::Colour (0xff008000), true);
    }

    return menu;
}

bool MidiLearner::showLearnMenu (juce::Component* target)
{
    // While a trigger is awaited, a click of either button just repeats the prompt and counts as
    // handled.
    if (midiLearning.load())
    {
        showDisplayMessage (" Waiting for Midi ");
        sendChangeMessage();
        return true;
    }

    if (! juce::ModifierKeys::currentModifiers.isRightButtonDown())
        return false;

    // The menu answers later, when the learner may already be gone; the callback then finds a null
    // pointer and does nothing.
    juce::WeakReference<MidiLearner> weakThis (this);
    createLearnMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                                     [weakThis] (int result)
                                     {
                                         if (auto* learner = weakThis.get())
                                             learner->handleLearnMenuResult (result);
                                     });
    return true;
}

void MidiLearner::handleLearnMenuResult (int itemId)
{
    switch (itemId)
    {
        case addMidiTriggerId:
            startMidiLearn();
            break;

        case clearTriggersId:
            clearMappings();
            break;

        case addKeyboardTriggerId:
            setKeyLearning (true);
            showDisplayMessage ("Press any key to map it to this parameter");
            break;

        // Closing the menu without a choice gives 0 and ends here, as does picking a listed MIDI
        // mapping.
        default:
            break;
    }
}
