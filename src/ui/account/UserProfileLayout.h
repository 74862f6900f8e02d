#pragma once

#include "online/UserInfoUpdates.h"
#include "ui/account/LoginLayout.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/graphs/ImageBox.h"

#include <memory>

class MySharedData;

/** The "MY ACCOUNT" page: the login layout while nobody is signed in, else the
    user's picture, name and a "Logout" button. It follows the shared user data
    (refreshing on the message thread after any change) and the login layout.

    Editing the name sends only a field that changed, on a worker; the local user
    data keeps the edit whatever the service answers. A change message follows a
    logout and every sign-in attempt of the login layout. Message thread only.
*/
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::ChangeBroadcaster,
                          public juce::TextEditor::Listener,
                          private juce::Button::Listener,
                          private juce::ChangeListener,
                          private juce::ValueTree::Listener,
                          private juce::AsyncUpdater
{
public:
    static constexpr int minimumHeight = 200;

    UserProfileLayout();
    ~UserProfileLayout() override;

    /** Shows the signed-in or signed-out face as the user data has it now. */
    void refresh();

    LoginLayout& getLoginLayout() noexcept { return loginLayout; }
    ImageBox& getPicture() noexcept { return picture; }
    juce::TextButton& getLoginButton() noexcept { return loginButton; }
    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    API_Adaptor& getClient() noexcept { return *client; }

    /** True while a profile edit is being sent. */
    bool isSending() const noexcept { return infoUpdates.isSending(); }

    void resized() override;
    void paint (juce::Graphics&) override;

    /** A profile editor's edit is done: a changed text is kept and sent. */
    void textEditorFocusLost (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorTextChanged (juce::TextEditor&) override;

private:
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void handleAsyncUpdate() override { refresh(); }

    void commitEdit (juce::TextEditor&);
    void showText (juce::TextEditor&, const juce::String& text);
    void fitNameToField();
    juce::Rectangle<int> usernameBand() const;

    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<API_Adaptor> client;
    UserInfoUpdates infoUpdates;
    ImageBox picture;
    juce::TextButton loginButton { "Login" };
    juce::ValueTree userTree;
    LoginLayout loginLayout;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };
    const juce::Font nameFont { nameEditor.getFont() };
    juce::NamedValueSet shownTexts;          // what each editor held before the user typed
    int requestedUserId = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
