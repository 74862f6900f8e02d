/*
 * Fetches the news once, when the list is made, and shows each entry as a card with a picture, a
 * headline, a body and perhaps an action button. The reply comes back as a change message from the
 * client; the list then replaces its cards, or sets a status text that is painted while there are
 * none. A card's button passes its link through routeAction(), which decides between the pack
 * library, the browser and nothing. The list makes itself taller to fit its cards, so that a
 * viewport can scroll it.
 */
#include "NewsList.h"

#include "library/LibraryManager.h"
#include "online/API_Adaptor.h"
#include "online/ReplyOutcome.h"
#include "online/OnlineSupport.h"
#include "online/SystemBrowser.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
constexpr float pitchPerWidth = 1.0f / 2.5f;
constexpr int cardGap = 2;
constexpr int cardRightMargin = 14;
constexpr int pictureInset = 8;
constexpr int buttonWidth = 100, buttonHeight = 25;
// A limit on the replies the client holds; the tenth triggers a purge.
constexpr int maxResultsKept = 9;
} // namespace

// Decides from the text alone and opens nothing. The link comes from the news reply, so it has to
// pass each test before it is used.
NewsList::ActionRoute NewsList::routeAction (const juce::String& actionUrl, const juce::String& apiBaseUrl)
{
    const auto text = actionUrl.trim();

    // Anything but one plain https address (no blanks or control characters inside) goes nowhere.
    if (text != actionUrl || text.containsAnyOf (" \t\r\n\\") || ! text.startsWithIgnoreCase ("https://"))
        return ActionRoute::none;

    const juce::URL url (text);

    if (url.getDomain().isEmpty() || ! juce::URL::isProbablyAWebsiteURL (text))
        return ActionRoute::none;

    // A link whose path doesn't end in ".zip" is an ordinary page and goes to the browser.
    if (! url.getSubPath().endsWith (".zip"))
        return ActionRoute::browser;

    // Packs install only from the web service's own host, through the library.
    const juce::URL api (apiBaseUrl);
    const auto ownHost = apiBaseUrl.isNotEmpty() && url.getDomain().equalsIgnoreCase (api.getDomain()) && url.getPort() == api.getPort();
    // The host is compared without regard to case, the port exactly. A pack on another host is
    // refused rather than passed to the browser, and with no service address no pack gets through.
    return ownHost ? ActionRoute::library : ActionRoute::none;
}

juce::Rectangle<int> NewsList::cardBounds (int index, int listWidth)
{
    // The pitch is computed in floating point and cut to whole pixels per card, so rounding
    // doesn't add up down the list. At width 500 it is 200: card 0 covers y 2 to 200, and card 1
    // starts at 202 and is 486 wide.
    const auto pitch = (float) listWidth * pitchPerWidth;
    return { cardGap, (int) ((float) index * pitch + (float) cardGap), listWidth - cardRightMargin, (int) (pitch - (float) cardGap) };
}

//==============================================================================
NewsList::NewsItem::NewsItem (const juce::ValueTree& newsEntry) : entry (newsEntry)
{
    picture.drawMode = 0;
    addAndMakeVisible (picture);

    if (entry.hasProperty ("news_image"))
        picture.setImageSource (entry["news_image"].toString());

    const auto action = entry.getProperty ("action", juce::String()).toString();
    actionButton.setButtonText (action);
    actionButton.setTitle (action);
    actionButton.addListener (this);
    // The button is added hidden and shown just for an entry that names an action, as its text
    // would otherwise be blank.
    addChildComponent (actionButton);
    actionButton.setVisible (action.isNotEmpty());

    setTitle (entry.getProperty ("headline", juce::String()).toString());
}

NewsList::NewsItem::~NewsItem()
{
    actionButton.removeListener (this);
}

void NewsList::NewsItem::resized()
{
    const auto W = getWidth(), H = getHeight();
    // The picture is a square as high as the card allows: a card 198 high gives it 182 x 182.
    picture.setBounds (pictureInset, pictureInset, H - 2 * pictureInset, H - 2 * pictureInset);
    actionButton.setBounds (W - buttonWidth - 10, H - buttonHeight - 5, buttonWidth, buttonHeight);
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    updateShiftedColours();
    drawFramedPanel (g, getLocalBounds().toFloat(), getPaintColours().panel);

    const auto W = getWidth(), H = getHeight();
    // Text starts right of the square picture. In a 486 x 198 card the picture ends at x 190, the
    // text runs from 206 for 264, the headline takes the top third and the body starts at y 70.
    const auto x = H + pictureInset;
    const auto w = W - x - 16;

    g.setColour (getPaintColours().text);
    g.setFont (StyleSheet::withProductFace (juce::Font (15.0f), *this));
    g.drawText (entry.getProperty ("headline", juce::String()).toString(), x, 4, w, H / 3 - 4, juce::Justification::centredLeft, true);

    g.setFont (StyleSheet::withProductFace (juce::Font (12.5f), *this));
    g.drawFittedText (entry.getProperty ("body", juce::String()).toString(), x, H / 3 + 4, w, 2 * H / 3 - 8,
                      juce::Justification::topLeft, 5);
}

void NewsList::NewsItem::buttonClicked (juce::Button*)
{
    const auto link = entry.getProperty ("action_url", juce::String()).toString();

    // The service address is read at the click, so the link is judged against the current setting.
    switch (routeAction (link, API_Adaptor::getApiBaseUrl()))
    {
        case ActionRoute::library:
            getSharedData()->getLibraryManager().downloadPackLink (juce::URL (link));
            break;
        case ActionRoute::browser:
            SystemBrowser::open (juce::URL (link));
            break;
        case ActionRoute::none:
            juce::Logger::writeToLog ("News action refused (not a valid https address)");
            break;
    }
}

//==============================================================================
NewsList::NewsList() : client (std::make_unique<API_Adaptor>())
{
    setName ("NEWS");
    // Listening starts before the request goes out, so that its reply can't be missed.
    client->addChangeListener (this);

    // Without a service no request is made, and this text stands in for the cards.
    if (API_Adaptor::getApiBaseUrl().isEmpty())
        statusText = "No news: no news service is set up";
    else
        client->request (API_Adaptor::endpointUrl (ApiPaths::news).withParameter ("OS", OnlineSupport::platformName()), false);
}

NewsList::~NewsList()
{
    client->removeChangeListener (this);
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (client->getNumResults() > maxResultsKept)
        client->purgeOldResults();

    // The loop walks this local list from its end, so removing a result from the client doesn't
    // disturb the index.
    const auto results = client->getAllResults();

    // The newest news reply counts; older ones are gone with it.
    for (int i = results.size(); --i >= 0;)
    {
        const auto result = results[i];

        // Results of other requests are passed over and stay with the client.
        if (! result.url.toString (false).contains (ApiPaths::news))
            continue;

        // Taken out so that the next change message doesn't build the same cards again. The local
        // copy is still good below.
        client->removeResult (result);

        const auto failure = [&]() -> juce::String
        {
            // An empty text means the reply could be used. The status then depends on whether it
            // has any entries.
            switch (ReplyOutcomes::of (result))
            {
                case ReplyOutcome::unreachable: return "No news: the news service could not be reached";
                case ReplyOutcome::failed:
                case ReplyOutcome::refused: return "No news: the news service had an error";
                case ReplyOutcome::unreadable: return "No news: the news service's answer could not be read";
                case ReplyOutcome::answered: break;
            }

            return {};
        }();

        // The newest reply counts, a failed one too: its cards go, and the page says why.
        statusText = failure.isNotEmpty() ? failure : result.tree.getNumChildren() == 0 ? juce::String ("No news just now") : juce::String();
        // The cards leave the component before the array that owns them deletes them.
        removeAllChildren();
        items.clear();

        for (const auto& entry : result.tree)
            addAndMakeVisible (items.add (std::make_unique<NewsItem> (entry)));

        // The list's own size may be unchanged, so the new cards wouldn't be placed without this
        // call.
        resized();
        repaint();
        return;
    }
}

void NewsList::resized()
{
    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (cardBounds (i, getWidth()));

    if (! items.isEmpty())
        if (const auto bottom = items.getLast()->getBottom() + 4; getHeight() < bottom)
            setSize (getWidth(), bottom); // the account panel's viewport scrolls it
}

void NewsList::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().background);

    // The status text appears just while there are no cards, in up to three lines.
    if (items.isEmpty() && statusText.isNotEmpty())
    {
        g.setColour (getPaintColours().text);
        g.setFont (StyleSheet::withProductFace (juce::Font (15.0f), *this));
        g.drawFittedText (statusText, getLocalBounds().reduced (20), juce::Justification::centred, 3);
    }
}
