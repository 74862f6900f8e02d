#include "OnlineTestFixture.h"

#include "online/JsonToJuceReader.h"

namespace api_queue_tests
{
namespace
{
using namespace online_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

/** A JSON reply whose status line is held back for delayMs. */
StandInServer::Reply delayedReply (const juce::String& json, int delayMs)
{
    StandInServer::Reply reply;
    reply.body = StandInServer::textBlock (json);
    reply.delayMs = delayMs;
    return reply;
}

// Provides two prompt endpoints and one slow one. The slow one keeps the worker occupied while a
// test queues more work behind it.
class ApiQueue : public OnlineTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the replies below are then added to its server.
        OnlineTest::SetUp();
        server.setJson ("a/", R"({"ok":1})");
        server.setJson ("b/", R"({"ok":2})");

        server.setReply ("slow/", delayedReply (R"({"slow":1})", 300));
    }
};

TEST_F (ApiQueue, RequestsRunOneAtATimeInQueueOrderWithoutDuplicates)
{
    ListenedClient client;

    // The reply is held back for 300 ms, so the calls that follow meet a busy worker.
    client->addToQueue (endpoint ("slow/"), ApiRequest::postRequest, {});
    EXPECT_TRUE (client->isThreadRunning()); // idle: the worker starts at once

    // While the worker is busy every further request only (re)starts the hand-off timer.
    const auto a1 = endpoint ("a/").withParameter ("x", "1");
    client->addToQueue (a1, ApiRequest::postRequest, {});
    EXPECT_TRUE (client->isTimerRunning());
    client->addToQueue (a1, ApiRequest::postRequest, {});                     // same URL and parameters
    // Dropped although kind and target differ, because an entry with the same URL and parameters
    // is already waiting.
    client->addToQueue (a1, ApiRequest::download, "/tmp/never-written.wav"); // kind does not count
    // Another parameter value makes this a different request, so it is kept.
    client->addToQueue (endpoint ("a/").withParameter ("x", "2"), ApiRequest::postRequest, {});
    // A messageOnly entry passes through the queue without contacting the server. Of the six
    // calls, just slow/, x=1 and x=2 become requests.
    client->addToQueue (endpoint ("b/"), ApiRequest::messageOnly, {});

    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getNumResults() == 3 && ! client->isThreadRunning(); }));
    runMessageLoopFor (250); // a duplicate would have been sent by now

    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 3u);
    EXPECT_EQ (requests[0].path, "slow/");
    EXPECT_EQ (requests[1].fieldList(), juce::StringArray ("x=1"));
    EXPECT_EQ (requests[2].fieldList(), juce::StringArray ("x=2"));
    // Comparing arrival with the previous reply shows that requests do not overlap, which their
    // order alone would not prove.
    EXPECT_GE (requests[1].receivedAt, requests[0].repliedAt); // not before the slow one ended

    // The list holds one timeout per connection opened for the path, so a single element also
    // rules out a second attempt.
    EXPECT_EQ (timeoutsFor ("slow/"), std::vector<int> { API_Adaptor::queuedTimeoutMs });
    // Several change messages may be merged into one, so a fixed number cannot be expected.
    EXPECT_GE (client.changes.load(), 1);
}

TEST_F (ApiQueue, EveryReplyIsKeptUntilItsOwnerTakesIt)
{
    ListenedClient client;
    const auto first = endpoint ("a/").withParameter ("x", "1");
    const auto second = endpoint ("a/").withParameter ("x", "2");

    client->addToQueue (first, ApiRequest::postRequest, {});
    client->addToQueue (second, ApiRequest::postRequest, {});
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getNumResults() == 2; }));

    // Both replies to one endpoint are there; the newest is found first.
    EXPECT_EQ (client->findResultForUrl (endpoint ("a/")).url.toString (true), second.toString (true));
    EXPECT_EQ (client->findResultForUrl (endpoint ("a/")).tree["ok"], juce::var (1));

    // Removing ignores letter case and takes only that request's reply.
    ApiResult taken;
    // Only the URL of the result passed in is filled, so removal has to go by URL, parameters
    // included: x=2 goes and x=1 stays.
    taken.url = juce::URL (second.toString (true).toUpperCase());
    client->removeResult (taken);
    EXPECT_EQ (client->getNumResults(), 1);
    EXPECT_EQ (client->findResultForUrl (endpoint ("a/")).url.toString (true), first.toString (true));

    // A new reply to the very same request replaces the old one.
    client->request (first, true);
    // The cache holds at most one result per full URL, so the count stays at 1 instead of growing
    // to 2.
    EXPECT_EQ (client->getNumResults(), 1);

    // An index outside the cache yields an empty result with time 0 and a valid "response" tree,
    // so callers can read it without a range check. Stored results have a time other than 0, which
    // tells them apart.
    EXPECT_EQ (client->getResult (-1).time, 0u);
    EXPECT_EQ (client->getResult (1).time, 0u);
    EXPECT_EQ (client->getResult (1).tree.getType().toString(), "response");
    EXPECT_NE (client->getResult (0).time, 0u);

    client->clearRequests();
    // With the cache emptied, asking for the last result gives an empty one as well.
    EXPECT_EQ (client->getLastResult().url.toString (true), juce::String());
}

TEST_F (ApiQueue, FailedRepliesArriveAsEmptyResultsWithAChangeMessage)
{
    StandInServer::Reply truncated;
    truncated.body = StandInServer::textBlock (R"({"id":1,"name":"cut off here"})");
    // Ten bytes end in the middle of the JSON object, while the status remains 200.
    truncated.truncateAfter = 10;
    server.setReply ("truncated/", truncated);
    server.setJson ("error500/", R"({"error_message":"boom"})", 500);
    server.setJson ("html/", "<html><body>Maintenance</body></html>");
    server.setJson ("file/", "file not json");

    const ClosedLoopbackPort closed;
    // Without a port number the unreachable case would have no usable address, so the test stops
    // here.
    ASSERT_NE (closed.get(), 0);
    const auto unreachable = "http://127.0.0.1:" + juce::String (closed.get()) + "/a/";

    // Error replies and cut-off ones lose their text: the "boom" message is not passed on. A
    // complete reply that is not JSON keeps its text but gives an empty tree. Status 0 stands for
    // no HTTP answer at all. The "file/" reply is the exception that is announced but not cached.
    const struct
    {
        juce::String url;
        bool cached;
        int status;
        const char* text;
    } cases[] = {
        { server.getBaseUrl() + "missing/", true, 404, "" },
        { server.getBaseUrl() + "error500/", true, 500, "" },
        { server.getBaseUrl() + "truncated/", true, 200, "" },
        { unreachable, true, 0, "" },
        { server.getBaseUrl() + "html/", true, 200, "<html><body>Maintenance</body></html>" },
        { server.getBaseUrl() + "file/", false, 200, "" },
    };

    for (const auto& c : cases)
    {
        // A new client starts with no changes and an empty cache, so both checks below concern
        // this case alone.
        ListenedClient client;
        client->addToQueue (juce::URL (c.url), ApiRequest::postRequest, {});

        ASSERT_TRUE (runMessageLoopUntil ([&] { return client.changes > 0; })) << c.url;
        // Read right after the change message, so a result has to be stored before its owner is
        // notified.
        EXPECT_EQ (client->getNumResults(), c.cached ? 1 : 0) << c.url;

        if (c.cached)
        {
            const auto result = client->getLastResult();
            EXPECT_EQ (result.status, c.status) << c.url;
            EXPECT_EQ (result.text, juce::String (c.text)) << c.url;
            EXPECT_EQ (result.tree.getType().toString(), "response");
            // The tree is valid and has its type, but carries neither properties nor children;
            // adding the two counts checks both at once.
            EXPECT_EQ (result.tree.getNumProperties() + result.tree.getNumChildren(), 0) << c.url;
        }
    }
}

TEST_F (ApiQueue, RepliesPastTheCapFailWithoutBeingReadToTheEnd)
{
    constexpr juce::int64 mib = 1024 * 1024;

    StandInServer::Reply endless;
    endless.body = StandInServer::textBlock ("[" + juce::String::repeatedString ("1,", 32 * 1024));
    // Nothing announces the length here, so the client must count what it reads. The extra 32 MiB
    // separate a client that stops at the cap from one that reads on, even with full socket
    // buffers.
    endless.endlessBytes = WebConnection::maxReplyBytes + 32 * mib;

    // Announced honestly but too long: refused on the header. The body goes out as fast as
    // the client takes it, so what the server gets out is what the client read plus what
    // the socket buffers hold, however slowly the client runs.
    StandInServer::Reply announced;
    // The bracket and the spaces together make exactly 1 MiB.
    announced.body = StandInServer::textBlock ("[" + juce::String::repeatedString (" ", (int) mib - 1));
    announced.endlessBytes = WebConnection::maxReplyBytes + 1;
    announced.announcedLength = WebConnection::maxReplyBytes + 1;

    server.setReply ("endless/", endless);
    server.setReply ("announced/", announced);

    const struct
    {
        const char* path;
        juce::int64 mostBytesSent; // below what a client that kept reading would take
    } cases[] = { { "endless/", endless.endlessBytes }, { "announced/", WebConnection::maxReplyBytes } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        ListenedClient client;
        // request() blocks until it has a result, so no message loop is needed before the checks.
        const auto result = client->request (endpoint (c.path), true);

        EXPECT_EQ (result.text.length(), 0);
        EXPECT_EQ (result.tree.getNumProperties() + result.tree.getNumChildren(), 0);

        const auto requests = server.getRequests (c.path);
        // A single request shows that the refusal does not lead to another attempt.
        ASSERT_EQ (requests.size(), 1u);
        EXPECT_LT (requests[0].bodyBytesSent, c.mostBytesSent) << "the client stopped reading, and the server with it";
    }
}

TEST_F (ApiQueue, OfflineEveryRequestFinishesAtOnceWithAnEmptyResult)
{
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
    ListenedClient client;

    const auto result = client->request (API_Adaptor::endpointUrl (ApiPaths::news), true);
    const auto login = client->login ("ann@example.test", "secret");
    {
        // Nothing to wait for: not one connection was opened.
        const std::lock_guard<std::mutex> sl (timeoutLock);
        // The streamed text is evaluated only when the expectation fails, that is, when the list
        // has a first element to show.
        EXPECT_TRUE (timeouts.empty()) << timeouts.front().first;
    }

    EXPECT_EQ (result.tree.getNumProperties() + result.tree.getNumChildren(), 0);
    // An offline login returns a valid tree without properties, so callers can look up a property
    // without testing for a null tree first.
    EXPECT_TRUE (login.isValid());
    EXPECT_EQ (login.getNumProperties(), 0);

    client->requestCurrentVersions();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client->getNumResults() == 2 && client.changes >= 1; })) << "change messages may merge into one";
    EXPECT_TRUE (client->findResultForUrl (API_Adaptor::endpointUrl (ApiPaths::currentVersions)).text.isEmpty());
    // Confirms from the server's side what the empty timeout list showed from the client's.
    EXPECT_EQ (server.getNumConnections(), 0);
}

// Needs no server, so it does without the fixture and sets the service address itself.
TEST (ApiAddress, OnlyHttpsOrThisComputerIsEverContacted)
{
    const struct
    {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://api.example.test/", true },
        { "http://127.0.0.1:8080/api/", true },
        { "http://127.1.2.3/", true },
        { "http://localhost/", true },
        { "http://api.example.test/", false },
        { "http://10.0.0.1/", false },
        { "http://127.0.0.1.evil.test/", false },
        { "http://127.0.0.1@evil.test/", false },
        { "http://1270.0.0.1/", false },
        { "ftp://127.0.0.1/", false },
        { "file:///etc/passwd", false },
        { "api.example.test/", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WebConnection::isSecureOrLoopback (juce::URL (c.url)), c.allowed) << c.url;

    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, "http://api.example.test/v1/");
    EXPECT_EQ (API_Adaptor::getApiBaseUrl(), juce::String()); // refused: offline

    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, "https://api.example.test/v1");
    // A missing final slash is added, so that endpoint paths can simply be appended: .../v1
    // becomes .../v1/ and then .../v1/customer/login/.
    EXPECT_EQ (API_Adaptor::getApiBaseUrl(), "https://api.example.test/v1/");
    EXPECT_EQ (API_Adaptor::endpointUrl (ApiPaths::login).toString (false), "https://api.example.test/v1/customer/login/");

    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
    // With no service configured even an https address is refused, so this check is stricter than
    // isSecureOrLoopback.
    EXPECT_FALSE (WebConnection::isAllowedUrl (juce::URL ("https://api.example.test/")));
}

TEST_F (ApiQueue, LinksToThisComputerAreFollowedOnlyWhenTheServiceRunsHere)
{
    const struct
    {
        const char* url;
        bool allowedWithRemoteService, allowedWithLocalService;
    } cases[] = {
        { "http://127.0.0.1:8080/x", false, true },
        { "http://localhost/x", false, true },
        { "https://localhost/x", false, true },
        { "https://app.localhost./x", false, true },
        { "https://127.0.0.1/x", false, true },
        { "https://127.1/x", false, true },
        { "https://2130706433/x", false, true },
        { "https://0x7f000001/x", false, true },
        { "https://0.0.0.0/x", false, true },
        { "https://[::1]:8443/x", false, true },
        { "https://[::ffff:127.0.0.1]/x", false, true },
        { "https://user@127.0.0.1/x", false, true },
        { "https://cdn.example.test/x", true, true },
        { "https://127.0.0.1.example.test/x", true, true },
        { "http://cdn.example.test/x", false, false },
    };

    for (const auto* base : { "https://api.example.test/", "local" })
    {
        const bool local = juce::String (base) == "local";
        // "local" is a marker that is replaced by the server's own address, which is available
        // only at run time.
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, local ? server.getBaseUrl() : juce::String (base));

        for (const auto& c : cases)
            EXPECT_EQ (WebConnection::isAllowedUrl (juce::URL (c.url)), local ? c.allowedWithLocalService : c.allowedWithRemoteService)
                << c.url << " with the service at " << base;
    }

    // A reply from a remote service naming a link on this computer reaches nothing here.
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, "https://api.example.test/");
    server.setFile ("media/x.wav", StandInServer::textBlock ("local service"));
    ListenedClient client;

    client->downloadUrl (endpoint ("media/x.wav"));
    // A refused download still ends with a change message, so its owner is not left waiting.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return client.changes >= 1 && ! client->isThreadRunning() && ! client->isDownloading(); }));
    EXPECT_EQ (client->request (endpoint ("a/"), true).text, juce::String());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return server.getNumConnections() == 0; }));
    // Neither was the file fetched nor an empty one left in its place.
    EXPECT_FALSE (API_Adaptor::getCacheFileForUrl (endpoint ("media/x.wav"), false).exists());
}

TEST_F (ApiQueue, ResultsExpireAfter5000Milliseconds)
{
    API_Adaptor client;
    juce::uint32 clock = 0;
    // The replaced clock lets the test jump in time without sleeping, and storeResult fills the
    // cache without a server.
    client.setMillisecondClock ([&] { return clock; });

    // A result is kept up to an age of exactly 5000 ms. 0xfffff000 lies 4096 below the wrap, so
    // 5000 ms later the counter reads 904; unsigned subtraction still gives an age of 5000, while
    // comparing the two times directly would go wrong.
    const struct
    {
        juce::uint32 storedAt, now;
        bool kept;
    } cases[] = {
        { 1000, 6000, true },
        { 1000, 6001, false },
        { 0xfffff000u, 0xfffff000u + 5000u, true }, // the counter wraps at 32 bits
        { 0xfffff000u, 0xfffff000u + 5001u, false },
    };

    for (const auto& c : cases)
    {
        clock = c.storedAt;
        client.storeResult (endpoint ("a/"), R"({"ok":1})");
        clock = c.now;
        client.checkQueue();
        EXPECT_EQ (client.getNumResults(), c.kept ? 1 : 0) << c.storedAt << " -> " << c.now;
        // Empties the cache so that the next case again counts from zero.
        client.clearRequests();
    }

    // Reading the cache purges only once it holds more than 9 results.
    clock = 0;

    for (int i = 0; i < 9; ++i)
        client.storeResult (endpoint ("a/").withParameter ("i", juce::String (i)), "{}");

    // The nine results are now 10000 ms old, yet are still returned, because nine does not exceed
    // the limit. The tenth triggers the purge: the nine old ones go and the new one, with age 0,
    // remains.
    clock = 10000;
    EXPECT_EQ (client.getAllResults().size(), 9);
    client.storeResult (endpoint ("a/").withParameter ("i", "9"), "{}");
    EXPECT_EQ (client.getAllResults().size(), 1);
}

TEST_F (ApiQueue, SynchronousRequestsWaitNoLongerThanTheirTimeout)
{
    server.setReply ("stalled/", delayedReply (R"({"late":1})", 120000));
    timeoutOverrideMs = 1000; // stands in for the 5000 ms the request asks for

    ListenedClient client;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto result = client->request (endpoint ("stalled/"), true);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // Far short of the reply's delay, however loaded the machine.
    EXPECT_LT (elapsed, 20000.0);
    // The override shortens the actual wait, but the list records what the client asked for, so
    // its real setting is still checked.
    EXPECT_EQ (timeoutsFor ("stalled/"), std::vector<int> { API_Adaptor::requestTimeoutMs });
    EXPECT_EQ (result.tree.getNumProperties(), 0);
    // A timed-out synchronous request is announced too, though its caller already has the empty
    // result.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return client.changes > 0; }));

    // A prompt reply comes back directly and is cached.
    const auto quick = client->request (endpoint ("a/"), true);
    // Shows that the same client remains usable after a timeout.
    EXPECT_EQ (quick.tree["ok"], juce::var (1));
    EXPECT_EQ (client->findResultForUrl (endpoint ("a/")).tree["ok"], juce::var (1));
}

TEST_F (ApiQueue, DestroyingTheClientCancelsItsRequestPromptlyAndSilently)
{
    // Held back far longer than the bound below, which a client that waited for the
    // reply would pass, and which a loaded machine stays well inside.
    const auto stalled = delayedReply (R"({"late":1})", 120000);
    server.setReply ("clip/set_audio_thumbnail/", stalled);
    server.setReply ("a/", stalled);

    const auto png = dataFolder.getUserFolder().getChildFile ("thumb.png");
    ASSERT_TRUE (png.replaceWithText (juce::String::repeatedString ("x", 300000)));

    // The upload and the queued post are cancelled in turn, with the uploading flag expected for
    // the first alone.
    for (const bool upload : { true, false })
    {
        ListenedClient client;
        // The server keeps counting across both rounds, so the wait is relative to this starting
        // value.
        const auto before = server.getNumRequests();

        if (upload)
            client->setAudioThumbnail (7, png, false);
        else
            client->addToQueue (endpoint ("a/"), ApiRequest::postRequest, {});

        // The server must hold the request before the client is destroyed; otherwise there would
        // be nothing to cancel.
        ASSERT_TRUE (waitForRequests (before + 1)) << upload;
        EXPECT_EQ (client->uploading.load(), upload);

        EXPECT_LT (client.destroy(), 20000.0) << upload;
        runMessageLoopFor (200);
        // Cancelling is silent: unlike a failed request, it sends no change message. The 200 ms of
        // pumping give a late one the chance to show up.
        EXPECT_EQ (client.changes.load(), 0) << upload;
    }
}

TEST_F (ApiQueue, DownloadLinkAbandonsAWaitingPost)
{
    // Held back far longer than the bound below, which a download that waited for the post would pass.
    server.setReply ("stalled/", delayedReply (R"({"late":1})", 120000));
    server.setFile ("media/pic.png", StandInServer::textBlock ("png bytes"));

    ListenedClient client;
    client->addToQueue (endpoint ("stalled/"), ApiRequest::postRequest, {});
    // Makes sure the post is really under way, so that the download has to interrupt it and not
    // merely overtake it in the queue.
    ASSERT_TRUE (waitForRequests (1));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    client->downloadLink (server.getBaseUrl() + "media/pic.png");
    const auto picture = API_Adaptor::getCacheFileForUrl (endpoint ("media/pic.png"), false);

    // The file alone is not enough; the client must also have finished with the transfer before
    // the content is compared.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return picture.existsAsFile() && ! client->isDownloading(); }));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 20000.0);
    runMessageLoopFor (200);
    // Time 0 marks the empty result returned when nothing matches, so the abandoned post left no
    // entry, not even a failed one.
    EXPECT_EQ (client->findResultForUrl (endpoint ("stalled/")).time, 0u); // dropped, not cached
    EXPECT_EQ (picture.loadFileAsString(), "png bytes");
}
} // namespace

} // namespace api_queue_tests
