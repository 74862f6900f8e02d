#include "AccountTestSupport.h"

#include "support/PassThroughProcessor.h"
#include "ui/account/AccountUI.h"
#include "ui/account/NewsList.h"
#include "ui/account/UpdatePanel.h"
#include "ui/account/UserProfileLayout.h"

namespace account_panel_tests
{
namespace
{
using namespace account_testing;
using testing_support::mouseEventOn;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

// The cases sit on both sides of the band edges: 353 / 3 gives 117, so 116 is still tab 0 and 117
// starts tab 1, and 233 and 234 part tabs 1 and 2. 351 / 117 would give 3, a tab that does not
// exist, so the result has to stop at 2.
TEST (AccountTabs, ClickHeightPicksTheTabAndTheLowestRowsTheLast)
{
    // A strip 353 high has bands of 117; the two rows below the third band belong to it.
    struct Case
    {
        int y, tab;
    };

    for (const auto& c : { Case { 0, 0 }, Case { 116, 0 }, Case { 117, 1 }, Case { 233, 1 }, Case { 234, 2 }, Case { 350, 2 },
                           Case { 351, 2 }, Case { 352, 2 } })
        EXPECT_EQ (AccountUI::SectionSelector::tabAt (c.y, 353), c.tab) << c.y;

    EXPECT_EQ (AccountUI::SectionSelector::tabAt (5, 0), 2) << "a strip with no height picks the last tab, whatever the click";
}

class AccountPanel : public AccountTest
{
protected:
    // The panel goes first, while the fixture's shared data is still in place. The base class then
    // runs the message loop for 20 ms before it takes the online fixture down.
    void TearDown() override
    {
        panel.reset();
        AccountTest::TearDown();
    }

    // Calls mouseDown() directly with y in the strip's own coordinates, so no hit test or window
    // is involved. The page changes in a posted message, hence the delivery before returning.
    void clickTabStrip (float y)
    {
        auto& strip = panel->getSectionSelector();
        strip.mouseDown (mouseEventOn (strip, { 50.0f, y }, { 50.0f, y }));
        ASSERT_TRUE (testing_support::deliverPostedMessages());
    }

    // Built in the fixture's constructor, so the panel already exists when SetUp() clears the
    // shared user data. It gets no processor.
    std::unique_ptr<AccountUI> panel = std::make_unique<AccountUI> (nullptr);
};

TEST_F (AccountPanel, TabsByMouseAndKeysShowTheirPageInTheViewport)
{
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 640, 422));
    EXPECT_EQ (panel->getSectionSelector().getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    EXPECT_EQ (panel->getViewport().getBounds(), juce::Rectangle<int> (250, 40, 380, 372));
    EXPECT_EQ (panel->getViewport().getViewedComponent(), &panel->getProfilePage());

    clickTabStrip (351.0f); // below three whole bands of 117
    EXPECT_EQ (panel->getSectionSelector().getSelected(), 2);
    EXPECT_EQ (panel->getViewport().getViewedComponent(), &panel->getUpdatePanel());
    EXPECT_TRUE (panel->getUpdatePanel().isVisible());
    EXPECT_FALSE (panel->getProfilePage().isVisible());
    // The viewport's maximum visible width leaves out a vertical scroll bar that is showing, so a
    // page as wide as the whole viewport would fail here when it scrolls.
    EXPECT_LE (panel->getUpdatePanel().getRight(), panel->getViewport().getMaximumVisibleWidth())
        << "pages never reach out of the view sideways";

    auto& strip = panel->getSectionSelector();
    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (panel->getViewport().getViewedComponent(), &panel->getNewsList());
    // From tab 1 the first key reaches tab 0 and the second has nowhere to go: the selection stays
    // at 0 without wrapping, and the key still counts as used.
    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_TRUE (strip.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (strip.getSelected(), 0);
    EXPECT_EQ (panel->getViewport().getViewedComponent(), &panel->getProfilePage());
}

TEST_F (AccountPanel, SigningInWhileShownSwitchesTheProfileAndLogoutSwitchesBack)
{
    auto& profile = panel->getProfilePage();
    EXPECT_TRUE (profile.getLoginLayout().isVisible());
    EXPECT_FALSE (profile.getLoginButton().isVisible());

    // The reply has to be in place before the merge below, which sets off the profile request.
    server.setJson ("registration/get_user_info/", R"({"id":21,"name":"Rita","profile_image":"https://img.example.test/rita.png"})");
    // The merged data holds no name, so "Rita" can reach the name editor only through the server's
    // reply.
    shared->mergeUserData (juce::ValueTree ("response").setProperty ("id", 21, nullptr).setProperty ("email", "rita@example.test", nullptr));

    ASSERT_TRUE (runMessageLoopUntil ([&] { return profile.getLoginButton().isVisible(); }));
    EXPECT_FALSE (profile.getLoginLayout().isVisible());
    EXPECT_TRUE (profile.getPicture().isVisible());
    EXPECT_EQ (profile.getLoginButton().getButtonText(), "Logout");

    // The page asks for the profile and shows what comes back.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return profile.getNameEditor().getText() == "Rita"; }));
    EXPECT_EQ (profile.getPicture().getSource(), "https://img.example.test/rita.png");

    profile.getLoginButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return profile.getLoginLayout().isVisible(); }));
    // An id of -1 stands for nobody signed in.
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_FALSE (shared->getUserData().hasProperty ("email"));
    EXPECT_TRUE (profile.getNameEditor().getText().isEmpty());
}

TEST_F (AccountPanel, ProcessorRequestsCarryTheAccountSignedInThroughThePanel)
{
    // The panel was built without a processor, so this one can learn of the account only through
    // state that both share.
    PassThroughProcessor processor;
    server.setJson ("customer/login/", R"({"id":44,"email":"pat@example.test","session_token":"pat-token"})");
    server.setJson ("registration/set_user_info/", "{}");

    auto& form = panel->getProfilePage().getLoginLayout().getFormPage();
    typeInto (form.userField, "pat@example.test");
    typeInto (form.passwordField, "pw");
    form.submitButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 44; }));

    processor.getApi().setUserInfo (juce::ValueTree ("userInfo").setProperty ("headline", "hi", nullptr));
    // Read with no message loop in between: setUserInfo() has to have sent its request by the time
    // it returns.
    const auto sent = server.getRequests ("registration/set_user_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("user_email"), "pat@example.test");
    EXPECT_EQ (sent[0].header ("Authorization"), "Bearer pat-token");

    // "Logout" takes both away again.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return panel->getProfilePage().getLoginButton().isVisible(); }));
    panel->getProfilePage().getLoginButton().triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == -1; }));
    EXPECT_TRUE (SessionToken::get().isEmpty());

    processor.getApi().setUserInfo (juce::ValueTree ("userInfo").setProperty ("headline", "bye", nullptr));
    const auto after = server.getRequests ("registration/set_user_info/");
    ASSERT_EQ (after.size(), 2u);
    EXPECT_NE (after[1].field ("user_email"), "pat@example.test");
    EXPECT_TRUE (after[1].header ("Authorization").isEmpty());
}

TEST_F (AccountPanel, NameEditsSendOnlyWhatChangedWithoutBlocking)
{
    server.setJson ("registration/set_user_info/", "{}");
    // An empty object carries no name, so the page's own profile request cannot replace "Ned".
    server.setJson ("registration/get_user_info/", "{}");
    signInLocally (8, "ned@example.test", "Ned");
    auto& profile = panel->getProfilePage();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return profile.getNameEditor().getText() == "Ned"; }));

    // The page hears each focus loss as the editor reports it.
    auto& editor = profile.getNameEditor();
    juce::TextEditor::Listener& listener = profile;
    editor.setText ("Ned", true);
    listener.textEditorFocusLost (editor);
    // That nothing is sent can only be shown by waiting a while, here 200 ms, and finding no
    // request.
    runMessageLoopFor (200);
    EXPECT_TRUE (server.getRequests ("registration/set_user_info/").empty()) << "an unchanged name sends nothing";

    editor.setText ("Edward", true);
    listener.textEditorFocusLost (editor);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! server.getRequests ("registration/set_user_info/").empty(); }));
    // The wait above ends at the first request; these 100 ms give an unwanted second one time to
    // show up before the count is checked.
    runMessageLoopFor (100);

    const auto sent = server.getRequests ("registration/set_user_info/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("name"), "Edward");
    EXPECT_TRUE (sent[0].field ("headline").isEmpty());
    // The request calls the field "name", while the shared user data keeps the new value under
    // "user_name".
    EXPECT_EQ (shared->getUserData()["user_name"].toString(), "Edward");

    // "Edward" is now the stored name, so a further focus loss finds no change and the count stays
    // at 1.
    listener.textEditorFocusLost (editor);
    runMessageLoopFor (200);
    EXPECT_EQ (server.getRequests ("registration/set_user_info/").size(), 1u);
}
} // namespace

} // namespace account_panel_tests
