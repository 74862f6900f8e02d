#pragma once

#include "BrowserTestSupport.h"
#include "../windows/DesktopEventSupport.h"
#include "support/Snapshots.h"

namespace browser_testing
{
using online_testing::StandInServer;

/** A browser whose searches are off, so the test fills the results tree itself,
    changing it under the results lock as the search threads do. */
class ResultColumnsTest : public BrowserTest
{
protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        setSharedQuery (false, false);
    }

    PresetBrowserLayout& openBrowser (const juce::String& processorName = "Preset Effect", bool onDesktop = true)
    {
        auto& p = makeProcessor (processorName);
        auto& browser = open (p, onDesktop);
        layout = &browser.getSearchLayout();
        testing_support::deliverPostedMessages();
        return browser;
    }

    SearchCols& cols() { return layout->getResultsArea(); }
    PackColumn& packs() { return cols().getPackColumn(); }
    PresetColumn& rows() { return cols().getPresetColumn(); }

    /** Appends a pack node with properties and, unless withoutList, an empty "presets" list. */
    juce::ValueTree addPack (std::initializer_list<std::pair<const char*, juce::var>> properties, bool withoutList = false)
    {
        juce::ValueTree pack ("pack");

        for (const auto& [key, value] : properties)
            pack.setProperty (key, value, nullptr);

        if (! withoutList)
            pack.appendChild (juce::ValueTree ("presets"), nullptr);

        layout->getResultsTree().getOrCreateChildWithName ("packs", nullptr).appendChild (pack, nullptr);
        return pack;
    }

    juce::ValueTree addEntry (juce::ValueTree pack, std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree entry ("preset");

        for (const auto& [key, value] : properties)
            entry.setProperty (key, value, nullptr);

        pack.getOrCreateChildWithName ("presets", nullptr).appendChild (entry, nullptr);
        return entry;
    }

    /** Lets the posted tree messages and layouts run. */
    static void settle() { testing_support::deliverPostedMessages(); }

    /** Scrolls a viewport to the end of what it shows, from the top, as a user's drag does. */
    static void scrollToEnd (juce::Viewport& viewport)
    {
        viewport.setViewPosition (0, 0);
        testing_support::deliverPostedMessages();
        viewport.setViewPosition (0, viewport.getViewedComponent()->getHeight());
        testing_support::deliverPostedMessages();
    }

    static void doubleClickThroughPeer (juce::Component& c, juce::Point<int> local)
    {
        auto* peer = c.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto at = peer->getComponent().getLocalPoint (&c, local).toFloat();
        const auto now = juce::Time::currentTimeMillis();
        using Source = juce::MouseInputSource;
        const juce::ModifierKeys up, down (juce::ModifierKeys::leftButtonModifier);
        int step = 0;

        for (const auto& mods : { up, down, up, down, up })
        {
            if (! juce::ComponentPeer::isValidPeer (peer))
                break;

            peer->handleMouseEvent (Source::InputSourceType::mouse, at, mods, Source::defaultPressure, Source::defaultOrientation, now + 5 * step++);
        }
    }

    /** A preview link served by the stand-in; its cache file is not there yet. */
    juce::String servedLink (const juce::String& path)
    {
        server.setFile (path, juce::MemoryBlock ("RIFF....WAVE", 12));
        return server.getBaseUrl() + path;
    }

    SearchLayout* layout = nullptr;
};
} // namespace browser_testing
