#include "DataFiles.h"

#include "SafeFiles.h"
#include "SharedConstants.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <set>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>

void writeCrashLogText (const juce::String& trace)
{
    const auto text = trace.trim();

    if (text.isEmpty())
        return;

    const auto file = SharedConstants::userDataFolder().getChildFile ("crashLog");
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    const auto crlf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    file.appendText (crlf, false, false, nullptr);
}

void writeCrashLog (void* signalNumber)
{
    writeCrashLogText (juce::SystemStats::getStackBacktrace());

    // Hand the crash back to the system so it ends the process as it would have.
    const auto signum = (int) (juce::pointer_sized_int) signalNumber;

    if (signum > 0)
    {
        std::signal (signum, SIG_DFL);

        // The signal is blocked while its handler runs; unblock it so the
        // re-raised one is delivered now, with the default action.
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, signum);
        pthread_sigmask (SIG_UNBLOCK, &set, nullptr);
        std::raise (signum);
    }
}

void installCrashHandler()
{
    juce::SystemStats::setApplicationCrashHandler (writeCrashLog);
}

namespace
{
bool isPackContent (const juce::File& target, bool withSamples)
{
    const juce::File folders[] = { SharedConstants::userPresetsFolder(),
                                   SharedConstants::userSampleBanksFolder(),
                                   SharedConstants::mediaFolder(),
                                   withSamples ? SharedConstants::userDataFolder().getChildFile ("Samples") : juce::File() };

    return std::any_of (std::begin (folders), std::end (folders), [&] (const juce::File& folder)
    {
        return folder != juce::File() && SafeFiles::isInside (target, folder);
    });
}

/** The user's own presets live in each plug-in's "User" folder, which no pack writes. */
bool isUsersOwnPreset (const juce::File& target)
{
    const auto parts = juce::StringArray::fromTokens (target.getRelativePathFrom (SharedConstants::userPresetsFolder()), "/", {});
    return SafeFiles::isInside (target, SharedConstants::userPresetsFolder()) && parts.size() > 2 && parts[1].equalsIgnoreCase ("User");
}

/** Copies at most budget + 1 bytes, so an entry that unpacks larger than it may is caught. */
bool copyCapped (juce::InputStream& in, juce::OutputStream& out, juce::int64& budget)
{
    juce::HeapBlock<char> buffer (65536);

    for (;;)
    {
        const auto n = in.read (buffer.get(), 65536);

        if (n < 0)
            return false;

        if (n == 0)
            return in.isExhausted();

        budget -= n;

        if (budget < 0 || ! out.write (buffer.get(), (size_t) n))
            return false;
    }
}

bool isLink (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

/** Why target cannot take a file from a pack, or nothing: it must be absent or a
    plain file, and each folder above it up to base a folder or absent. */
juce::String obstacleTo (const juce::File& target, const juce::File& base)
{
    if (isLink (target) || (target.exists() && ! target.existsAsFile()))
        return target.getRelativePathFrom (base) + " is there and is no plain file";

    for (auto folder = target.getParentDirectory(); folder != base && SafeFiles::isInside (folder, base); folder = folder.getParentDirectory())
        if (folder.existsAsFile())
            return folder.getRelativePathFrom (base) + " is a file where the pack needs a folder";

    return {};
}

/** Moves files into place one by one, remembering what it moved, what each one
    replaced and which folders it made, so that all of it can be taken back. */
class PackMoves
{
public:
    PackMoves (const juce::File& base, const juce::File& keepFolder) : dataFolder (base), kept (keepFolder) {}

    /** Moves staged to target, keeping a file already there. False when it could not. */
    bool moveIn (const juce::File& staged, const juce::File& target)
    {
        if (! makeFolders (target.getParentDirectory()))
            return false;

        Move move { target, {} };

        if (target.existsAsFile())
        {
            move.replaced = kept.getChildFile (target.getRelativePathFrom (dataFolder));

            if (! makeFolders (move.replaced.getParentDirectory()) || ! rename (target, move.replaced))
                return false;
        }

        if (! rename (staged, target))
        {
            if (move.replaced != juce::File() && ! rename (move.replaced, target))
                lost.add (target.getFullPathName());

            return false;
        }

        moves.push_back (move);
        return true;
    }

    /** Takes every move back, newest first, and removes the folders made for them.
        Returns the files that could not be put back as they were. */
    juce::StringArray takeBack()
    {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        {
            const bool undone = it->replaced == juce::File() ? it->target.deleteFile() : rename (it->replaced, it->target);

            if (! undone)
                lost.add (it->target.getFullPathName());
        }

        moves.clear();

        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            ::rmdir (it->getFullPathName().toRawUTF8()); // only when empty, as it was made

        madeFolders.clear();
        return lost;
    }

    int size() const noexcept { return (int) moves.size(); }

private:
    struct Move
    {
        juce::File target, replaced;
    };

    /** A rename, or a copy where the two lie on different disks (a linked folder). */
    static bool rename (const juce::File& from, const juce::File& to)
    {
        if (std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0)
            return true;

        return errno == EXDEV && from.copyFileTo (to) && from.deleteFile();
    }

    bool makeFolders (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;

        if (folder == dataFolder || ! makeFolders (folder.getParentDirectory()))
            return false;

        if (::mkdir (folder.getFullPathName().toRawUTF8(), 0755) != 0)
            return false;

        madeFolders.push_back (folder);
        return true;
    }

    const juce::File dataFolder, kept;
    std::vector<Move> moves;
    std::vector<juce::File> madeFolders;
    juce::StringArray lost;
};
} // namespace

ZipPackInstall installZipPack (const juce::File& zipFile, bool withSamples)
{
    ZipPackInstall install;
    const auto dataFolder = SharedConstants::userDataFolder();
    juce::ZipFile zip (zipFile);

    if (zip.getNumEntries() == 0)
    {
        install.error = "no entries could be read";
        return install;
    }

    if (zip.getNumEntries() > maxZipPackEntries)
    {
        install.error = "more than " + juce::String (maxZipPackEntries) + " entries";
        return install;
    }

    // Which entries go where, each place once: nothing is unpacked before the whole plan holds.
    std::vector<std::pair<int, juce::File>> plan;
    std::set<juce::String> targets;

    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto target = SafeFiles::resolveInside (dataFolder, entry->filename);

        if (entry->isSymbolicLink || ! target.has_value() || ! isPackContent (*target, withSamples) || isUsersOwnPreset (*target))
        {
            install.refused.add (zipFile.getFileName() + ": " + entry->filename);
            continue;
        }

        if (entry->filename.endsWithChar ('/') || entry->filename.endsWithChar ('\\'))
            continue;

        // Two entries may name one file in different spellings; each would be written over the other.
        if (! targets.insert (target->getFullPathName()).second)
        {
            install.error = "it names " + target->getRelativePathFrom (dataFolder) + " twice";
            return install;
        }

        plan.emplace_back (i, *target);
    }

    for (const auto& [index, target] : plan)
    {
        for (auto folder = target.getParentDirectory(); folder != dataFolder; folder = folder.getParentDirectory())
        {
            if (targets.count (folder.getFullPathName()) > 0)
            {
                install.error = "it holds " + folder.getRelativePathFrom (dataFolder) + " both as a file and as a folder";
                return install;
            }
        }

        if (const auto obstacle = obstacleTo (target, dataFolder); obstacle.isNotEmpty())
        {
            install.error = obstacle;
            return install;
        }
    }

    if (plan.empty())
    {
        install.error = "it holds nothing that may be installed";
        return install;
    }

    // The staging folder sits in the data folder, so moving in is a rename on one disk.
    const auto work = dataFolder.getChildFile (".installing").getNonexistentChildFile (zipFile.getFileNameWithoutExtension(), {}, false);
    const auto staging = work.getChildFile ("new");
    juce::Array<std::pair<juce::File, juce::File>> moves; // staged file, target
    juce::int64 budget = maxZipPackBytes;

    for (const auto& [index, target] : plan)
    {
        const auto* entry = zip.getEntry (index);
        const auto staged = staging.getChildFile (target.getRelativePathFrom (dataFolder));
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (index));

        if (in == nullptr || ! staged.getParentDirectory().createDirectory().wasOk())
        {
            install.error = "entry " + entry->filename + " could not be unpacked";
            break;
        }

        bool whole = false;

        {
            // Written from its start: an output stream on a file that is there adds to its end.
            juce::FileOutputStream out (staged);
            const auto budgetBefore = budget;
            // A cut-off entry reads as a short one: only the length the zip names counts as whole.
            whole = out.openedOk() && out.setPosition (0) && out.truncate().wasOk()
                 && copyCapped (*in, out, budget) && budgetBefore - budget == entry->uncompressedSize;

            if (whole)
            {
                out.flush();
                whole = out.getStatus().wasOk();
            }
        }

        if (! whole)
        {
            install.error = budget < 0 ? "the pack unpacks larger than allowed" : "entry " + entry->filename + " could not be unpacked";
            break;
        }

        moves.add ({ staged, target });
    }

    if (install.error.isEmpty())
    {
        PackMoves moved (dataFolder, work.getChildFile ("replaced"));

        for (const auto& [staged, target] : moves)
        {
            if (! moved.moveIn (staged, target))
            {
                install.error = target.getRelativePathFrom (dataFolder) + " could not be moved into place";
                break;
            }
        }

        if (install.error.isEmpty())
        {
            install.numInstalled = moved.size();
            install.succeeded = true;
        }
        else if (const auto lost = moved.takeBack(); ! lost.isEmpty())
        {
            // Kept in the work folder below, so nothing of the user's is gone.
            install.error << "; not all of it could be taken back: " << lost.joinIntoString (", ");
            juce::Logger::writeToLog ("Pack " + zipFile.getFileName() + ": " + install.error + "; kept in " + work.getFullPathName());
            return install;
        }
    }

    work.deleteRecursively();
    work.getParentDirectory().deleteFile(); // only when empty: another install may be using it

    return install;
}

juce::StringArray installZipPacks()
{
    const auto dataFolder = SharedConstants::userDataFolder();
    juce::StringArray refused;

    for (const auto& entry : juce::RangedDirectoryIterator (dataFolder, false, "*.zip", juce::File::findFiles))
    {
        const auto zipFile = entry.getFile();

        if (zipFile.getFileExtension() != ".zip")
            continue;

        const auto install = installZipPack (zipFile, false);
        refused.addArray (install.refused);

        if (! install.succeeded)
            juce::Logger::writeToLog ("Pack " + zipFile.getFileName() + " not installed: " + install.error);
    }

    for (const auto& refusal : refused)
        juce::Logger::writeToLog ("Pack entry refused (outside the content folders): " + refusal);

    for (const auto& entry : juce::RangedDirectoryIterator (SharedConstants::updatesFolder(), false, "*", juce::File::findFiles))
        entry.getFile().deleteFile();

    return refused;
}
