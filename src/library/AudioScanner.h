#pragma once

#include <juce_core/juce_core.h>

class LibraryManager;

/** The thread "Audio Scanner": walks its folders for audio files and records each
    as a sample (shorter than a minute) or a track. It starts walking once the
    library files have been read, takes the library's lock only around each entry,
    follows folder links without entering a cycle and stops between any two files. */
class AudioScanner : public juce::Thread
{
public:
    AudioScanner (LibraryManager& owner, juce::StringArray folders);
    ~AudioScanner() override;

    /** A file named like this, or lying directly in a folder of this name, is no sample. */
    static bool isSkipped (const juce::File& file);

private:
    void run() override;

    LibraryManager& library;
    const juce::StringArray folders;

    JUCE_DECLARE_NON_COPYABLE (AudioScanner)
};
