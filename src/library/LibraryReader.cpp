/*
 * Loads the library's category files on a thread of its own. run() takes the category names in
 * order, lets readLibraryFile settle the state of each file, and gathers one tree per category at
 * the same index as its name. A bit mask tells the library which of those trees count. Trees and
 * mask are handed over in one call, only after a full pass, and readerDone is signalled last.
 */
#include "LibraryReader.h"

#include "LibraryManager.h"
#include "base/TreeStreams.h"

#include <sys/stat.h>

namespace
{
bool isPlainFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** The largest library file read; a larger one is left alone. */
constexpr juce::int64 maxLibraryFileBytes = 1024LL * 1024 * 1024;
} // namespace

LibraryFileState readLibraryFile (const juce::File& file, const juce::Identifier& expectedType, juce::ValueTree& result)
{
    if (! file.exists())
        return LibraryFileState::absent;

    // A folder, a pipe (whose reader would block) or a device is nobody's library file.
    if (! isPlainFile (file) || file.getSize() > maxLibraryFileBytes)
        return LibraryFileState::unreadable;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return LibraryFileState::unreadable;

    juce::MemoryBlock data;

    // A count that differs from the size passes if the stream is at its end, as when the file
    // changed length meanwhile; the tree check then decides.
    if (in.readIntoMemoryBlock (data) != (size_t) file.getSize() && ! in.isExhausted())
        return LibraryFileState::unreadable;

    // An invalid tree has no type, so undecodable data and a tree of another type both end up set
    // aside.
    if (auto tree = TreeStreams::readTree (data.getData(), data.getSize()); tree.hasType (expectedType))
    {
        result = tree;
        return LibraryFileState::read;
    }

    // A free name is picked, so a damaged file kept earlier is not overwritten.
    const auto aside = file.getSiblingFile (file.getFileName() + ".bad").getNonexistentSibling (false);

    if (file.moveFileTo (aside))
        juce::Logger::writeToLog ("Library file " + file.getFullPathName() + " is damaged; kept as " + aside.getFileName());
    else
        juce::Logger::writeToLog ("Library file " + file.getFullPathName() + " is damaged and could not be moved aside");

    return LibraryFileState::invalid;
}

//==============================================================================
LibraryReader::LibraryReader (LibraryManager& owner)
    : juce::Thread ("Library Reader"), library (owner)
{
}

LibraryReader::~LibraryReader()
{
    signalThreadShouldExit();
    // Waits without limit, because run() uses the library up to its last statement.
    waitForThreadToExit (-1);
}

void LibraryReader::run()
{
    const auto folder = library.libraryFolder;
    const auto& names = LibraryManager::categoryNames();
    juce::Array<juce::ValueTree> read;
    int readMask = 0;

    // The settings, the last name, are read by the library itself.
    for (int i = 0; i < LibraryManager::numCategories; ++i)
    {
        if (threadShouldExit())
            break;

        const auto file = folder.getChildFile (names[i]);
        juce::ValueTree tree;
        auto state = readLibraryFile (file, juce::Identifier (names[i]), tree);

        // A file that is there but will not open may be held by another program for a moment.
        for (int attempt = 1; state == LibraryFileState::unreadable && attempt < openAttempts && ! threadShouldExit(); ++attempt)
        {
            // The first read counts as an attempt: with openAttempts at 3, at most two more
            // follow.
            wait (retryPauseMs);
            state = readLibraryFile (file, juce::Identifier (names[i]), tree);
        }

        // Absent and invalid files set their bit too, with an empty tree. If only category 1 of 0
        // to 2 is unreadable, the mask is 1 + 4 = 5.
        if (state == LibraryFileState::unreadable)
            juce::Logger::writeToLog ("Library file " + file.getFullPathName() + " cannot be read; it is left as it is");
        else
            readMask |= 1 << i;

        // Added even when unreadable, so that indices keep matching the names.
        read.add (tree);
    }

    // Fewer trees mean that a stop broke the loop; then nothing is handed over.
    if (read.size() == LibraryManager::numCategories)
        library.takeReadCategories (read, readMask);

    // Signalled after a stopped pass as well, so a waiting thread is released either way.
    library.readerDone.signal();
}
