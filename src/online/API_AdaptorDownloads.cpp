#include "API_Adaptor.h"

#include "WebDownloadTask.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

namespace
{
juce::String parameterValue (const juce::URL& url, const juce::String& name)
{
    const auto index = url.getParameterNames().indexOf (name);
    return index >= 0 ? url.getParameterValues()[index] : juce::String();
}

/** The URL's path made local: each segment between the URL's own slashes is
    unescaped, "_" and "+" become spaces, and "/5462/" inside a segment (slashes
    that came from escapes) becomes "/1/", the same on every platform. */
juce::String localPathForUrl (const juce::URL& url)
{
    auto segments = juce::StringArray::fromTokens (url.getSubPath (false), "/", {});

    for (auto& segment : segments)
        segment = juce::URL::removeEscapeChars (segment)
                      .replaceCharacter ('_', ' ')
                      .replaceCharacter ('+', ' ')
                      .replace ("/5462/", "/1/");

    return segments.joinIntoString ("/");
}
} // namespace

juce::File API_Adaptor::getCacheFileForUrl (const juce::URL& url, bool allUsersFallback)
{
    if (url.toString (false) == getApiBaseUrl() + ApiPaths::downloadPreset)
    {
        const auto product = parameterValue (url, "product_name");
        const auto preset = parameterValue (url, "preset_name");

        if (product.isEmpty() || preset.isEmpty())
            return {};

        // Each name is one component: a name cannot reach another folder.
        return SafeFiles::resolveInside (SharedConstants::userPresetsFolder(),
                                         juce::File::createLegalFileName (product) + "/"
                                             + juce::File::createLegalFileName (preset + ".fx"))
            .value_or (juce::File());
    }

    const auto relative = localPathForUrl (url);
    const auto userFile = SafeFiles::resolveInside (SharedConstants::userDownloadsFolder(), relative);

    if (! userFile.has_value())
        return {};

    if (allUsersFallback && ! userFile->existsAsFile())
        if (const auto common = SafeFiles::resolveInside (SharedConstants::commonDownloadsFolder(), relative))
            return *common;

    return *userFile;
}

juce::int64 API_Adaptor::maxDownloadBytesFor (const juce::File& target)
{
    const auto extension = target.getFileExtension().toLowerCase();

    if (extension == ".fx")
        return maxPresetDownloadBytes;

    if (extension == ".zip")
        return maxPackDownloadBytes;

    if (SharedConstants::imageFileExtensions().contains (extension))
        return maxPictureDownloadBytes;

    if (SharedConstants::audioFileExtensions().contains (extension))
        return maxAudioDownloadBytes;

    return maxOtherDownloadBytes;
}

void API_Adaptor::queueDownload (const juce::URL& url, const juce::File& target)
{
    if (url.isEmpty() || target == juce::File() || isDownloading (target))
        return;

    target.getParentDirectory().createDirectory();
    addToQueue (url, ApiRequest::download, target.getFullPathName());
}

void API_Adaptor::downloadUrl (const juce::URL& url)
{
    if (url.isEmpty())
        return;

    queueDownload (url, getCacheFileForUrl (url, false));
}

void API_Adaptor::downloadLink (const juce::String& link)
{
    linkInterrupt = true;
    signalThreadShouldExit();
    linkInterrupt = false;

    downloadUrl (juce::URL (link));
}

void API_Adaptor::startDownload (const juce::URL& url, juce::File target)
{
    startDownloadWithHeaders (url, target, authorisationHeaderFor (url));
}

void API_Adaptor::startDownloadWithHeaders (const juce::URL& url, juce::File target, const juce::String& headers)
{
    if (target == juce::File())
        return;

    if (const auto name = target.getFileName(); name.containsChar ('_'))
        target = target.getSiblingFile (name.replaceCharacter ('_', ' '));

    // Downloads land complete or not at all, so a file that exists is a whole copy and
    // is kept; presets are fetched again so that a changed preset replaces the old one.
    const bool isPreset = target.getFileExtension().equalsIgnoreCase (".fx");

    if (target.exists() && ! isPreset)
        return;

    if (! WebConnection::isAllowedUrl (url))
        return;

    const juce::ScopedLock sl (downloadLock);

    if (isDownloading (target))
        return;

    int freeSlot = -1;

    {
        // Slot check and waiting list under waitingLock, which a finishing task takes
        // to mark its slot free: a waiting download is never missed.
        const juce::ScopedLock wl (waitingLock);

        for (int i = 0; i < downloadTasks.size(); ++i)
        {
            if (auto* task = downloadTasks.getUnchecked (i); task == nullptr || task->isDone())
            {
                freeSlot = i;
                break;
            }
        }

        if (freeSlot < 0 && downloadTasks.size() >= maxDownloadSlots)
        {
            waitingDownloads.add ({ url, target, headers });
            return;
        }
    }

    auto task = std::make_unique<WebDownloadTask> (url,
                                                   target,
                                                   headers,
                                                   downloadTimeoutMs,
                                                   maxDownloadBytesFor (target),
                                                   this,
                                                   [this] (WebDownloadTask& t) { onDownloadComplete (t); });

    if (freeSlot >= 0)
        downloadTasks.set (freeSlot, task.release(), true); // deletes the finished task there
    else
        downloadTasks.add (task.release());
}

void API_Adaptor::onDownloadComplete (WebDownloadTask& task)
{
    WaitingDownload next;
    bool hasNext = false;

    {
        const juce::ScopedLock wl (waitingLock);
        task.markDone();

        if (! waitingDownloads.isEmpty())
        {
            next = waitingDownloads.removeAndReturn (0);
            hasNext = true;
        }
    }

    // The worker starts it in the slot this task has just freed.
    if (hasNext)
        enqueue ({ next.url, ApiRequest::download, next.target.getFullPathName(), next.headers }, false);
}

bool API_Adaptor::isDownloading (const juce::File& file) const
{
    const bool any = file == juce::File();
    const juce::ScopedLock sl (downloadLock);

    for (auto* task : downloadTasks)
        if (task != nullptr && ! task->isDone() && (any || task->getTargetLocation() == file))
            return true;

    const juce::ScopedLock wl (waitingLock);

    for (const auto& waiting : waitingDownloads)
        if (any || waiting.target == file)
            return true;

    return false;
}

int API_Adaptor::getNumDownloadSlots() const
{
    const juce::ScopedLock sl (downloadLock);
    return downloadTasks.size();
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    // A download that did not complete is a result too, without text, so that its
    // owner learns that nothing arrived.
    if (task != nullptr)
    {
        const auto file = task->getTargetLocation();
        storeResult (juce::URL (file), success ? file.getFullPathName() : juce::String(), task->statusCode());
    }

    downloadPercent = 0;
    sendChangeMessage();
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    if (totalLength == 0)
        downloadPercent = 100;
    else if (totalLength < 0)
        downloadPercent = 0; // length unknown
    else
        downloadPercent = (int) ((double) bytesDownloaded * 100.0 / (double) totalLength);
}
