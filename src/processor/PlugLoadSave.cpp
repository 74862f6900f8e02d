#include "PlugLoadSave.h"
#include "HostValues.h"
#include "LoaderJobs.h"

InternalPlugin::PlugLoadSave::PlugLoadSave (InternalPlugin& ownerToUse)
    : juce::Thread ("Plug Load-Save Thread"),
      owner (ownerToUse)
{
}

InternalPlugin::PlugLoadSave::~PlugLoadSave()
{
    stopThread (10000);
    // A job that never got to run (or was cut short) stops counting with its loader.
    setRunningMode (-1);
}

void InternalPlugin::PlugLoadSave::setRunningMode (int newMode) noexcept
{
    // One thread at a time changes the mode (a job starts only once the last has stopped).
    // The count goes up before the mode says running and down after it says stopped,
    // so a reader that finds the count at 0 is never wrong about any job.
    const bool wasRunning = runningMode.load() >= 0;

    if (newMode >= 0 && ! wasRunning)
        LoaderJobs::detail::running.fetch_add (1);

    runningMode = newMode;

    if (newMode < 0 && wasRunning)
        LoaderJobs::detail::running.fetch_sub (1);
}

void InternalPlugin::PlugLoadSave::startJob (int newMode, juce::ValueTree newTree, int stopTimeoutMs)
{
    if (getCurrentThread() == this)
    {
        ++startsFromTheLoaderItself();
        jassertfalse; // queue the job instead (see queueSettingsJob)
    }

    stopThread (stopTimeoutMs);

    {
        // The job's tree is a copy that nobody changes: a host may save it (a save during
        // a load stores the session being loaded) while the job runs.
        const auto snapshot = newTree.createCopy();
        const juce::SpinLock::ScopedLockType sl (treeLock);

        // A settings job keeps the tree of the last load.
        if (newMode == loadMode || ! tree.isValid())
            tree = snapshot;
    }

    mode = newMode;
    setRunningMode (newMode); // busy from now on, before the thread gets going
    owner.hostValues->rememberBeforeJob();
    startThread();
}

juce::ValueTree InternalPlugin::PlugLoadSave::getTree() const
{
    const juce::SpinLock::ScopedLockType sl (treeLock);
    return tree;
}

std::atomic<int>& InternalPlugin::PlugLoadSave::fadeWaitsThatTimedOut() noexcept
{
    static std::atomic<int> count { 0 };
    return count;
}

std::atomic<int>& InternalPlugin::PlugLoadSave::startsFromTheLoaderItself() noexcept
{
    static std::atomic<int> count { 0 };
    return count;
}

bool InternalPlugin::PlugLoadSave::waitForFade()
{
    // The audio thread fades to dry on its own while the loader runs (the processor
    // is busy); the loader only watches the level it publishes.
    auto& p = owner;
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (;;)
    {
        if (threadShouldExit())
            return false;

        if (! p.isEffectsHostMode() || p.loadFadeLevelDb.load() <= -100.0f || p.isSuspended())
            return true;

        // Without audio (no device, a host that stopped calling) the fade never comes:
        // go ahead once no block has run for a while, and never wait for ever.
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now - p.getLastBlockTimeMs() > noAudioMs)
            return true;

        if (now - start > maxFadeWaitMs)
        {
            ++fadeWaitsThatTimedOut();
            return true;
        }

        wait (10);
    }
}

void InternalPlugin::PlugLoadSave::run()
{
    // The host hears what the job changed once it is over, from the message thread.
    const MidiParam::ScopedHostNotificationDeferral deferHostNotifications;
    bool stateApplied = false;

    {
        const juce::ScopedLock sl (owner.getLoaderLock());

        // Applying a tree adds what it lacks to it: the job works on a copy of its own.
        const auto jobTree = getTree().createCopy();

        if (mode == loadMode)
        {
            stateApplied = runLoadJob (jobTree);

            // A settings load asked for by this job keeps waiting when the job was stopped.
            if (! threadShouldExit() && settingsQueued.exchange (false))
            {
                setRunningMode (settingsMode);
                runSettingsJob (jobTree);
            }
        }
        else
        {
            settingsQueued = false;
            runSettingsJob (jobTree);
        }

        // What a handed-over state gave the host, or the host set since, outlives the jobs.
        owner.hostValues->keepHandedOverValues();
    }

    setRunningMode (-1);
    owner.hostValues->queueNotificationAfterJob (stateApplied);

    // "Live" changes that arrived during the job are applied now that it is over.
    if (owner.liveModePending.load())
        owner.requestWork (InternalPlugin::liveModeWork);
}

bool InternalPlugin::PlugLoadSave::runLoadJob (const juce::ValueTree& jobTree)
{
    if (! waitForFade() || threadShouldExit() || jobTree.getNumChildren() == 0)
        return false;

    owner.applySessionTree (jobTree, [this] { return threadShouldExit(); });
    return ! threadShouldExit();
}

void InternalPlugin::PlugLoadSave::runSettingsJob (const juce::ValueTree& jobTree)
{
    // Before the first load there is no session tree to read from.
    if (jobTree.isValid())
        for (auto* p : owner.params)
            if (p->settingsMode == 2)
                p->loadSettings (jobTree);

    owner.loadSettings();
    owner.sendChangeMessage();
}
