#include "RefreshClock.h"

RefreshClock::~RefreshClock() { stopTimer(); }

void RefreshClock::add (Client& client)
{
    clients.add (&client);

    if (! isTimerRunning())
        startTimerHz (framesPerSecond);
}

void RefreshClock::remove (Client& client)
{
    clients.remove (&client);

    if (clients.isEmpty())
    {
        stopTimer();
        minimisedThisFrame.clear();
    }
}

int RefreshClock::framesFor (int intervalMs) noexcept
{
    return juce::jmax (1, juce::roundToInt (intervalMs * framesPerSecond / 1000.0));
}

bool RefreshClock::isShowing (const juce::Component& c)
{
    const juce::Component* top = &c;

    for (auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (! p->isVisible())
            return false;

        top = p;
    }

    const auto* peer = top->getPeer();

    if (peer == nullptr)
        return false;

    if (! isTimerRunning())
        return ! peer->isMinimised();

    for (const auto& [window, minimised] : minimisedThisFrame)
        if (window == peer)
            return ! minimised;

    const bool minimised = peer->isMinimised();
    minimisedThisFrame.emplace_back (peer, minimised);
    return ! minimised;
}

void RefreshClock::timerCallback()
{
    // A client may close the last editor: the clock outlives its own frame.
    const juce::SharedResourcePointer<RefreshClock> keepAlive;
    minimisedThisFrame.clear();

    // The list's own iteration stays valid when a client goes during the frame.
    clients.call ([] (Client& c) { c.refreshFrame(); });
}

//==============================================================================
RefreshAttachment::RefreshAttachment (juce::Component& componentToFollow, std::function<void()> onFrame, int intervalMs,
                                      std::function<void (bool)> onShowingChanged)
    : target (&componentToFollow),
      callback (std::move (onFrame)),
      showingCallback (std::move (onShowingChanged)),
      framesPerCall (intervalMs > 0 ? RefreshClock::framesFor (intervalMs) : 1)
{
    componentToFollow.addComponentListener (this);
    watchParents();
    update();
}

RefreshAttachment::~RefreshAttachment()
{
    clock->remove (*this);
    stopWatching();

    if (auto* c = target.getComponent())
        c->removeComponentListener (this);
}

void RefreshAttachment::refreshFrame()
{
    // A window taken off the desktop tells its components nothing: the next frame notices.
    if (target == nullptr || ! clock->isShowing (*target))
    {
        update();
        return;
    }

    if (--framesLeft > 0)
        return;

    framesLeft = framesPerCall;
    callback();
}

void RefreshAttachment::componentParentHierarchyChanged (juce::Component& c)
{
    // A parent hears it too, but the component always does, after it.
    if (&c != target.getComponent())
        return;

    watchParents();
    update();
}

void RefreshAttachment::componentBeingDeleted (juce::Component& c)
{
    // A component tells its listeners while it goes; they need not leave it.
    watched.removeFirstMatchingValue (&c);

    if (&c == target.getComponent())
    {
        following = false;
        clock->remove (*this);
    }
}

void RefreshAttachment::watchParents()
{
    stopWatching();

    if (target == nullptr)
        return;

    for (auto* p = target->getParentComponent(); p != nullptr; p = p->getParentComponent())
    {
        p->addComponentListener (this);
        watched.add (p);
    }
}

void RefreshAttachment::stopWatching()
{
    for (auto* p : watched)
        p->removeComponentListener (this);

    watched.clear();
}

void RefreshAttachment::update()
{
    const bool showing = target != nullptr && target->isShowing();

    if (showing == following)
        return;

    following = showing;

    if (showing)
    {
        // The first frame after showing draws at once.
        framesLeft = 0;
        clock->add (*this);
    }
    else
    {
        clock->remove (*this);
    }

    if (showingCallback != nullptr)
        showingCallback (showing);
}
