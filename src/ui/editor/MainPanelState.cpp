/*
 * Keeps the edit flag and the selected point in two process-wide variables and announces each
 * selection through one lazily created broadcaster, whose pending messages are merged and
 * delivered asynchronously.
 */
#include "MainPanelState.h"

namespace
{
bool editMode = false;
int selected = 0;

/** Lives until the framework shuts down, so no panel outlives it. */
struct SelectionBroadcaster : public juce::ChangeBroadcaster, private juce::DeletedAtShutdown
{
    // Resets the static instance pointer, which would otherwise dangle after shutdown.
    ~SelectionBroadcaster() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (SelectionBroadcaster)
};

JUCE_IMPLEMENT_SINGLETON (SelectionBroadcaster)
} // namespace

namespace MainPanelState
{
bool isPointEditMode() noexcept { return editMode; }
void setPointEditMode (bool on) noexcept { editMode = on; }
int getSelectedControlPoint() noexcept { return selected; }

void selectControlPoint (int k)
{
    selected = juce::jlimit (0, 7, k);
    // Sent even when k was selected already.
    getSelectionBroadcaster().sendChangeMessage();
}

juce::ChangeBroadcaster& getSelectionBroadcaster()
{
    return *SelectionBroadcaster::getInstance();
}
} // namespace MainPanelState
