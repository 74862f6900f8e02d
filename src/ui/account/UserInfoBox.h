#pragma once

#include "online/UserInfoUpdates.h"
#include "ui/account/UserImageBox.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <memory>

class MySharedData;

/** A user card: picture, name, headline and web site. On the signed-in user's own
    card the texts can be edited: a changed text is kept in the user data and sent
    to the web service off the message thread, once. Missing values show empty,
    with a hint. Message thread only. */
class UserInfoBox : public ColorShiftingComponent,
                    public juce::TextEditor::Listener,
                    private juce::ChangeListener
{
public:
    explicit UserInfoBox (int userId);
    ~UserInfoBox() override;

    /** Shows a user tree (a web reply or the shared user data). */
    void setUserInfo (const juce::ValueTree& tree);
    /** Own card: editors enabled; empty headline and site shown only there. */
    void updateEditability();
    bool isOwnCard() const;

    juce::TextEditor& getNameEditor() noexcept { return nameEditor; }
    juce::TextEditor& getHeadlineEditor() noexcept { return headlineEditor; }
    juce::TextEditor& getUrlEditor() noexcept { return urlEditor; }
    UserImageBox& getPicture() noexcept { return picture; }
    API_Adaptor& getClient() noexcept { return *client; }
    /** True while an edit is being sent. */
    bool isSending() const noexcept { return infoUpdates.isSending(); }

    void resized() override;
    void paint (juce::Graphics&) override;

    void textEditorFocusLost (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void commitEdit (juce::TextEditor&);
    void showText (juce::TextEditor&, const juce::String&);

    std::unique_ptr<API_Adaptor> client;
    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree cardTree;
    UserImageBox picture;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };
    juce::NamedValueSet shownTexts;             // what each editor held before the user typed
    UserInfoUpdates infoUpdates;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInfoBox)
};
