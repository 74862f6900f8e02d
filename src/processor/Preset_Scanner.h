#pragma once

#include "InternalPlugin.h"

#include <functional>

/** The processor's pack-maintenance thread ("QM Content RESCANNER"): runs one
    action of the administrator's menu at a time (see InternalPlugin::runAdminAction).

    It touches the processor's trees and loads only on the message thread: each
    such step is posted there and waited for, and every wait gives up as soon as
    the thread is asked to exit. Only the synchronous web requests run on this
    thread, and they are cancelled when it is asked to exit.
*/
class InternalPlugin::Preset_Scanner : public juce::Thread
{
public:
    enum Action
    {
        refreshCurrentPreset = 0,
        refreshAllPresets = 1,
        downloadAllPackPresets = 2,
        exportCurrent = 3,
        exportAllPacks = 4
    };

    explicit Preset_Scanner (InternalPlugin& ownerToUse);
    ~Preset_Scanner() override;

    /** Message thread: stops a running action (up to 10 s), then runs action. */
    void startAction (int action, const AdminTiming& timing);

    int getMode() const noexcept { return mode.load(); }
    /** True while a preset load is being waited for. */
    bool isWaitingForLoad() const noexcept { return busy.load(); }

    /** The folder the export writes below ("pack_installers" on the desktop unless configured). */
    static juce::File packInstallersFolder();

    void run() override;

private:
    /** Loads a preset and waits until the processor has loaded it and fetched what it
        needed; gives up when the load never starts. False when asked to exit. */
    bool loadAndWait (const juce::String& name);
    /** Waits until the processor is neither busy nor saving; false when asked to exit. */
    bool waitUntilIdle();
    /** Asks the web service for the current preset's record and its asset's. */
    void refreshPresetAndAsset();
    /** Writes the current preset and, when upload is set and the write succeeded, uploads it. */
    bool saveCurrentPreset (bool upload);
    void exportPreset (const juce::String& name);
    /** One zip per pack folder below the product's installer folder. */
    void zipPackInstallers();

    void refreshAll();
    void downloadPackPresets();
    void exportAll();

    /** Runs fn on the message thread and waits for it; false (and fn not run) when the
        thread is asked to exit first. */
    bool onMessageThread (std::function<void()> fn);
    bool sleepChecking (int ms);

    API_Adaptor api;
    std::atomic<int> mode { 0 };
    InternalPlugin& owner;
    std::atomic<bool> busy { false };
    AdminTiming timing;
    const juce::String ownerName;

    JUCE_DECLARE_NON_COPYABLE (Preset_Scanner)
};
