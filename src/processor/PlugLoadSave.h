#pragma once

#include "InternalPlugin.h"

#include <atomic>

/** The processor's loader thread ("Plug Load-Save Thread"): one job per start,
    under the processor's loader lock. In load mode it waits for the processed
    signal to fade out and then applies a session tree; in settings mode it
    loads the per-plug-in settings. */
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    enum Mode
    {
        settingsMode = 0,
        loadMode = 2
    };

    explicit PlugLoadSave (InternalPlugin& ownerToUse);
    ~PlugLoadSave() override;

    /** Stops a running job, then starts one in the given mode on the given tree. */
    void startJob (int newMode, juce::ValueTree newTree, int stopTimeoutMs);

    /** From the loader thread itself (the end of a load job): the settings job runs
        right after the current job, in the same run, instead of stopping this thread. */
    void queueSettingsJob() noexcept { settingsQueued = true; }

    /** The mode of the job while one runs, else -1. Safe from the audio thread. */
    int getRunningMode() const noexcept { return runningMode.load(); }

    /** The tree of the current (or last) load job, as it was handed over: a copy of
        its own that the job never changes, so any thread may read it. */
    juce::ValueTree getTree() const;

    void run() override;

    /** How long a load waits for the fade at most, and how long without any block
        counts as "audio is not running". */
    static constexpr int maxFadeWaitMs = 2000;
    static constexpr int noAudioMs = 100;

    /** How many loads, in the whole process, went ahead only because the fade they waited
        for did not come within maxFadeWaitMs: what a load without audio must never do. */
    static std::atomic<int>& fadeWaitsThatTimedOut() noexcept;

    /** How many times, in the whole process, a job was started from the loader thread
        itself: that stop would wait out its whole time-out and then kill the thread. */
    static std::atomic<int>& startsFromTheLoaderItself() noexcept;

private:
    bool waitForFade();
    /** True when the whole tree was applied. */
    bool runLoadJob (const juce::ValueTree& jobTree);
    void runSettingsJob (const juce::ValueTree& jobTree);
    /** Sets the running mode and keeps the process-wide job count (LoaderJobs) in step. */
    void setRunningMode (int newMode) noexcept;

    InternalPlugin& owner;
    mutable juce::SpinLock treeLock;
    juce::ValueTree tree;
    int mode = loadMode;
    std::atomic<int> runningMode { -1 };
    std::atomic<bool> settingsQueued { false };

    JUCE_DECLARE_NON_COPYABLE (PlugLoadSave)
};
