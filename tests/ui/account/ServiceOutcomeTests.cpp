#include "AccountTestSupport.h"

#include "../../core/PresetTestEffect.h"
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "library/PresetFiles.h"
#include "ui/account/LoginLayout.h"
#include "ui/account/NewsList.h"
#include "ui/account/UpdatePanel.h"
#include "ui/browser/PresetBrowserLayout.h"

#include <functional>
#include <map>

namespace service_outcome_tests
{
// What each view says when the web service refuses, never answers, answers
// garbage or answers well: every outcome in words, and the local presets still
// shown whatever the service does.

namespace
{
using namespace account_testing;
using testing_support::runMessageLoopUntil;

enum class Service
{
    refuses,
    neverAnswers,
    answersGarbage,
    answersWell
};

const char* nameOf (Service s)
{
    switch (s)
    {
        case Service::refuses: return "refuses";
        case Service::neverAnswers: return "never answers";
        case Service::answersGarbage: return "answers garbage";
        case Service::answersWell: return "answers well";
    }

    return "";
}

const char* const endpoints[] { "presets/get_presets/", "presets/search_packs/", "updates/get_all_current_versions/",
                                "marketing/get_news/", "customer/login/" };

/** The good answers, by endpoint. */
const std::map<juce::String, juce::String> goodAnswers {
    { "presets/get_presets/", R"({"presets":[{"id":9,"name":"Web Pad","pack":"Web","product_name":"Preset Effect"}],"pagination":{"page":1,"pages":1}})" },
    { "presets/search_packs/", R"({"packs":[]})" },
    { "updates/get_all_current_versions/", R"([{"product":"Alpha","version":"1.0","download":"https://dl.example.test/a.pkg"}])" },
    { "marketing/get_news/", R"([{"title":"News","text":"Some text"}])" },
    { "customer/login/", R"({"id":-1})" },
};

class ServiceOutcome : public AccountTest
{
protected:
    void serve (Service s)
    {
        timeoutOverrideMs = 0;

        if (s == Service::refuses)
        {
            ProductConfig::set (ProductConfig::Keys::apiBaseUrl, "http://127.0.0.1:" + juce::String (closedPort.get()) + "/");
            return;
        }

        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, server.getBaseUrl());

        for (auto* path : endpoints)
        {
            StandInServer::Reply reply;

            switch (s)
            {
                case Service::neverAnswers:
                    reply.delayMs = 30000;
                    timeoutOverrideMs = 400; // the client's time-out comes long before the reply would
                    break;
                case Service::answersGarbage: reply.body = StandInServer::textBlock ("<html><body>502 Bad Gateway</body></html>"); break;
                case Service::answersWell: reply.body = StandInServer::textBlock (goodAnswers.at (path)); break;
                case Service::refuses: break;
            }

            server.setReply (path, reply);
        }

        // An answer is never late here: on a loaded machine the requests' own few seconds
        // must not turn it into "could not be reached".
        if (s == Service::answersGarbage || s == Service::answersWell)
            timeoutOverrideMs = testing_support::patientWaitMs;
    }

    /** The next browser searches both ways. */
    void searchLocallyAndOnline()
    {
        SearchQuery both;
        both.useLocal = true;
        both.useOnline = true;
        shared->getLibraryManager().getApi().setLastQuery (both);
    }

    ClosedLoopbackPort closedPort;
};

TEST_F (ServiceOutcome, EveryViewSaysWhatBecameOfItsRequest)
{
    struct Row
    {
        Service service;
        juce::String browser; // the browser's line under the search box
        juce::StringArray browserLists;
        juce::String updates, news, login;
    };

    const Row rows[] = {
        { Service::refuses, "The preset service could not be reached. Local results are shown", { "Local Pad" },
          "Checking failed: the update service could not be reached", "No news: the news service could not be reached",
          "Login Failed: the service could not be reached" },
        { Service::neverAnswers, "The preset service could not be reached. Local results are shown", { "Local Pad" },
          "Checking failed: the update service could not be reached", "No news: the news service could not be reached",
          "Login Failed: the service could not be reached" },
        { Service::answersGarbage, "The preset service's answer could not be read. Local results are shown", { "Local Pad" },
          "Checking failed: the update service's answer could not be read", "No news: the news service's answer could not be read",
          "Login Failed: the service's answer could not be read" },
        { Service::answersWell, "", { "Local Pad", "Web Pad" }, "", "", "Login Failed: wrong name or password" },
    };

    // A preset saved here earlier: the local part of every search.
    testing_support::PresetEffect effect;
    effect.getMetaTree().setProperty ("name", "Local Pad", nullptr);
    ASSERT_TRUE (effect.writePresetFile().wasOk());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (nameOf (row.service));
        // What an earlier row still has on its way must not count for this one.
        auto& api = shared->getLibraryManager().getApi();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! api.isThreadRunning() && api.getBacklog() == 0; }));
        serve (row.service);
        api.clearRequests();

        searchLocallyAndOnline();

        // The browser.
        {
            PresetBrowserLayout presets (&effect);
            auto& layout = presets.getSearchLayout();
            const auto listed = [&]
            {
                juce::StringArray names;

                for (const auto& entry : layout.getResultsTree().getChildWithName ("packs").getChildWithProperty ("name", "All").getChildWithName ("presets"))
                    names.add (entry["name"].toString());

                names.sort (true);
                return names;
            };
            // The web client's worker may have ended before its reply reached the browser,
            // so the outcome waits for the list too.
            const auto outcomeShown = [&] { return ! layout.isBusy() && layout.getOutcomeLabel().getText() == row.browser && listed() == row.browserLists; };
            EXPECT_TRUE (runMessageLoopUntil (outcomeShown)) << "shows \"" << layout.getOutcomeLabel().getText() << "\" and lists "
                                                             << listed().joinIntoString (", ");
        }

        // The account window's pages.
        {
            UpdatePanel updates (shared->getUserData());
            NewsList news;
            EXPECT_TRUE (runMessageLoopUntil ([&] { return ! updates.isAwaitingReply() && updates.getStatusText() == row.updates; }))
                << "updates show \"" << updates.getStatusText() << "\"";
            EXPECT_TRUE (runMessageLoopUntil ([&] { return news.getStatusText() == row.news && (row.news.isNotEmpty() || news.getNumItems() == 1); }))
                << "news show \"" << news.getStatusText() << "\"";

            if (row.service == Service::answersWell)
            {
                EXPECT_EQ (updates.getNumRows(), 1);
            }
        }

        // Signing in.
        {
            LoginLayout login;
            login.setBounds (0, 0, 400, 200);
            typeInto (login.getFormPage().userField, "lee@example.test");
            typeInto (login.getFormPage().passwordField, "secret");
            notices.messages.clear();
            login.getFormPage().submitButton.triggerClick();
            EXPECT_TRUE (runMessageLoopUntil ([&] { return ! notices.messages.isEmpty() && ! login.isWorking(); }));
            EXPECT_EQ (notices.messages, juce::StringArray (row.login));
        }
    }
}

TEST_F (ServiceOutcome, WithoutAServiceTheViewsSaySoInsteadOfWaiting)
{
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});

    UpdatePanel updates (shared->getUserData());
    NewsList news;
    EXPECT_EQ (updates.getStatusText(), "Checking failed: no update service is set up");
    EXPECT_FALSE (updates.isAwaitingReply());
    EXPECT_EQ (news.getStatusText(), "No news: no news service is set up");

    testing_support::PresetEffect effect;
    searchLocallyAndOnline();
    PresetBrowserLayout presets (&effect);
    auto& layout = presets.getSearchLayout();
    // The line follows the search's end on the layout's timer: read once it says what the search says at rest.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! layout.isBusy() && layout.getOutcomeLabel().getText() == layout.getSearch().describeOutcome(); }, 10000));
    EXPECT_EQ (layout.getOutcomeLabel().getText(), "No preset service is set up. Nothing found");
}
} // namespace

} // namespace service_outcome_tests
