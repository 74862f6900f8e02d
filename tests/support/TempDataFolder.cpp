/*
 * Points two environment variables at folders under a randomly named temporary root, and puts the
 * earlier state back before deleting that root.
 */
#include "TempDataFolder.h"

#include <cstdlib>

namespace testing_support
{
namespace
{
// Tells an unset variable (false, out untouched) from one set to an empty string (true).
bool readEnv (const char* name, juce::String& out)
{
    if (const auto* v = std::getenv (name))
    {
        // Copied at once, since a later setenv may invalidate getenv's pointer.
        out = juce::String::fromUTF8 (v);
        return true;
    }

    return false;
}

void restoreEnv (const char* name, bool had, const juce::String& value)
{
    if (had)
        ::setenv (name, value.toRawUTF8(), 1);
    else
        ::unsetenv (name);
}
} // namespace

ScopedTempDataFolder::ScopedTempDataFolder()
    // A Random of our own: the shared system one is not safe while other threads use it.
    : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile ("brindlex-test-" + juce::String::toHexString (juce::Random().nextInt64())))
{
    // Both are read before the setenv calls below overwrite them.
    hadUser = readEnv ("BRINDLEX_DATA_DIR", oldUser);
    hadShared = readEnv ("BRINDLEX_SHARED_DATA_DIR", oldShared);

    getUserFolder().createDirectory();
    getSharedFolder().createDirectory();
    ::setenv ("BRINDLEX_DATA_DIR", getUserFolder().getFullPathName().toRawUTF8(), 1);
    ::setenv ("BRINDLEX_SHARED_DATA_DIR", getSharedFolder().getFullPathName().toRawUTF8(), 1);
}

// The environment is process-wide, so nested objects must end in reverse order.
ScopedTempDataFolder::~ScopedTempDataFolder()
{
    restoreEnv ("BRINDLEX_DATA_DIR", hadUser, oldUser);
    restoreEnv ("BRINDLEX_SHARED_DATA_DIR", hadShared, oldShared);
    root.deleteRecursively();
}
} // namespace testing_support
