/*
 * Pins down the shared ranges, file extension lists, folder layout and display names that other
 * code relies on. The range and name tests are plain lookups with no state between them. The
 * folder tests depend on process-wide state, the environment, so one takes its roots from a
 * fixture and another clears the variable and puts it back.
 */
#include "base/PresetNaming.h"
#include "base/SharedConstants.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

namespace shared_constants_tests
{
namespace
{
// The middle of the travel is neither the arithmetic mean of 20 and 20000 (10010) nor the
// geometric mean (about 632), so a linear or purely logarithmic mapping would fail here.
TEST (MelFrequencyRange, MapsMidTravelTo800HzAndTheEndsToTheAudioBand)
{
    const auto& r = SharedConstants::melFrequencyRange();

    // The tolerance in Hz grows with the frequency, because float rounding does too.
    const struct { float proportion; float hz; float tolerance; } table[] = {
        { 0.0f, 20.0f, 0.01f },
        { 0.5f, 800.0f, 0.5f },
        { 1.0f, 20000.0f, 1.0f },
    };

    for (const auto& row : table)
    {
        EXPECT_NEAR (r.convertFrom0to1 (row.proportion), row.hz, row.tolerance) << row.proportion;
        EXPECT_NEAR (r.convertTo0to1 (row.hz), row.proportion, 1.0e-4f) << row.hz;
    }

    // Frequencies outside the range are clamped to the ends: 10 Hz gives exactly 0 and 30 kHz
    // exactly 1.
    EXPECT_EQ (r.convertTo0to1 (10.0f), 0.0f);
    EXPECT_EQ (r.convertTo0to1 (30000.0f), 1.0f);
    EXPECT_EQ (r.start, 20.0f);
    EXPECT_EQ (r.end, 20000.0f);
    EXPECT_FLOAT_EQ (r.interval, 0.1f);

    // Steps through the travel in hundredths and requires a strict rise, so no two positions share
    // a frequency.
    float previous = 0.0f;

    for (int i = 1; i <= 100; ++i)
    {
        const auto hz = r.convertFrom0to1 ((float) i / 100.0f);
        EXPECT_GT (hz, previous);
        previous = hz;
    }
}

TEST (ButtonRange, SnapsAtHalf)
{
    const auto& r = SharedConstants::buttonRange();
    EXPECT_EQ (r.snapToLegalValue (0.49f), 0.0f);
    EXPECT_EQ (r.snapToLegalValue (0.5f), 1.0f);
    EXPECT_EQ (r.snapToLegalValue (0.9f), 1.0f);
    // Only snapping rounds to 0 or 1; the conversion leaves 0.25 as it is.
    EXPECT_EQ (r.convertFrom0to1 (0.25f), 0.25f);
}

TEST (SharedConstants, FileExtensionsInOrder)
{
    // Comparing string arrays checks the order as well as the contents.
    EXPECT_EQ (SharedConstants::audioFileExtensions(), juce::StringArray ({ ".wav", ".aif", ".aiff", ".flac", ".mp3" }));
    EXPECT_EQ (SharedConstants::imageFileExtensions(), juce::StringArray ({ ".jpg", ".jpeg", ".png" }));
    EXPECT_EQ (SharedConstants::companyName, "Quillmarsh");
}

class DataFolderLayout : public testing_support::TempDataFolderTest {};

TEST_F (DataFolderLayout, FollowsTheEnvironmentRoots)
{
    const auto user = dataFolder.getUserFolder();
    const auto common = dataFolder.getSharedFolder();

    // The folders are looked up while this table is built, so the fixture must already have set
    // the roots.
    const struct { juce::File actual; juce::File expected; } table[] = {
        { SharedConstants::userDataFolder(), user },
        { SharedConstants::userDownloadsFolder(), user.getChildFile ("Downloads") },
        { SharedConstants::mediaFolder(), user.getChildFile ("Downloads/API/Media") },
        { SharedConstants::layoutsFolder(), user.getChildFile ("Layouts") },
        { SharedConstants::libraryFolder(), user.getChildFile ("Library") },
        { SharedConstants::midiMapsFolder(), user.getChildFile ("Midi Maps") },
        { SharedConstants::userPresetsFolder(), user.getChildFile ("Presets") },
        { SharedConstants::userSampleBanksFolder(), user.getChildFile ("SampleBanks") },
        { SharedConstants::settingsFolder(), user.getChildFile ("Settings") },
        { SharedConstants::testsFolder(), user.getChildFile ("Tests") },
        { SharedConstants::updatesFolder(), user.getChildFile ("Updates") },
        { SharedConstants::commonDataFolder(), common },
        { SharedConstants::commonDownloadsFolder(), common.getChildFile ("Downloads") },
        { SharedConstants::commonPresetsFolder(), common.getChildFile ("Presets") },
        { SharedConstants::commonSampleBanksFolder(), common.getChildFile ("SampleBanks") },
    };

    for (const auto& row : table)
        EXPECT_EQ (row.actual, row.expected) << row.expected.getFullPathName();
}

TEST (SharedConstants, DefaultRootIsTheApplicationSupportFolder)
{
    // The value is copied into a string before unsetenv, since the pointer from getenv must not be
    // used after that.
    const auto saved = juce::String (std::getenv ("BRINDLEX_DATA_DIR") != nullptr ? std::getenv ("BRINDLEX_DATA_DIR") : "");
    ::unsetenv ("BRINDLEX_DATA_DIR");
    EXPECT_EQ (SharedConstants::userDataFolder(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                   .getChildFile ("Application Support/Quillmarsh Software"));

    // A failed EXPECT does not leave the test, so this restore is reached and later tests in the
    // process keep their folder.
    if (saved.isNotEmpty())
        ::setenv ("BRINDLEX_DATA_DIR", saved.toRawUTF8(), 1);
}

TEST (MakeDisplayName, WordsAreCapitalisedAndSeparatedBySingleSpaces)
{
    // Underscores and spaces both separate words, and runs of them collapse. A capital after a
    // small letter starts a new word, while "ABC" stays whole and a digit does not split "a1b".
    const struct { const char* in; const char* out; } table[] = {
        { "my_preset", "My Preset" },
        { "my  preset", "My Preset" },
        { "  lead__synth  ", "Lead Synth" },
        { "bigRoom", "Big Room" },
        { "ABC", "ABC" },
        { "a1b", "A1b" },
        { "My Preset", "My Preset" },
        { "", "" },
        { "_", "" },
        { "x", "X" },
    };

    for (const auto& row : table)
        EXPECT_EQ (makeDisplayName (row.in), juce::String (row.out)) << "'" << row.in << "'";
}
} // namespace

} // namespace shared_constants_tests
