/*
 * Draws the newest entries of the shared MIDI history and turns a click into a selection. Painting
 * and clicking both go through getRowMessage, so both count rows from the newest entry, and the
 * multi-row view compares each row with selectedMessage to choose its colour.
 */
#include "MidiMonitor.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

MidiMonitor::MidiMonitor() : sharedData (getSharedData()) {}

MidiMonitor::~MidiMonitor() = default;

juce::MidiMessage MidiMonitor::getRowMessage (int row) const
{
    constexpr int n = MidiHistory::size;
    const int next = sharedData->recentMidi.getWriteIndex();
    // The newest entry sits just before the write index. With next at 0, row 0 gives -1, which %
    // leaves negative; adding n and wrapping again gives n - 1, the last slot.
    return sharedData->recentMidi.get (((next - 1 - row) % n + n) % n);
}

bool MidiMonitor::isHighlighted (const juce::MidiMessage& m) const noexcept
{
    const auto& s = selectedMessage;

    if (m.getChannel() != s.getChannel())
        return false;

    if (m.isController() && s.isController())
        return m.getControllerNumber() == s.getControllerNumber();

    // A note-on and a note-off of the same number match each other, so selecting a press also
    // marks its release.
    if (m.isNoteOnOrOff() && s.isNoteOnOrOff())
        return m.getNoteNumber() == s.getNoteNumber();

    return false;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const auto text = getPaintColours().text;

    g.fillAll (getPaintColours().shadow);

    // The history always holds its entries (placeholders at first), so it is never empty.
    g.setFont (StyleSheet::withProductFace (g.getCurrentFont().withHeight (juce::jmin (14.0f, (float) h - 8.0f)), *this));

    if (h < 26)
    {
        // Inside the 2 px border with a margin; what does not fit is squeezed a little, then cut with an ellipsis.
        g.setColour (text);
        g.drawFittedText (getRowMessage (0).getDescription(), getLocalBounds().reduced (6, 2), juce::Justification::centredLeft, 1, 0.9f);
    }
    else
    {
        for (int r = 0; r < numRows; ++r)
        {
            const auto m = getRowMessage (r);
            g.setColour (isHighlighted (m) ? getPaintColours().accent : text);
            g.drawFittedText (m.getDescription(), 4, rowHeight * r, w - 8, 22, juce::Justification::centredLeft, 1);
        }
    }

    g.setColour (getPaintColours().control);
    g.drawRect (0, 0, w, h, 2);
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    const int row = juce::roundToInt (e.position.y) / rowHeight;

    // The default message is neither a controller nor a note, so a click outside the history
    // clears the highlighting.
    selectedMessage = juce::isPositiveAndBelow (row, MidiHistory::size) ? getRowMessage (row) : juce::MidiMessage();
}
