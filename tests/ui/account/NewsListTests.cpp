#include "AccountTestSupport.h"

#include "online/OnlineSupport.h"
#include "ui/account/NewsList.h"

namespace news_list_tests
{
namespace
{
using namespace account_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

// At width 400 the pitch is 400 * 2 / 5 = 160, so tops lie at 2, 162 and 322; a card is 2 lower
// than the pitch and 14 narrower than the list. At 380 the pitch is 152, which puts card 3 at 2 +
// 3 * 152 = 458.
TEST (NewsCards, CardsTakeTwoFifthsOfTheWidthAsPitch)
{
    EXPECT_EQ (NewsList::cardBounds (0, 400), juce::Rectangle<int> (2, 2, 386, 158));
    EXPECT_EQ (NewsList::cardBounds (1, 400), juce::Rectangle<int> (2, 162, 386, 158));
    EXPECT_EQ (NewsList::cardBounds (2, 400).getY(), 322);
    EXPECT_EQ (NewsList::cardBounds (3, 380), juce::Rectangle<int> (2, 458, 366, 150));
}

TEST (NewsActions, OnlyValidHttpsLinksGoAnywhereAndZipsOnlyFromTheServiceToTheLibrary)
{
    using Route = NewsList::ActionRoute;
    const juce::String api { "https://api.example.test/v1/" };

    struct Case
    {
        const char* link;
        Route route;
    };

    // A .zip link on another host or port gives none rather than falling back to the browser.
    // Scheme and host match in either letter case, and a query after the path does not hide the
    // ending.
    const Case cases[] {
        { "https://api.example.test/packs/drums.zip", Route::library },
        { "https://API.example.test/packs/drums.zip?from=news", Route::library },
        { "https://api.example.test/packs/drums.ZIP", Route::browser }, // not a pack link: letter case counts
        { "https://cdn.example.test/packs/drums.zip", Route::none },     // packs only from the service itself
        { "https://api.example.test:8443/packs/drums.zip", Route::none },
        { "https://www.example.test/offer", Route::browser },
        { "HTTPS://www.example.test/offer", Route::browser },
        { "http://www.example.test/offer", Route::none },
        { "file:///etc/passwd", Route::none },
        { "javascript:alert(1)", Route::none },
        { "/home/user/Downloads/pack.zip", Route::none },
        { "../../pack.zip", Route::none },
        { "mailto:news@example.test", Route::none },
        { "smb://share/x", Route::none },
        { "https://", Route::none },
        { " https://www.example.test/", Route::none },
        { "https://www.example.test/a b", Route::none },
        { "", Route::none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (NewsList::routeAction (c.link, api), c.route) << c.link;

    EXPECT_EQ (NewsList::routeAction ("https://api.example.test/p.zip", {}), Route::none) << "offline: no pack host";
}

class NewsListTest : public AccountTest
{
protected:
    static constexpr const char* threeEntries = R"([
        {"headline":"New pack","body":"Forty drum loops.","action":"Install","action_url":"https://www.example.test/offer","news_image":"https://img.example.test/a.png"},
        {"headline":"Tip","body":"Hold shift to fine-tune."},
        {"headline":"Unsafe","body":"x","action":"Open","action_url":"file:///etc/passwd"}
    ])";
};

TEST_F (NewsListTest, AReplyBuildsOneCardPerEntryAndGrowsTheList)
{
    server.setJson ("marketing/get_news/", threeEntries);
    NewsList list;
    list.setSize (400, 200);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return list.getNumItems() == 3; }));
    EXPECT_EQ (server.getRequests ("marketing/get_news/").at (0).field ("OS"), OnlineSupport::platformName());
    // Three pitches of 160 plus 4 make 484, well beyond the height of 200 set above.
    EXPECT_EQ (list.getHeight(), 322 + 158 + 4);
    EXPECT_EQ (list.getItem (2)->getBounds(), juce::Rectangle<int> (2, 322, 386, 158));

    auto* first = list.getItem (0);
    EXPECT_TRUE (first->getActionButton().isVisible());
    EXPECT_EQ (first->getActionButton().getButtonText(), "Install");
    // In a card of 386 by 158 the button ends 10 from the right and 5 from the bottom; the
    // picture's side is 158 - 2 * 8 = 142.
    EXPECT_EQ (first->getActionButton().getBounds(), juce::Rectangle<int> (276, 128, 100, 25));
    EXPECT_EQ (first->getPicture().getBounds(), juce::Rectangle<int> (8, 8, 142, 142));
    EXPECT_EQ (first->getPicture().getSource(), "https://img.example.test/a.png");

    auto* second = list.getItem (1);
    EXPECT_FALSE (second->getActionButton().isVisible()) << "no action, no button";
    EXPECT_TRUE (second->getPicture().getSource().isEmpty());
}

TEST_F (NewsListTest, ActionButtonsOpenOnlyValidPages)
{
    server.setJson ("marketing/get_news/", threeEntries);
    NewsList list;
    list.setSize (400, 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return list.getNumItems() == 3; }));

    // triggerClick posts the click, so the loop must run before the page list means anything.
    // Clicking the file link first lets the later count of one page cover this click too.
    list.getItem (2)->getActionButton().triggerClick();
    runMessageLoopFor (30);
    EXPECT_TRUE (browser.pages().empty()) << "a file link opens nothing";

    list.getItem (0)->getActionButton().triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! browser.pages().empty(); }));
    ASSERT_EQ (browser.pages().size(), 1u);
    EXPECT_EQ (browser.pages()[0].toString (true), "https://www.example.test/offer");
}

TEST_F (NewsListTest, AnEmptyReplyEmptiesTheList)
{
    server.setJson ("marketing/get_news/", threeEntries);
    NewsList list;
    list.setSize (400, 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return list.getNumItems() == 3; }));

    // The empty result goes straight into the client, and the synchronous change message calls
    // listeners before it returns, so the counts need no message loop.
    list.getClient().storeResult (API_Adaptor::endpointUrl (ApiPaths::news), "");
    list.getClient().sendSynchronousChangeMessage();
    EXPECT_EQ (list.getNumItems(), 0);
    EXPECT_TRUE (list.getChildren().isEmpty());
}
} // namespace

} // namespace news_list_tests
