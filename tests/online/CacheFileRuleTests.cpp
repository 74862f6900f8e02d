/*
 * Pins down which local file API_Adaptor::getCacheFileForUrl picks for a URL. SetUp configures the
 * API address first, so a URL built on the same base maps into the presets folder, while a link on
 * another host maps into the downloads folder. A default juce::File stands for a refused URL. Only
 * the all-users test creates files, because there the answer depends on which copy exists.
 */
#include "TestPrinters.h"
#include "support/TempDataFolder.h"

#include "base/ProductConfig.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"

#include <gtest/gtest.h>

namespace cache_file_rule_tests
{
namespace
{
// Mapping only: nothing here opens a connection.
const juce::String host { "https://cdn.example.test/" };

class CacheFileRule : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        ProductConfig::reload();
        ProductConfig::set (ProductConfig::Keys::apiBaseUrl, base);
    }

    // The setting is static and outlives the fixture object, so it is cleared here for the tests
    // that follow.
    void TearDown() override { ProductConfig::set (ProductConfig::Keys::apiBaseUrl, {}); }

    static juce::File cacheFile (const juce::String& urlText, bool allUsers = false)
    {
        return API_Adaptor::getCacheFileForUrl (juce::URL (urlText), allUsers);
    }

    // The names go in raw: juce::URL keeps parameters apart from the path, so a slash or ".." in a
    // name reaches the mapping as part of that name.
    juce::URL presetUrl (const juce::String& product, const juce::String& preset) const
    {
        return juce::URL (base + "presets/download_preset/").withParameter ("product_name", product).withParameter ("preset_name", preset);
    }

    const juce::String base { "http://127.0.0.1:9/api/" };
};

TEST_F (CacheFileRule, MapsLinkPathsIntoTheDownloadsFolder)
{
    // In the first row the underscore, the plus and the decoded %2B all end as spaces. A query is
    // dropped, doubled slashes count as one, and the escaped slash in ir%2FHall still separates
    // folders.
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        { "media/Drum_Loops/Kick+One%2BTwo.wav", "media/Drum Loops/Kick One Two.wav" },
        { "media/Pads/Warm%20Pad.wav?token=abc&x=1", "media/Pads/Warm Pad.wav" },
        { "a/5462/b.wav", "a/5462/b.wav" },        // real separators keep the folder
        { "a%2F5462%2Fb.wav", "a/1/b.wav" },       // escaped ones are rewritten
        { "a/%2F5462%2F/b.wav", "a/1/b.wav" },
        { "ir%2FHall%20A.wav", "ir/Hall A.wav" },
        { "media//x.wav", "media/x.wav" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cacheFile (host + c.path), SharedConstants::userDownloadsFolder().getChildFile (c.expected)) << c.path;
}

TEST_F (CacheFileRule, RefusesLinksThatWouldLeaveTheDownloadsFolder)
{
    // Decoding must come before the check, since %2E%2E and the half-escaped %2e. both become
    // "..". A single "." is refused too, although it would stay inside the folder, and so is an
    // empty path.
    for (const auto* path : { "../outside.wav",
                              "media/../../outside.wav",
                              "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd",
                              "media/%2E%2E/%2E%2E/x.wav",
                              "media/%2e./%2e./x.wav",
                              "%2E%2E%5C%2E%2E%5Cx.wav",
                              "media/./x.wav",
                              "" })
    {
        EXPECT_EQ (cacheFile (host + path), juce::File()) << path;
    }
}

TEST_F (CacheFileRule, PresetDownloadsMapToThePresetsFolder)
{
    const auto presets = SharedConstants::userPresetsFolder();

    EXPECT_EQ (API_Adaptor::getCacheFileForUrl (presetUrl ("Foo", "Bar"), false), presets.getChildFile ("Foo/Bar.fx"));

    // Each name stays one component inside the product's folder, or nothing is downloaded.
    for (const auto& [product, preset] : { std::pair<juce::String, juce::String> { "..", "Bar" },
                                           { ".", "Bar" },
                                           { "", "Bar" },
                                           { "Foo", "" } })
        EXPECT_EQ (API_Adaptor::getCacheFileForUrl (presetUrl (product, preset), false), juce::File()) << product << "/" << preset;

    // These names still give a file, and its exact name is left open; only its place is fixed.
    for (const auto& [product, preset] : { std::pair<juce::String, juce::String> { "../../x", "Bar" },
                                           { "Foo", "../../../evil" },
                                           { "Foo", ".." },
                                           { "Foo", "a/b\\c" },
                                           { "Foo/../..", "%2E%2E" } })
    {
        const auto file = API_Adaptor::getCacheFileForUrl (presetUrl (product, preset), false);
        EXPECT_TRUE (SafeFiles::isInside (file, presets)) << file.getFullPathName();
        // Stricter than isInside, which would also accept a deeper path such as Foo/x/Bar.fx.
        EXPECT_EQ (file.getParentDirectory().getParentDirectory(), presets) << file.getFullPathName();
    }
}

TEST_F (CacheFileRule, AllUsersFallbackFindsTheSharedCopy)
{
    const auto userFile = SharedConstants::userDownloadsFolder().getChildFile ("media/x.wav");
    const auto commonFile = SharedConstants::commonDownloadsFolder().getChildFile ("media/x.wav");
    const auto url = host + "media/x.wav";

    // In neither folder: the all-users path; only the user's form ignores it.
    EXPECT_EQ (cacheFile (url, true), commonFile);
    EXPECT_EQ (cacheFile (url, false), userFile);

    // The shared copy is created before the user's, so each stage adds one file and the last shows
    // that the user's copy wins when both exist.
    ASSERT_TRUE (commonFile.create().wasOk());
    EXPECT_EQ (cacheFile (url, true), commonFile);

    ASSERT_TRUE (userFile.create().wasOk());
    EXPECT_EQ (cacheFile (url, true), userFile);
}
} // namespace

} // namespace cache_file_rule_tests
