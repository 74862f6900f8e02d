#include "AccountTestSupport.h"

#include "online/PartnerLoginManager.h"
#include "ui/account/LoginLayout.h"
#include "ui/windows/SettingsWindow.h"
#include "support/MessageLoop.h"

#include <algorithm>
#include <functional>

namespace login_layout_tests
{
namespace
{
using namespace account_testing;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

// Holds one layout of 400 by 200 and counts its change messages; the slide and layout tests depend
// on that width.
class LoginLayoutTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Created after the base class has cleared the user data, so the layout starts out signed
        // out.
        layout = std::make_unique<LoginLayout>();
        layout->setBounds (0, 0, 400, 200);
        layout->addChangeListener (&changes);
    }

    void TearDown() override
    {
        // The listener is taken off and the layout destroyed before the base class runs the
        // message loop for the last time.
        layout->removeChangeListener (&changes);
        layout.reset();
        AccountTest::TearDown();
    }

    LoginLayout::LoginFormContainer& form() { return layout->getFormPage(); }

    // triggerClick() only posts the click, so the posted messages are delivered here and the
    // button's handler has run when this returns.
    void click (juce::Button& button)
    {
        button.triggerClick();
        ASSERT_TRUE (testing_support::deliverPostedMessages());
    }

    /** Submits the form and waits for the attempt's change message. */
    bool submitAndWait (int timeoutMs = testing_support::patientWaitMs)
    {
        // Counted before the click, because a fast attempt may already report while click()
        // delivers messages. Comparing with the earlier count also lets a test submit several
        // times.
        const auto before = changes.load();
        click (form().submitButton);
        return runMessageLoopUntil ([&] { return changes.load() > before; }, timeoutMs);
    }

    ChangeCounter changes;
    std::unique_ptr<LoginLayout> layout;
};

TEST_F (LoginLayoutTest, PagesSlideToTheirTargetsAndFadeWithinTheSlideTime)
{
    auto& choice = layout->getChoicePage();
    EXPECT_EQ (choice.getBounds(), layout->getLocalBounds());
    EXPECT_FALSE (form().isVisible());

    click (choice.ownAccountButton);
    EXPECT_TRUE (form().isVisible());
    // Nothing waits between the click and this check, so it sees the start of the slide.
    EXPECT_TRUE (choice.isVisible()); // both show while they slide

    // Bounds and both alphas are waited for together, since none of them alone shows that the
    // slide is over. The separate checks below then tell which value is off.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return form().getBounds() == layout->getLocalBounds() && form().getAlpha() == 1.0f && choice.getAlpha() == 0.0f; }));
    EXPECT_EQ (form().getBounds(), layout->getLocalBounds());
    // The layout is 400 wide, so the choice page ends one full width to the left. On the way back
    // the form ends one width to the right.
    EXPECT_EQ (choice.getBounds(), layout->getLocalBounds().translated (-400, 0));
    EXPECT_FLOAT_EQ (form().getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (choice.getAlpha(), 0.0f);

    click (form().backButton);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return choice.getBounds() == layout->getLocalBounds() && choice.getAlpha() == 1.0f && form().getAlpha() == 0.0f; }));
    EXPECT_EQ (choice.getBounds(), layout->getLocalBounds());
    EXPECT_EQ (form().getBounds(), layout->getLocalBounds().translated (400, 0));
    EXPECT_FLOAT_EQ (choice.getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ (form().getAlpha(), 0.0f);
}

TEST_F (LoginLayoutTest, ModeSwitchResetsTheUserFieldAndLaysTheFormOut)
{
    // Places the form by hand, without a slide, so the bounds checked below are those of a form
    // 400 wide.
    form().setBounds (0, 0, 400, 200);
    typeInto (form().userField, "typed name");
    EXPECT_EQ (form().userField.getInput(), "typed name");

    click (form().signUpButton);
    EXPECT_TRUE (form().isSignUpMode());
    // getText() gives the placeholder when nothing has been typed, while getInput() gives only
    // what the user entered. Both are checked to show that the typed name is gone and not just
    // covered.
    EXPECT_EQ (form().userField.getText(), "username");
    EXPECT_TRUE (form().userField.getInput().isEmpty());
    EXPECT_TRUE (form().emailField.isVisible());
    EXPECT_TRUE (form().confirmField.isVisible());
    EXPECT_EQ (form().submitButton.getButtonText(), "Register");
    // With margins of 40 the form has 320 to share: two fields of 155 and a gap of 10. The second
    // field therefore starts at 40 + 155 + 10 = 205.
    EXPECT_EQ (form().emailField.getBounds(), juce::Rectangle<int> (40, 70, 155, 25));
    EXPECT_EQ (form().userField.getBounds(), juce::Rectangle<int> (205, 70, 155, 25));

    typeInto (form().userField, "another");
    click (form().loginButton);
    EXPECT_EQ (form().userField.getText(), "username or email");
    EXPECT_FALSE (form().emailField.isVisible());
    EXPECT_FALSE (form().confirmField.isVisible());
    EXPECT_EQ (form().submitButton.getButtonText(), "Login");
    // Without the e-mail field beside it, the user field takes the whole 320.
    EXPECT_EQ (form().userField.getBounds(), juce::Rectangle<int> (40, 70, 320, 25));
}

TEST_F (LoginLayoutTest, EmptiedFieldsShowTheirPlaceholdersAndPasswordsStayMasked)
{
    for (auto* field : { &form().emailField, &form().userField, &form().passwordField, &form().confirmField })
    {
        // Typing first and then clearing takes the field through an edit that ends empty, which is
        // a different path from a field never touched.
        typeInto (*field, "x1");
        typeInto (*field, {});
        EXPECT_TRUE (field->showsPlaceholder()) << field->getName();
        EXPECT_EQ (field->getText(), field->getPlaceholder());
        EXPECT_EQ (field->getDisplayedText(), field->getPlaceholder()) << "a placeholder is never masked";
    }

    auto& password = form().passwordField;
    // Opened by hand instead of through typeInto(), because the editor has to be inspected while
    // it is open.
    password.showEditor();
    ASSERT_NE (password.getCurrentTextEditor(), nullptr);
    EXPECT_TRUE (password.getCurrentTextEditor()->getText().isEmpty()) << "the placeholder is not input to edit";
    EXPECT_EQ (password.getCurrentTextEditor()->getPasswordCharacter(), (juce::juce_wchar) '*');
    password.getCurrentTextEditor()->setText ("s3cret pw", true);
    password.hideEditor (false);

    EXPECT_EQ (password.getInput(), "s3cret pw");
    // Nine asterisks for nine characters: the space is masked like the rest.
    EXPECT_EQ (password.getDisplayedText(), "*********") << "masked after editing too";

    // The text equals a likely placeholder, so masking cannot be decided by comparing texts; the
    // field has to know whether it holds input.
    typeInto (form().confirmField, "password");
    EXPECT_EQ (form().confirmField.getDisplayedText(), "********") << "input that reads like a placeholder is still masked";
    EXPECT_EQ (form().confirmField.getInput(), "password");
}

TEST_F (LoginLayoutTest, IncompleteOrMismatchedFormsSendNothing)
{
    // Both replies would sign user 1 in, so a form sent by mistake would succeed and not be hidden
    // by an error.
    server.setJson ("customer/login/", R"({"id":1})");
    server.setJson ("customer/register/", R"({"id":1})");

    struct Case
    {
        const char* name;
        bool signUp;
        const char *email, *user, *password, *confirmation;
    };

    // The mismatched pair differs only in case, "pw" against "pW", so the comparison has to be
    // case-sensitive.
    const Case cases[] {
        { "untouched login", false, "", "", "", "" },
        { "login without password", false, "", "ann", "", "" },
        { "login without user", false, "", "", "pw", "" },
        { "untouched sign-up", true, "", "", "", "" },
        { "sign-up without e-mail", true, "", "ann", "pw", "pw" },
        { "sign-up with mismatched confirmation", true, "a@b.test", "ann", "pw", "pW" },
        { "sign-up without confirmation", true, "a@b.test", "ann", "pw", "" },
    };

    for (const auto& c : cases)
    {
        form().setSignUpMode (c.signUp);
        // Clears what the previous case typed; otherwise its input would complete a form that is
        // meant to be incomplete.
        form().resetFields();

        const std::pair<juce::Label*, const char*> entries[] { { &form().emailField, c.email }, { &form().userField, c.user },
                                                              { &form().passwordField, c.password }, { &form().confirmField, c.confirmation } };

        // An empty entry is skipped, not typed, so that the field stays untouched.
        for (const auto& [field, text] : entries)
            if (*text != 0)
                typeInto (*field, text);

        const auto noticesBefore = notices.messages.size();
        click (form().submitButton);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return notices.messages.size() > noticesBefore; })) << c.name;
        // Leaves time for a stray request or a second notice to turn up before the counts are
        // checked.
        runMessageLoopFor (100);

        // The server's count runs over all the cases, so it has to be 0 after each of them.
        EXPECT_EQ (server.getNumRequests(), 0) << c.name;
        EXPECT_EQ (notices.messages.size(), noticesBefore + 1) << c.name << ": the user hears why";
        EXPECT_FALSE (layout->isWorking()) << c.name;
    }
}

// Signs a user in and stores a token first, so that there is something a failed login could
// wrongly overwrite.
TEST_F (LoginLayoutTest, FailedLoginKeepsThePreviousUserAndSaysLoginFailed)
{
    signInLocally (5, "prev@example.test", "Prev");
    ASSERT_TRUE (SessionToken::store ("previous-token").wasOk());

    // Three forms of failure: a reply without an id, one with an error text, and one whose id is
    // -1, the value for nobody signed in.
    for (const auto* reply : { "{}", R"({"error":"wrong password"})", R"({"id":-1})" })
    {
        server.setJson ("customer/login/", reply);
        typeInto (form().userField, "prev@example.test");
        typeInto (form().passwordField, "wrong");

        // Emptied in each round, or the notice of an earlier reply would satisfy the check for
        // this one.
        notices.messages.clear();
        ASSERT_TRUE (submitAndWait()) << reply;

        EXPECT_EQ (shared->getUserId(), 5) << reply;
        EXPECT_EQ (shared->getUserEmail(), "prev@example.test") << reply;
        EXPECT_EQ (SessionToken::get(), "previous-token") << reply;
        EXPECT_TRUE (notices.messages.contains ("Login Failed: wrong name or password")) << reply;
        EXPECT_TRUE (form().isEnabled());
    }

    // Three requests have been sent by now; the last stands for them all, as the same name and
    // password were typed each time.
    const auto sent = server.getRequests ("customer/login/").back();
    EXPECT_EQ (sent.field ("email"), "prev@example.test");
    EXPECT_EQ (sent.field ("password"), "wrong");
}

TEST_F (LoginLayoutTest, SuccessfulLoginReplacesTheUserAndKeepsItsNewToken)
{
    signInLocally (5, "prev@example.test", "Prev");
    ASSERT_TRUE (SessionToken::store ("previous-token").wasOk());
    // The login reply has no headline, so merging it into the old data would leave this one
    // behind. The check below needs it gone.
    shared->getUserData().setProperty ("headline", "old headline", nullptr);
    server.setJson ("customer/login/", R"({"id":77,"email":"new@example.test","name":"Newt","session_token":"fresh-token-1"})");

    typeInto (form().userField, "new@example.test");
    typeInto (form().passwordField, "right");
    ASSERT_TRUE (submitAndWait());

    EXPECT_EQ (shared->getUserId(), 77);
    EXPECT_EQ (shared->getUserEmail(), "new@example.test");
    EXPECT_FALSE (shared->getUserData().hasProperty ("headline")) << "nothing of the previous user stays";
    EXPECT_EQ (SessionToken::get(), "fresh-token-1");
    EXPECT_TRUE (notices.messages.isEmpty());
}

TEST_F (LoginLayoutTest, SignUpSendsTheFormAndSignsTheNewUserIn)
{
    // This reply brings an id and an e-mail but no name, which is enough for the new user to count
    // as signed in.
    server.setJson ("customer/register/", R"({"id":12,"email":"sue@example.test"})");
    click (form().signUpButton);
    typeInto (form().emailField, "sue@example.test");
    typeInto (form().userField, "sue");
    typeInto (form().passwordField, "pw1");
    typeInto (form().confirmField, "pw1");
    ASSERT_TRUE (submitAndWait());

    ASSERT_EQ (server.getRequests ("customer/register/").size(), 1u);
    const auto sent = server.getRequests ("customer/register/").front();
    EXPECT_EQ (sent.field ("email"), "sue@example.test");
    // Registration sends the user field as "user_name", while a login sends the same field as
    // "email".
    EXPECT_EQ (sent.field ("user_name"), "sue");
    EXPECT_EQ (sent.field ("password"), "pw1");
    EXPECT_EQ (shared->getUserId(), 12);
}

// The reply is held back, which leaves time to look at the layout while the attempt is running.
TEST_F (LoginLayoutTest, MessageLoopRunsWhileTheServiceTakesItsTime)
{
    StandInServer::Reply slow;
    slow.body = StandInServer::textBlock (R"({"id":31,"email":"slow@example.test"})");
    slow.delayMs = API_Adaptor::loginTimeoutMs / 2; // late, yet inside the login's time-out
    server.setReply ("customer/login/", slow);

    typeInto (form().userField, "slow@example.test");
    typeInto (form().passwordField, "pw");

    click (form().submitButton);
    const auto replied = server.getRequests ("customer/login/");
    // repliedAt stays 0 until the server has answered. An empty list passes as well, since the
    // request may not have reached the server yet.
    EXPECT_TRUE (std::none_of (replied.begin(), replied.end(), [] (const auto& r) { return r.repliedAt != 0; }))
        << "the click returned without waiting for the reply";

    bool ran = false;
    // Posted after the submit, so its arrival shows that the message loop still turns while the
    // reply is outstanding.
    juce::MessageManager::callAsync ([&] { ran = true; });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ran; }));
    EXPECT_TRUE (layout->isWorking());
    EXPECT_FALSE (form().isEnabled()) << "the form waits for the reply";

    click (form().submitButton); // a second submit while one runs sends nothing
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 31; }));
    EXPECT_TRUE (form().isEnabled());
    // Counted after the sign-in has finished, so a request from the second click would be
    // included.
    EXPECT_EQ (server.getRequests ("customer/login/").size(), 1u);
}

TEST_F (LoginLayoutTest, ASignInThatWaitsSaysSigningInWhereItCanBeReadUntilTheReplyComes)
{
    StandInServer::Reply slow;
    slow.body = StandInServer::textBlock (R"({"id":32,"email":"wait@example.test"})");
    // Long enough for the note to be checked while the attempt still waits.
    slow.delayMs = 1500;
    server.setReply ("customer/login/", slow);

    // Any label of the layout that shows the words and is not greyed with the form.
    const auto noteShown = [&]
    {
        bool shown = false;
        // A std::function, because the lambda calls itself for the children and could not name
        // itself through auto.
        std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
        {
            // The three escaped bytes are the UTF-8 form of the ellipsis character, so the text
            // has to go through fromUTF8() to compare equal.
            if (auto* label = dynamic_cast<juce::Label*> (&c); label != nullptr && label->getText() == juce::String::fromUTF8 ("Signing in\xe2\x80\xa6"))
            {
                bool visible = true;

                // A hidden or faded parent hides the label too, so the check climbs from the label
                // up to the layout. It stops short of the layout, whose own visibility is not
                // asked.
                for (auto* p = &c; p != nullptr && p != layout.get(); p = p->getParentComponent())
                    visible = visible && p->isVisible() && p->getAlpha() > 0.9f;

                // isEnabled() also takes the parents into account, so a label inside the disabled
                // form does not count. The label must lie wholly within the layout, which rules
                // out text on a page that has slid away.
                shown = shown || (visible && label->isEnabled() && layout->getLocalBounds().contains (layout->getLocalArea (label, label->getLocalBounds())));
            }

            for (auto* child : c.getChildren())
                walk (*child);
        };
        walk (*layout);
        return shown;
    };

    click (layout->getChoicePage().ownAccountButton);
    typeInto (form().userField, "wait@example.test");
    typeInto (form().passwordField, "pw");
    EXPECT_FALSE (noteShown());

    click (form().submitButton);
    ASSERT_TRUE (layout->isWorking());
    // Checked straight after the click, so the note has to appear with the submit and not only
    // after some delay.
    EXPECT_TRUE (noteShown()) << "the greyed form says nothing of why it waits";

    ASSERT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 32; }));
    // The new user id may be seen before the attempt has wound up, so the end of the work is
    // waited for separately.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! layout->isWorking(); }));
    EXPECT_FALSE (noteShown());
}

TEST_F (LoginLayoutTest, WithoutAServiceSetUpASignInSaysSoInTheBrowsersWordsAndSendsNothing)
{
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {});
    typeInto (form().userField, "someone@example.test");
    typeInto (form().passwordField, "pw");

    click (form().submitButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! notices.messages.isEmpty(); }));
    EXPECT_FALSE (layout->isWorking());
    EXPECT_TRUE (notices.messages[0].startsWith ("Login Failed")) << notices.messages[0];
    EXPECT_TRUE (notices.messages[0].containsIgnoreCase ("No preset service is set up")) << notices.messages[0];
    // "Reached" would suggest a connection that failed, whereas here no service is configured at
    // all.
    EXPECT_FALSE (notices.messages[0].contains ("reached")) << notices.messages[0];
    EXPECT_TRUE (form().isEnabled());
    EXPECT_TRUE (server.getRequests ("customer/login/").empty());
}

TEST_F (LoginLayoutTest, FieldsReturnToPlaceholdersWhenShownSignedOut)
{
    typeInto (form().userField, "someone");
    typeInto (form().passwordField, "pw");
    // Nobody is signed in, so showing the layout again has to drop what was typed, the password
    // included.
    layout->setVisible (false);
    layout->setVisible (true);

    EXPECT_TRUE (form().userField.showsPlaceholder());
    EXPECT_TRUE (form().passwordField.showsPlaceholder());
}

// Adds what the browser sign-in needs: a hold on the sign-in ports and a client id. The ports are
// checked before anything else is set up, and the client id is removed again before the layout
// goes.
class GoogleSignIn : public LoginLayoutTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (ports.isHeld());
        LoginLayoutTest::SetUp();
        ProductConfig::set (ProductConfig::Keys::signInClientId, "client-7.apps.example.test");
    }

    void TearDown() override
    {
        ProductConfig::set (ProductConfig::Keys::signInClientId, {});
        LoginLayoutTest::TearDown();
    }

    /** Plays the browser: the provider sends it back to the listener with a code. */
    void browserReturns (const juce::String& code)
    {
        auto* manager = layout->getPartnerLogin();
        ASSERT_NE (manager, nullptr);
        LoopbackClient client (manager->getPort());
        // The state is taken from the page that was opened last and handed back unchanged, as the
        // provider would do, so that the listener can match the answer to its own request.
        client.send (browserRequest ("state=" + browser.lastParameter ("state") + "&code=" + code));
        // An empty answer would mean that the listener left the browser without a page.
        EXPECT_FALSE (client.readAll().empty());
    }

    ScopedSignInPorts ports;
};

TEST_F (GoogleSignIn, TheCodeIsExchangedAndTheAccountSignedIn)
{
    server.setJson ("customer/google_login/", R"({"id":9,"email":"gail@example.test","name":"Gail"})");

    click (layout->getChoicePage().googleButton);
    ASSERT_EQ (browser.pages().size(), 1u);
    // The code travels percent-encoded in the address: "4%2Fcode" must be decoded to "4/code"
    // before it is sent on, or the exchange would carry the wrong code.
    browserReturns ("4%2Fcode");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 9; }));
    const auto sent = server.getRequests ("customer/google_login/");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].field ("code"), "4/code");
    // The exchange has to name the same redirect address, port included, that the browser was
    // given.
    EXPECT_EQ (sent[0].field ("redirect_uri"), "http://127.0.0.1:8080");
    // Waited for on its own, since the user id can be visible before the change message has been
    // delivered.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return changes.load() >= 1; }));
}

TEST_F (GoogleSignIn, AnEmptyExchangeChangesNothingAndSaysSo)
{
    // The request is answered, but with no body, so there is no id to sign anyone in with.
    server.setJson ("customer/google_login/", "");

    click (layout->getChoicePage().googleButton);
    browserReturns ("code");

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! notices.messages.isEmpty(); }));
    // The user id stays at -1 and no e-mail is left behind: the failed exchange must not half-fill
    // the user data.
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_FALSE (shared->getUserData().hasProperty ("email"));
    EXPECT_TRUE (notices.messages[0].contains ("failed"));
}

TEST_F (GoogleSignIn, TheButtonHidesItsSettingsWindowAndTheSignInLeavesItHidden)
{
    server.setJson ("customer/google_login/", R"({"id":9,"email":"gail@example.test"})");

    // Nested a level below the window's content, as the account panel has it.
    auto* content = new juce::Component();
    content->setSize (420, 240);
    auto* inner = new LoginLayout();
    inner->setBounds (10, 20, 400, 200);
    content->addAndMakeVisible (inner);
    auto window = std::make_unique<SettingsWindow> ("My Account", content, 1.0f);

    inner->getChoicePage().googleButton.triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! window->isVisible(); }));
    // The window is hidden but keeps its place on the desktop, so it can be shown again without
    // being rebuilt.
    EXPECT_TRUE (window->isOnDesktop());

    // The manager belongs to the inner layout, so browserReturns(), which asks the fixture's own
    // layout, cannot be used here.
    auto* manager = inner->getPartnerLogin();
    ASSERT_NE (manager, nullptr);
    LoopbackClient client (manager->getPort());
    client.send (browserRequest ("state=" + browser.lastParameter ("state") + "&code=c"));
    client.readAll();

    EXPECT_TRUE (runMessageLoopUntil ([&] { return shared->getUserId() == 9; }));
    // Finishing the sign-in changes the user data, and that must not bring the window back.
    EXPECT_FALSE (window->isVisible());

    // A plain juce::Component does not delete its children, so the test takes the inner layout
    // over and detaches it. Declared after the window, the pointer is also destroyed before it.
    std::unique_ptr<LoginLayout> owned (inner);
    content->removeChildComponent (inner);
}
} // namespace

} // namespace login_layout_tests
