/*
 * Draws the preset browser's results and its search messages into picture sheets for judging by
 * eye; the assertions cover the saved files and the wait for a search to end, not the look. The
 * first test fills the columns by hand, runs the tile animation to its end, then collects the
 * browser, its tiles and rows, a pack in mid-download and the drag image. The second opens a fresh
 * browser for each search outcome and draws it once the search has come to rest. Data has to be in
 * place before the browser or download that reads it starts.
 */
#include "ResultColumnsSupport.h"

#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "ui/foundation/StyleSheet.h"

namespace result_snapshot_tests
{
namespace
{
using namespace browser_testing;

using ResultSnapshots = ResultColumnsTest;

/** Renders the result columns, their tiles and rows in their states beside the colours they should show. */
TEST_F (ResultSnapshots, TilesRowsAndTheDragImage)
{
    // An installed pack with its artwork in its folder, and one known only online.
    const auto folder = SharedConstants::userPresetsFolder().getChildFile ("Preset Effect/Keys");
    // The output stream below creates the file but not its parent folders, so this has to come
    // first.
    folder.createDirectory();
    {
        juce::Image art (juce::Image::RGB, 256, 256, true);
        juce::Graphics g (art);
        g.setGradientFill (juce::ColourGradient (juce::Colours::darkcyan, 0, 0, juce::Colours::darkmagenta, 256, 256, false));
        g.fillAll();
        // The stream buffers what it is given and flushes it when it is destroyed at the end of
        // this block, so the picture is complete on disk before the browser opens.
        juce::FileOutputStream out (folder.getChildFile ("cover.png"));
        juce::PNGImageFormat().writeImageToStream (art, out);
    }
    // Lows gets a folder without a cover, to set beside the tile that has one.
    SharedConstants::userPresetsFolder().getChildFile ("Preset Effect/Lows").createDirectory();

    auto& browser = openBrowser ("Preset Effect", false);
    auto all = addPack ({ { "name", "All" }, { "id", -1 } });
    auto keys = addPack ({ { "name", "Keys" }, { "id", 3 }, { "plugin", "Preset Effect" }, { "preset_count", 0 } });
    auto lows = addPack ({ { "name", "Lows" }, { "id", 4 }, { "plugin", "Preset Effect" }, { "preset_count", 12 } });
    auto online = addPack ({ { "name", "Far Away Strings With A Long Name" }, { "id", 5 }, { "preset_count", 240 } });

    // The last tag has a comma inside its quotes: a plain split at commas gives four pieces, while
    // one that honours quotes gives three.
    for (auto* name : { "Warm Pad", "Glass Keys", "Felt Piano" })
        addEntry (keys, { { "name", name }, { "tags", "soft,warm,\"keys, felt\"" } });

    auto previewed = addEntry (keys, { { "title", "Online Preview With A Rather Long Title" }, { "tags", "pad" } });
    {
        juce::ValueTree asset ("asset");
        asset.setProperty ("preview_link", "https://example.invalid/p.mp3", nullptr);
        previewed.appendChild (asset, nullptr);
    }

    for (int i = 0; i < 4; ++i)
        addEntry (all, { { "name", "Entry " + juce::String (i) } });

    settle();
    packs().setSelectedPack (keys);
    // The column is given the list directly, so the rows drawn below do not depend on the
    // selection having filled it.
    cols().getPresetColumn().setPresetList (keys.getChildWithName ("presets"));

    // animateStep returns false once nothing is left to move, so the tiles reach their final size
    // without waiting for real time.
    while (packs().animateStep()) {}

    for (int i = 0; i < packs().getNumItems(); ++i)
        packs().getItem (i)->refreshNow();

    settle();

    auto& tileOf = packs();
    // The swatch colours are looked up through a live tile, so they follow the style in force
    // instead of repeating fixed values. This needs at least one tile in the column.
    const auto panel = tileOf.getItem (0)->findColour (StyleSheet::panelColourId);
    const auto text = tileOf.getItem (0)->findColour (StyleSheet::textColourId);
    const auto control = tileOf.getItem (0)->findColour (StyleSheet::controlColourId);

    snapshots::Sheet sheet ("Preset browser results", 3, 240, 120);
    sheet.add ("browser, Keys selected (1x)", browser, { { "panel", panel }, { "text", text }, { "control", control } });

    for (int i = 0; i < packs().getNumItems(); ++i)
    {
        auto& tile = *packs().getItem (i);
        // The caption is built from what the tile reports about itself, so a wrong state can be
        // read off the sheet. A selected Keys tile with its cover loaded gives "Keys, selected,
        // installed, picture".
        const auto label = tile.getPack()["name"].toString() + (tile.isSelected() ? ", selected" : "") + (tile.isInstalled() ? ", installed" : ", not installed")
                           + (tile.getImage().isValid() ? ", picture" : "");
        sheet.add (label + " (2x)", snapshots::render (tile, 2.0f), { { "panel 80%", panel.withAlpha (0.8f) }, { "text", text } });
    }

    for (int i = 0; i < rows().getNumItems(); ++i)
    {
        auto& row = *rows().getItem (i);
        // The selection is set before each row is drawn: row 1 is selected for its own picture,
        // and the empty tree passed for row 2 clears it again. The captions run "even row", "odd
        // row, selected", "even row", "odd row".
        rows().setSelectedPreset (i == 1 ? row.getEntry() : juce::ValueTree());
        sheet.add (juce::String (i % 2 == 0 ? "even" : "odd") + " row" + (i == 1 ? ", selected" : "") + " (2x)", snapshots::render (row, 2.0f),
                   { { "pill (control 60%)", control.withAlpha (0.6f) }, { "text", text } });
    }

    // The online pack while it downloads: ten presets, each answered slowly, caught
    // after three of them (progress 0.3).
    {
        juce::ValueTree record ("response");
        record.setProperty ("id", 5, nullptr);
        record.setProperty ("name", online["name"], nullptr);
        record.setProperty ("plugin", "Preset Effect", nullptr);
        juce::ValueTree names ("presets");

        for (int i = 0; i < 10; ++i)
            names.setProperty ("p" + juce::String (i), "Strings " + juce::String (i), nullptr);

        record.appendChild (names, nullptr);
        auto& library = shared->getLibraryManager();
        // downloadPack is given just the plugin name and the id, so the record with the ten preset
        // names is stored before it is called.
        library.storePackInfo ("Preset Effect", record);

        StandInServer::Reply slow;
        slow.body = StandInServer::textBlock ("[]");
        slow.delayMs = 400;
        // The slow reply has to be in place before the download sends its first request.
        server.setReply ("presets/get_preset/", slow);
        library.downloadPack ("Preset Effect", 5);

        // With requests sent one after another, a fourth one means that three have been answered,
        // and 3 of 10 is 0.3. At 400 ms each this takes about 1.2 s, well inside the 10 s limit.
        // On a timeout the sheet goes without this tile.
        if (runMessageLoopUntil ([&] { return server.getRequests ("presets/get_preset/").size() >= 4; }, 10000))
        {
            for (int i = 0; i < packs().getNumItems(); ++i)
            {
                // The tile is found by its pack id, so the order of the column does not matter.
                if ((int) packs().getItem (i)->getPack()["id"] != 5)
                    continue;

                auto& tile = *packs().getItem (i);
                tile.refreshNow();
                sheet.add ("Far Away Strings, downloading at " + juce::String (library.getPackDownloadProgress(), 1) + " (2x)",
                           snapshots::render (tile, 2.0f), { { "panel 80%", panel.withAlpha (0.8f) }, { "text", text } });
            }
        }

        // Most of the ten presets are still outstanding; stopping here keeps the download from
        // running on behind the remaining pictures.
        library.stopPackDownload();
    }

    rows().setSelectedPreset ({});
    // Scaling to a fixed 400 by 40 keeps this picture the same size whatever createDragImage
    // returns.
    sheet.add ("drag image (2x)", juce::Image (PresetItem::createDragImage ("Warm Pad", panel, text, control))
                                      .rescaled (400, 40, juce::Graphics::highResamplingQuality),
               { { "outline (control)", control } });

    sheet.add ("browser (2x)", snapshots::render (browser, 2.0f));
    EXPECT_TRUE (sheet.save ("browser-results").existsAsFile());
    juce::ignoreUnused (lows);
}

/** The browser's line about the search: nothing found, and the service out of reach with local results shown. */
TEST_F (ResultSnapshots, WhatTheBrowserSaysOfItsSearch)
{
    snapshots::Sheet sheet ("Browser outcomes (2x)", 1, 1100, 1260);
    // Lives as long as the loop, because the second case builds its service address from this
    // port.
    online_testing::ClosedLoopbackPort closed;

    // The label goes into the caption and the failure message; an empty typed text leaves the
    // search box untouched.
    struct Case { const char* label; const char* typed; bool online; };

    // "zz" occurs in neither "Warm Pad" nor "Keys", so the first case finds nothing; the second
    // types nothing, which leaves the local preset to be shown.
    for (const auto& c : { Case { "nothing found", "zz", false }, Case { "service out of reach, local results", "", true } })
    {
        // The address is set before the browser opens, so a search begun on opening already uses
        // it.
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, c.online ? "http://127.0.0.1:" + juce::String (closed.get()) + "/" : juce::String());
        setSharedQuery (true, c.online);
        auto& p = makeProcessor();
        p.addPreset ({ { "name", "Warm Pad" }, { "pack", "Keys" }, { "id", 1 } });
        auto& browser = open (p);
        // Drawn at scale 2, this size gives a picture of 1100 by 1200 pixels.
        browser.setSize (550, 600);
        auto& search = browser.getSearchLayout();

        if (juce::String (c.typed).isNotEmpty())
            search.getSearchBox().setText (c.typed, juce::sendNotification);

        // The line follows the search's end on the layout's timer: drawn once it says what the search says at rest.
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            // An empty line does not count as an outcome, and the comparison rules out text left
            // from an earlier stage of the search.
            const auto& text = search.getOutcomeLabel().getText();
            return ! search.isBusy() && text.isNotEmpty() && text == search.getSearch().describeOutcome();
        }, 15000)) << c.label;

        // The tiles grow on a timer: caught half-way, their size would depend on the machine's speed.
        testing_support::deliverPostedMessages();
        auto& tiles = search.getResultsArea().getPackColumn();

        while (tiles.animateStep()) {}

        testing_support::deliverPostedMessages();
        sheet.add (juce::String (c.label) + ": " + search.getOutcomeLabel().getText(), snapshots::render (browser, 2.0f));
        // browser, search and tiles all refer into the browser destroyed here, so this stays the
        // last step of a case.
        browsers.clear();
    }

    // The configuration is shared by the whole process, so the fixture server's address is put
    // back for whatever runs next.
    ProductConfig::set (ProductConfig::Keys::apiBaseUrl, server.getBaseUrl());
    EXPECT_TRUE (sheet.save ("browser-outcomes").existsAsFile());
}
} // namespace

} // namespace result_snapshot_tests
