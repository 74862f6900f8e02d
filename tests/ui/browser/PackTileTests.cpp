/*
 * Exercises pack tiles against files in the fixture's user folder and a test server: checking and
 * loading pictures, laying out buttons, deciding whether a pack is installed and uploading a
 * dropped picture. Small helpers encode pictures in memory, shorten them and build pack trees,
 * which the tests hand to a PackItem or PackColumn. Fetches and uploads need the message loop, so
 * those tests run it until an expected request has arrived. The fixture clears the signed-in user
 * and the developer list after each test.
 */
#include "ResultColumnsSupport.h"

#include "base/SharedConstants.h"
#include "online/SessionToken.h"
#include "ui/graphs/PictureDecoder.h"

namespace pack_tile_tests
{
namespace
{
using namespace browser_testing;

// Encoding at run time gives bytes that end exactly as the format's writer ends them, which the
// tests for complete and shortened pictures rely on.
juce::MemoryBlock pictureBytes (juce::ImageFileFormat& format, int w = 16, int h = 16)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    image.clear (image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock pngBytes()
{
    juce::PNGImageFormat png;
    return pictureBytes (png);
}

juce::MemoryBlock jpegBytes()
{
    juce::JPEGImageFormat jpeg;
    return pictureBytes (jpeg);
}

// Copies the block without its last bytes. dropped must not exceed the block's size, because the
// unsigned subtraction would wrap to a huge length.
juce::MemoryBlock cut (const juce::MemoryBlock& block, size_t dropped)
{
    return { block.getData(), block.getSize() - dropped };
}

juce::ValueTree packWith (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::ValueTree pack ("pack");

    for (const auto& [key, value] : properties)
        pack.setProperty (key, value, nullptr);

    return pack;
}

class PackTiles : public ResultColumnsTest
{
protected:
    // Either way a user with the same id is signed in; only the email differs, so flipping the
    // flag shows the effect of the developer list.
    void signInAsDeveloper (bool developer)
    {
        ProductConfig::set (ProductConfig::Keys::developerEmails, "dev@example.com");
        auto user = shared->getUserData();
        user.setProperty ("email", developer ? "dev@example.com" : "someone@example.com", nullptr);
        user.setProperty ("id", 42, nullptr);
        API_Adaptor::setUserData (user);
    }

    // Undoes signInAsDeveloper() so that the next test inherits neither user nor developer list.
    // The base TearDown comes last, as shared is still needed here.
    void TearDown() override
    {
        shared->clearUserData();
        ProductConfig::set (ProductConfig::Keys::developerEmails, {});
        ResultColumnsTest::TearDown();
    }

    juce::File writeFile (const juce::String& relative, const juce::MemoryBlock& data)
    {
        const auto file = dataFolder.getUserFolder().getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }
};

TEST_F (PackTiles, APictureFileCountsAsCompleteWhenItEndsAsItsKindMust)
{
    const auto png = pngBytes(), jpeg = jpegBytes();

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool complete;
    };

    // Both content and name matter. cut.png lacks only its last byte, and eleven.png has the whole
    // 8-byte PNG signature plus 3 bytes of filler, so a right beginning is not enough. A PNG named
    // .jpg and a JPEG named .png pass because recognised bytes outweigh the name. Plain text fails
    // as .png or .jpg, yet passes as .gif or .txt, for which no ending is demanded.
    const Case cases[] = {
        { "empty.png", {}, false },
        { "short.png", juce::MemoryBlock ("\x89PN", 3), false },
        { "whole.png", png, true },
        { "cut.png", cut (png, 1), false },
        { "eleven.png", juce::MemoryBlock ("\x89PNG\r\n\x1a\n123", 11), false },
        { "whole.jpg", jpeg, true },
        { "cut.jpeg", cut (jpeg, 1), false },
        { "png-inside.jpg", png, true },
        { "jpeg-inside.png", jpeg, true },
        { "text.png", juce::MemoryBlock ("hello, world", 12), false },
        { "text.jpg", juce::MemoryBlock ("hello, world", 12), false },
        { "text.gif", juce::MemoryBlock ("hello, world", 12), true },
        { "notes.txt", juce::MemoryBlock ("hi!!", 4), true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PackItem::isCompleteImageFile (writeFile (juce::String ("pictures/") + c.name, c.data)), c.complete) << c.name;

    // Neither a missing file nor a folder counts, even though files of other kinds are let
    // through.
    EXPECT_FALSE (PackItem::isCompleteImageFile (dataFolder.getUserFolder().getChildFile ("missing.png")));
    EXPECT_FALSE (PackItem::isCompleteImageFile (dataFolder.getUserFolder())) << "a folder";
}

TEST_F (PackTiles, OnlyTheSelectedNamedPackShowsItsButtonsBelowItsMiddle)
{
    struct Case
    {
        const char* name;
        bool selected;
        int width;
        bool buttons;
    };

    for (const auto& c : { Case { "Keys", true, 200, true }, Case { "Keys", true, 120, true }, Case { "Keys", false, 200, false },
                           Case { "All", true, 200, false }, Case { "User", true, 200, false } })
    {
        PackColumn column;
        column.setSize (c.width, 100);
        juce::ValueTree packsNode ("packs");
        packsNode.appendChild (packWith ({ { "name", "Other" }, { "id", 1 } }), nullptr);
        packsNode.appendChild (packWith ({ { "name", c.name }, { "id", 2 } }), nullptr);
        column.addPacks (packsNode);
        column.setSelectedPack (packsNode.getChild (c.selected ? 1 : 0));

        // Tiles reach their final size in steps, so the animation runs to its end before anything
        // is measured.
        while (column.animateStep()) {}

        auto& tile = *column.getItem (1);
        const auto w = tile.getWidth(), h = tile.getHeight();
        EXPECT_EQ (h, c.selected ? juce::jmin (c.width, 200) : c.width / 2) << c.name;

        // A button is a sixth of the tile's width, at most 30. On a 200 by 200 tile, 200 / 6 = 33
        // is capped to 30, so the view button starts at x = 100 - 30 - 2 = 68, the download button
        // at 102, and both at y = 200 - 30 - 4 = 166. Hidden buttons are placed the same way.
        const auto s = juce::jmin (w / 6, 30);
        EXPECT_EQ (tile.getViewButton().isVisible(), c.buttons) << c.name << " " << c.width;
        EXPECT_EQ (tile.getDownloadButton().isVisible(), c.buttons) << c.name << " " << c.width;
        EXPECT_EQ (tile.getViewButton().getBounds(), juce::Rectangle<int> (w / 2 - s - 2, h - s - 4, s, s)) << c.width;
        EXPECT_EQ (tile.getDownloadButton().getBounds(), juce::Rectangle<int> (w / 2 + 2, h - s - 4, s, s)) << c.width;
    }
}

TEST_F (PackTiles, ACachedPictureIsShownAndABrokenOneFetchedAgainTwiceAtMost)
{
    struct Case
    {
        const char* what;
        juce::MemoryBlock served;
        int fetches;
        bool shown;
    };

    // Dropping 12 bytes removes the PNG's whole closing IEND chunk (4 length, 4 type, 4 checksum)
    // and leaves the pixel data alone. Three fetches are the first one and two retries.
    const Case cases[] = {
        { "whole", pngBytes(), 1, true },
        { "truncated", cut (pngBytes(), 12), 3, false },
        { "not a picture", juce::MemoryBlock ("<html>gone</html>", 17), 3, false },
    };

    int n = 0;

    for (const auto& c : cases)
    {
        const auto path = "art/cover-" + juce::String (n++) + ".png";
        server.setFile (path, c.served);
        PackItem tile (packWith ({ { "name", "Keys" }, { "id", 9 }, { "image_link", server.getBaseUrl() + path } }));
        tile.setSize (200, 200);

        // Waiting for at least this many ends the wait even if too many arrive; the exact count is
        // checked after the pause.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return requestsTo (path.toRawUTF8()) >= c.fetches; })) << c.what;

        if (c.shown)
        {
            EXPECT_TRUE (runMessageLoopUntil ([&] { return tile.getImage().isValid(); })) << c.what;
        }

        // Well past another retry: no further fetch.
        runMessageLoopFor (1500);
        EXPECT_EQ (requestsTo (path.toRawUTF8()), c.fetches) << c.what;
        EXPECT_EQ (tile.getImage().isValid(), c.shown) << c.what;
    }
}

TEST_F (PackTiles, APackIsInstalledByItsOwnFolderOrLibraryEntriesNeverByAPathOutsideIt)
{
    // Outside is a real folder that "../Outside" reaches from "Preset Effect", so that name must
    // be turned down for its form, not because nothing is there.
    const auto presets = SharedConstants::userPresetsFolder();
    presets.getChildFile ("Preset Effect/Keys").createDirectory();
    presets.getChildFile ("Outside").createDirectory();
    SharedConstants::userDataFolder().getChildFile ("Samples/Drums").createDirectory();

    {
        auto& library = shared->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        juce::ValueTree entry ("preset");
        entry.setProperty ("pack", "listed pack", nullptr);
        library.getPackList ("Preset Effect").appendChild (entry, nullptr);
    }

    struct Case
    {
        const char* name;
        const char* plugin;
        bool installed;
    };

    // Keys is found by its folder, Listed Pack only through the library entry, whose lower-case
    // spelling shows that case does not count. Drums, without a plugin, is found under Samples.
    // All and User need neither folder nor entry, Strings has neither, and the rest climb with
    // ".." in the name or the plugin.
    for (const auto& c : { Case { "Keys", "Preset Effect", true }, Case { "Listed Pack", "Preset Effect", true },
                           Case { "Drums", "", true }, Case { "All", "", true }, Case { "User", "Other", true },
                           Case { "Strings", "Preset Effect", false }, Case { "../Outside", "Preset Effect", false },
                           Case { "..", "Preset Effect", false }, Case { "Keys", "..", false },
                           Case { "../../Samples/Drums", "x", false } })
    {
        PackItem tile (packWith ({ { "name", c.name }, { "plugin", c.plugin } }));
        EXPECT_EQ (tile.isInstalled(), c.installed) << c.name << " / " << c.plugin;
    }
}

TEST_F (PackTiles, WithoutALinkThePictureComesFromThePacksFolder)
{
    const auto folder = SharedConstants::userPresetsFolder().getChildFile ("Preset Effect/Keys");
    folder.createDirectory();
    const auto picture = folder.getChildFile ("cover.png");
    const auto png = pngBytes();
    picture.replaceWithData (png.getData(), png.getSize());

    PackItem tile (packWith ({ { "name", "Keys" }, { "plugin", "Preset Effect" } }));
    tile.setSize (200, 200);
    tile.refreshNow();
    EXPECT_TRUE (tile.getImage().isValid());
    EXPECT_EQ (tile.getImageFile(), picture.getFullPathName());

    // This name leads back to the very folder that just supplied a picture, so only its climbing
    // form can make the lookup fail.
    PackItem elsewhere (packWith ({ { "name", "../Preset Effect/Keys" }, { "plugin", "Preset Effect" } }));
    elsewhere.refreshNow();
    EXPECT_FALSE (elsewhere.getImage().isValid()) << "a hostile name finds no folder";
}

TEST_F (PackTiles, ADroppedPictureIsUploadedForADeveloperAndLeftToTheServerToAllow)
{
    server.setJson ("presets/pack/update/", "{}");
    server.setJson ("clips/pack/update/", "{}");
    const auto png = writeFile ("drop/cover.png", pngBytes());
    const auto fake = writeFile ("drop/fake.png", juce::MemoryBlock ("not a picture", 13));
    const auto text = writeFile ("drop/notes.txt", juce::MemoryBlock ("hi", 2));
    ASSERT_TRUE (SessionToken::store ("token-for-tests").wasOk());

    struct Case
    {
        const char* what;
        bool developer;
        juce::File file;
        bool sampled;
        const char* endpoint; // empty: nothing is sent
    };

    const Case cases[] = {
        { "developer, preset pack", true, png, false, "presets/pack/update/" },
        { "developer, sample pack", true, png, true, "clips/pack/update/" },
        { "another user", false, png, false, "" },
        { "not a picture", true, fake, false, "" },
        { "other file", true, text, false, "" },
    };

    for (const auto& c : cases)
    {
        signInAsDeveloper (c.developer);
        // Both endpoints are summed so that an upload sent to the wrong one is noticed as well.
        const auto before = requestsTo ("presets/pack/update/") + requestsTo ("clips/pack/update/");
        auto pack = c.sampled ? packWith ({ { "name", "Drums" }, { "id", 12 }, { "producer", "Lee" } })
                              : packWith ({ { "name", "Keys" }, { "id", 12 } });
        PackItem tile (pack);
        // Interest in a drag depends on the user alone: a developer's fake picture or text file is
        // accepted here and turned down only on the drop.
        EXPECT_EQ (tile.isInterestedInFileDrag ({ c.file.getFullPathName() }), c.developer) << c.what;
        tile.filesDropped ({ c.file.getFullPathName() }, 10, 10);

        if (juce::String (c.endpoint).isEmpty())
        {
            runMessageLoopFor (300);
            EXPECT_EQ (requestsTo ("presets/pack/update/") + requestsTo ("clips/pack/update/"), before) << c.what;
            continue;
        }

        ASSERT_TRUE (runMessageLoopUntil ([&] { return requestsTo (c.endpoint) > 0; })) << c.what;
        const auto request = server.getRequests (c.endpoint).back();
        EXPECT_EQ (request.field ("id"), "12") << c.what;
        ASSERT_EQ (request.files.size(), 1u) << c.what;
        EXPECT_EQ (request.files[0].name, "pack_image");
        // The session token goes along, which lets the server decide for itself whether this user
        // may change the pack.
        EXPECT_EQ (request.header ("Authorization"), "Bearer token-for-tests") << c.what;
        server.setJson (c.endpoint, "{}");
    }

    SessionToken::clear();
}
} // namespace

} // namespace pack_tile_tests
