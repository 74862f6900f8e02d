/*
 * Keeps one session token in a file below the settings folder. isUsable() guards both directions:
 * store() checks before it writes and get() checks again after reading, so a file changed by hand
 * cannot put an unusable text into a request.
 */
#include "SessionToken.h"

#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/stat.h>
#endif

namespace
{
constexpr int maxTokenLength = 4096;

void restrictToUser (const juce::File& file, bool isFolder)
{
   #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    ::chmod (file.getFullPathName().toRawUTF8(), isFolder ? 0700 : 0600);
   #else
    // The per-user application data folder is already private on Windows.
    juce::ignoreUnused (file, isFolder);
   #endif
}
} // namespace

const juce::Identifier SessionToken::replyKey { "session_token" };

juce::File SessionToken::getFile()
{
    return SharedConstants::settingsFolder().getChildFile ("Session").getChildFile ("token");
}

bool SessionToken::isUsable (const juce::String& token)
{
    if (token.isEmpty() || token.length() > maxTokenLength)
        return false;

    // 0x21 to 0x7e is printable ASCII without the space, so line breaks, tabs and accented letters
    // are refused.
    for (auto p = token.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x21 || *p > 0x7e)
            return false;

    return true;
}

juce::String SessionToken::get()
{
    const auto file = getFile();

    if (! file.existsAsFile())
        return {};

    // A line end left by an editor is trimmed off here; otherwise it would make the token
    // unusable.
    const auto token = file.loadFileAsString().trim();
    return isUsable (token) ? token : juce::String();
}

juce::Result SessionToken::store (const juce::String& token)
{
    // Checked before the disk is touched, so a refused token leaves the stored one in place.
    if (! isUsable (token))
        return juce::Result::fail ("Unusable session token refused");

    const auto file = getFile();
    const auto folder = file.getParentDirectory();

    if (const auto made = folder.createDirectory(); made.failed())
        return made;

    // The folder is private first, so the temporary file of the atomic write is never
    // readable by others either.
    restrictToUser (folder, true);

    const auto written = SafeFiles::writeAtomically (file, token);

    if (written.wasOk())
        restrictToUser (file, false);

    return written;
}

void SessionToken::clear()
{
    getFile().deleteFile();
}
