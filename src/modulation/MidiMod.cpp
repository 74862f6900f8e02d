/*
 * Stores a MIDI source index and a curve and restores both from a ValueTree, while process() sizes
 * the output to the block and fills it with zeros.
 */
#include "MidiMod.h"

#include "modulation/ModulatorSupport.h"

MidiMod::MidiMod()
{
    typeCode = midiType;
    setOwnState (new ModState());
}

void MidiMod::process (ModState::Ptr statePtr)
{
    if (statePtr == nullptr || ! enabled.load())
        return;

    auto& state = *statePtr;
    const int n = ModulatorSupport::resizeOutput (state);
    juce::FloatVectorOperations::clear (state.output.getRawDataPointer(), n);
    pushDisplayValue (state);
}

void MidiMod::loadState (juce::ValueTree tree)
{
    clearLinks();

    const auto stored = (double) tree.getProperty ("midiSource", (double) getSource());
    // Limiting the double first keeps the cast within int range; setSource() then narrows it, so a
    // stored 7 becomes 5. A non-finite number keeps the current source.
    setSource (std::isfinite (stored) ? (int) juce::jlimit (-1.0, 8.0, stored) : getSource());

    const auto child = tree.getChildWithName ("curve");

    if (child.isValid())
        curve.loadState (child);
}

void MidiMod::saveState (juce::ValueTree tree)
{
    tree.setProperty ("midiSource", getSource(), nullptr);

    juce::ValueTree child ("curve");
    curve.saveState (child);
    tree.appendChild (child, nullptr);
}
