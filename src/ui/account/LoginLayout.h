#pragma once

#include "ui/foundation/ColorShiftingComponent.h"

#include "online/OneShotRequest.h"
#include "online/ReplyOutcome.h"
#include "ui/account/LoginImageButton.h"

#include <memory>

class MySharedData;
class PartnerLoginManager;

/** The signed-out face of the profile page: a choice page (the product's own
    account or Google) and a form page for e-mail/password login and sign-up,
    sliding sideways between them.

    Requests run on a worker while the form is disabled and a note under it says it is
    signing in; without a service set up nothing is sent. A reply that signs someone in
    replaces the user data, any other leaves it as it was and says "Login Failed".
    Untouched fields count as empty and nothing is sent without a user name and
    password (and, for a sign-up, an e-mail and a matching confirmation). A change
    message follows every attempt and every Google sign-in that found a user.
    Message thread only.
*/
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    private juce::ChangeListener,
                    private juce::Button::Listener
{
public:
    /** A form field whose placeholder stands in for empty input; password fields are
        masked whenever they hold input, in the editor as well. */
    class FormField : public KeepsPaintColours<juce::Label>
    {
    public:
        FormField (const juce::String& fieldName, const juce::String& placeholderText);

        /** Shows the placeholder (the field's input becomes empty). */
        void setPlaceholder (const juce::String& placeholderText);
        void reset() { setPlaceholder (placeholder); }

        bool showsPlaceholder() const noexcept { return placeholderShown; }
        const juce::String& getPlaceholder() const noexcept { return placeholder; }

        /** What the user entered; empty while the placeholder shows. */
        juce::String getInput() const { return placeholderShown ? juce::String() : getText(); }

        bool isPassword() const { return getName().containsIgnoreCase ("password"); }

        /** The text painted for this field. */
        juce::String getDisplayedText() const;

        void paint (juce::Graphics&) override;

    protected:
        juce::TextEditor* createEditorComponent() override;
        void editorShown (juce::TextEditor*) override;
        void textWasEdited() override;

    private:
        juce::String placeholder;
        bool placeholderShown = true;
    };

    class PartnerContainer : public ColorShiftingComponent
    {
    public:
        PartnerContainer();
        void paint (juce::Graphics&) override;
        void resized() override;

        LoginImageButton ownAccountButton { "Quillmarsh", LoginImageButton::productLogo() };
        LoginImageButton googleButton { "Google", LoginImageButton::googleLogo() };
    };

    class LoginFormContainer : public juce::Component
    {
    public:
        LoginFormContainer();
        void resized() override;
        void lookAndFeelChanged() override;

        bool isSignUpMode() const { return signUpButton.getToggleState(); }
        /** Switches between sign-up and login; the user field shows its placeholder again. */
        void setSignUpMode (bool signUp);
        void resetFields();

        FormField emailField { "email", "email" };
        FormField userField { "user", "username or email" };
        FormField passwordField { "password", "password" };
        FormField confirmField { "password confirm", "password (confirm)" };
        juce::TextButton signUpButton { "Sign Up" }, loginButton { "Login" }, submitButton { "Login" }, backButton { "< Back" };
    };

    static constexpr int slideMs = 400;

    /** What a failed sign-in says: what failed, then why (wrong name or password, no
        connection to the service, an error of the service, an answer it cannot read). */
    static juce::String failureText (const juce::String& what, ReplyOutcome outcome);

    LoginLayout();
    ~LoginLayout() override;

    /** Places the pages for the current page; animated, they slide and fade over slideMs. */
    void showPage (bool animate);
    int getCurrentPage() const noexcept { return currentPage; }

    PartnerContainer& getChoicePage() noexcept { return choicePage; }
    LoginFormContainer& getFormPage() noexcept { return formPage; }

    /** The Google sign-in listener; null until the first Google sign-in. */
    PartnerLoginManager* getPartnerLogin() const noexcept { return partnerLogin.get(); }
    /** "Signing in…", shown while a request runs. */
    const juce::Label& getWorkingNote() const noexcept { return workingNote; }

    /** True while a login, sign-up or code exchange is in flight. */
    bool isWorking() const noexcept { return request.isBusy(); }

    void resized() override;
    void lookAndFeelChanged() override;
    void visibilityChanged() override;
    void buttonClicked (juce::Button*) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void submit();
    void startGoogleLogin();
    void exchangeCode();

    /** Applies a sign-in reply: a reply with a user id replaces the signed-in user. */
    void finishSignIn (const juce::ValueTree& reply, const juce::String& newToken, const juce::String& failureText);
    void setWorking (bool working);

    std::shared_ptr<MySharedData> sharedData;
    PartnerContainer choicePage;
    LoginFormContainer formPage;
    std::unique_ptr<PartnerLoginManager> partnerLogin;
    juce::Label workingNote { "working", juce::String::fromUTF8 ("Signing in\xe2\x80\xa6") };
    OneShotRequest request;
    int currentPage = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};
