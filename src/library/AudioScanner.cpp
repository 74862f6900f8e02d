/*
 * Walks the given folders on its own thread and hands each readable audio file to the library, as
 * a track from 60 seconds up and as a sample below that. The walk waits for the library's reader
 * first, then filters by wildcard, name and file type before a file is opened. The thread uses the
 * LibraryManager until it is joined, so the manager must outlive the scanner.
 */
#include "AudioScanner.h"

#include "LibraryManager.h"

#include <sys/stat.h>

namespace
{
bool isRegularFile (const juce::File& file)
{
    // stat follows links, so a link to a regular file passes; a file that has gone fails the call.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

AudioScanner::AudioScanner (LibraryManager& owner, juce::StringArray foldersToScan)
    : juce::Thread ("Audio Scanner"), library (owner), folders (std::move (foldersToScan))
{
}

AudioScanner::~AudioScanner()
{
    // The wait has no limit, since the thread uses this object's members until run returns.
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

bool AudioScanner::isSkipped (const juce::File& file)
{
    // Previews of downloads end in "_p"; the folder holds another program's own files.
    return file.getParentDirectory().getFileName() == "Quovane" || file.getFileNameWithoutExtension().endsWith ("_p");
}

void AudioScanner::run()
{
    // What the reader hands over replaces nothing the scan has found.
    if (! library.waitForReader (*this))
        return;

    auto& formats = library.getFormatManager();
    const auto wildcard = formats.getWildcardForAllFormats();

    for (const auto& path : folders)
    {
        if (threadShouldExit())
            return;

        const juce::File folder (path);

        if (! folder.isDirectory())
            continue;

        for (const auto& item : juce::RangedDirectoryIterator (folder, true, wildcard, juce::File::findFiles,
                                                               juce::File::FollowSymlinks::noCycles))
        {
            if (threadShouldExit())
                return;

            const auto file = item.getFile();

            // Anything but a regular file (a pipe would block its reader) is passed over.
            if (isSkipped (file) || ! isRegularFile (file))
                continue;

            const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            if (reader == nullptr || reader->sampleRate <= 0.0)
                continue;

            // The fraction is cut off: 2641590 samples at 44100 Hz are 59.9 seconds, which gives
            // 59 and so a sample.
            const auto seconds = (juce::int64) ((double) reader->lengthInSamples / reader->sampleRate);

            if (seconds >= 60)
                library.addTrackFile (file, reader.get());
            else
                library.addSampleFile (file, reader.get());
        }
    }
}
