#include "DataFiles.h"

#include "SafeFiles.h"
#include "SharedConstants.h"

#include <csignal>
#include <pthread.h>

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

    // The staging folder sits in the data folder, so moving in is a rename on one disk.
    const auto staging = dataFolder.getChildFile (".installing").getNonexistentChildFile (zipFile.getFileNameWithoutExtension(), {}, false);
    juce::Array<std::pair<juce::File, juce::File>> moves; // staged file, target
    juce::int64 budget = maxZipPackBytes;

    for (int i = 0; i < zip.getNumEntries() && install.error.isEmpty(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        const auto target = SafeFiles::resolveInside (dataFolder, entry->filename);

        if (entry->isSymbolicLink || ! target.has_value() || ! isPackContent (*target, withSamples))
        {
            install.refused.add (zipFile.getFileName() + ": " + entry->filename);
            continue;
        }

        if (entry->filename.endsWithChar ('/') || entry->filename.endsWithChar ('\\'))
            continue;

        const auto staged = staging.getChildFile (target->getRelativePathFrom (dataFolder));
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));

        if (in == nullptr || ! staged.getParentDirectory().createDirectory().wasOk())
        {
            install.error = "entry " + entry->filename + " could not be unpacked";
            break;
        }

        bool whole = false;

        {
            juce::FileOutputStream out (staged);
            const auto budgetBefore = budget;
            // A cut-off entry reads as a short one: only the length the zip names counts as whole.
            whole = out.openedOk() && copyCapped (*in, out, budget) && budgetBefore - budget == entry->uncompressedSize;

            if (whole)
            {
                out.flush();
                whole = out.getStatus().wasOk();
            }
        }

        if (! whole)
            install.error = budget < 0 ? "the pack unpacks larger than allowed" : "entry " + entry->filename + " could not be unpacked";
        else
            moves.add ({ staged, *target });
    }

    if (install.error.isEmpty())
    {
        for (const auto& [staged, target] : moves)
        {
            if (target.getParentDirectory().createDirectory().wasOk() && staged.moveFileTo (target))
                ++install.numInstalled;
            else
                juce::Logger::writeToLog ("Pack " + zipFile.getFileName() + ": could not move in " + target.getFullPathName());
        }

        install.succeeded = true;
    }

    staging.deleteRecursively();

    staging.getParentDirectory().deleteFile(); // only when empty: another install may be using it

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
