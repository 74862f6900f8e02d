#pragma once

#include "base/SharedConstants.h"
#include "library/LibraryManager.h"
#include "support/MessageLoop.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

namespace library_testing
{
/** Waits, pumping the message loop, until the library has read its files. */
inline bool waitUntilLoaded (LibraryManager& library, int timeoutMs = testing_support::patientWaitMs)
{
    return testing_support::runMessageLoopUntil ([&] { return library.isLoaded(); }, timeoutMs);
}

/** A mono 16-bit WAV of the given length at a low rate, so long files stay small. */
inline bool writeWav (const juce::File& file, double seconds, double rate = 1000.0)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    const auto total = (int) std::llround (seconds * rate);
    juce::AudioBuffer<float> block (1, 4096);

    for (int done = 0; done < total; done += block.getNumSamples())
    {
        const auto n = std::min (block.getNumSamples(), total - done);

        for (int i = 0; i < n; ++i)
            block.setSample (0, i, 0.25f * std::sin (0.05f * (float) (done + i)));

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;
    }

    return true;
}

/** The library file of a category, as the library reads and writes it. */
inline juce::File libraryFile (const juce::String& name)
{
    return SharedConstants::libraryFolder().getChildFile (name);
}

inline bool writeTreeFile (const juce::File& file, const juce::ValueTree& tree)
{
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return file.replaceWithData (out.getData(), out.getDataSize());
}

inline juce::ValueTree readTreeFile (const juce::File& file)
{
    juce::MemoryBlock data;
    return file.loadFileAsData (data) ? juce::ValueTree::readFromData (data.getData(), data.getSize()) : juce::ValueTree();
}

/** A copy of tree without any "checkedServer" mark. */
inline juce::ValueTree withoutCheckedServer (juce::ValueTree tree)
{
    tree.removeProperty ("checkedServer", nullptr);

    for (auto child : tree)
        withoutCheckedServer (child);

    return tree;
}
} // namespace library_testing
