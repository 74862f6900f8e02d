/*
 * Turns relative paths into files below a base folder, and replaces files through a temporary
 * sibling. resolveInside cleans and checks one component at a time, then has isInside confirm the
 * joined path. The memory block and string forms of writeAtomically wrap their data in a writer
 * and pass it to the general form, which fills the temporary file, closes it and renames it over
 * the target.
 */
#include "SafeFiles.h"

#include <cstdio>
#include <sys/stat.h>

namespace SafeFiles
{
bool isInside (const juce::File& file, const juce::File& folder)
{
    // juce::File normalises "." and ".." when the path is built, so a plain
    // prefix test on the full paths is enough once a separator is appended.
    const auto base = folder.getFullPathName() + juce::File::getSeparatorString();
    // The separator keeps /data/presets2 from passing as inside /data/presets, and makes the
    // folder itself fail the test.
    return file.getFullPathName().startsWith (base);
}

std::optional<juce::File> resolveInside (const juce::File& base, const juce::String& relativePath)
{
    auto parts = juce::StringArray::fromTokens (relativePath.replaceCharacter ('\\', '/'), "/", {});
    // Drops zero-length parts, so "/a//b" resolves like "a/b". Parts made of blanks stay in the
    // list and are refused in the loop.
    parts.removeEmptyStrings (false);

    if (parts.isEmpty())
        return std::nullopt;

    auto result = base;

    for (const auto& part : parts)
    {
        const auto trimmed = part.trim();

        if (trimmed.isEmpty() || trimmed == "." || trimmed == "..")
            return std::nullopt;

        const auto legal = juce::File::createLegalFileName (trimmed);

        // Checked again because removing illegal characters can create a new special name: ".:."
        // becomes "..".
        if (legal.isEmpty() || legal == "." || legal == "..")
            return std::nullopt;

        result = result.getChildFile (legal);
    }

    // getChildFile follows a name that looks absolute, such as one starting with a tilde, so the
    // joined path needs its own check.
    if (! isInside (result, base))
        return std::nullopt;

    return result;
}

juce::Result writeAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writer, bool ownerOnly)
{
    const auto folder = target.getParentDirectory();

    if (! folder.isDirectory())
    {
        // Another thread may create the same folder at the same moment; only its absence counts.
        if (const auto made = folder.createDirectory(); made.failed() && ! folder.isDirectory())
            return juce::Result::fail ("Cannot create folder " + folder.getFullPathName() + ": " + made.getErrorMessage());
    }

    // A sibling of the target is on the same file system, which the rename needs.
    const auto temp = folder.getNonexistentChildFile ("." + target.getFileName(), ".tmp", false);

    if (ownerOnly)
    {
        // The mode is set while the file is still empty; the stream then opens this existing file,
        // and the rename carries its mode to the target.
        if (! temp.create() || ::chmod (temp.getFullPathName().toRawUTF8(), S_IRUSR | S_IWUSR) != 0)
        {
            temp.deleteFile();
            return juce::Result::fail ("Cannot create " + temp.getFullPathName());
        }
    }

    {
        juce::FileOutputStream out (temp, 16384);

        if (out.failedToOpen())
            return juce::Result::fail ("Cannot write " + temp.getFullPathName() + ": " + out.getStatus().getErrorMessage());

        const bool written = writer (out);
        // Pushes out the buffered bytes first, so that a late write error shows in the status
        // tested next.
        out.flush();

        if (! written || out.getStatus().failed())
        {
            temp.deleteFile();
            return juce::Result::fail ("Writing " + target.getFullPathName() + " failed: " + out.getStatus().getErrorMessage());
        }
    }

    // rename(2) replaces the target atomically on the same file system.
    if (std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        temp.deleteFile();
        return juce::Result::fail ("Cannot replace " + target.getFullPathName());
    }

    return juce::Result::ok();
}

juce::Result writeAtomically (const juce::File& target, const juce::MemoryBlock& data)
{
    return writeAtomically (target, [&data] (juce::OutputStream& out) { return out.write (data.getData(), data.getSize()); });
}

juce::Result writeAtomically (const juce::File& target, const juce::String& text)
{
    // Written as UTF-8 without a byte order mark; the null line ending leaves line breaks as they
    // are.
    return writeAtomically (target, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); });
}
} // namespace SafeFiles
