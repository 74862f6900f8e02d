#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace testing_support
{
/** Points BRINDLEX_DATA_DIR and BRINDLEX_SHARED_DATA_DIR at fresh temporary
    folders for the lifetime of the object, restoring the old values after. */
class ScopedTempDataFolder
{
public:
    ScopedTempDataFolder();
    ~ScopedTempDataFolder();

    juce::File getUserFolder() const { return root.getChildFile ("user"); }
    juce::File getSharedFolder() const { return root.getChildFile ("shared"); }

private:
    juce::File root;
    juce::String oldUser, oldShared;
    bool hadUser = false, hadShared = false;
};

/** Fixture base for tests that touch the data folders. */
class TempDataFolderTest : public ::testing::Test
{
protected:
    ScopedTempDataFolder dataFolder;
};
} // namespace testing_support
