/*
 * Builds the search panel and ties its controls to one PresetSearch. Typing and toggle clicks
 * change the query and then go through startSearch, which clears the columns when asked, starts
 * the search and shows its outcome. News comes back through changeListenerCallback, while a timer
 * repaints the busy arc and shows the outcome once more when the work ends. The columns hold a
 * reference to the search, so the search must be constructed before them and destroyed after them,
 * as the member order in the class ensures.
 */
#include "ui/browser/SearchLayout.h"

#include "library/LibraryManager.h"
#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
// About 30 repaints a second, enough for the busy arc to look smooth.
constexpr int busyFrameMs = 33;
constexpr int boxHeight = 30, outcomeHeight = 18, gapBelowBox = 4;
// Below this width the outcome line may need two lines (a browser folded out beside a panel).
constexpr int twoLineOutcomeWidth = 480;

// Without a processor the source keeps its defaults: no name, catalogue or rescan callback is
// filled in.
std::unique_ptr<PresetSearch> makeSearch (InternalPlugin* p)
{
    PresetSearch::Source source;

    if (p != nullptr)
    {
        source.processorName = p->getName();
        source.catalogue = &p->getPresetCatalogue();
        // The callback holds a weak reference, so a rescan requested after the processor is
        // deleted does nothing.
        source.rescan = [weak = juce::WeakReference<InternalPlugin> (p)]
        {
            if (auto* processor = weak.get())
                processor->startPresetSearch();
        };
    }

    return std::make_unique<PresetSearch> (getSharedData()->getLibraryManager(), std::move (source));
}
} // namespace

SearchLayout::SearchLayout (InternalPlugin* p)
    : processor (p),
      search (makeSearch (p)),
      columns (p, *search)
{
    setName ("search layout");
    setColour (StyleSheet::shadowColourId, juce::Colours::transparentBlack);

    addAndMakeVisible (columns);
    columns.onFocusChanged = [this] (const juce::ValueTree& tree) { setFocusedTree (tree); };
    // The panel's callback is looked up when an entry loads, so an owner can set it after
    // construction.
    columns.onEntryLoaded = [this]
    {
        if (onEntryLoaded != nullptr)
            onEntryLoaded();
    };

    addAndMakeVisible (searchBox);
    searchBox.addListener (this);

    outcome.setName ("search outcome");
    outcome.setJustificationType (juce::Justification::centred);
    outcome.setInterceptsMouseClicks (false, false);
    outcome.setFont (StyleSheet::withProductFace (juce::Font (13.0f), *this));
    // A long outcome breaks into its second line rather than shrink to an unreadable size.
    outcome.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (outcome);

    const auto initial = search->getQuery();
    auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    for (auto* toggle : { &localButton, &onlineButton })
    {
        const bool isLocal = toggle == &localButton;
        addAndMakeVisible (toggle);

        if (sheet != nullptr)
        {
            if (isLocal)
                toggle->setImages (&sheet->homeIcon, nullptr, nullptr, nullptr, &sheet->homeOnIcon);
            else
                toggle->setImages (&sheet->globeIcon, nullptr, nullptr, nullptr, &sheet->globeOnIcon);
        }

        toggle->setTooltip (isLocal ? "Search local" : "Search online");
        toggle->setTitle (isLocal ? "Search local" : "Search online");
        toggle->setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
        toggle->setClickingTogglesState (true);
        // The toggles take over the query's state silently; a notification here would amount to a
        // click and start a search during construction.
        toggle->setToggleState (isLocal ? initial.useLocal : initial.useOnline, juce::dontSendNotification);
        toggle->setColour (StyleSheet::controlColourId, juce::Colours::transparentBlack);
        toggle->addListener (this);
    }

    search->addChangeListener (this);

    if (p != nullptr)
        p->addChangeListener (this);

    // The first search comes last because it uses the columns, the outcome line and the timer, and
    // its change messages need the listener added above.
    resized();
    startSearch (true);
}

SearchLayout::~SearchLayout()
{
    // The weak reference is null if the processor was deleted first, and then there is nothing
    // left to unregister from.
    if (processor != nullptr)
        processor->removeChangeListener (this);

    search->removeChangeListener (this);
    stopTimer();

    searchBox.removeListener (this);
    localButton.removeListener (this);
    onlineButton.removeListener (this);
}

//==============================================================================
int SearchLayout::boxWidthFor (int panelWidth) noexcept
{
    // The division is done in integers before scaling: a panel 500 wide gives 166, then 190.9, cut
    // to 190. A panel 300 wide would give 115, so the minimum of 140 applies.
    return juce::jmax (140, (int) ((float) (panelWidth / 3) * 1.15f));
}

void SearchLayout::resized()
{
    const auto w = getWidth();
    const auto boxWidth = boxWidthFor (w);
    // The 58 is room for two toggles of 25 with a gap of 4 after each, so toggles and box are
    // centred as one group. For a width of 500 the box is 190 wide, the toggles start at 126 and
    // 155, and the box at 184.
    auto x = w / 2 - (int) (boxWidth + 58.0) / 2;

    for (auto* toggle : { &localButton, &onlineButton })
    {
        // A hidden toggle does not advance x, so the box moves left into its place.
        if (! toggle->isVisible())
            continue;

        toggle->setBounds (x, 5, 25, 20);
        x = toggle->getRight() + 4;
    }

    searchBox.setBounds (x, 0, boxWidth, boxHeight);
    auto below = getLocalBounds().withTrimmedTop (searchBox.getBottom() + gapBelowBox);
    // The line's room is kept while it is empty too, so the rows never move when it fills.
    const int outcomeLines = w < twoLineOutcomeWidth ? 2 : 1;
    outcome.setBounds (below.removeFromTop (outcomeLines * outcomeHeight).reduced (6, 0));
    // The gap already trimmed below the box counts towards the 8. With one outcome line the line
    // spans 34 to 52 and the columns start at 56; with two they start at 74.
    columns.setBounds (below.withTrimmedTop (8 - gapBelowBox));
}

void SearchLayout::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().shadow);
}

// Drawn over the children so that neither the box nor the columns can cover the arc.
void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    if (! isBusy())
        return;

    // A search begun through searchLocal does not pass through startSearch, so painting also makes
    // sure the timer runs.
    if (! isTimerRunning())
        startTimer (busyFrameMs);

    const auto box = searchBox.getBounds().toFloat();
    const auto centre = juce::Point<float> (box.getRight() + 20.0f, box.getY() + (box.getHeight() - 16.0f) * 0.5f + 8.0f);
    // The angle comes from the clock, not from a frame count: one turn a second, a quarter turn at
    // 250 ms, however late the timer fires. The arc itself covers three quarters of a circle.
    const auto a = (float) (juce::Time::getMillisecondCounter() % 1000) / 1000.0f * juce::MathConstants<float>::twoPi;

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, 6.0f, 6.0f, 0.0f, a, a + 1.5f * juce::MathConstants<float>::pi, true);
    g.setColour (getPaintColours().text.withAlpha (0.7f));
    g.strokePath (arc, juce::PathStrokeType (2.0f));
}

void SearchLayout::timerCallback()
{
    // The repaint is requested before the busy check, so the last tick also wipes the arc off the
    // panel.
    repaint();

    if (! isBusy())
    {
        stopTimer();
        showOutcome();
    }
}

void SearchLayout::showOutcome()
{
    const auto text = search->describeOutcome();

    if (text == outcome.getText())
        return;

    outcome.setText (text, juce::dontSendNotification);
    outcome.setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId).withAlpha (0.85f));
}

//==============================================================================
void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox)
        return;

    const auto text = searchBox.getText();

    // The placeholder in the box stands for no search term, whatever its letter case.
    if (text.equalsIgnoreCase (SearchBox::placeholderText))
    {
        // The flag tells whether a term was really removed. Without it, the placeholder in a box
        // that had no term would clear the results and search again. It is read straight after
        // updateQuery, which must therefore have run the change by then.
        bool changed = false;
        search->updateQuery ([&changed] (SearchQuery& q)
        {
            changed = q.search.isNotEmpty();
            q.search = {};
            q.page = 1;
        });

        if (! changed)
            return;
    }
    else
    {
        // A new term starts at the first page and drops the pack filter, whereas clearing the term
        // above leaves the filter in place.
        search->updateQuery ([&text] (SearchQuery& q)
        {
            q.search = text;
            q.page = 1;
            q.packId = -1;
            q.packName = {};
        });
    }

    startSearch (true);
}

void SearchLayout::buttonClicked (juce::Button* b)
{
    if (b != &localButton && b != &onlineButton)
        return;

    const auto useLocal = localButton.getToggleState(), useOnline = onlineButton.getToggleState();
    const auto q = search->updateQuery ([&] (SearchQuery& s)
    {
        s.useLocal = useLocal;
        s.useOnline = useOnline;
    });

    // The next browser opened starts with these toggles.
    auto& api = search->getLibrary().getApi();
    // Only the two source flags go into the shared query; this panel's term, page and pack stay
    // out of it.
    auto shared = api.getLastQuery();
    shared.useLocal = q.useLocal;
    shared.useOnline = q.useOnline;
    api.setLastQuery (shared);

    resized();
    startSearch (true);
}

void SearchLayout::startSearch (bool resetResults, bool userStarted)
{
    if (resetResults)
    {
        // Rows and focus go before the search starts, so the focus listener hears of the loss
        // before new results can arrive. Without resetResults both stay as they are.
        columns.reset();
        setFocusedTree ({});
    }

    search->startSearch (resetResults, userStarted);
    showOutcome();
    resized();

    if (isBusy())
        startTimer (busyFrameMs);
}

void SearchLayout::setFocusedTree (const juce::ValueTree& tree)
{
    // Stored before the callback runs, so a listener that calls getFocusedTree sees the new entry.
    focusedTree = tree;

    if (onFocusChanged != nullptr)
        onFocusChanged (focusedTree);
}

void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (processor != nullptr && source == processor.get())
    {
        // A processor change only requests a search here; the outcome follows with the search's
        // own change message.
        search->requestChangeDrivenSearch();
        return;
    }

    // The search changed its outcome (the columns follow the results tree themselves).
    if (isBusy() && ! isTimerRunning())
        startTimer (busyFrameMs);

    showOutcome();
    repaint();
}
