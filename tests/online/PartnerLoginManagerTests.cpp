#include "OnlineTestFixture.h"
#include "SignInTestSupport.h"

#include "online/PartnerLoginManager.h"
#include "support/DisplayMessageRecorder.h"

#include <functional>
#include <string>

namespace partner_login_manager_tests
{
namespace
{
using namespace online_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

TEST (PartnerLoginRequest, OnlyAGetOfTheRootWithTheStateYieldsItsDecodedCode)
{
    const juce::String state { "s7_Tq-9" };

    struct Case
    {
        const char* request;
        // The code after unescaping; empty where the request must be refused.
        const char* code;
    };

    // Most refused rows differ from an accepted one in a single respect, so a failing row points
    // at the check that gave way. The state with one more character shows that a matching start is
    // not enough, and the row with an empty code that finding the parameter is not enough.
    const Case cases[] {
        // An escaped slash and a plus: a slash and a blank, cut at the next "&".
        { "GET /?state=s7_Tq-9&code=4%2F0Ab+cd&scope=email HTTP/1.1\r\n", "4/0Ab cd" },
        // The code after another parameter, cut at the next "&".
        { "GET /?scope=email%20profile&code=xyz&state=s7_Tq-9&authuser=0 HTTP/1.1\r\nHost: x\r\n\r\n", "xyz" },
        { "GET /?code=abc&state=s7_Tq-9 HTTP/1.1\r\n", "abc" },
        { "GET /?code=abc&state=other HTTP/1.1\r\n", "" },           // someone else's redirect
        { "GET /?code=abc HTTP/1.1\r\n", "" },                       // no state at all
        { "GET /?code=abc&state=s7_Tq-9x HTTP/1.1\r\n", "" },
        { "POST /?code=abc&state=s7_Tq-9 HTTP/1.1\r\n", "" },
        { "GET /favicon.ico?code=abc&state=s7_Tq-9 HTTP/1.1\r\n", "" },
        { "GET /x/?code=abc&state=s7_Tq-9 HTTP/1.1\r\n", "" },
        { "GET /?state=s7_Tq-9&error=access_denied HTTP/1.1\r\n", "" }, // declined
        { "GET /?state=s7_Tq-9&code= HTTP/1.1\r\n", "" },
        { "xx code=abc&state=s7_Tq-9\r\n", "" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PartnerLoginManager::codeFromRequest (c.request, state), juce::String (c.code)) << c.request;

    // With no state expected, an empty state in the request must not count as a match, or a
    // request arriving before any sign-in could yield a code.
    EXPECT_TRUE (PartnerLoginManager::codeFromRequest ("GET /?code=abc&state= HTTP/1.1\r\n", {}).isEmpty());
}

TEST (PartnerLoginRequest, RandomTextsDifferAndTheChallengeIsTheVerifiersDigest)
{
    // Base64 turns 3 bytes into 4 characters, so 24 bytes give 24 / 3 * 4 = 32 characters and need
    // no padding.
    const auto a = PartnerLoginManager::secureRandomText (24);
    const auto b = PartnerLoginManager::secureRandomText (24);
    EXPECT_EQ (a.length(), 32);
    EXPECT_NE (a, b);
    // These three characters of plain base64 have a meaning of their own in a query, where a plus
    // would come back as a blank.
    EXPECT_FALSE (a.containsAnyOf ("+/="));

    // Reference computed outside the product (SHA-256, base64url without padding).
    EXPECT_EQ (PartnerLoginManager::pkceChallenge ("dBjftJeZ4CVP-mJ92K9mo6sGYOI2yxjbzZ8Syw2WMlE"),
               "OnxleN_wt8mNf6c7icoCgFDJQb0HoPcmA36qgvAUxyM");
}

// Fixture for the tests that open real ports. It configures a client and an endpoint, counts the
// manager's change notices and can answer the opened page as the browser would.
class PartnerLogin : public OnlineTest
{
protected:
    void SetUp() override
    {
        // The ports are fixed, so two test processes at once would take them from each other. A
        // failure here leaves SetUp, and the test body is then skipped.
        ASSERT_TRUE (ports.isHeld());
        OnlineTest::SetUp();
        ProductConfig::set (ProductConfig::Keys::signInClientId, "client-7.apps.example.test");
        ProductConfig::set (ProductConfig::Keys::signInAuthEndpoint, "https://auth.example.test/o/authorize");
        manager.addChangeListener (&changes);
    }

    void TearDown() override
    {
        manager.removeChangeListener (&changes);
        // The settings are static and outlive the test, so they are emptied for the next one, PKCE
        // included although a single test turns it on.
        ProductConfig::set (ProductConfig::Keys::signInClientId, {});
        ProductConfig::set (ProductConfig::Keys::signInAuthEndpoint, {});
        ProductConfig::set (ProductConfig::Keys::signInUsePkce, {});
        OnlineTest::TearDown();
    }

    juce::String state() const { return browser.lastParameter ("state"); }

    /** The browser's redirect with the right state; returns the listener's answer. */
    std::string redirect (const juce::String& code)
    {
        // The code goes into the query as given, so callers pass it already escaped: "4%2F0Ab+cd"
        // reaches the manager as "4/0Ab cd". No message loop runs while this reads, so the answer
        // cannot depend on one.
        LoopbackClient client (manager.getPort());
        client.send (browserRequest ("state=" + state() + "&code=" + code + "&scope=email"));
        return client.readAll (testing_support::patientWaitMs); // ends as soon as the listener closes
    }

    ScopedSignInPorts ports;
    BrowserStandIn browser;
    ChangeCounter changes;
    PartnerLoginManager manager;
};

TEST_F (PartnerLogin, BusyFirstPortMovesUrlAndListenerToTheNext)
{
    // Holds the first port for the whole test, so the manager has to move on to the next one.
    juce::StreamingSocket busy;
    ASSERT_TRUE (busy.createListener (PartnerLoginManager::firstPort, "127.0.0.1"));

    ASSERT_TRUE (manager.startGoogleLogin());
    EXPECT_EQ (manager.getPort(), 8081);

    ASSERT_EQ (browser.pages().size(), 1u);
    const auto page = browser.pages().front();
    // Leaves the query out of the comparison; its parameters are checked one by one below.
    EXPECT_TRUE (page.toString (false) == "https://auth.example.test/o/authorize");
    EXPECT_EQ (browser.lastParameter ("client_id"), "client-7.apps.example.test");
    // Must name the port really bound, 8081 here. With the first port in it the browser would be
    // sent to the busy socket.
    EXPECT_EQ (browser.lastParameter ("redirect_uri"), "http://127.0.0.1:8081");
    EXPECT_EQ (browser.lastParameter ("response_type"), "code");
    EXPECT_EQ (browser.lastParameter ("scope"), "email profile");
    EXPECT_GE (state().length(), 32);
    EXPECT_TRUE (browser.lastParameter ("code_challenge").isEmpty()); // PKCE is off unless configured

    const auto answer = redirect ("4%2F0Ab+cd");
    EXPECT_NE (answer.find ("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_EQ (answer.find ("Successful"), std::string::npos); // says nothing of an outcome not known yet

    // The change notice is delivered by the message loop, so the count cannot rise before the loop
    // runs.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.load() == 1; }));
    EXPECT_EQ (manager.getCode(), "4/0Ab cd");
    EXPECT_EQ (manager.getRedirectUri(), "http://127.0.0.1:8081");
    // Waited for and not checked at once, because the listener may stop a moment after the change
    // is told.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! manager.isListening(); }));
}

TEST_F (PartnerLogin, RefusesWrongStatePathMethodAndPeerThenTakesTheRealRedirectOnce)
{
    ASSERT_TRUE (manager.startGoogleLogin());
    // The refused requests carry the right state wherever the state is not what is being tested,
    // so that each fails for its own reason.
    const auto s = state();

    struct Case
    {
        const char* name;
        std::string request;
        const char* from;
    };

    const Case refused[] {
        { "wrong state", browserRequest ("state=forged&code=stolen"), "127.0.0.1" },
        { "no state", browserRequest ("code=stolen"), "127.0.0.1" },
        { "other path", browserRequest ("state=" + s + "&code=stolen", "GET", "/favicon.ico"), "127.0.0.1" },
        { "other method", browserRequest ("state=" + s + "&code=stolen", "POST"), "127.0.0.1" },
        { "other loopback address", browserRequest ("state=" + s + "&code=stolen"), "127.0.0.2" },
        { "no code", browserRequest ("state=" + s + "&error=access_denied"), "127.0.0.1" },
    };

    for (const auto& c : refused)
    {
        // Each row makes a new connection to the same waiting listener, so a refusal that ended
        // the wait would fail the next row's connection check.
        LoopbackClient client (manager.getPort(), c.from);
        ASSERT_TRUE (client.isConnected()) << c.name;
        client.send (c.request);
        EXPECT_TRUE (client.readAll().empty()) << c.name; // closed without an answer
    }

    // Nothing listens on the machine's other addresses.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
    {
        // The listener itself is on a loopback address, so those prove nothing here.
        if (address.toString().startsWith ("127."))
            continue;

        juce::StreamingSocket outside;
        EXPECT_FALSE (outside.connect (address.toString(), manager.getPort(), 500)) << address.toString();
    }

    // Gives a wrongly posted change the time to be delivered; without this the count below would
    // be zero in any case.
    runMessageLoopFor (50);
    EXPECT_EQ (changes.load(), 0);
    EXPECT_TRUE (manager.isListening());

    EXPECT_NE (redirect ("real"), std::string());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.load() == 1; }));
    EXPECT_EQ (manager.getCode(), "real");

    // Once: a replay finds nobody listening.
    LoopbackClient replay (manager.getPort());
    // Connecting alone is no failure. What must not happen is that the replay gets bytes back, so
    // a refused connection and a silent one both pass.
    EXPECT_FALSE (replay.isConnected() && ! replay.readAll (300).empty());
    runMessageLoopFor (50);
    EXPECT_EQ (changes.load(), 1);
}

TEST_F (PartnerLogin, SilentConnectionHoldsUpNoOtherAndAnEmptyOneKeepsItWaiting)
{
    // Far past the patient wait, so a listener that waited for the silent connection
    // could not answer the redirect at all.
    manager.setReadLimitMs (10 * testing_support::patientWaitMs);
    ASSERT_TRUE (manager.startGoogleLogin());

    // Stays open until the test ends, so the redirect below is answered while this connection is
    // still pending.
    LoopbackClient silent (manager.getPort());
    ASSERT_TRUE (silent.isConnected());

    {
        // Connects and closes without a byte, which must not be taken for the end of the sign-in.
        LoopbackClient empty (manager.getPort());
        ASSERT_TRUE (empty.isConnected());
        empty.close();
    }

    runMessageLoopFor (100);
    EXPECT_TRUE (manager.isListening());

    // An answer within the patient wait shows that the listener did not sit out the read limit,
    // which is ten times as long, on the silent connection.
    EXPECT_NE (redirect ("quick"), std::string());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return manager.getCode() == "quick"; }));
}

TEST_F (PartnerLogin, ANewSignInBindsTheFirstPortAgainAfterOrDuringAnEarlierOne)
{
    ASSERT_TRUE (manager.startGoogleLogin());
    EXPECT_NE (redirect ("first"), std::string());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.load() == 1; }));

    ASSERT_TRUE (manager.startGoogleLogin());
    // The first port again, so the finished sign-in has let go of its socket and did not push this
    // one on to 8081.
    EXPECT_EQ (manager.getPort(), 8080);
    // Kept because state() gives the newer page's value after the next start.
    const auto waitingState = state();

    // Started again while waiting: the earlier wait ends, its state is no longer good.
    ASSERT_TRUE (manager.startGoogleLogin());
    EXPECT_EQ (manager.getPort(), 8080);
    EXPECT_NE (state(), waitingState);

    {
        // Goes to the same port number as before, so only the state tells the old sign-in's
        // redirect from the new one's.
        LoopbackClient stale (manager.getPort());
        stale.send (browserRequest ("state=" + waitingState + "&code=stale"));
        EXPECT_TRUE (stale.readAll().empty());
    }

    EXPECT_NE (redirect ("second"), std::string());
    // From 1 to 2: neither the restart nor the stale redirect has counted as a change.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes.load() == 2; }));
    EXPECT_EQ (manager.getCode(), "second");
}

/** What a connection to the waiting listener does, and what becomes of the sign-in. */
struct ListenerCase
{
    const char* name;
    // A limit under one minute marks a row that is meant to time out. The others get five minutes,
    // so that the limit cannot end them during the test.
    int waitLimitMs;
    // Runs on the test's thread and returns only when the connection is over; an empty result
    // means that no answer came.
    std::function<std::string (int port, const juce::String& state)> connect; // what the connection got back
    // Compared as a whole with the text put together at the end of the loop: the answer, the
    // listener's condition and the messages shown.
    const char* outcome;
};

TEST_F (PartnerLogin, HostileConnectionsAreDroppedAndASignInWithoutRedirectTimesOutAndSaysSo)
{
    constexpr int minutes = 60 * 1000;

    const ListenerCase table[] = {
        { "no redirect ever comes", 300, [] (int, const juce::String&) { return std::string(); },
          "no answer; stopped; told: Google sign-in timed out" },
        { "a connection that never sends a line", 5 * minutes, [] (int port, const juce::String&)
          {
              // Reads for up to four times the default read limit, which leaves the listener time
              // to drop the connection first.
              LoopbackClient silent (port);
              return silent.readAll (4 * PartnerLoginManager::defaultReadLimitMs);
          },
          "no answer; listening; told nothing" },
        { "a request line longer than the listener reads", 5 * minutes, [] (int port, const juce::String& state)
          {
              // Carries the right state but never a line end, so the length of the line is what
              // must get it dropped.
              LoopbackClient client (port);
              client.send ("GET /?state=" + state.toStdString() + "&code=" + std::string (8000, 'x'));
              return client.readAll();
          },
          "no answer; listening; told nothing" },
        { "bytes that are no text", 5 * minutes, [] (int port, const juce::String&)
          {
              LoopbackClient client (port);
              // The length is given because the text begins with a null byte, at which a plain C
              // string would end: 3 raw bytes, 13 characters from the blank to the 1, and 4 for
              // the line ends make 20.
              client.send (std::string ("\x00\xff\xfe GET /?code=1\r\n\r\n", 20));
              return client.readAll();
          },
          "no answer; listening; told nothing" },
        { "a redirect with another sign-in's state", 5 * minutes, [] (int port, const juce::String&)
          {
              LoopbackClient client (port);
              client.send (browserRequest ("state=earlier&code=stolen"));
              return client.readAll();
          },
          "no answer; listening; told nothing" },
        { "the browser's redirect", 5 * minutes, [] (int port, const juce::String& state)
          {
              LoopbackClient client (port);
              client.send (browserRequest ("state=" + state + "&code=real"));
              return client.readAll();
          },
          "answered; stopped; told nothing" },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        testing_support::DisplayMessageRecorder messages;
        // A manager of its own for each row, with the fixture's left unstarted, so no wait or port
        // is carried over from the row before.
        PartnerLoginManager listener;
        listener.setWaitLimitMs (c.waitLimitMs);
        ASSERT_TRUE (listener.startGoogleLogin());

        const auto answer = c.connect (listener.getPort(), state());

        // A sign-in that ends, ends within its limit and tells the user; the others are still waiting.
        if (c.waitLimitMs < minutes)
            runMessageLoopUntil ([&] { return ! listener.isListening() && ! messages.messages.isEmpty(); }, 20 * c.waitLimitMs + 10000);
        else if (! answer.empty())
            runMessageLoopUntil ([&] { return ! listener.isListening(); });

        // With a message the pieces first read "told : text", which the replace below turns into
        // "told: text"; without one they read "told nothing". Several messages would be joined by
        // a bar and so fail the comparison.
        juce::String outcome;
        outcome << (answer.empty() ? "no answer" : "answered") << "; " << (listener.isListening() ? "listening" : "stopped")
                << "; told " << (messages.messages.isEmpty() ? juce::String ("nothing") : ": " + messages.messages.joinIntoString (" | "));
        EXPECT_EQ (outcome.replace ("told : ", "told: "), juce::String (c.outcome));
    }
}

TEST_F (PartnerLogin, DestructionWhileWaitingIsQuick)
{
    for (const bool silentPeer : { false, true })
    {
        // A teardown that waited for the silent peer or the sign-in would take minutes.
        auto waiting = std::make_unique<PartnerLoginManager>();
        // Ten times the bound checked below, so a destructor that sat out the read limit would
        // fail the test.
        waiting->setReadLimitMs (10 * testing_support::patientWaitMs);
        ASSERT_TRUE (waiting->startGoogleLogin());
        runMessageLoopFor (100); // well into its wait for a connection
        std::unique_ptr<LoopbackClient> silent;

        if (silentPeer) // a peer that never speaks must not hold it either
            silent = std::make_unique<LoopbackClient> (waiting->getPort());

        // Timed around the destruction alone; the start and the 100 ms of waiting do not count.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        waiting.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, (double) testing_support::patientWaitMs) << (silentPeer ? "silent peer" : "no peer");
    }
}

TEST_F (PartnerLogin, NoFreePortOpensNoPageAndSaysSo)
{
    juce::OwnedArray<juce::StreamingSocket> busy;

    // Takes the whole range, both ends included, and the array keeps the sockets open until the
    // test ends.
    for (int port = PartnerLoginManager::firstPort; port <= PartnerLoginManager::lastPort; ++port)
        ASSERT_TRUE (busy.add (new juce::StreamingSocket())->createListener (port, "127.0.0.1"));

    testing_support::DisplayMessageRecorder messages;
    EXPECT_FALSE (manager.startGoogleLogin());
    // The message is posted and not shown within the call, so it has to be delivered before it can
    // be counted.
    ASSERT_TRUE (testing_support::deliverPostedMessages());

    EXPECT_TRUE (browser.pages().empty());
    EXPECT_FALSE (manager.isListening());
    ASSERT_EQ (messages.messages.size(), 1);
    EXPECT_TRUE (messages.messages[0].contains ("8080"));
}

TEST_F (PartnerLogin, PkceChallengeGoesOutOnlyWhenConfigured)
{
    ProductConfig::set (ProductConfig::Keys::signInUsePkce, "1");
    ASSERT_TRUE (manager.startGoogleLogin());

    // 43 characters is the least that the PKCE standard, RFC 7636, allows for a verifier.
    EXPECT_GE (manager.getCodeVerifier().length(), 43);
    // The page carries only the digest. The verifier stays with the manager, and hashing it again
    // must give the same challenge.
    EXPECT_EQ (browser.lastParameter ("code_challenge"), PartnerLoginManager::pkceChallenge (manager.getCodeVerifier()));
    EXPECT_EQ (browser.lastParameter ("code_challenge_method"), "S256");
}

TEST_F (PartnerLogin, WithoutAClientIdNothingStarts)
{
    // Undoes what SetUp configured, so the missing id is the only reason to refuse.
    ProductConfig::set (ProductConfig::Keys::signInClientId, {});
    testing_support::DisplayMessageRecorder messages;

    EXPECT_FALSE (manager.startGoogleLogin());
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_TRUE (browser.pages().empty());
    EXPECT_EQ (messages.messages.size(), 1);
}
} // namespace

} // namespace partner_login_manager_tests
