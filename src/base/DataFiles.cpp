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

juce::StringArray installZipPacks()
{
    const auto dataFolder = SharedConstants::userDataFolder();
    const juce::File contentFolders[] = { SharedConstants::userPresetsFolder(),
                                          SharedConstants::userSampleBanksFolder(),
                                          SharedConstants::mediaFolder() };
    juce::StringArray refused;

    for (const auto& entry : juce::RangedDirectoryIterator (dataFolder, false, "*.zip", juce::File::findFiles))
    {
        const auto zipFile = entry.getFile();

        if (zipFile.getFileExtension() != ".zip")
            continue;

        juce::ZipFile zip (zipFile);

        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            const auto* zipEntry = zip.getEntry (i);
            const auto target = SafeFiles::resolveInside (dataFolder, zipEntry->filename);

            const bool allowed = target.has_value()
                && std::any_of (std::begin (contentFolders), std::end (contentFolders),
                                [&] (const juce::File& folder) { return SafeFiles::isInside (*target, folder); });

            if (! allowed)
            {
                refused.add (zipFile.getFileName() + ": " + zipEntry->filename);
                continue;
            }

            if (zipEntry->filename.endsWithChar ('/') || zipEntry->filename.endsWithChar ('\\'))
            {
                target->createDirectory();
                continue;
            }

            std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));

            if (in == nullptr)
                continue;

            const auto result = SafeFiles::writeAtomically (*target, [&in] (juce::OutputStream& out)
            {
                return out.writeFromInputStream (*in, -1) >= 0 && in->isExhausted();
            });

            if (result.failed())
                juce::Logger::writeToLog ("Pack " + zipFile.getFileName() + ": " + result.getErrorMessage());
        }
    }

    for (const auto& refusal : refused)
        juce::Logger::writeToLog ("Pack entry refused (outside the content folders): " + refusal);

    for (const auto& entry : juce::RangedDirectoryIterator (SharedConstants::updatesFolder(), false, "*", juce::File::findFiles))
        entry.getFile().deleteFile();

    return refused;
}
