#pragma once

#include "ui/foundation/RefreshClock.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include "ui/foundation/ColorShiftingComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

class MySharedData;

/** The list of MIDI messages the product received last, newest first, so a user
    sees what a controller sends before mapping it. A click selects a message;
    rows on the same channel and note or controller are highlighted. A low
    monitor shows only the newest message.

    It reads the shared history only through its sequence-checked copies, so the
    audio thread can write new entries while it paints. Message thread.
*/
class MidiMonitor : public ColorShiftingComponent
{
public:
    MidiMonitor();
    ~MidiMonitor() override;

    /** Repaints every given number of milliseconds while showing. */
    void startRepainting (int intervalMs) { refresh.emplace (*this, [this] { repaint(); }, intervalMs); }

    /** The history entry shown in row r (0: the newest). */
    juce::MidiMessage getRowMessage (int row) const;

    /** Rows shown at the current height: one below 26 px, else ten. */
    int getNumRows() const noexcept { return getHeight() < 26 ? 1 : numRows; }

    /** Same kind (controller, or note on/off), channel and number as the selection. */
    bool isHighlighted (const juce::MidiMessage& m) const noexcept;

    juce::MidiMessage selectedMessage;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    static constexpr int numRows = 10;
    static constexpr int rowHeight = 20;

private:
    std::shared_ptr<MySharedData> sharedData;
    std::optional<RefreshAttachment> refresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};
