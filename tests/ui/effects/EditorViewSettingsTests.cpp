#include "support/TempDataFolder.h"

#include "parameters/MySharedData.h"
#include "ui/effects/EditorViewSettings.h"

#include <gtest/gtest.h>

namespace editor_view_settings_tests
{
namespace
{
class EditorViewSettingsTest : public testing_support::TempDataFolderTest
{
};
} // namespace

TEST_F (EditorViewSettingsTest, EditorsOfOneEffectTypeShareTheirViewKeysAndOthersDoNot)
{
    const auto keep = getSharedData(); // the effects hold the shared state while their editors come and go
    const juce::String name ("View Keys Effect " + juce::Uuid().toString());
    const juce::String other ("Other View Keys Effect " + juce::Uuid().toString());

    {
        EditorViewSettings first (name);
        EXPECT_EQ ((int) first.get ("fft_display", 0), 0) << "a default until something is stored";
        first.set ("fft_display", 2);
        first.set ("fft_color", 1);
    }

    // A later editor of the same type (another instance, say one in a slot) reads them back.
    EditorViewSettings second (name);
    EXPECT_EQ ((int) second.get ("fft_display", 0), 2);
    EXPECT_EQ ((int) second.get ("fft_color", 0), 1);

    EditorViewSettings unrelated (other);
    EXPECT_EQ ((int) unrelated.get ("fft_display", 7), 7);

    // Saving writes the shared tree of the name, with the keys, to its settings file.
    ASSERT_TRUE (second.save().wasOk());
    const auto file = MySharedData::getSettingsFile (name);
    ASSERT_TRUE (file.has_value());
    ASSERT_TRUE (file->existsAsFile());
    juce::FileInputStream in (*file);
    const auto stored = juce::ValueTree::readFromStream (in);
    EXPECT_EQ ((int) stored.getProperty ("fft_display"), 2);
}

TEST_F (EditorViewSettingsTest, ANameWithoutLegalCharactersCannotBeSaved)
{
    EditorViewSettings settings ("///");
    settings.set ("fft_length", 1);
    EXPECT_FALSE (settings.save().wasOk());
}

} // namespace editor_view_settings_tests
