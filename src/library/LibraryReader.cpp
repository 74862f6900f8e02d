#include "LibraryReader.h"

#include "LibraryManager.h"

#include <sys/stat.h>

namespace
{
/** Walks the binary value tree form without building anything; every length is
    checked against what is left. */
class TreeStreamChecker
{
public:
    TreeStreamChecker (const juce::uint8* d, size_t n) : data (d), size (n) {}

    bool tree (int depth)
    {
        if (depth > maxDepth || ! string (true))
            return false;

        int numProperties = 0;

        if (! compressedInt (numProperties) || numProperties < 0)
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (! string (true) || ! var (0))
                return false;

        int numChildren = 0;

        if (! compressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > size - pos)
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (! tree (depth + 1))
                return false;

        return true;
    }

    bool atEnd() const noexcept { return pos == size; }

private:
    static constexpr int maxDepth = 256;

    bool string (bool nonEmpty)
    {
        const auto start = pos;

        while (pos < size && data[pos] != 0)
            ++pos;

        if (pos >= size)
            return false;

        ++pos;
        return ! nonEmpty || pos - start > 1;
    }

    bool compressedInt (int& value)
    {
        if (pos >= size)
            return false;

        const auto sizeByte = data[pos++];
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > size - pos)
            return false;

        juce::uint32 v = 0;

        for (size_t i = 0; i < numBytes; ++i)
            v |= (juce::uint32) data[pos++] << (8 * i);

        value = (sizeByte & 0x80) != 0 ? -(int) v : (int) v;
        return true;
    }

    bool var (int depth)
    {
        int numBytes = 0;

        if (depth > maxDepth || ! compressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > size - pos)
            return false;

        if (numBytes == 0)
            return true;

        const auto end = pos + (size_t) numBytes;
        const auto marker = data[pos++];

        // The reader takes fixed-size values by their marker, not by the length given.
        const auto fixedSize = marker == 1 ? 5 : (marker == 4 || marker == 6) ? 9 : (marker == 2 || marker == 3 || marker == 9) ? 1 : 0;

        if (fixedSize != 0 && numBytes != fixedSize)
            return false;

        if (marker == 7) // an array: its elements must fill exactly its bytes
        {
            TreeStreamChecker inner (data, end);
            inner.pos = pos;
            int numElements = 0;

            if (! inner.compressedInt (numElements) || numElements < 0 || (size_t) numElements > end - inner.pos)
                return false;

            for (int i = 0; i < numElements; ++i)
                if (! inner.var (depth + 1))
                    return false;

            if (inner.pos != end)
                return false;
        }

        pos = end;
        return true;
    }

    const juce::uint8* data;
    size_t size;
    size_t pos = 0;
};

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** The largest library file read; a larger one is left alone. */
constexpr juce::int64 maxLibraryFileBytes = 1024LL * 1024 * 1024;
} // namespace

bool isCompleteTreeStream (const void* data, size_t numBytes)
{
    TreeStreamChecker checker (static_cast<const juce::uint8*> (data), numBytes);
    return checker.tree (0) && checker.atEnd();
}

LibraryFileState readLibraryFile (const juce::File& file, const juce::Identifier& expectedType, juce::ValueTree& result)
{
    if (! file.exists())
        return LibraryFileState::absent;

    // A folder, a pipe (whose reader would block) or a device is nobody's library file.
    if (! isRegularFile (file) || file.getSize() > maxLibraryFileBytes)
        return LibraryFileState::unreadable;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return LibraryFileState::unreadable;

    juce::MemoryBlock data;

    if (in.readIntoMemoryBlock (data) != (size_t) file.getSize() && ! in.isExhausted())
        return LibraryFileState::unreadable;

    if (isCompleteTreeStream (data.getData(), data.getSize()))
    {
        auto tree = juce::ValueTree::readFromData (data.getData(), data.getSize());

        if (tree.isValid() && tree.hasType (expectedType))
        {
            result = tree;
            return LibraryFileState::read;
        }
    }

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
            wait (retryPauseMs);
            state = readLibraryFile (file, juce::Identifier (names[i]), tree);
        }

        if (state == LibraryFileState::unreadable)
            juce::Logger::writeToLog ("Library file " + file.getFullPathName() + " cannot be read; it is left as it is");
        else
            readMask |= 1 << i;

        read.add (tree);
    }

    if (read.size() == LibraryManager::numCategories)
        library.takeReadCategories (read, readMask);

    library.readerDone.signal();
}
