#pragma once

#include <juce_events/juce_events.h>

/** What every main panel of the process shares, none of it saved: whether the
    pad edits its control points, which point is selected, and the broadcaster
    that tells the point editors when a press selects another. A new panel finds
    them as the last one left them. Message thread only. */
namespace MainPanelState
{
bool isPointEditMode() noexcept;
void setPointEditMode (bool on) noexcept;

/** The selected control point, 0..7. */
int getSelectedControlPoint() noexcept;
/** A press selected point k (clamped to 0..7): stores it and sends a change message. */
void selectControlPoint (int k);

juce::ChangeBroadcaster& getSelectionBroadcaster();
} // namespace MainPanelState
