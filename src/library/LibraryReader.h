#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class LibraryManager;

/** How reading one library file went. */
enum class LibraryFileState
{
    absent,     // no such file: the category starts empty
    read,       // a whole, valid tree of the expected type
    unreadable, // there but cannot be opened (or no regular file): left alone
    invalid     // opened but no valid tree: moved aside as "<name>.bad"
};

/** Reads one library file in the binary value tree form. The whole stream is
    checked before a tree is made of it, so a damaged file can neither allocate
    without bound nor yield half a tree. An invalid file is moved aside; nothing
    is ever deleted. */
LibraryFileState readLibraryFile (const juce::File& file, const juce::Identifier& expectedType, juce::ValueTree& result);

/** The thread "Library Reader": reads the category files once, into trees of its
    own, and hands them to the library in one short step under its lock. */
class LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& owner);
    ~LibraryReader() override;

    /** Attempts at opening a file that is there but will not open, and the pause between. */
    static constexpr int openAttempts = 3;
    static constexpr int retryPauseMs = 100;

private:
    void run() override;

    LibraryManager& library;

    JUCE_DECLARE_NON_COPYABLE (LibraryReader)
};
