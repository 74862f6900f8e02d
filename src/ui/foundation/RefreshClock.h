#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

/** The editors' one frame clock. Live displays (meters, scopes, graphs, anything
    that shows audio-side values as they move) follow it while they are showing;
    it runs only while at least one of them is, so a closed or hidden editor costs
    the message thread nothing. One per process, alive while anything holds it
    (juce::SharedResourcePointer<RefreshClock>). Message thread only.
*/
class RefreshClock : private juce::Timer
{
public:
    static constexpr int framesPerSecond = 60;

    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void refreshFrame() = 0;
    };

    RefreshClock() = default;
    ~RefreshClock() override;

    /** Starts the clock with its first client. Adding a client twice has no effect. */
    void add (Client&);

    /** Stops the clock with its last client. Safe during a frame, also for clients
        that the frame has not reached yet: they are then not called. */
    void remove (Client&);

    bool isRunning() const noexcept { return isTimerRunning(); }
    int getNumClients() const noexcept { return clients.size(); }

    /** The number of frames in an interval, at least one. */
    static int framesFor (int intervalMs) noexcept;

    /** Whether c is showing, as juce::Component::isShowing tells, with each window asked
        whether it is minimised once a frame while the clock runs. On X11 that question is a
        round trip to the display server, and every live display asks at every frame: the
        server was woken dozens of times a frame, beside the audio thread. */
    bool isShowing (const juce::Component& c);

private:
    void timerCallback() override;

    juce::ListenerList<Client> clients;

    // The windows asked about in this frame and whether they were minimised; emptied at each
    // frame and when the clock stops. (A window closed and another opened at its address in
    // the same frame would read the closed one's answer for the rest of that frame.)
    std::vector<std::pair<const juce::ComponentPeer*, bool>> minimisedThisFrame;

    JUCE_DECLARE_NON_COPYABLE (RefreshClock)
};

/** Ties a component to the refresh clock: while the component is showing, the
    callback runs once every interval (every frame when the interval is 0). It
    follows the component's and its parents' visibility and its window. */
class RefreshAttachment : private RefreshClock::Client,
                          private juce::ComponentListener
{
public:
    /** onShowingChanged, when given, hears each time the component starts or stops showing. */
    RefreshAttachment (juce::Component& componentToFollow, std::function<void()> onFrame, int intervalMs = 0,
                       std::function<void (bool showing)> onShowingChanged = {});
    ~RefreshAttachment() override;

    /** Whether the callback currently follows the clock. */
    bool isFollowing() const noexcept { return following; }

private:
    void refreshFrame() override;

    // Visibility is heard from the component and each parent; a new parent or window from the component.
    void componentVisibilityChanged (juce::Component&) override { update(); }
    void componentParentHierarchyChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;
    void watchParents();
    void stopWatching();
    void update();

    juce::SharedResourcePointer<RefreshClock> clock;
    juce::Component::SafePointer<juce::Component> target;
    juce::Array<juce::Component*> watched;
    std::function<void()> callback;
    std::function<void (bool)> showingCallback;
    const int framesPerCall;
    int framesLeft = 0;
    bool following = false;

    JUCE_DECLARE_NON_COPYABLE (RefreshAttachment)
};
