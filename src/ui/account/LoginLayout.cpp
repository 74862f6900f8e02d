/*
 * Signs a user in by password or through Google and swaps the choice page for the form page. Both
 * ways end in a request whose worker half calls the service and whose reply half runs
 * finishSignIn, which updates the shared user data and sends a change message. The Google way
 * first waits for a change message from the partner login that brings a code. One request object
 * serves both, so a second attempt is dropped while the first is in flight. The pages are greyed
 * and the working note shows from setWorking (true) until the reply.
 */
#include "LoginLayout.h"

#include "base/Notices.h"
#include "online/API_Adaptor.h"
#include "online/PartnerLoginManager.h"
#include "online/SessionToken.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/DisplayMessage.h"
#include "ui/windows/SettingsWindow.h"

namespace
{
const juce::String loginFailedText { "Login Failed" };
constexpr int workingNoteHeight = 18, workingNoteGap = 1;

/** Without a service to ask, a sign-in says so at once, in the browser's words. */
bool saidNoServiceIsSetUp (juce::Component& over, const juce::String& what)
{
    // True means the user has been told and the caller must stop; false means there is an address
    // to ask.
    if (API_Adaptor::getApiBaseUrl().isNotEmpty())
        return false;

    showNoticeOver (over, what + ": no preset service is set up");
    return true;
}

/** Detects a token stored by a sign-in call, even one equal to the token before it. */
struct TokenProbe
{
    // Construct it before the call: it records the token and the file time that the later state is
    // compared with.
    TokenProbe() : text (SessionToken::get()), written (SessionToken::getFile().getLastModificationTime()) {}

    juce::String text;
    juce::Time written;
};

juce::String tokenStoredSince (const TokenProbe& before)
{
    const TokenProbe after;
    // The file time catches a service that hands out the same token again: the text is equal, but
    // the rewritten file is newer. With no token stored now the result is empty, whatever was
    // there before.
    return after.text.isNotEmpty() && (after.text != before.text || after.written != before.written) ? after.text : juce::String();
}

bool signsSomeoneIn (const juce::ValueTree& reply)
{
    // The service marks "nobody" by an id of -1 or by no id at all; any other id counts as a user.
    return reply.hasProperty ("id") && (int) reply["id"] != -1;
}
} // namespace

//==============================================================================
LoginLayout::FormField::FormField (const juce::String& fieldName, const juce::String& placeholderText)
    : KeepsPaintColours<juce::Label> (fieldName, placeholderText), placeholder (placeholderText)
{
    // One click opens the editor, and losing the focus keeps what was typed instead of discarding
    // it.
    setEditable (true, true, false);
    setTitle (placeholderText);
}

void LoginLayout::FormField::setPlaceholder (const juce::String& placeholderText)
{
    // Remembered so that reset() and an emptied editor can bring the same words back. Whatever the
    // user had typed is lost here.
    placeholder = placeholderText;
    placeholderShown = true;
    setText (placeholder, juce::dontSendNotification);
    setTitle (placeholder);
}

juce::String LoginLayout::FormField::getDisplayedText() const
{
    // A placeholder stays readable even in a password field; real input shows one star per
    // character, so "abc" paints as "***".
    if (! placeholderShown && isPassword())
        return juce::String::repeatedString ("*", getText().length());

    return getText();
}

void LoginLayout::FormField::paint (juce::Graphics& g)
{
    g.fillAll (getKeptColour (juce::Label::backgroundColourId));

    // The open editor is a child that draws its own text; painting the label's text as well would
    // show it twice.
    if (isBeingEdited())
        return;

    // A placeholder is drawn at half strength, and a disabled field is dimmed further by
    // multiplying the two factors.
    const auto alpha = placeholderShown ? 0.5f : 1.0f;
    g.setColour (getKeptColour (juce::Label::textColourId).withMultipliedAlpha (isEnabled() ? alpha : alpha * StyleSheet::disabledAlpha));
    g.setFont (getLookAndFeel().getLabelFont (*this));
    g.drawFittedText (getDisplayedText(), getLocalBounds().reduced (3), getJustificationType(), 1);
}

juce::TextEditor* LoginLayout::FormField::createEditorComponent()
{
    auto* textEditor = juce::Label::createEditorComponent();

    // Painting masks the closed field; the open editor draws for itself and needs its own mask.
    if (isPassword())
        textEditor->setPasswordCharacter ((juce::juce_wchar) '*');

    return textEditor;
}

void LoginLayout::FormField::editorShown (juce::TextEditor* textEditor)
{
    // The editor opens with the label's text in it. Without this the user would have to delete the
    // placeholder, or it would be taken as input.
    if (placeholderShown)
        textEditor->clear();
}

void LoginLayout::FormField::textWasEdited()
{
    // An editor closed empty returns the field to its placeholder, so getInput() gives an empty
    // string; other text makes it count as input.
    if (getText().isEmpty())
        setPlaceholder (placeholder);
    else
        placeholderShown = false;
}

//==============================================================================
LoginLayout::PartnerContainer::PartnerContainer()
{
    addAndMakeVisible (ownAccountButton);
    addAndMakeVisible (googleButton);
}

void LoginLayout::PartnerContainer::resized()
{
    // The width is shared out as three columns with 20 at the sides and 10 between, and the two
    // buttons take the first two. At width 360 each is 100 wide, at x 20 and x 130.
    const auto w = (getWidth() - 60) / 3;
    ownAccountButton.setBounds (20, 42, w, 40);
    googleButton.setBounds (w + 30, 42, w, 40);
}

void LoginLayout::PartnerContainer::paint (juce::Graphics& g)
{
    // The caption and the rule hang off the button's top edge: with the buttons at y 42, the text
    // starts at 17 and the line lies at 34.
    const auto y = ownAccountButton.getY();

    g.setColour (getPaintColours().text.withAlpha (0.5f));
    g.setFont (StyleSheet::withProductFace (juce::Font (15.0f), *this));
    g.drawText ("Login", 20, y - 25, getWidth() - 40, 15, juce::Justification::centred, true);

    g.setColour (getPaintColours().control.withAlpha (0.4f));
    g.drawLine (20.0f, (float) (y - 8), (float) (getWidth() - 20), (float) (y - 8), 1.0f);
}

//==============================================================================
LoginLayout::LoginFormContainer::LoginFormContainer()
{
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
        addAndMakeVisible (field);

    for (auto* button : { &signUpButton, &loginButton, &submitButton, &backButton })
        addAndMakeVisible (button);

    // The toggle states are the form's record of its mode: isSignUpMode() reads the sign-up
    // button, and this one has to stay its opposite.
    loginButton.setToggleState (true, juce::dontSendNotification);
    backButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    // Called by hand to give the fields their background now, without waiting for a change of look
    // and feel.
    lookAndFeelChanged();
}

void LoginLayout::LoginFormContainer::setSignUpMode (bool signUp)
{
    signUpButton.setToggleState (signUp, juce::dontSendNotification);
    loginButton.setToggleState (! signUp, juce::dontSendNotification);
    // The mode decides which fields show and where, so the form is laid out again though its size
    // is the same.
    resized();
}

void LoginLayout::LoginFormContainer::resetFields()
{
    for (auto* field : { &emailField, &passwordField, &confirmField })
        field->reset();

    // The user field can't simply be reset, since its placeholder depends on the mode: a login
    // also takes an e-mail.
    userField.setPlaceholder (isSignUpMode() ? "username" : "username or email");
}

void LoginLayout::LoginFormContainer::resized()
{
    const auto W = getWidth();
    backButton.setBounds (10, 10, 60, 25);

    // The form is centred and at most 320 wide: a width of 640 gives w 320 and x 160, a width of
    // 300 gives w 240 and x 30.
    const auto w = juce::jmin (W - 60, 320);
    const auto x = (W - w) / 2;
    signUpButton.setBounds (x, 35, w / 2, 25);
    loginButton.setBounds (x + w / 2, 35, w / 2, 25);

    if (isSignUpMode())
    {
        // Two fields share a row with 10 between them: for w 320 each is 155 wide, at x 160 and x
        // 325 in a form of width 640.
        const auto h = w / 2 - 5;
        emailField.setVisible (true);
        emailField.setBounds (x, 70, h, 25);

        // Setting the placeholder wipes the input, so it is done just when the mode has changed.
        // Without the test, each resize would erase a typed user name.
        if (userField.getPlaceholder() != "username")
            userField.setPlaceholder ("username");

        userField.setBounds (emailField.getRight() + 10, 70, h, 25);
        passwordField.setBounds (x, 105, h, 25);
        confirmField.setVisible (true);
        confirmField.setBounds (passwordField.getRight() + 10, 105, h, 25);
        submitButton.setButtonText ("Register");
    }
    else
    {
        // Hidden fields keep their text; submit() ignores both of them for a login.
        emailField.setVisible (false);
        confirmField.setVisible (false);

        if (userField.getPlaceholder() != "username or email")
            userField.setPlaceholder ("username or email");

        userField.setBounds (x, 70, w, 25);
        passwordField.setBounds (x, 105, w, 25);
        submitButton.setButtonText ("Login");
    }

    submitButton.setBounds (x, 150, w, 25);
}

void LoginLayout::LoginFormContainer::lookAndFeelChanged()
{
    // The colour is copied into each field, so it has to be copied again whenever the look and
    // feel changes.
    for (auto* field : { &emailField, &userField, &passwordField, &confirmField })
        field->setColour (juce::Label::backgroundColourId, findColour (StyleSheet::shadowColourId));
}

//==============================================================================
LoginLayout::LoginLayout() : sharedData (getSharedData())
{
    addAndMakeVisible (choicePage);
    addAndMakeVisible (formPage);

    // Outside both pages, which are greyed while a request runs: the note stays readable.
    workingNote.setJustificationType (juce::Justification::centred);
    workingNote.setInterceptsMouseClicks (false, false);
    workingNote.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
    // Added hidden; setWorking() shows it for the length of a request.
    addChildComponent (workingNote);
    lookAndFeelChanged();

    for (auto* button : std::initializer_list<juce::Button*> { &choicePage.ownAccountButton, &choicePage.googleButton, &formPage.signUpButton,
                          &formPage.loginButton, &formPage.submitButton, &formPage.backButton })
        button->addListener (this);

    showPage (false);
}

LoginLayout::~LoginLayout()
{
    // The manager exists just when a Google sign-in was started, and it must not keep a listener
    // that is going away.
    if (partnerLogin != nullptr)
        partnerLogin->removeChangeListener (this);
}

void LoginLayout::showPage (bool animate)
{
    const auto here = getLocalBounds();
    // The choice page rests to the left of the form page. At width 300, page 0 puts them at x 0
    // and 300, and page 1 at x -300 and 0.
    const auto choiceTarget = currentPage == 0 ? here : here.translated (-getWidth(), 0);
    const auto formTarget = currentPage == 1 ? here : here.translated (getWidth(), 0);
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (auto [page, target, index] : { std::tuple<juce::Component*, juce::Rectangle<int>, int> { &choicePage, choiceTarget, 0 },
                                        std::tuple<juce::Component*, juce::Rectangle<int>, int> { &formPage, formTarget, 1 } })
    {
        const auto alpha = index == currentPage ? 1.0f : 0.0f;

        if (animate)
        {
            // Both pages have to be visible during the slide, the leaving one as well, or it would
            // vanish at once.
            page->setVisible (true);
            animator.animateComponent (page, target, alpha, slideMs, false, 1.0, 0.5);
        }
        else
        {
            // A slide still running would go on moving the page away from the bounds set next. It
            // is stopped where it is, without a jump to its end.
            animator.cancelAnimation (page, false);
            page->setBounds (target);
            page->setAlpha (alpha);
            page->setVisible (index == currentPage);
        }
    }
}

void LoginLayout::resized()
{
    // This comes first because sizing the form page lays out its submit button, whose bounds are
    // read below.
    showPage (false);

    // Just above the submit button, under the fields, where the form page rests.
    const auto submit = formPage.submitButton.getBounds();
    // The form page rests at this component's origin, so its coordinates hold here too. With the
    // button at y 150 the note covers 131 to 149, just below the password field, which ends at
    // 130.
    workingNote.setBounds (submit.getX(), submit.getY() - workingNoteGap - workingNoteHeight, submit.getWidth(), workingNoteHeight);
}

void LoginLayout::lookAndFeelChanged()
{
    workingNote.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
}

void LoginLayout::visibilityChanged()
{
    choicePage.repaint();

    // Coming into view signed out starts with empty fields, so no earlier name or password is left
    // standing in them.
    if (isVisible() && ! sharedData->isLoggedIn())
        formPage.resetFields();

    showPage (false);
}

void LoginLayout::buttonClicked (juce::Button* button)
{
    if (button == &choicePage.ownAccountButton)
    {
        currentPage = 1;
        showPage (true);
    }
    else if (button == &formPage.backButton)
    {
        currentPage = 0;
        showPage (true);
    }
    else if (button == &choicePage.googleButton)
    {
        startGoogleLogin();
    }
    else if (button == &formPage.signUpButton)
    {
        // The mode is set outright rather than toggled, so a second click on the chosen mode
        // leaves it chosen.
        formPage.setSignUpMode (true);
    }
    else if (button == &formPage.loginButton)
    {
        formPage.setSignUpMode (false);
    }
    else if (button == &formPage.submitButton)
    {
        submit();
    }
}

void LoginLayout::submit()
{
    // The buttons are greyed during a request, but a Google code exchange uses the same request
    // object, so the state is checked here too.
    if (isWorking())
        return;

    if (saidNoServiceIsSetUp (*this, loginFailedText))
        return;

    const auto email = formPage.emailField.getInput();
    const auto user = formPage.userField.getInput();
    const auto password = formPage.passwordField.getInput();
    const auto confirmation = formPage.confirmField.getInput();
    const auto signUp = formPage.isSignUpMode();

    // The checks run before anything is sent, and each one that fails leaves the input in place
    // for the user to correct.
    if (signUp && (email.isEmpty() || user.isEmpty() || password.isEmpty()))
    {
        showNoticeOver (*this, "Enter an e-mail, a user name and a password");
        return;
    }

    if (signUp && password != confirmation)
    {
        showNoticeOver (*this, "The passwords do not match");
        return;
    }

    if (! signUp && (user.isEmpty() || password.isEmpty()))
    {
        showNoticeOver (*this, "Enter your user name or e-mail and your password");
        return;
    }

    // Both halves of the request hold these two: the worker half fills them in and the reply half
    // reads them, after this method has long returned.
    auto newToken = std::make_shared<juce::String>();
    auto outcome = std::make_shared<ReplyOutcome>();
    setWorking (true);

    request.start ([=] (API_Adaptor& api)
                   {
                       // The worker half works on copies of the input and touches no component.
                       // The probe has to be taken before the call, or a token the call stores
                       // would not look new.
                       const TokenProbe before;
                       // The outcome and the token are picked up directly after this call, on the
                       // same worker, so that they belong to it.
                       auto reply = signUp ? api.registerAccount (email, user, password) : api.login (user, password);
                       *outcome = ReplyOutcomes::ofLastCall();
                       *newToken = tokenStoredSince (before);
                       return reply;
                   },
                   [this, newToken, outcome] (juce::ValueTree reply)
                   { finishSignIn (reply, *newToken, failureText (loginFailedText, *outcome)); });
}

void LoginLayout::startGoogleLogin()
{
    if (saidNoServiceIsSetUp (*this, "Google sign-in failed"))
        return;

    // Created once and kept, so that later attempts don't register this listener again.
    if (partnerLogin == nullptr)
    {
        partnerLogin = std::make_unique<PartnerLoginManager>();
        partnerLogin->addChangeListener (this);
    }

    // The browser takes over; a floating panel would only stand in its way.
    if (auto* window = findParentComponentOfClass<SettingsWindow>())
    {
        detachToDesktop (window);
        window->setVisible (false);
    }

    partnerLogin->startGoogleLogin();
}

void LoginLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The message says merely that something changed at the partner login; exchangeCode() finds
    // out whether a code has come.
    if (partnerLogin != nullptr && source == partnerLogin.get())
        exchangeCode();
}

void LoginLayout::exchangeCode()
{
    const auto code = partnerLogin->getCode();

    // A message without a code, or one that arrives during another request, sends nothing.
    if (code.isEmpty() || isWorking())
        return;

    // Copied out here so that the worker never touches the partner login. The exchange has to
    // repeat the redirect address and the verifier that belong to this code.
    const auto redirect = partnerLogin->getRedirectUri();
    const auto verifier = partnerLogin->getCodeVerifier();
    auto newToken = std::make_shared<juce::String>();
    auto outcome = std::make_shared<ReplyOutcome>();
    setWorking (true);

    request.start ([=] (API_Adaptor& api)
                   {
                       const TokenProbe before;
                       auto reply = api.googleLogin (code, redirect, verifier);
                       *outcome = ReplyOutcomes::ofLastCall();
                       *newToken = tokenStoredSince (before);
                       return reply;
                   },
                   [this, newToken, outcome] (juce::ValueTree reply)
                   { finishSignIn (reply, *newToken, failureText ("Google sign-in failed", *outcome)); });
}

juce::String LoginLayout::failureText (const juce::String& what, ReplyOutcome outcome)
{
    // "Answered" is a failure here as well: the service replied, but with no user in the reply. It
    // shares the wrong-password text with a refusal. "Login Failed" with unreachable gives "Login
    // Failed: the service could not be reached".
    switch (outcome)
    {
        case ReplyOutcome::unreachable: return what + ": the service could not be reached";
        case ReplyOutcome::failed: return what + ": the service had an error, try again later";
        case ReplyOutcome::unreadable: return what + ": the service's answer could not be read";
        case ReplyOutcome::answered:
        case ReplyOutcome::refused: break;
    }

    return what + ": wrong name or password";
}

void LoginLayout::finishSignIn (const juce::ValueTree& reply, const juce::String& newToken, const juce::String& failureText)
{
    // Done first so that the pages are usable again on both ways out.
    setWorking (false);

    // A failed attempt returns before the user data is touched, so whoever was signed in stays so.
    // Listeners are told all the same.
    if (! signsSomeoneIn (reply))
    {
        showNoticeOver (*this, failureText);
        sendChangeMessage();
        return;
    }

    // The new account replaces the old one; signing out clears the stored token, so
    // the one this sign-in brought is put back.
    sharedData->clearUserData();

    // This has to follow clearUserData(), which would otherwise wipe the token again. If the call
    // stored none, there is nothing to put back.
    if (newToken.isNotEmpty())
        SessionToken::store (newToken);

    sharedData->mergeUserData (reply);
    sendChangeMessage();
}

void LoginLayout::setWorking (bool working)
{
    formPage.setEnabled (! working);
    choicePage.setEnabled (! working);
    workingNote.setVisible (working);

    // Raised above the pages without taking the keyboard focus.
    if (working)
        workingNote.toFront (false);
}
