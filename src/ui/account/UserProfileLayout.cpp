/*
 * Switches the account page between a centred login layout and the profile of the signed-in user,
 * and sends profile edits. Everything meets in refresh, which runs at construction, after a login
 * change, a logout or a web reply, and asynchronously after a property of userTree changes. It
 * fills the fields, asks for the account's details once and ends in resized, which decides what is
 * visible. A web reply is merged into userTree rather than shown directly, so the tree stays the
 * source for the page. commitEdit relies on showText having recorded each text in shownTexts.
 */
#include "UserProfileLayout.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
struct ProfileEditorKeys
{
    const char* editorName;
    const char* localKey;  // in the user data
    const char* remoteKey; // sent to the web service
};

constexpr ProfileEditorKeys profileEditorKeys[] { { "userName", "user_name", "name" },
                                    { "userHeadline", "userHeadline", "headline" },
                                    { "userURL", "userURL", "url" } };

// Gives null for an editor that is not in the table; showText then records nothing and commitEdit
// does nothing.
const ProfileEditorKeys* profileKeysFor (const juce::TextEditor& editor)
{
    for (const auto& keys : profileEditorKeys)
        if (editor.getName() == keys.editorName)
            return &keys;

    return nullptr;
}

constexpr int profileRowHeight = 20;
constexpr int labelWidth = 100;
constexpr float smallestNameHeight = 10.0f;
} // namespace

UserProfileLayout::UserProfileLayout()
    : sharedData (getSharedData()), client (std::make_unique<API_Adaptor>()), userTree (sharedData->getUserData())
{
    setName ("MY ACCOUNT");
    loginLayout.addChangeListener (this);
    addAndMakeVisible (loginLayout);
    // Listeners belong to this ValueTree object, not to the node it shares, so changes are heard
    // only as long as the member is kept.
    userTree.addListener (this);

    const std::pair<juce::TextEditor*, const char*> hints[] { { &nameEditor, "Your Name" },
                                                              { &headlineEditor, "Your headline!" },
                                                              { &urlEditor, "Your Website!" } };

    for (const auto& [editor, hint] : hints)
    {
        editor->setTextToShowWhenEmpty (hint, findColour (StyleSheet::textColourId).withAlpha (0.5f));
        editor->setTitle (hint);
        editor->addListener (this);
        addAndMakeVisible (editor);
    }

    showText (nameEditor, userTree.getProperty ("name", juce::String()).toString());
    showText (headlineEditor, userTree.getProperty ("headline", juce::String()).toString());
    showText (urlEditor, userTree.getProperty ("url", juce::String()).toString());

    picture.drawMode = 0;
    picture.showFrame = true;
    addAndMakeVisible (picture);

    loginButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    loginButton.addListener (this);
    addAndMakeVisible (loginButton);

    // Registered before refresh, which may already send a request for a signed-in user.
    client->addChangeListener (this);
    refresh();
}

UserProfileLayout::~UserProfileLayout()
{
    client->removeChangeListener (this);
    userTree.removeListener (this);
    loginLayout.removeChangeListener (this);
}

void UserProfileLayout::refresh()
{
    if (sharedData->isLoggedIn())
    {
        nameEditor.setEnabled (true);

        // A name being typed is left alone: refresh also runs after unrelated property changes and
        // would otherwise wipe it.
        if (! nameEditor.hasKeyboardFocus (true))
            showText (nameEditor, sharedData->getUserName());

        picture.setImageSource (userTree.getProperty ("profile_image", juce::String()).toString());
        loginButton.setButtonText ("Logout");

        // One request per account. Each reply ends in another refresh, so without this test every
        // answer would trigger the next request.
        if (const auto id = sharedData->getUserId(); id != requestedUserId)
        {
            requestedUserId = id;
            client->getUserInfoById (id, false);
        }
    }
    else
    {
        // This also records an empty shown text, so the old account's name is not compared with a
        // later edit.
        showText (nameEditor, {});
        nameEditor.setEnabled (false);
        picture.setImageSource ({});
        loginButton.setButtonText ("Login");
        // Forgetting the id makes a later sign-in to the same account fetch its details again.
        requestedUserId = -1;
    }

    resized();
    repaint();
}

void UserProfileLayout::resized()
{
    if (getHeight() < minimumHeight)
    {
        setSize (getWidth(), minimumHeight); // lays out again
        return;
    }

    const auto signedIn = sharedData->isLoggedIn();

    // The comparison is true for the login layout when signed out and for every other child when
    // signed in.
    for (auto* child : getChildren())
        child->setVisible (signedIn != (child == &loginLayout));

    if (! signedIn)
    {
        loginLayout.setBounds (getLocalBounds().withSizeKeepingCentre (400, 200));
        return;
    }

    // At a width of 600 the picture is 150 square at x = 10 and the band runs from 170 for 420
    // pixels. The name field then starts at 270 and is 310 wide, and the button sits at x = 400, y
    // = 150, 190 wide.
    const auto W = getWidth();
    const auto side = W / 4;
    picture.setBounds (10, 20, side, side);

    const auto band = usernameBand();
    nameEditor.setBounds (band.getX() + labelWidth, band.getY(), band.getWidth() - labelWidth - 10, profileRowHeight);
    // The room for the name has just changed, so its font is measured again.
    fitNameToField();
    loginButton.setBounds (2 * W / 3, picture.getBottom() - profileRowHeight, W / 3 - 10, profileRowHeight);
}

// Shared by resized and paint so that the field and its painted label line up. It reads the
// picture's bounds, which must be set first.
juce::Rectangle<int> UserProfileLayout::usernameBand() const
{
    const auto d = picture.getRight() + 10;
    return { d, picture.getY(), getWidth() - d - 10, profileRowHeight };
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    updateShiftedColours();

    if (! sharedData->isLoggedIn())
        return;

    const auto band = usernameBand();
    g.setColour (getPaintColours().control.withRotatedHue (0.1f).withMultipliedBrightness (0.8f));
    g.fillRect (band);

    g.setColour (getPaintColours().text);
    g.setFont (StyleSheet::withProductFace (juce::Font (14.0f), *this));
    g.drawText ("Username", band.withTrimmedLeft (10).withWidth (labelWidth), juce::Justification::centredLeft, true);
}

void UserProfileLayout::buttonClicked (juce::Button* button)
{
    if (button != &loginButton || ! sharedData->isLoggedIn())
        return;

    // The data is cleared and the page redrawn before listeners hear of the logout, so they find
    // the signed-out state in place.
    sharedData->clearUserData();
    refresh();
    sendChangeMessage();
}

void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    commitEdit (editor);
}

void UserProfileLayout::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    commitEdit (editor);
}

void UserProfileLayout::commitEdit (juce::TextEditor& editor)
{
    const auto* keys = profileKeysFor (editor);

    if (keys == nullptr || ! sharedData->isLoggedIn())
        return;

    const auto text = editor.getText();

    if (text == shownTexts[keys->editorName].toString())
        return; // nothing changed: nothing to send

    // Return is often followed by a loss of focus; with the text recorded here, the second call
    // finds nothing new.
    shownTexts.set (keys->editorName, text);
    // A changed property also queues a refresh through the tree listener.
    userTree.setProperty (keys->localKey, text, nullptr);

    // The shown name is the account's "name", which the service now holds as well.
    if (&editor == &nameEditor)
        userTree.setProperty ("name", text, nullptr);

    sharedData->saveUserData();
    infoUpdates.send (keys->remoteKey, text);
}

void UserProfileLayout::fitNameToField()
{
    // The field is narrow on a small page: a long name shrinks to show whole rather
    // than scroll its start out of sight, down to a size that still reads.
    const auto room = (float) (nameEditor.getWidth() - nameEditor.getLeftIndent() - nameEditor.getBorder().getLeftAndRight() - 4);
    const auto wanted = nameFont.getStringWidthFloat (nameEditor.getText());
    auto font = nameFont;

    // Room can be negative before the first layout, and the font then keeps its full height. With
    // 100 pixels of room, a 15 high font and a name 150 wide the height becomes 10; a name 200
    // wide would give 7.5 and is held at 10.
    if (room > 0.0f && wanted > room)
        font.setHeight (juce::jmax (smallestNameHeight, nameFont.getHeight() * room / wanted));

    // Compared first, as this runs on every keystroke and refresh and the font seldom changes.
    if (font != nameEditor.getFont())
        nameEditor.applyFontToAllText (font);

    // Scrolls back to the start of the name, but not under a user who is typing.
    if (! nameEditor.hasKeyboardFocus (false))
        nameEditor.moveCaretToTop (false);
}

void UserProfileLayout::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor == &nameEditor)
        fitNameToField();
}

void UserProfileLayout::showText (juce::TextEditor& editor, const juce::String& text)
{
    // No change notification goes out, so textEditorTextChanged does not run and the name has to
    // be fitted here.
    editor.setText (text, false);

    if (&editor == &nameEditor)
        fitNameToField();

    if (const auto* keys = profileKeysFor (editor))
        shownTexts.set (keys->editorName, text);
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &loginLayout)
    {
        refresh();
        // Sent after refresh, so listeners find the page already showing the new state.
        sendChangeMessage();
        return;
    }

    if (source != client.get())
        return;

    // A copy, so results can be removed from the client during the walk. Unlike a single lookup,
    // the loop takes every matching reply that is waiting.
    const auto results = client->getAllResults();

    for (int i = results.size(); --i >= 0;)
    {
        const auto result = results[i];

        if (! result.url.toString (false).contains (ApiPaths::getUserInfo))
            continue;

        // Removed before the account check, so a dropped reply does not turn up again at the next
        // change message.
        client->removeResult (result);

        // A reply for an account that has since signed out is dropped.
        const auto idIndex = result.url.getParameterNames().indexOf ("user_id");
        // Becomes -1 when the request's address carries no "user_id".
        const auto askedFor = idIndex >= 0 ? result.url.getParameterValues()[idIndex].getIntValue() : -1;

        if (! sharedData->isLoggedIn() || askedFor != sharedData->getUserId())
            continue;

        // Properties the reply does not name keep their local values.
        for (int p = 0; p < result.tree.getNumProperties(); ++p)
        {
            const auto key = result.tree.getPropertyName (p);
            userTree.setProperty (key, result.tree.getProperty (key), nullptr);
        }

        showText (headlineEditor, userTree.getProperty ("userHeadline", juce::String()).toString());
    }

    refresh();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Merging a reply can change many properties in a row; the async update folds them into one
    // refresh on the message thread.
    triggerAsyncUpdate();
}
