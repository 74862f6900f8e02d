#pragma once

#include "online/ApiRequest.h"
#include "online/ApiResult.h"
#include "online/SearchQuery.h"
#include "online/WebConnection.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>

class WebDownloadTask;

/** Endpoint paths of the web service, appended to the API base URL. */
namespace ApiPaths
{
inline const juce::String login { "customer/login/" };
inline const juce::String registerAccount { "customer/register/" };
inline const juce::String googleLogin { "customer/google_login/" };
inline const juce::String getUserInfo { "registration/get_user_info/" };
inline const juce::String setUserInfo { "registration/set_user_info/" };
inline const juce::String uploadProfileImage { "registration/upload_profile_image/" };
inline const juce::String startSession { "usage/start_session/" };
inline const juce::String currentVersions { "updates/get_all_current_versions/" };
inline const juce::String news { "marketing/get_news/" };
inline const juce::String reportCrash { "crashlogs/report_crash/" };
inline const juce::String sendErrorEmail { "send_error_email/" };

inline const juce::String searchAudio { "audioclip/search_audio/" };
inline const juce::String searchClipPacks { "clip/search_packs/" };
inline const juce::String getPresets { "presets/get_presets/" };
inline const juce::String searchPresetPacks { "presets/search_packs/" };
inline const juce::String getPreset { "presets/get_preset/" };
inline const juce::String getPack { "presets/get_pack/" };
inline const juce::String getPackInfo { "clip/get_pack_info/" };
inline const juce::String getAudioInfo { "clip/get_audio_info/" };
inline const juce::String downloadPreset { "presets/download_preset/" };
inline const juce::String uploadPreset { "presets/upload_preset/" };
inline const juce::String uploadAudio { "clip/upload_audio/" };
inline const juce::String setAudioThumbnail { "clip/set_audio_thumbnail/" };
} // namespace ApiPaths

/** The program's client of the maker's web API. Every part that talks to the web
    service owns its own instance.

    Queued requests run one at a time on the instance's worker thread
    "API connection"; each reply is converted from JSON into a ValueTree, kept in
    the result cache and announced with a change message, and the owner picks its
    result by endpoint URL (findResultForUrl, or a walk over getAllResults).
    Every reply is kept until its owner removes it or it is older than 5000 ms.
    Synchronous requests block the caller up to their time-out and return the
    reply directly. Files are downloaded in the background into the local cache.

    Replies that fail (offline, unreachable, time-out, status outside 200..299,
    a cut-off transfer, a body past its cap) arrive as results with an empty text
    and an empty tree, so owners treat every failure alike. The worker thread and
    all downloads can be stopped at any moment: destroying the client cancels
    their transfers and joins their threads.
*/
class API_Adaptor : public juce::ChangeBroadcaster,
                    public juce::ChangeListener,
                    public juce::Thread,
                    public juce::Timer,
                    public juce::URL::DownloadTaskListener
{
public:
    API_Adaptor();
    ~API_Adaptor() override;

    /** Starts the worker when requests are waiting, then drops old results. */
    virtual void checkQueue();

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    //==============================================================================
    // Queue and result cache

    /** Appends a request unless one with the same URL and parameters is waiting.
        Any thread. */
    void addToQueue (const juce::URL& url, int kind, const juce::String& text);

    /** Converts a reply and caches it (replacing a result of the very same request).
        A text starting with "file" is not cached. Returns the stored result. */
    ApiResult storeResult (const juce::URL& url, const juce::String& text, int status = 0);

    ApiResult getResult (int index) const;
    ApiResult getLastResult() const;
    int getNumResults() const;

    /** A copy of the cache, oldest first; purges old results first when more than 9. */
    juce::Array<ApiResult, juce::CriticalSection> getAllResults();

    /** The newest result whose URL without parameters equals url's. */
    ApiResult findResultForUrl (const juce::URL& url) const;

    /** Removes every result whose URL with parameters equals result's, ignoring case. */
    void removeResult (const ApiResult& result);

    /** Removes every result stored more than 5000 ms ago. */
    void purgeOldResults();

    /** Drops every cached result and every waiting request. */
    void clearRequests();

    /** Any thread: ends every synchronous request a caller is blocked in on this
        client; each of them gets a failed reply. Later requests run as usual. */
    void cancelSynchronousRequests();

    /** Requests waiting in the queue or being handled, plus downloads running or waiting for a slot. */
    int getBacklog() const;

    /** Performs a prepared endpoint URL: synchronously on the calling thread (5000 ms),
        caching the reply and sending a change message, or queued. */
    ApiResult request (const juce::URL& url, bool synchronous);

    //==============================================================================
    // Identity

    /** Makes the process-wide user data refer to tree (the shared user data). */
    static void setUserData (juce::ValueTree tree);
    static juce::ValueTree getUserData();

    //==============================================================================
    // Downloads

    void queueDownload (const juce::URL& url, const juce::File& target);
    void downloadUrl (const juce::URL& url);

    /** Abandons a POST the worker is waiting for (not an upload), then downloads link. */
    void downloadLink (const juce::String& link);

    /** The worker's step for a download request. */
    void startDownload (const juce::URL& url, juce::File target);

    /** True while a download into file runs or waits for a slot; with an empty file,
        while any does. */
    bool isDownloading (const juce::File& file = {}) const;

    /** Number of download slots in use (finished tasks keep theirs until reused). */
    int getNumDownloadSlots() const;

    void finished (juce::URL::DownloadTask* task, bool success) override;
    void progress (juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;

    /** The local file that holds the download of url: below the user downloads
        folder (or, with allUsersFallback, the all-users one when the user's copy is
        missing), or the preset file for a preset download. An empty File when the
        URL cannot be mapped safely. */
    static juce::File getCacheFileForUrl (const juce::URL& url, bool allUsersFallback);

    //==============================================================================
    // Accounts, profile, usage, crash reports, updates and news

    juce::ValueTree login (const juce::String& email, const juce::String& password);
    juce::ValueTree registerAccount (const juce::String& email, const juce::String& userName, const juce::String& password);
    /** Exchanges a sign-in code; a PKCE verifier, when given, goes with it as "code_verifier". */
    juce::ValueTree googleLogin (const juce::String& code, const juce::String& redirectUri, const juce::String& codeVerifier = {});
    juce::ValueTree getUserInfoById (int userId, bool synchronous);
    juce::ValueTree getUserInfoByEmail (const juce::String& email, bool synchronous);
    void setUserInfo (const juce::ValueTree& fields);
    void uploadProfileImage (const juce::File& image);
    void startUsageSession (const juce::String& productName, float version);
    void requestCurrentVersions();
    void reportCrashIfAny();
    void uploadCrashLog (const juce::URL& url);
    void sendErrorEmail (const juce::String& subject, const juce::String& message);

    //==============================================================================
    // Presets, packs, clips and searches

    void searchAudio (const SearchQuery& q);
    void searchClipPacks (const SearchQuery& q);
    void searchPresets (const SearchQuery& q);
    void searchPresetPacks (const SearchQuery& q);
    void requestPackClips (int packId, int page);
    void requestPackPresets (int packId);
    void runSearch (const SearchQuery& q, bool clearFirst);
    void nextPage();

    /** The query of the last search (a copy); shared by everyone who searches through this client. */
    SearchQuery getLastQuery() const { return lastQuery.get(); }
    void setLastQuery (const SearchQuery& q) { lastQuery.set (q); }

    ApiResult requestPresetById (int presetId, bool synchronous);
    ApiResult requestPresetByName (const juce::String& productName, const juce::String& presetName, bool synchronous);
    void requestPackById (int packId);
    void requestPackByName (const juce::String& productName, const juce::String& packName);
    void requestPackInfoById (int packId);
    void requestPackInfoByName (const juce::String& name);
    ApiResult requestClipInfoById (int clipId, bool synchronous);
    juce::ValueTree requestClipInfoByFile (const juce::String& fileName, bool synchronous, const juce::String& pack);
    void downloadClipById (int clipId, const juce::String& pack);
    /** Looks a clip up by file name and pack (synchronously) and queues the download of
        its link; returns the cache file it lands in, none when nothing was found. */
    juce::File downloadClipByFile (const juce::String& file, const juce::String& pack);
    void downloadPreset (const juce::String& presetName, const juce::String& productName, const juce::String& folder);
    /** Where downloadPreset puts a preset: <presets>/<product>/<folder>/<name>.fx, inside
        the user presets folder; none when the names cannot make such a path. */
    static juce::File presetDownloadTarget (const juce::String& presetName, const juce::String& productName, const juce::String& folder);

    ApiResult uploadPreset (const juce::ValueTree& metadata, const juce::File& presetFile, bool synchronous);
    juce::ValueTree uploadAudioClip (const juce::File& audioFile, const juce::String& pack, bool synchronous);
    void setAudioThumbnail (int clipId, const juce::File& pngFile, bool synchronous);

    //==============================================================================
    // Configuration

    /** The API base URL ending in "/"; empty when offline. */
    static juce::String getApiBaseUrl();

    /** API base URL + path. */
    static juce::URL endpointUrl (const juce::String& path);

    //==============================================================================
    // Connection time-outs (ms)
    static constexpr int queuedTimeoutMs = 3000;
    static constexpr int requestTimeoutMs = 5000;
    static constexpr int uploadTimeoutMs = 150000;
    static constexpr int downloadTimeoutMs = 10000;
    static constexpr int loginTimeoutMs = 8000;
    static constexpr int registerTimeoutMs = 6000;
    static constexpr int userInfoByIdTimeoutMs = 5000;
    static constexpr int userInfoByEmailTimeoutMs = 6000;
    static constexpr int setUserInfoTimeoutMs = 3000;
    static constexpr int profileImageTimeoutMs = 10000;
    static constexpr int crashUploadTimeoutMs = 4000;
    static constexpr int errorEmailTimeoutMs = 5000;
    static constexpr int clipInfoTimeoutMs = 3000;
    static constexpr int clipDownloadByIdTimeoutMs = 10000;
    static constexpr int clipDownloadByFileTimeoutMs = 20000;
    static constexpr int audioUploadTimeoutMs = 40000;
    static constexpr int thumbnailUploadTimeoutMs = 20000;

    static constexpr int maxDownloadSlots = 32;

    // The largest file each kind of download may be; a longer one fails.
    static constexpr juce::int64 maxPresetDownloadBytes = 16 * 1024 * 1024;
    static constexpr juce::int64 maxPictureDownloadBytes = 32 * 1024 * 1024;
    static constexpr juce::int64 maxAudioDownloadBytes = 1024 * 1024 * 1024;
    static constexpr juce::int64 maxPackDownloadBytes = 4LL * 1024 * 1024 * 1024;
    static constexpr juce::int64 maxOtherDownloadBytes = 256 * 1024 * 1024;

    /** The cap for a download into target, by its kind (extension). */
    static juce::int64 maxDownloadBytesFor (const juce::File& target);
    static constexpr juce::uint32 resultLifetimeMs = 5000;
    static constexpr juce::int64 maxAudioUploadBytes = 200000000;
    static constexpr juce::int64 maxThumbnailBytes = 20000000;

    //==============================================================================
    // Test seams

    /** Replaces the millisecond counter that stamps and purges results. */
    void setMillisecondClock (std::function<juce::uint32()> clock);

    /** Clears the once-per-process flags of the usage session and the crash report. */
    static void resetProcessWideFlags();

    //==============================================================================
    std::atomic<bool> uploading { false };
    std::atomic<int> downloadPercent { 0 };

private:
    struct WaitingDownload
    {
        juce::URL url;
        juce::File target;
        juce::String headers;
    };

    class StopWatcher;

    void run() override;
    void timerCallback() override;

    void enqueue (const ApiRequest& request, bool dropDuplicates);
    void startWorker();

    /** Sends a request on the worker so that stopping the worker can cancel it. */
    juce::String performOnWorker (const ApiRequest& request, int timeoutMs, int& status);
    void startDownloadWithHeaders (const juce::URL& url, juce::File target, const juce::String& headers);
    void cancelActiveConnection (bool includingUploads);
    void onDownloadComplete (WebDownloadTask& task);

    /** A synchronous POST on the calling thread, cancellable through cancelSynchronousRequests(). */
    WebConnection::Reply postNow (const juce::URL& url, int timeoutMs);
    juce::ValueTree postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& treeType);
    static juce::ValueTree takeSessionToken (juce::ValueTree reply);
    static juce::String authorisationHeaderFor (const juce::URL& url);

    static juce::String userEmail();
    static bool userHasEmail();
    static int userId();

    juce::uint32 now() const;

    //==============================================================================
    GuardedSearchQuery lastQuery;

    juce::Array<ApiRequest> requestQueue;
    juce::StringArray queuedUrls; // under queueLock: each queued request's URL as text, made once for the duplicate check
    // Under queueLock: how many queued requests have each URL, for the duplicate check. Each new
    // pack of a web reply asks for its details, and a scan of the whole queue grew with the queue.
    std::unordered_map<juce::String, int> queuedUrlCounts;
    int requestsInFlight = 0; // under queueLock: taken from the queue by the worker, not yet handled
    juce::CriticalSection queueLock;

    juce::Array<ApiResult> results;
    juce::CriticalSection resultsLock;
    std::function<juce::uint32()> clock;

    juce::OwnedArray<WebDownloadTask> downloadTasks; // null entries are empty slots
    juce::CriticalSection downloadLock;
    juce::Array<WaitingDownload> waitingDownloads;
    juce::CriticalSection waitingLock; // taken inside downloadLock, never around a join

    juce::CriticalSection connectionLock;
    WebConnection* activeConnection = nullptr;
    int activeKind = 0;
    juce::Array<WebConnection*> callerConnections; // synchronous requests in progress

    std::unique_ptr<StopWatcher> stopWatcher;
    std::atomic<bool> shuttingDown { false };
    std::atomic<bool> hardStop { false };      // stop everything, uploads included
    std::atomic<bool> linkInterrupt { false }; // downloadLink is signalling the worker

    static inline std::atomic<bool> usageSessionStarted { false };
    static inline std::atomic<bool> crashReportDone { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (API_Adaptor)
    JUCE_DECLARE_NON_COPYABLE (API_Adaptor)
};
