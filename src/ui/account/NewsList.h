#pragma once

#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/graphs/ImageBox.h"

#include <memory>

class API_Adaptor;

/** The "NEWS" page: one card per entry of the web service's news, each with a
    picture, a headline, a body and an optional action button. Asks once, when
    created; cards are rebuilt whenever a news reply is cached.

    An action follows only a valid https address: a ".zip" on the web service's own
    host goes to the library's pack install, any other page to the browser, and
    anything else (files, paths, other schemes, plain http) nowhere. Message thread only.
*/
class NewsList : public ColorShiftingComponent,
                 private juce::ChangeListener
{
public:
    enum class ActionRoute
    {
        none,
        library,
        browser
    };

    /** Where an entry's "action_url" may go, given the web service's base address. */
    static ActionRoute routeAction (const juce::String& actionUrl, const juce::String& apiBaseUrl);

    /** Card i of a list w wide: pitch w / 2.5, 2 pixels of gap. */
    static juce::Rectangle<int> cardBounds (int index, int listWidth);

    class NewsItem : public ColorShiftingComponent,
                     private juce::Button::Listener
    {
    public:
        explicit NewsItem (const juce::ValueTree& entry);
        ~NewsItem() override;

        const juce::ValueTree& getEntry() const noexcept { return entry; }
        ImageBox& getPicture() noexcept { return picture; }
        juce::TextButton& getActionButton() noexcept { return actionButton; }

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        void buttonClicked (juce::Button*) override;

        juce::ValueTree entry;
        ImageBox picture;
        juce::TextButton actionButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsItem)
    };

    NewsList();
    ~NewsList() override;

    int getNumItems() const noexcept { return items.size(); }
    NewsItem* getItem (int index) const noexcept { return items[index]; }
    API_Adaptor& getClient() noexcept { return *client; }
    /** What the page says while it shows no cards: why there are none, or empty while it waits. */
    const juce::String& getStatusText() const noexcept { return statusText; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    std::unique_ptr<API_Adaptor> client;
    juce::OwnedArray<NewsItem> items;
    juce::String statusText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};
