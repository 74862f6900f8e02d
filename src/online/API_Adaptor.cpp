#include "API_Adaptor.h"
#include "ReplyOutcome.h"

#include "JsonToJuceReader.h"
#include "SessionToken.h"
#include "WebDownloadTask.h"
#include "base/SharedConstants.h"

namespace
{
struct UserDataHolder
{
    juce::CriticalSection lock;
    juce::ValueTree tree { "userData" };
};

UserDataHolder& userDataHolder()
{
    static UserDataHolder holder;
    return holder;
}
} // namespace

/** Cancels the connection the worker is waiting on as soon as anyone signals the
    thread to stop, so stopping never has to wait for a time-out. downloadLink only
    abandons an ordinary POST; any other stop cancels uploads too. */
class API_Adaptor::StopWatcher : public juce::Thread::Listener
{
public:
    explicit StopWatcher (API_Adaptor& o) : owner (o) {}

    void exitSignalSent() override
    {
        if (! owner.linkInterrupt)
            owner.hardStop = true;

        owner.cancelActiveConnection (owner.hardStop);
    }

private:
    API_Adaptor& owner;
};

API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection"),
      stopWatcher (std::make_unique<StopWatcher> (*this))
{
    juce::Thread::addListener (stopWatcher.get());

    if (SharedConstants::userDataFolder().getChildFile ("crashLog").existsAsFile())
        reportCrashIfAny();
}

API_Adaptor::~API_Adaptor()
{
    shuttingDown = true;
    stopTimer();

    // The stop watcher cancels a transfer in progress, so this join is short.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
    stopTimer();
    juce::Thread::removeListener (stopWatcher.get());

    masterReference.clear();

    {
        // Each task cancels its transfer and joins its thread; none calls back afterwards.
        const juce::ScopedLock sl (downloadLock);
        downloadTasks.clear();
    }

    {
        const juce::ScopedLock sl (waitingLock);
        waitingDownloads.clear();
    }

    clearRequests();
}

//==============================================================================
void API_Adaptor::addToQueue (const juce::URL& url, int kind, const juce::String& text)
{
    // The caller's thread reads the user data; the worker never does.
    enqueue ({ url, kind, text, authorisationHeaderFor (url) }, true);
}

void API_Adaptor::enqueue (const ApiRequest& request, bool dropDuplicates)
{
    if (shuttingDown)
        return;

    {
        const juce::ScopedLock sl (queueLock);

        // Kind and text take no part: a download and a POST of one URL are duplicates.
        auto key = request.url.toString (true);

        if (dropDuplicates && queuedUrlCounts.find (key) != queuedUrlCounts.end())
            return;

        requestQueue.add (request);
        ++queuedUrlCounts[key];
        queuedUrls.add (std::move (key));
    }

    startWorker();
}

void API_Adaptor::startWorker()
{
    if (shuttingDown)
        return;

    if (isThreadRunning())
    {
        // The timer hands the next request to a new run once this one has ended.
        startTimer (100);
        return;
    }

    hardStop = false;

    if (! startThread())
        startTimer (100); // the previous run is still ending
}

void API_Adaptor::checkQueue()
{
    bool waiting = false;

    {
        const juce::ScopedLock sl (queueLock);
        waiting = ! requestQueue.isEmpty();
    }

    if (waiting)
        startWorker();

    purgeOldResults();
}

void API_Adaptor::timerCallback()
{
    if (isThreadRunning())
        return;

    stopTimer();
    checkQueue();
}

void API_Adaptor::run()
{
    // Restarting a running timer only delays its next tick; asking whether it runs
    // would read the timer's state unguarded from this thread.
    if (! shuttingDown)
        startTimer (100);

    ApiRequest request;

    {
        const juce::ScopedLock sl (queueLock);

        if (requestQueue.isEmpty())
            return;

        request = requestQueue.removeAndReturn (0);

        if (const auto it = queuedUrlCounts.find (queuedUrls[0]); it != queuedUrlCounts.end() && --it->second <= 0)
            queuedUrlCounts.erase (it);

        queuedUrls.remove (0);
        ++requestsInFlight;
    }

    // Counted in the backlog until handled: a download is queued here before its task exists.
    const struct InFlight
    {
        API_Adaptor& owner;
        ~InFlight()
        {
            const juce::ScopedLock sl (owner.queueLock);
            --owner.requestsInFlight;
        }
    } inFlight { *this };

    switch (request.kind)
    {
        case ApiRequest::postRequest:
        {
            int status = 0;
            const auto text = performOnWorker (request, queuedTimeoutMs, status);

            if (threadShouldExit())
                return; // abandoned: dropped without a result or a change message

            storeResult (request.url, text, status);
            sendChangeMessage();
            break;
        }

        case ApiRequest::download:
            if (juce::File::isAbsolutePath (request.text))
                startDownloadWithHeaders (request.url, juce::File (request.text), request.headers);

            sendChangeMessage();
            break;

        case ApiRequest::upload:
        {
            uploading = true;
            int status = 0;
            const auto text = performOnWorker (request, uploadTimeoutMs, status);
            uploading = false;

            if (hardStop)
                return;

            storeResult (request.url, text, status);
            sendChangeMessage();
            break;
        }

        default:
            sendChangeMessage();
            break;
    }
}

juce::String API_Adaptor::performOnWorker (const ApiRequest& request, int timeoutMs, int& status)
{
    WebConnection connection;
    const bool isUpload = request.kind == ApiRequest::upload;

    {
        const juce::ScopedLock sl (connectionLock);
        activeConnection = &connection;
        activeKind = request.kind;
    }

    // A stop signalled before the connection was registered is honoured here.
    auto shouldStop = [this, isUpload] { return isUpload ? hardStop.load() : threadShouldExit(); };

    if (shouldStop())
        connection.cancel();

    const auto reply = connection.post (request.url, timeoutMs, request.headers, shouldStop);

    {
        const juce::ScopedLock sl (connectionLock);
        activeConnection = nullptr;
    }

    status = reply.status;
    return reply.text;
}

void API_Adaptor::cancelActiveConnection (bool includingUploads)
{
    const juce::ScopedLock sl (connectionLock);

    if (activeConnection != nullptr && (includingUploads || activeKind != ApiRequest::upload))
        activeConnection->cancel();
}

//==============================================================================
juce::uint32 API_Adaptor::now() const
{
    return clock ? clock() : juce::Time::getMillisecondCounter();
}

void API_Adaptor::setMillisecondClock (std::function<juce::uint32()> newClock)
{
    const juce::ScopedLock sl (resultsLock);
    clock = std::move (newClock);
}

ApiResult API_Adaptor::storeResult (const juce::URL& url, const juce::String& text, int status)
{
    if (text.startsWith ("file"))
        return {};

    ApiResult result;
    result.status = status;
    result.text = text;
    // Copied by construction: the framework's assignment of a URL without a POST body hands
    // memcpy two null pointers.
    result.url = juce::URL (url);

    result.tree = JsonToJuceReader().read (text, result.tree.getType());

    // Every reply is kept until its owner takes it or it expires, so replies to one
    // endpoint with different parameters cannot overwrite each other; only an older
    // reply to the very same request is replaced.
    const auto key = url.toString (true);

    const juce::ScopedLock sl (resultsLock);
    result.time = now();

    for (int i = results.size(); --i >= 0;)
        if (results.getReference (i).url.toString (true) == key)
            results.remove (i);

    results.add (result);
    return result;
}

ApiResult API_Adaptor::getResult (int index) const
{
    const juce::ScopedLock sl (resultsLock);
    return juce::isPositiveAndBelow (index, results.size()) ? results.getReference (index) : ApiResult {};
}

ApiResult API_Adaptor::getLastResult() const
{
    const juce::ScopedLock sl (resultsLock);
    return results.isEmpty() ? ApiResult {} : results.getLast();
}

int API_Adaptor::getNumResults() const
{
    const juce::ScopedLock sl (resultsLock);
    return results.size();
}

juce::Array<ApiResult, juce::CriticalSection> API_Adaptor::getAllResults()
{
    if (getNumResults() > 9)
        purgeOldResults();

    juce::Array<ApiResult, juce::CriticalSection> copy;
    const juce::ScopedLock sl (resultsLock);
    copy.addArray (results);
    return copy;
}

ApiResult API_Adaptor::findResultForUrl (const juce::URL& url) const
{
    const auto key = url.toString (false);
    const juce::ScopedLock sl (resultsLock);

    for (int i = results.size(); --i >= 0;)
        if (results.getReference (i).url.toString (false) == key)
            return results.getReference (i);

    return {};
}

void API_Adaptor::removeResult (const ApiResult& result)
{
    const auto key = result.url.toString (true);
    const juce::ScopedLock sl (resultsLock);

    for (int i = results.size(); --i >= 0;)
        if (results.getReference (i).url.toString (true).equalsIgnoreCase (key))
            results.remove (i);
}

void API_Adaptor::purgeOldResults()
{
    const juce::ScopedLock sl (resultsLock);
    const auto current = now();

    for (int i = results.size(); --i >= 0;)
        if ((juce::uint32) (current - results.getReference (i).time) > resultLifetimeMs)
            results.remove (i);
}

void API_Adaptor::clearRequests()
{
    {
        const juce::ScopedLock sl (resultsLock);
        results.clear();
    }

    {
        const juce::ScopedLock sl (queueLock);
        requestQueue.clear();
        queuedUrls.clear();
        queuedUrlCounts.clear();
    }
}

ApiResult API_Adaptor::request (const juce::URL& url, bool synchronous)
{
    if (! synchronous)
    {
        addToQueue (url, ApiRequest::postRequest, {});
        return {};
    }

    const auto reply = postNow (url, requestTimeoutMs);
    auto result = storeResult (url, reply.text, reply.status);
    sendChangeMessage();
    return result;
}

//==============================================================================
WebConnection::Reply API_Adaptor::postNow (const juce::URL& url, int timeoutMs)
{
    WebConnection connection;

    {
        const juce::ScopedLock sl (connectionLock);
        callerConnections.add (&connection);
    }

    auto reply = connection.post (url, timeoutMs, authorisationHeaderFor (url));

    {
        const juce::ScopedLock sl (connectionLock);
        callerConnections.removeFirstMatchingValue (&connection);
    }

    return reply;
}

void API_Adaptor::cancelSynchronousRequests()
{
    const juce::ScopedLock sl (connectionLock);

    for (auto* connection : callerConnections)
        connection->cancel();
}

int API_Adaptor::getBacklog() const
{
    int count = 0;

    {
        const juce::ScopedLock sl (queueLock);
        count += requestQueue.size() + requestsInFlight;
    }

    const juce::ScopedLock sl (downloadLock);

    for (auto* task : downloadTasks)
        if (task != nullptr && ! task->isDone())
            ++count;

    const juce::ScopedLock wl (waitingLock);
    return count + waitingDownloads.size();
}

juce::ValueTree API_Adaptor::postForTree (const juce::URL& url, int timeoutMs, const juce::Identifier& treeType)
{
    const auto reply = postNow (url, timeoutMs);
    juce::ValueTree tree { treeType };
    JsonToJuceReader reader;
    const auto read = reader.parse (reply.text, tree);
    ReplyOutcomes::noteCall (ReplyOutcomes::of (reply.status, read));
    return tree;
}

juce::ValueTree API_Adaptor::takeSessionToken (juce::ValueTree reply)
{
    // The token never joins the user data, which is saved in the clear.
    if (reply.hasProperty (SessionToken::replyKey))
    {
        const auto token = reply[SessionToken::replyKey].toString();
        reply.removeProperty (SessionToken::replyKey, nullptr);

        if (const auto stored = SessionToken::store (token); stored.failed())
            juce::Logger::writeToLog ("Session token not kept: " + stored.getErrorMessage());
    }

    return reply;
}

juce::String API_Adaptor::authorisationHeaderFor (const juce::URL& url)
{
    // Only the web service itself sees the token, and only while someone is signed in.
    if (userId() == -1 || ! WebConnection::isApiUrl (url))
        return {};

    const auto token = SessionToken::get();
    return token.isEmpty() ? juce::String() : "Authorization: Bearer " + token;
}

//==============================================================================
void API_Adaptor::setUserData (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    auto& holder = userDataHolder();
    const juce::ScopedLock sl (holder.lock);
    holder.tree = tree;
}

juce::ValueTree API_Adaptor::getUserData()
{
    auto& holder = userDataHolder();
    const juce::ScopedLock sl (holder.lock);
    return holder.tree;
}

juce::String API_Adaptor::userEmail()
{
    return getUserData()["email"].toString();
}

bool API_Adaptor::userHasEmail()
{
    return getUserData().hasProperty ("email");
}

int API_Adaptor::userId()
{
    const auto data = getUserData();
    return data.hasProperty ("id") ? (int) data["id"] : -1;
}

//==============================================================================
juce::String API_Adaptor::getApiBaseUrl()
{
    return WebConnection::getApiBaseUrl();
}

juce::URL API_Adaptor::endpointUrl (const juce::String& path)
{
    return juce::URL (getApiBaseUrl() + path);
}

void API_Adaptor::resetProcessWideFlags()
{
    usageSessionStarted = false;
    crashReportDone = false;
}
