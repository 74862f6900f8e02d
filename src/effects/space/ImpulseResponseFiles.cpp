#include "ImpulseResponseFiles.h"

#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

#include <cmath>

namespace ImpulseResponseFiles
{
namespace
{
/** The reason reader's header is refused, or empty. */
juce::String refusalFor (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto rate = reader.sampleRate;

    if (! (rate >= minSampleRate && rate <= maxSampleRate))
        return "Its sample rate (" + juce::String (rate, 0) + " Hz) is outside " + juce::String (minSampleRate / 1000.0, 0) + " to "
               + juce::String (maxSampleRate / 1000.0, 0) + " kHz.";

    if (reader.numChannels == 0 || reader.numChannels > (unsigned int) maxChannels)
        return "It has " + juce::String (reader.numChannels) + " channels; 1 to " + juce::String (maxChannels) + " can be used.";

    if (reader.lengthInSamples <= 0)
        return "It holds no samples.";

    // Uncompressed audio cannot be longer than its bytes: a header claiming more is damaged or forged.
    const auto format = reader.getFormatName();

    if ((format.startsWithIgnoreCase ("WAV") || format.startsWithIgnoreCase ("AIFF")) && reader.bitsPerSample > 0)
    {
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);

        if (reader.lengthInSamples > fileBytes / juce::jmax ((juce::int64) 1, bytesPerFrame))
            return "The file is shorter than its header says.";
    }

    return {};
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, juce::String& refusal)
{
    if (! file.existsAsFile())
    {
        refusal = "The file does not exist.";
        return nullptr;
    }

    if (file.getSize() <= 0)
    {
        refusal = "The file is empty.";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        refusal = "It is not a WAV, AIFF, FLAC or Ogg audio file.";
        return nullptr;
    }

    refusal = refusalFor (*reader, file.getSize());
    return refusal.isEmpty() ? std::move (reader) : nullptr;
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

CheckedFile checkAudioFile (const juce::File& file)
{
    CheckedFile checked;

    if (const auto reader = openReader (file, checked.refusal))
        checked.info = AudioInfo { reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels };

    return checked;
}

std::unique_ptr<juce::AudioFormatReader> openCheckedReader (const juce::File& file)
{
    juce::String refusal;
    return openReader (file, refusal);
}

std::optional<AudioInfo> readAudioInfo (const juce::File& file)
{
    return checkAudioFile (file).info;
}

juce::int64 samplesToRead (const AudioInfo& info, double maxSeconds)
{
    return juce::jlimit ((juce::int64) 1, juce::jmax ((juce::int64) 1, info.length),
                         (juce::int64) std::floor (juce::jmax (0.0, maxSeconds) * info.sampleRate));
}

juce::File importChosenFile (const juce::File& chosen, double maxSeconds, juce::String* refusal)
{
    juce::String why;
    const auto reader = openReader (chosen, why);

    if (refusal != nullptr)
        *refusal = why;

    if (reader == nullptr)
        return {};

    if (SafeFiles::isInside (chosen, userFolder()))
        return chosen;

    const auto length = (int) samplesToRead ({ reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels }, maxSeconds);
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
