/*
 * Collects edits in one tree, where a newer value replaces an unsent older one of the same field,
 * and sends them in batches.
 */
#include "online/UserInfoUpdates.h"

void UserInfoUpdates::send (const juce::Identifier& field, const juce::var& value)
{
    unsent.setProperty (field, value, nullptr);
    sendPending();
}

void UserInfoUpdates::sendPending()
{
    if (sender.isBusy() || unsent.getNumProperties() == 0)
        return;

    const auto fields = unsent.createCopy();
    unsent.removeAllProperties (nullptr);

    // The request clears its busy flag before the callback runs, so sendPending() can start the
    // next batch from there.
    sender.start ([fields] (API_Adaptor& api)
                  {
                      api.setUserInfo (fields);
                      return juce::ValueTree();
                  },
                  [this] (juce::ValueTree) { sendPending(); });
}
