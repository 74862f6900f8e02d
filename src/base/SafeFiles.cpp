/*
 * Resolves untrusted relative paths, replaces files in one step, walks folder trees and compares
 * files. The block and text forms of writeAtomically() wrap their data in a writer and pass it to
 * the general form, which reports failure as a juce::Result. The walk hands files to a callback
 * and can be ended by that callback, by a stop function or by the calling thread's exit flag.
 */
#include "SafeFiles.h"
#include "StopRequests.h"
#include "Utf8Text.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace SafeFiles
{
bool isInside (const juce::File& file, const juce::File& folder)
{
    // juce::File normalises "." and ".." when the path is built, so a plain
    // prefix test on the full paths is enough once a separator is appended.
    const auto base = folder.getFullPathName() + juce::File::getSeparatorString();
    // The appended separator keeps "/a/bc" from passing as inside "/a/b", and a folder from
    // passing as inside itself.
    return file.getFullPathName().startsWith (base);
}

std::optional<juce::File> resolveInside (const juce::File& base, const juce::String& relativePath)
{
    // Read as bytes first: the framework walks a text that is no UTF-8 past its end.
    if (const auto* raw = relativePath.toRawUTF8(); ! isWellFormedUtf8 (raw, std::strlen (raw)))
        return std::nullopt;

    auto parts = juce::StringArray::fromTokens (relativePath.replaceCharacter ('\\', '/'), "/", {});
    // With false, a part made of blanks stays in the list and is refused below, while the empty
    // parts of "/a//b" are dropped, leaving "a" and "b".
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

        // Tested again because removing illegal characters can create a dot name: ".:." becomes
        // "..".
        if (legal.isEmpty() || legal == "." || legal == "..")
            return std::nullopt;

        result = result.getChildFile (legal);
    }

    // getChildFile() takes a name that starts with "~" as an absolute path, so a part can still
    // lead away from base. The finished path is what counts.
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

    // The temporary file sits beside the target because rename() cannot cross file systems. For
    // "a.json" the first name tried is ".a.json.tmp".
    const auto temp = folder.getNonexistentChildFile ("." + target.getFileName(), ".tmp", false);

    if (ownerOnly)
    {
        // The rights are narrowed while the file is still empty, before the writer runs. The
        // rename keeps them, as it moves the same file to the new name.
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
        // Flushed before the status is read: a failure to write the last buffered bytes shows up
        // only then.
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
    // Capturing by reference is enough, as the writer runs before this call returns.
    return writeAtomically (target, [&data] (juce::OutputStream& out) { return out.write (data.getData(), data.getSize()); });
}

juce::Result writeAtomically (const juce::File& target, const juce::String& text)
{
    // Written as UTF-8 without a byte order mark, with line endings left as they are.
    return writeAtomically (target, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); });
}

//==============================================================================
bool walkFiles (const juce::File& folder,
                const juce::String& wildcard,
                int maxDepth,
                const std::function<bool (const juce::File&)>& visit,
                const std::function<bool()>& shouldStop)
{
    // A given shouldStop replaces the thread's exit check; it is not added to it.
    const auto stop = [&shouldStop] { return shouldStop ? shouldStop() : currentThreadAskedToStop(); };
    auto patterns = juce::StringArray::fromTokens (wildcard, ";", {});
    patterns.trim();
    // An empty wildcard leaves no patterns, so no file matches and visit is not called.
    patterns.removeEmptyStrings();

    const auto matches = [&patterns] (const juce::String& name)
    {
        for (const auto& p : patterns)
            if (name.matchesWildcard (p, ! juce::File::areFileNamesCaseSensitive()))
                return true;

        return false;
    };

    // A folder is known by its device and inode, whatever path or link reached it.
    // The folders above the start count as entered: a link up to one of them would
    // walk back into the start, or over the whole disk.
    std::set<std::pair<dev_t, ino_t>> entered;
    // Used as a stack: the folder pushed last is walked next, so a branch is finished before its
    // next sibling starts. The number is the depth below the start, which has 0.
    std::vector<std::pair<juce::File, int>> pending;
    struct stat st;

    // A start that is missing or is no folder counts as a complete, empty walk; false is kept for
    // walks cut short.
    if (::stat (folder.getFullPathName().toRawUTF8(), &st) != 0 || ! S_ISDIR (st.st_mode))
        return true;

    entered.insert ({ st.st_dev, st.st_ino });
    pending.emplace_back (folder, 0);

    // The parents come from the resolved path: when the start is itself a link, the parents in its
    // text are not the folders that really hold it.
    if (char* real = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr))
    {
        const juce::File realFolder (juce::String::fromUTF8 (real));
        std::free (real);

        for (auto above = realFolder.getParentDirectory();; above = above.getParentDirectory())
        {
            if (::stat (above.getFullPathName().toRawUTF8(), &st) == 0)
                entered.insert ({ st.st_dev, st.st_ino });

            if (above.isRoot())
                break;
        }
    }

    while (! pending.empty())
    {
        const auto [dir, depth] = pending.back();
        pending.pop_back();
        // Sub-folders wait here until the handle is closed, so one directory is open at a time
        // however deep the tree goes.
        std::vector<juce::File> subfolders;
        const auto path = dir.getFullPathName();
        auto* handle = ::opendir (path.toRawUTF8());

        // A folder that cannot be opened is passed over and does not turn the result to false.
        if (handle == nullptr)
            continue;

        bool stopped = false;

        while (auto* entry = ::readdir (handle))
        {
            if (stop())
            {
                stopped = true;
                break;
            }

            const char* raw = entry->d_name;

            if (std::strcmp (raw, ".") == 0 || std::strcmp (raw, "..") == 0)
                continue;

            const auto rawLength = (int) std::strlen (raw);

            if (! juce::CharPointer_UTF8::isValidString (raw, rawLength))
                continue;

            const auto name = juce::String::fromUTF8 (raw, rawLength);

            // The lengths are compared first, which keeps memcmp() within both buffers.
            if (name.getNumBytesAsUTF8() != (size_t) rawLength || std::memcmp (name.toRawUTF8(), raw, (size_t) rawLength) != 0)
                continue;

            const auto child = dir.getChildFile (name);

            // stat() follows links, so a linked file is visited like a regular one and a linked
            // folder can be entered.
            if (::stat (child.getFullPathName().toRawUTF8(), &st) != 0)
            {
                // A link to nothing is still an entry the caller may need to know of (it
                // cannot be read, so a pack that holds one cannot be zipped whole).
                if (struct stat link; ::lstat (child.getFullPathName().toRawUTF8(), &link) == 0 && S_ISLNK (link.st_mode)
                                      && matches (name) && ! visit (child))
                {
                    stopped = true;
                    break;
                }

                continue;
            }

            if (S_ISDIR (st.st_mode))
            {
                // The depth is tested before the insert, so a folder that lies too deep is not
                // marked as entered and can still be reached by a shorter route. With maxDepth 1,
                // folders directly below the start are entered (0 < 1), but theirs are not (1 < 1
                // fails).
                if ((maxDepth < 0 || depth < maxDepth) && entered.insert ({ st.st_dev, st.st_ino }).second)
                    subfolders.push_back (child);
            }
            else if (S_ISREG (st.st_mode) && matches (name) && ! visit (child))
            {
                stopped = true;
                break;
            }
        }

        ::closedir (handle);

        // Acted on only after closedir(), so an early end does not leave the handle open.
        if (stopped)
            return false;

        // Pushed in reverse so that they are walked in the order listed.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
            pending.emplace_back (*it, depth + 1);
    }

    return true;
}

int presetWalkDepth()
{
    return juce::MessageManager::existsAndIsCurrentThread() ? 1 : -1;
}

bool sameBytes (const juce::File& a, const juce::File& b)
{
    if (a.getSize() != b.getSize())
        return false;

    juce::FileInputStream x (a), y (b);

    if (x.failedToOpen() || y.failedToOpen())
        return false;

    constexpr int piece = 64 * 1024;
    juce::HeapBlock<char> bufferX (piece), bufferY (piece);

    for (;;)
    {
        const auto readX = x.read (bufferX.get(), piece);
        const auto readY = y.read (bufferY.get(), piece);

        if (readX != readY || (readX > 0 && std::memcmp (bufferX.get(), bufferY.get(), (size_t) readX) != 0))
            return false;

        // The counts are equal at this point, so one of them tells that neither stream gave more.
        // Two equal files of 100000 bytes compare as 65536, then 34464, then 0.
        if (readX <= 0)
            return true;
    }
}
} // namespace SafeFiles
