#pragma once

#include "InternalPlugin.h"
#include "base/AsyncCallback.h"

#include <atomic>
#include <optional>
#include <vector>

/** The host parameters' values around loads: those the host knew before the jobs, so
    that it is told what the jobs changed, and those a state handed over, which its
    restore keeps against the jobs and the user's own settings. */
class InternalPlugin::HostValues
{
public:
    explicit HostValues (InternalPlugin& ownerToUse) : owner (ownerToUse) {}

    /** In a plug-in host (not the standalone program, nor a processor inside the product),
        the state also carries every host parameter's value, and restoring it sets them all. */
    bool areKeptInState() const noexcept;
    /** Every host parameter's value, for the state. */
    juce::ValueTree makeRecord();
    /** Calling thread of setStateInformation: the state's host-visible values at once (those
        of the session, and every one of record where the state carries them), announced
        later from the message thread like a job's. */
    void applyState (const juce::ValueTree& session, const juce::ValueTree& record);

    /** From a state's hand-over (applyState) until its load, and the loads it started in the
        slots, are over and the host has been told the values they left. */
    bool isRestoring() const noexcept { return restoring.load(); }
    /** Another session (a preset) takes over from a state being restored. */
    void stopRestoring() noexcept { restoring = false; }
    /** While a handed-over state is being restored, on any thread: every host parameter but
        the meta ones takes what the host set since the hand-over, else what the state gave
        it, so neither the load's jobs nor the user's own settings overwrite them. */
    void keepHandedOverValues();
    /** What the host parameter at hostIndex keeps over a job: the value the host set since the
        last hand-over, else the one that state gave it. Over the user's own settings a value
        the host set before any hand-over counts too. Nothing where neither applies. */
    std::optional<float> handedOverValueFor (int hostIndex, bool overUserSettings);
    /** Held while a hand-over sets its values, and while a settings job decides and sets one
        of the user's own: neither lands between the other's decision and its value. Briefly. */
    juce::CriticalSection& getHandOverLock() noexcept { return handOverLock; }
    /** Message thread: ends a restore that has finished (hasRestoreFinished), telling the host
        the values its meta parameters were left with. */
    void finishRestoreIfDone();

    /** Where a job is started (message thread), before it runs: the values the host knows,
        unless an earlier job's are still waiting to be compared. */
    void rememberBeforeJob();
    /** Loader thread, at the end of a job: the message thread tells the host what changed. */
    void queueNotificationAfterJob (bool stateApplied);
    /** The host has prepared the instance or handed it a state (any thread): changes
        waiting for it are told. */
    void hostTookInstance();
    /** Teardown: no notification runs from here on. */
    void cancelNotification() { notifier.cancel(); }

private:
    /** Message thread: every host parameter whose value differs from before the jobs
        notifies its listeners; after an applied state the host display is updated once. */
    void notifyHostAfterJobs();

    InternalPlugin& owner;

    /** The values known before the jobs, whether a state was applied since the host was last told. */
    juce::SpinLock lock;
    std::vector<float> beforeJobs;
    bool remembered = false, stateAppliedSinceNotify = false;
    /** A plug-in host has set the instance up: it prepared it or handed it a state. Until
        then the jobs' value changes wait (notifyHostAfterJobs). */
    std::atomic<bool> hostHasInstance { false };
    /** Each host parameter's count of values set through setValue when a state was last
        handed over (empty before the first), and the value that state gave it (NaN where it
        gave none). What was handed over outlives the jobs of its load, and the user's own
        values read later. */
    std::vector<juce::uint32> writesAtStateLoad;
    std::vector<float> handedOverValues;
    /** Each host parameter's value as the state was handed over: a host that sends it back
        afterwards echoes what it was told before (a Control the pad moved), it sets nothing new. */
    std::vector<float> valuesAtStateLoad;
    std::atomic<bool> restoring { false };
    juce::CriticalSection handOverLock;
    AsyncCallback notifier { [this] { notifyHostAfterJobs(); } };

    JUCE_DECLARE_NON_COPYABLE (HostValues)
};
