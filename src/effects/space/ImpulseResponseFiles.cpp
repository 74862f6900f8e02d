#include "ImpulseResponseFiles.h"

#include "core/SafeFiles.h"
#include "core/SharedConstants.h"

#include <cmath>

namespace ImpulseResponseFiles
{
namespace
{
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() <= 0)
        return nullptr;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels == 0 || reader->lengthInSamples <= 0 || ! (reader->sampleRate > 0.0))
        return nullptr;

    return reader;
}

bool isWindowsPath (const juce::String& s)
{
    return s.containsChar ('\\') || (s.length() >= 2 && juce::CharacterFunctions::isLetter (s[0]) && s[1] == ':');
}

juce::String lastComponent (const juce::String& s)
{
    return s.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

/** A bare name (no separators, not "." or "..") looked up in the two folders. */
juce::File findBareName (const juce::String& name)
{
    const auto trimmed = name.trim();

    if (trimmed.isEmpty() || trimmed.containsAnyOf ("/\\") || trimmed == "." || trimmed == "..")
        return {};

    for (const auto& folder : { packFolder(), userFolder() })
        if (const auto found = SafeFiles::resolveInside (folder, trimmed); found.has_value() && found->existsAsFile())
            return *found;

    return {};
}
} // namespace

juce::File packFolder() { return SharedConstants::mediaFolder().getChildFile ("1").getChildFile ("Mirelock"); }
juce::File userFolder() { return SharedConstants::userDataFolder().getChildFile ("Impulse Responses"); }

bool isInsideFolders (const juce::File& file)
{
    return file != juce::File() && (SafeFiles::isInside (file, packFolder()) || SafeFiles::isInside (file, userFolder()));
}

juce::File resolveStoredReference (const juce::String& stored)
{
    const auto s = stored.trim();

    if (s.isEmpty())
        return {};

    if (isWindowsPath (s))
        return findBareName (lastComponent (s));

    if (s.startsWithChar ('/'))
    {
        const juce::File file (s);

        if (isInsideFolders (file))
            return file.existsAsFile() ? file : juce::File();

        return findBareName (lastComponent (s));
    }

    return findBareName (s);
}

juce::String referenceFor (const juce::File& file)
{
    return file.getFileName();
}

juce::String fallbackNameForPreset (const juce::String& presetName)
{
    const auto name = presetName.trim();

    if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == "..")
        return {};

    return juce::File::createLegalFileName (name.replaceCharacter (' ', '_') + ".wav");
}

std::optional<AudioInfo> readAudioInfo (const juce::File& file)
{
    const auto reader = openReader (file);

    if (reader == nullptr)
        return std::nullopt;

    return AudioInfo { reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels };
}

juce::File importChosenFile (const juce::File& chosen, double maxSeconds)
{
    if (SafeFiles::isInside (chosen, userFolder()))
        return openReader (chosen) != nullptr ? chosen : juce::File();

    const auto reader = openReader (chosen);

    if (reader == nullptr)
        return {};

    const auto length = (int) juce::jmin (reader->lengthInSamples, (juce::int64) std::ceil (maxSeconds * reader->sampleRate));
    juce::AudioBuffer<float> firstChannel (1, juce::jmax (1, length));
    firstChannel.clear();
    reader->read (&firstChannel, 0, length, 0, true, false);

    juce::MemoryBlock data;

    {
        auto* stream = new juce::MemoryOutputStream (data, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, reader->sampleRate, 1, 32, {}, 0));

        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        if (! writer->writeFromAudioSampleBuffer (firstChannel, 0, firstChannel.getNumSamples()))
            return {};
    } // the writer completes the header and deletes its stream

    const auto name = juce::File::createLegalFileName (chosen.getFileNameWithoutExtension()).trim();
    auto target = userFolder().getChildFile ((name.isEmpty() || name == "." || name == ".." ? juce::String ("Impulse") : name) + ".wav");

    if (target.existsAsFile())
    {
        // The same impulse response chosen again reuses its copy; another one of the same name gets a new name.
        juce::MemoryBlock existing;

        if (target.loadFileAsData (existing) && existing == data)
            return target;

        target = target.getNonexistentSibling (true);
    }

    return SafeFiles::writeAtomically (target, data).wasOk() ? target : juce::File();
}
} // namespace ImpulseResponseFiles
