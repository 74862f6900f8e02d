/*
 * Shows one of three account pages at a time, picked from a strip of tabs on the left and
 * displayed in a viewport on the right. The strip keeps the selected index and broadcasts each
 * selection; the message arrives asynchronously and leads to resized(), the one place where pages
 * are swapped, sized and centred. The profile page's broadcasts take the same route. The pages
 * stay owned here for the whole life of the component, and the viewport only borrows the current
 * one.
 */
#include "AccountUI.h"

#include "parameters/MySharedData.h"
#include "ui/account/NewsList.h"
#include "ui/account/UpdatePanel.h"
#include "ui/account/UserProfileLayout.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
const char* const tabNames[] { "MY ACCOUNT", "NEWS", "GET UPDATES" };

// The bar covers x 4 to 14 on top of the highlight, which also starts at 4, so text at 24 keeps a
// gap of 10.
constexpr int barX = 4, barThickness = 10, textX = 24;
} // namespace

//==============================================================================
AccountUI::SectionSelector::SectionSelector()
{
    setWantsKeyboardFocus (true);
    setTitle ("Account sections");
}

// With three tabs and a height of 430, a band is 143: y 300 gives tab 2, and y 429 gives 3, which
// the limit brings back to 2. The minimum band of 1 prevents a division by zero in a strip that
// has no height yet.
int AccountUI::SectionSelector::tabAt (int y, int stripHeight)
{
    const auto band = juce::jmax (1, stripHeight / numTabs);
    return juce::jlimit (0, numTabs - 1, y / band);
}

// Limiting the index here lets the arrow keys pass selected + 1 or - 1 unchecked; at either end
// the selection just stays. Listeners are told even when the tab is unchanged.
void AccountUI::SectionSelector::setSelected (int tab)
{
    tab = juce::jlimit (0, numTabs - 1, tab);
    selected = tab;
    repaint();
    sendChangeMessage();
}

void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    setSelected (tabAt (juce::roundToInt (e.position.y), getHeight()));
}

bool AccountUI::SectionSelector::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::downKey)
    {
        setSelected (selected + 1);
        return true;
    }

    if (key == juce::KeyPress::upKey)
    {
        setSelected (selected - 1);
        return true;
    }

    // Keys not handled here are left for the parent components.
    return false;
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    // Must divide the height as tabAt() does, or clicks would miss the drawn tabs.
    const auto band = getHeight() / numTabs;
    const auto accent = getPaintColours().accent;
    g.setFont (StyleSheet::withProductFace (juce::Font (17.0f), *this));

    for (int i = 0; i < numTabs; ++i)
    {
        const juce::Rectangle<int> area (0, i * band, getWidth(), band);

        if (i == selected)
        {
            g.setColour (getPaintColours().control.withAlpha (0.5f));
            g.fillRect (area.withTrimmedLeft (barX));
            g.setColour (accent);
            g.fillRect (area.withX (barX).withWidth (barThickness));
        }

        // The selected tab's accent is made light enough to read on its highlight.
        const auto highlight = getPaintColours().background.overlaidWith (getPaintColours().control.withAlpha (0.5f));
        g.setColour (i == selected ? legibleText (accent, { highlight }, smallTextContrast) : getPaintColours().text);
        g.drawText (tabNames[i], area.withTrimmedLeft (textX), juce::Justification::centredLeft, true);
    }
}

//==============================================================================
AccountUI::AccountUI (InternalPlugin*)
    : sharedData (getSharedData()),
      profile (std::make_unique<UserProfileLayout>()),
      news (std::make_unique<NewsList>()),
      updates (std::make_unique<UpdatePanel> (sharedData->getUserData()))
{
    setName ("My Account");
    profile->addChangeListener (this);

    viewport.setScrollBarsShown (true, false);
    viewport.setTitle ("Account page");
    addAndMakeVisible (selector);
    addAndMakeVisible (viewport);
    selector.addChangeListener (this);

    // Comes last because it triggers resized(), which needs the pages and both child components in
    // place.
    setSize (panelWidth, panelHeight);
}

AccountUI::~AccountUI()
{
    selector.removeChangeListener (this);
    profile->removeChangeListener (this);
    // Detaches the borrowed page while it and the viewport both still exist.
    viewport.setViewedComponent (nullptr, false);
}

// The order must match tabNames, and resized() uses the result unchecked, so each tab index needs
// its own case.
juce::Component* AccountUI::getPage (int tab) const
{
    switch (tab)
    {
        case 0: return profile.get();
        case 1: return news.get();
        case 2: return updates.get();
        default: return nullptr;
    }
}

void AccountUI::resized()
{
    selector.setBounds (20, 50, 200, getHeight() - 70);
    viewport.setBounds (250, 40, getWidth() - 260, getHeight() - 50);

    for (int tab = 0; tab < SectionSelector::numTabs; ++tab)
    {
        auto* page = getPage (tab);

        if (tab != selector.getSelected())
        {
            page->setVisible (false);
            continue;
        }

        if (viewport.getViewedComponent() != page)
            viewport.setViewedComponent (page, false);

        page->setVisible (true);

        // Pages scroll only vertically, so each takes the view's width (less a scroll bar it needs).
        if (page->getHeight() == 0)
            page->setSize (page->getWidth(), viewport.getHeight());

        // Decided after an unsized page has been given the view's height. In a view 450 high, a
        // page of 600 gives up the bar's width, while one of 300 keeps the full width and moves to
        // y 75.
        const auto scrolls = page->getHeight() > viewport.getHeight();
        page->setBounds (0, 0, viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() : 0), page->getHeight());

        // A page lower than the view sits in its middle.
        if (page->getHeight() < viewport.getHeight())
            page->setTopLeftPosition (0, (viewport.getHeight() - page->getHeight()) / 2);
    }
}

void AccountUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.fillAll (getPaintColours().background);
}

// Calls resized() directly because the component's own bounds have not changed, so nothing else
// would trigger a new layout.
void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
    repaint();
    selector.repaint();
}
