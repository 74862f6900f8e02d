/*
 * Fills a user card from a value tree and, on the signed-in user's own card, turns finished edits
 * into stored and sent values. The constructor asks the client for the user's details, and the
 * reply travels through changeListenerCallback to setUserInfo, which keeps the tree, fills the
 * editors and settles who may type. Leaving a field or pressing return leads to commitEdit, which
 * compares the text with shownTexts, the record of what was last put in or committed. Editors are
 * tied to the key table by component name, so the two must agree.
 */
#include "ui/account/UserInfoBox.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
struct EditorKeys
{
    const char* editorName;
    const char* shownKey;  // in a user tree
    const char* localKey;  // in the user data
    const char* remoteKey; // sent to the web service
    const char* hint;
};

constexpr EditorKeys editorKeys[] { { "userName", "name", "user_name", "name", "Your Name" },
                                    { "userHeadline", "headline", "userHeadline", "headline", "Your headline!" },
                                    { "userURL", "url", "userURL", "url", "Your Website!" } };

// Gives null for an editor whose name is not in the table. The constructor uses the result
// unchecked, so all three editor names must stay listed.
const EditorKeys* keysFor (const juce::TextEditor& editor)
{
    for (const auto& keys : editorKeys)
        if (editor.getName() == keys.editorName)
            return &keys;

    return nullptr;
}

constexpr int tallCard = 90;
constexpr int infoRowHeight = 20, rowStep = 25;

// An absent id becomes -1, the same value isOwnCard takes for nobody signed in.
int idIn (const juce::ValueTree& tree, const char* key)
{
    return tree.hasProperty (key) ? (int) tree[key] : -1;
}
} // namespace

UserInfoBox::UserInfoBox (int userId)
    : client (std::make_unique<API_Adaptor>()), sharedData (getSharedData())
{
    setName ("user info");
    picture.setUserId (userId);
    addAndMakeVisible (picture);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        const auto* keys = keysFor (*editor);
        editor->setTextToShowWhenEmpty (keys->hint, findColour (StyleSheet::textColourId).withAlpha (0.5f));
        editor->setTitle (keys->hint);
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        editor->addListener (this);
        addAndMakeVisible (editor);
    }

    // Listening starts before the request, so its change message finds a listener.
    client->addChangeListener (this);
    client->getUserInfoById (userId, false);
    setVisible (true);
    // No tree has arrived yet, so the card counts as somebody else's: the editors start read-only
    // and the empty headline and site stay hidden.
    updateEditability();
}

UserInfoBox::~UserInfoBox()
{
    client->removeChangeListener (this);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->removeListener (this);
}

void UserInfoBox::showText (juce::TextEditor& editor, const juce::String& text)
{
    // Set without telling the editor's listeners. Recording the same text below means that leaving
    // the field untouched sends nothing.
    editor.setText (text, false);

    if (const auto* keys = keysFor (editor))
        shownTexts.set (keys->editorName, text);
}

void UserInfoBox::setUserInfo (const juce::ValueTree& tree)
{
    cardTree = tree;
    // A "label_name" wins over "name" as soon as it is present, even when it is empty.
    showText (nameEditor, tree.hasProperty ("label_name") ? tree["label_name"].toString() : tree["name"].toString());
    showText (headlineEditor, tree["headline"].toString());
    showText (urlEditor, tree["url"].toString());
    picture.setUserId (idIn (tree, "id"));
    updateEditability();
}

bool UserInfoBox::isOwnCard() const
{
    // A web reply names the user in "userId", the shared user data in "id".
    const auto cardUser = cardTree.hasProperty ("userId") ? idIn (cardTree, "userId") : idIn (cardTree, "id");
    const auto signedIn = sharedData->getUserId();
    // Without the first test a card with no id would match a signed-out user, as both are -1.
    return signedIn != -1 && cardUser == signedIn;
}

void UserInfoBox::updateEditability()
{
    const auto own = isOwnCard();

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        editor->setEnabled (own);
        editor->setReadOnly (! own);
    }

    for (auto* editor : { &headlineEditor, &urlEditor })
        editor->setVisible (own || editor->getText().isNotEmpty());
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto results = client->getAllResults();

    // The walk is over a copy, so removing a result from the client disturbs neither the index nor
    // the reference. One matching reply is handled per call.
    for (int i = results.size(); --i >= 0;)
    {
        const auto& result = results.getReference (i);

        if (! result.url.toString (false).contains (ApiPaths::getUserInfo))
            continue;

        client->removeResult (result);

        // A reply without properties leaves the card as it was.
        if (result.tree.getNumProperties() > 0)
            setUserInfo (result.tree);

        return;
    }

    repaint();
}

void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    commitEdit (editor);
}

void UserInfoBox::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    commitEdit (editor);
}

void UserInfoBox::commitEdit (juce::TextEditor& editor)
{
    const auto* keys = keysFor (editor);

    if (keys == nullptr || ! isOwnCard())
        return;

    const auto text = editor.getText();

    if (text == shownTexts[keys->editorName].toString())
        return; // nothing changed: nothing to send

    // Recorded before sending, so return followed by a loss of focus sends the text once.
    shownTexts.set (keys->editorName, text);
    // Copies of a ValueTree share one node, so the property lands in the tree that getUserData
    // handed out.
    auto userData = sharedData->getUserData();
    userData.setProperty (keys->localKey, text, nullptr);
    sharedData->saveUserData();

    infoUpdates.send (keys->remoteKey, text);
}

void UserInfoBox::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (h >= tallCard)
    {
        // At 300 by 100 the picture is a 92 pixel square ending at x = 96. The texts then start at
        // x = 100, are 195 wide and sit at y = 4, 29 and 54.
        picture.setBounds (4, 4, h - 8, h - 8);
        const auto x = picture.getRight() + 4, width = w - picture.getRight() - 9, top = picture.getY();
        nameEditor.setBounds (x, top, width, infoRowHeight);
        headlineEditor.setBounds (x, top + rowStep, width, infoRowHeight);
        urlEditor.setBounds (x, top + 2 * rowStep, width, infoRowHeight);
    }
    else
    {
        picture.setBounds (0, 0, h, h);
        nameEditor.setBounds (picture.getRight() + 4, 4, w - picture.getRight() - 8, h - 8);
        // A low card has room for the name only; empty bounds take the other two off it whatever
        // their visible flag says.
        headlineEditor.setBounds ({});
        urlEditor.setBounds ({});
    }
}

void UserInfoBox::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().panel);
}
