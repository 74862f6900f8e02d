/*
 * Runs pack maintenance on a background thread: it refreshes presets and their assets from the web
 * service, downloads a pack's presets, and exports presets into installer folders that are then
 * zipped. startAction stores the mode and timing and starts the thread, and run performs that one
 * action. Steps that touch the processor's trees are posted through onMessageThread, which blocks
 * the scanner until the step has run or an exit is asked for. Web requests and file copies stay on
 * the scanner thread. Loading is asynchronous, so loadAndWait polls the processor until it settles
 * before a refresh or save follows.
 */
#include "Preset_Scanner.h"
#include "WebExchange.h"

#include "base/Ids.h"
#include "library/PresetFiles.h"
#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "base/Notices.h"

#include <mutex>

namespace
{
/** A step posted to the message thread; the poster may give up on it before it runs. */
struct PostedCall : public juce::ReferenceCountedObject
{
    // Often captures references to the poster's stack, so it may run only while the poster is
    // still waiting.
    std::function<void()> fn;
    // Manual reset: once signalled it stays so, and the poster can test it again after a wait.
    juce::WaitableEvent done { true };
    // Held while fn runs and while the poster gives up, so the two can never overlap; it also
    // guards cancelled.
    std::mutex lock;
    bool cancelled = false;
};

// One decimal and no percent sign: 3 of 8 gives "37.5". The jmax keeps a count of 0 from dividing
// by zero.
juce::String percentText (int x, int count)
{
    return juce::String (x * 100.0 / juce::jmax (1, count), 1);
}
} // namespace

//==============================================================================
void InternalPlugin::runAdminAction (int action)
{
    // The range test relies on the Action values being contiguous from 0 to 4; -1 or 5 is ignored.
    // A new action at either end must move these bounds.
    if (action < Preset_Scanner::refreshCurrentPreset || action > Preset_Scanner::exportAllPacks)
        return;

    if (presetScanner == nullptr)
        presetScanner = std::make_unique<Preset_Scanner> (*this);

    presetScanner->startAction (action, adminTiming);
}

//==============================================================================
InternalPlugin::Preset_Scanner::Preset_Scanner (InternalPlugin& ownerToUse)
    : juce::Thread ("QM Content RESCANNER"),
      owner (ownerToUse),
      ownerName (ownerToUse.getName())
{
}

InternalPlugin::Preset_Scanner::~Preset_Scanner()
{
    // The thread uses this object's members, so it has to end before they are destroyed. JUCE
    // kills a thread that outlasts the 3 seconds.
    stopThread (3000);
}

juce::File InternalPlugin::Preset_Scanner::packInstallersFolder()
{
    const auto configured = ProductConfig::get (ProductConfig::Keys::packInstallersFolder);

    // An empty or relative setting is not resolved against the working directory; the built-in
    // default is used instead.
    if (juce::File::isAbsolutePath (configured))
        return juce::File (configured);

    return juce::File (ProductConfig::getDefault (ProductConfig::Keys::packInstallersFolder));
}

void InternalPlugin::Preset_Scanner::startAction (int action, const AdminTiming& newTiming)
{
    // The old action must be gone before the fields below change: timing is a plain struct that
    // the running thread reads without a lock.
    if (isThreadRunning() && ! stopThread (10000))
        juce::Logger::writeToLog ("The running maintenance action did not stop in time");

    timing = newTiming;
    mode = action;
    // A thread that was killed in the middle of a load could not clear this itself.
    busy = false;
    startThread();
}

void InternalPlugin::Preset_Scanner::run()
{
    switch (mode.load())
    {
        case refreshCurrentPreset:
            refreshPresetAndAsset();
            break;

        case refreshAllPresets:
            refreshAll();
            break;

        case downloadAllPackPresets:
            downloadPackPresets();
            break;

        case exportCurrent:
        {
            // The name is fetched on the message thread first. If that step did not run or no
            // preset is named, nothing is exported. This action copies files only and builds no
            // zip.
            juce::String name;

            if (onMessageThread ([this, &name] { name = owner.getPresetName(); }) && name.isNotEmpty())
                exportPreset (name);

            break;
        }

        case exportAllPacks:
            exportAll();
            break;

        default:
            break;
    }

    busy = false;
}

//==============================================================================
bool InternalPlugin::Preset_Scanner::sleepChecking (int ms)
{
    // Sleeps in slices of at most 10 ms so that an exit request is noticed quickly: 25 ms becomes
    // 10, 10 and 5. Zero or less does not sleep and just reports whether to go on.
    for (int left = ms; left > 0; left -= 10)
    {
        if (threadShouldExit())
            return false;

        wait (juce::jmin (10, left));
    }

    return ! threadShouldExit();
}

bool InternalPlugin::Preset_Scanner::onMessageThread (std::function<void()> fn)
{
    if (threadShouldExit())
        return false;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr)
        return false;

    // Posting and then waiting here would block the very thread that has to run the step, so it is
    // run directly.
    if (mm->isThisTheMessageThread())
    {
        fn();
        return true;
    }

    // Reference counted because either side may finish last: a cancelled call stays in the message
    // queue after this method has returned.
    juce::ReferenceCountedObjectPtr<PostedCall> call (new PostedCall());
    call->fn = std::move (fn);

    const bool posted = juce::MessageManager::callAsync ([call]
    {
        const std::lock_guard<std::mutex> sl (call->lock);

        if (! call->cancelled)
            call->fn();

        // Signalled while the lock is still held, so whoever takes the lock next sees either a
        // finished step or one that has not begun.
        call->done.signal();
    });

    if (! posted)
        return false;

    // Waits in short turns rather than for good: startAction may be blocking the message thread in
    // stopThread, and then the posted step cannot run until this thread has given up.
    while (! call->done.wait (10))
    {
        if (threadShouldExit())
        {
            // Under the call's lock the step has either finished or will never run:
            // what it refers to on this thread's stack stays valid while it runs.
            const std::lock_guard<std::mutex> sl (call->lock);

            // The step finished just before the lock was taken, so its results are valid and the
            // caller is told so despite the exit request.
            if (call->done.wait (0))
                return true;

            call->cancelled = true;
            return false;
        }
    }

    return true;
}

bool InternalPlugin::Preset_Scanner::waitUntilIdle()
{
    // Returns at the first idle check, unlike loadAndWait, which asks for a run of quiet ones.
    while (owner.isBusyOrSaving())
        if (! sleepChecking (timing.idlePollMs))
            return false;

    return ! threadShouldExit();
}

bool InternalPlugin::Preset_Scanner::loadAndWait (const juce::String& name)
{
    busy = true;

    // Each return after this point goes through here, so that isWaitingForLoad does not stay true
    // after the wait has ended.
    const auto giveUp = [this] (bool result)
    {
        busy = false;
        return result;
    };

    if (! onMessageThread ([this, name] { owner.loadPreset (name, false); }))
        return giveUp (false);

    bool started = false;

    // The load was only requested, so the processor may still look idle at first. With the default
    // timing it gets 31 checks of 100 ms, about 3.1 seconds, to become busy.
    for (int check = 0; check < timing.loadStartChecks && ! started; ++check)
    {
        if (! sleepChecking (timing.loadPollMs))
            return giveUp (false);

        started = owner.isBusyOrSaving();
    }

    // A load that never starts (the preset is nowhere to be had) is passed over.
    if (! started)
        return giveUp (true);

    while (owner.isBusyOrSaving())
        if (! sleepChecking (timing.loadPollMs))
            return giveUp (false);

    // Then quiet for a while: the load may fetch the preset's asset or a newer copy.
    for (int idle = 0; idle < timing.idleChecks;)
    {
        if (! sleepChecking (timing.loadPollMs))
            return giveUp (false);

        // Any activity restarts the count, and at 1 rather than 0: with the default of 25, another
        // 24 quiet checks of 100 ms, about 2.4 seconds, must follow.
        if (owner.isBusyOrSaving() || owner.api.isDownloading())
            idle = 1;
        else
            ++idle;
    }

    return giveUp (true);
}

void InternalPlugin::Preset_Scanner::refreshPresetAndAsset()
{
    PresetUpdateRequest update;

    // Capturing a local by reference is sound because onMessageThread does not return while the
    // step could still write to it.
    if (! onMessageThread ([this, &update] { update = owner.webExchange->preparePresetUpdate(); }))
        return;

    // The reply reaches the preset's record through the processor's reply handler.
    owner.webExchange->sendPresetUpdate (update, true);

    AssetRefresh refresh;

    if (! onMessageThread ([this, &refresh] { refresh = owner.webExchange->prepareAssetRefresh(); }) || refresh.kind == AssetRefresh::none)
        return;

    // The request blocks, so it runs here between two message thread steps: prepare reads the
    // trees, and apply writes the record back into them.
    const auto record = owner.webExchange->fetchAssetRecord (refresh, true);

    if (! threadShouldExit())
        onMessageThread ([this, &refresh, &record] { owner.webExchange->applyAssetRecord (refresh, record, true); });
}

bool InternalPlugin::Preset_Scanner::saveCurrentPreset (bool upload)
{
    // Starts as a failure so that only a write that really took place can count as success.
    auto written = juce::Result::fail ("not run");
    juce::ValueTree meta;
    juce::File file;

    const bool ran = onMessageThread ([&]
    {
        if (upload)
            owner.uploadAsset();

        written = owner.writePresetFile();

        if (written.wasOk())
        {
            // A detached copy: the upload below runs on this thread while the processor may go on
            // changing its own tree.
            meta = owner.getMetaTree().createCopy();
            file = owner.findUserPresetFile (owner.getPresetName());
        }
    });

    if (! ran)
        return false;

    // A failed write leaves an older file (or another preset's) on disk: that is never uploaded.
    if (written.failed())
    {
        juce::Logger::writeToLog ("Preset not saved, so not uploaded: " + written.getErrorMessage());
        return false;
    }

    if (upload && file.existsAsFile() && ! threadShouldExit())
        owner.api.uploadPreset (meta, file, true);

    // Reports that the file was written. It is also true when the upload was not wanted or was
    // skipped because no user file was found or an exit was asked for.
    return true;
}

//==============================================================================
void InternalPlugin::Preset_Scanner::refreshAll()
{
    const auto names = owner.getPresetNames();
    const int count = names.size();
    juce::String previous;

    for (int i = 0; i < count && ! threadShouldExit(); ++i)
    {
        const auto& name = names[i];
        showDisplayWindow ("REFRESH - " + name + " " + percentText (i + 1, count));

        // Compares with the preceding name only, so a repeated name is skipped when its copies
        // stand next to each other in the list.
        if (name.isNotEmpty() && name != previous)
        {
            if (! loadAndWait (name))
                return;

            refreshPresetAndAsset();
            saveCurrentPreset (true);
        }

        previous = name;
    }
}

void InternalPlugin::Preset_Scanner::downloadPackPresets()
{
    juce::String pack;

    if (! onMessageThread ([this, &pack] { pack = owner.getMetaTree().getProperty ("pack", juce::String()).toString(); }))
        return;

    const auto url = API_Adaptor::endpointUrl (ApiPaths::getPack)
                         .withParameter ("product_name", ownerName)
                         .withParameter ("pack_name", pack);

    // Uses the scanner's own web client, not the processor's. The reply is dropped from that
    // client's results at once, as the local copy is all that is needed.
    const auto reply = api.request (url, true);
    api.removeResult (reply);

    const auto presets = reply.tree.getChildWithName ("presets");

    // The names are the property values; the keys are not used. A reply without a "presets" child
    // yields an invalid tree with no properties, so the loop does nothing.
    for (int i = 0; i < presets.getNumProperties(); ++i)
    {
        const auto name = presets.getProperty (presets.getPropertyName (i)).toString();

        if (name.isEmpty())
            continue;

        // The processor must be idle before a load is requested, or earlier activity would pass
        // for the start of this one.
        if (! waitUntilIdle() || ! loadAndWait (name) || ! waitUntilIdle())
            return;

        refreshPresetAndAsset();

        if (! waitUntilIdle())
            return;
    }
}

//==============================================================================
void InternalPlugin::Preset_Scanner::exportPreset (const juce::String& name)
{
    juce::String entryPack;
    juce::ValueTree asset;

    if (! onMessageThread ([this, &name, &entryPack, &asset]
        {
            // The entry is read under the catalogue's lock, and the asset is copied so that it can
            // be used later without it.
            const juce::ScopedLock sl (owner.presetCatalogue.getTreeLock());
            auto entry = owner.getOrCreatePresetEntry (name);
            entryPack = entry.getProperty ("pack", "User").toString();
            asset = entry.getOrCreateChildWithName (Ids::asset, nullptr).createCopy();
        }))
        return;

    const auto dataFolder = SharedConstants::userDataFolder();
    const auto processorDir = SharedConstants::userPresetsFolder().getChildFile (makeLegalPathComponent (ownerName));
    const auto file = findPresetFile (ownerName, name);

    // Paths in the installers are relative to the user data folder: an all-users file has none.
    if (! file.existsAsFile() || ! SafeFiles::isInside (file, dataFolder))
        return;

    const auto rel = file.getRelativePathFrom (dataFolder);
    const auto packFolder = file.getParentDirectory().getFileName();

    // Only presets in a real pack folder are exported. The folder's name decides the pack, so
    // files lying directly in the processor's folder or under "User" are left out.
    if (packFolder.isEmpty() || packFolder == ownerName || packFolder == "User" || file.getParentDirectory() == processorDir)
        return;

    const auto product = makeLegalPathComponent (ownerName.replaceCharacter (' ', '_'));
    // The tree below the pack's folder mirrors the user data folder: a preset at "A/B/x" there
    // goes to "A/B/x" below packRoot.
    const auto packRoot = packInstallersFolder().getChildFile (product).getChildFile (packFolder);
    const auto target = packRoot.getChildFile (rel);

    // The containment check keeps a relative path from leading out of the pack's folder, and an
    // existing target is not overwritten.
    if (product.isEmpty() || ! SafeFiles::isInside (target, packRoot) || target.existsAsFile())
        return;

    auto pack = entryPack;

    // The catalogue's pack disagrees with the folder the file lies in. The preset is loaded and
    // its metadata set to the folder's name, and this must happen before the copy below so that
    // the exported file carries the right pack.
    if (pack.isEmpty() || pack != packFolder)
    {
        if (! loadAndWait (name))
            return;

        bool save = false;

        if (! onMessageThread ([this, &pack, &packFolder, &save]
            {
                auto meta = owner.getMetaTree();
                pack = meta.getProperty ("pack", "User").toString();

                if (pack.isEmpty() || pack != packFolder)
                {
                    meta.setProperty ("pack", packFolder, nullptr);
                    pack = packFolder;
                    save = true;
                }
            }))
            return;

        // Saved locally without an upload: an export does not change what the web service holds.
        if (save)
            saveCurrentPreset (false);
    }

    if (! target.getParentDirectory().createDirectory().wasOk() || packFolder != pack)
        return;

    if (! file.copyFileTo (target))
        juce::Logger::writeToLog ("Export could not copy " + file.getFullPathName());

    const auto link = asset.getProperty ("download_link", juce::String()).toString();

    if (link.isEmpty())
        return;

    // No fallback to the all-users folder, since the asset's path is also taken relative to the
    // user data folder.
    const auto local = localFileForUrl (juce::URL (link), false);

    if (local == juce::File())
        return;

    if (! local.existsAsFile())
    {
        // Fetched for a later export; this one goes without it.
        if (const int id = asset.getProperty (Ids::id, -1); id != -1)
            owner.api.downloadClipById (id, pack);

        return;
    }

    if (! SafeFiles::isInside (local, dataFolder))
        return;

    const auto assetTarget = packRoot.getChildFile (local.getRelativePathFrom (dataFolder));

    // The conditions run in order and the copy comes last, so the message is logged only when the
    // copy itself was tried and failed.
    if (SafeFiles::isInside (assetTarget, packRoot) && ! assetTarget.exists()
        && assetTarget.getParentDirectory().createDirectory().wasOk() && ! local.copyFileTo (assetTarget))
        juce::Logger::writeToLog ("Export could not copy the asset " + local.getFullPathName());
}

void InternalPlugin::Preset_Scanner::exportAll()
{
    juce::StringArray packs;

    if (! onMessageThread ([this, &packs]
        {
            // Packs are gathered in one message thread step, so the long loop below works on plain
            // strings and needs no tree.
            for (const auto& pack : owner.webExchange->buildPacksTree())
                if (const auto name = pack.getProperty (Ids::name, juce::String()).toString(); name.isNotEmpty() && name != "User")
                    packs.addIfNotAlreadyThere (name);
        }))
        return;

    for (const auto& pack : packs)
    {
        const auto presets = listPresetFiles (ownerName, pack);

        for (int x = 0; x < presets.size(); ++x)
        {
            if (threadShouldExit())
                return;

            // Counts from zero, so it shows what is already done: four presets give 0.0, 25.0,
            // 50.0 and 75.0.
            showDisplayWindow ("EXPORT - " + pack + " : " + presets[x] + " " + percentText (x, presets.size()) + "%");
            exportPreset (presets[x]);
        }
    }

    // An interrupted export is not zipped, as its folders may be incomplete.
    if (! threadShouldExit())
        zipPackInstallers();
}

void InternalPlugin::Preset_Scanner::zipPackInstallers()
{
    const auto product = makeLegalPathComponent (ownerName.replaceCharacter (' ', '_'));

    if (product.isEmpty())
        return;

    const auto folder = packInstallersFolder().getChildFile (product);

    if (! folder.createDirectory().wasOk())
        return;

    juce::Array<juce::File> packFolders;

    // Listed in full before any zip is written, because the zips go into this same folder. Only
    // direct subfolders count, including those left by earlier exports.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
        packFolders.add (entry.getFile());

    for (const auto& packFolder : packFolders)
    {
        if (threadShouldExit())
            return;

        juce::ZipFile::Builder builder;

        const auto add = [&builder, &packFolder] (const juce::File& file)
        {
            // Entries are named relative to the pack's folder and with forward slashes, as the zip
            // format requires: "A\x" is stored as "A/x". The 9 is the strongest compression level.
            builder.addFile (file, 9, file.getRelativePathFrom (packFolder).replaceCharacter ('\\', '/'));
            return true;
        };

        const bool walked = SafeFiles::walkFiles (packFolder, "*", -1, add, [this] { return threadShouldExit(); });

        // Nothing has been written yet, so stopping here leaves any earlier zip as it was.
        if (! walked)
            return;

        // The old zip stays until the new one is complete.
        const auto zip = folder.getChildFile (packFolder.getFileName() + ".zip");
        const auto written = SafeFiles::writeAtomically (zip, [&builder] (juce::OutputStream& out)
        {
            // The builder reads the added files only now, so they must still be in place at this
            // point.
            return builder.writeToStream (out, nullptr);
        });

        if (written.failed())
            juce::Logger::writeToLog ("Pack installer not written: " + zip.getFullPathName() + ": " + written.getErrorMessage());
    }
}
