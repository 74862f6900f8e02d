#include "PackDownloader.h"

#include "LibraryManager.h"
#include "base/Ids.h"
#include "online/API_Adaptor.h"

PackDownloader::PackDownloader (LibraryManager& owner)
    : juce::Thread ("Pack Downloader"), library (owner), packApi (std::make_unique<API_Adaptor>())
{
}

PackDownloader::~PackDownloader()
{
    stop();
}

void PackDownloader::start (const juce::ValueTree& packToFetch)
{
    stop();

    {
        const juce::ScopedLock sl (packLock);
        pack = packToFetch;
    }

    progress = 0.0f;
    startThread();
}

void PackDownloader::stop()
{
    signalThreadShouldExit();

    // The request the thread waits for ends now; nothing it queued is sent any more.
    packApi->cancelSynchronousRequests();
    waitForThreadToExit (-1);
    packApi->clearRequests();
}

int PackDownloader::getRunningPackId() const
{
    if (! isThreadRunning())
        return -1;

    const juce::ScopedLock sl (packLock);
    return pack.isValid() ? (int) pack.getProperty (Ids::id, -1) : -1;
}

bool PackDownloader::waitWhile (const std::function<bool()>& busy)
{
    while (busy())
    {
        if (threadShouldExit())
            return false;

        wait (pollMs);
    }

    return ! threadShouldExit();
}

void PackDownloader::run()
{
    juce::ValueTree fetching;

    {
        const juce::ScopedLock sl (packLock);
        fetching = pack;
    }

    if (! fetching.isValid())
        return;

    const auto plugin = fetching.getProperty ("plugin").toString();
    const int packId = fetching.getProperty (Ids::id, -1);
    const auto list = fetching.getChildWithName ("presets").createCopy();
    const auto count = list.getNumChildren();
    progress = 0.0f;

    for (int done = 0; done < count; ++done)
    {
        progress = (float) done / (float) count;

        if (threadShouldExit())
        {
            packApi->clearRequests();
            return;
        }

        const auto name = list.getChild (done).getProperty (Ids::name).toString();
        const auto record = packApi->requestPresetByName (plugin, name, true).tree.getChild (0);

        if (threadShouldExit())
        {
            packApi->clearRequests();
            return;
        }

        if (record.isValid() && (int) record.getProperty ("pack_id", 0) == packId)
        {
            packApi->downloadPreset (name, plugin, record.getProperty ("pack").toString());
            packApi->downloadClipById (record.getProperty ("asset_id", -1), {});
        }

        if (! waitWhile ([this] { return packApi->getBacklog() > maxBacklog; }))
        {
            packApi->clearRequests();
            return;
        }
    }

    progress = 1.0f;

    // Ended only once every preset asked for is on disk: a download still queued, or taken
    // from the queue before its task starts, is not yet downloading.
    if (waitWhile ([this] { return packApi->isDownloading() || packApi->getBacklog() > 0; }))
        library.sendChangeMessage();
}

void PackDownloader::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != packApi.get())
        return;

    const auto results = packApi->getAllResults();

    for (int i = results.size(); --i >= 0;)
    {
        const auto& result = results.getReference (i);

        if (! result.url.toString (false).startsWith ("file"))
            continue;

        // Taken once: the next change message must not ask again.
        packApi->removeResult (result);

        // The client names downloads with spaces for underscores, so both forms mark a sample.
        const auto fileName = juce::File::isAbsolutePath (result.text) ? juce::File (result.text).getFileName() : juce::String();
        juce::String base;

        for (auto* suffix : { "_sample.flac", " sample.flac" })
            if (fileName.endsWith (suffix) && fileName.length() > 12)
                base = fileName.dropLastCharacters (12);

        if (base.isEmpty())
            continue;

        // The user's own preset of that name is never replaced.
        const auto target = API_Adaptor::presetDownloadTarget (base, "SFZ", "User");

        if (target == juce::File() || target.exists())
            continue;

        packApi->downloadPreset (base, "SFZ", "User");
    }
}
