/*
 * Decides which audio files may serve as an impulse response, reads one into a mono buffer, shapes
 * it for the engine, and maps saved names to files in two known folders. Opening a file goes
 * through openReader, so the check, the read and the import apply the same header limits. A load
 * checks the header first, then readResponse reopens the file and returns cleaned, trimmed samples
 * at the file's own rate, and shapedForEngine later resamples and scales a copy of them. These
 * functions keep no state between calls; whatever must last is held by the caller.
 */
#include "ImpulseResponseFiles.h"

#include "base/SafeFiles.h"
#include "base/SharedConstants.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ImpulseResponseFiles
{
namespace
{
/** The reason reader's header is refused, or empty. */
juce::String refusalFor (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto rate = reader.sampleRate;

    // Written as a negated range so that a NaN rate, which fails every comparison, is refused as
    // well.
    if (! (rate >= minSampleRate && rate <= maxSampleRate))
        return "Its sample rate (" + juce::String (rate, 0) + " Hz) is outside " + juce::String (minSampleRate / 1000.0, 0) + " to "
               + juce::String (maxSampleRate / 1000.0, 0) + " kHz.";

    if (reader.numChannels == 0 || reader.numChannels > (unsigned int) maxChannels)
        return "It has " + juce::String (reader.numChannels) + " channels; 1 to " + juce::String (maxChannels) + " can be used.";

    if (reader.lengthInSamples <= 0)
        return "It holds no samples.";

    // Uncompressed audio cannot be longer than its bytes: a header claiming more is damaged or forged.
    const auto format = reader.getFormatName();

    // Only the uncompressed formats are held to their byte count, as a FLAC or Ogg file rightly
    // decodes to more bytes than it takes on disk.
    if ((format.startsWithIgnoreCase ("WAV") || format.startsWithIgnoreCase ("AIFF")) && reader.bitsPerSample > 0)
    {
        // Bits round up to whole bytes: stereo at 12 bits takes 2 x 2 = 4 bytes a frame.
        const auto bytesPerFrame = (juce::int64) reader.numChannels * (juce::int64) ((reader.bitsPerSample + 7) / 8);

        // The file size is divided rather than the claimed length multiplied, since a huge claimed
        // length could overflow the product. With 4 bytes a frame, a 1000-byte file may claim at
        // most 250 frames.
        if (reader.lengthInSamples > fileBytes / juce::jmax ((juce::int64) 1, bytesPerFrame))
            return "The file is shorter than its header says.";
    }

    return {};
}

// Returns a reader only when the header passes; otherwise nullptr with the reason in refusal. On
// success refusal is left empty, whatever it held before.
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
    // Each cut leaves the string whole when its separator is absent, so mixed paths work:
    // "a/b\c.wav" becomes "b\c.wav", then "c.wav".
    return s.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
}

/** A bare name (no separators, not "." or "..") looked up in the two folders. */
juce::File findBareName (const juce::String& name)
{
    const auto trimmed = name.trim();

    if (trimmed.isEmpty() || trimmed.containsAnyOf ("/\\") || trimmed == "." || trimmed == "..")
        return {};

    // The pack folder comes first, so its file wins when both folders hold the same name.
    for (const auto& folder : { packFolder(), userFolder() })
        if (const auto found = SafeFiles::resolveInside (folder, trimmed); found.has_value() && found->existsAsFile())
            return *found;

    return {};
}

/** Without the leading and trailing samples below -80 dB (a single silent sample when nothing is above it). */
juce::AudioBuffer<float> trimmed (const juce::AudioBuffer<float>& x)
{
    // -80 dB is a gain of 0.0001, measured against full scale and not against the response's own
    // peak.
    const float threshold = juce::Decibels::decibelsToGain (-80.0f);
    const float* begin = x.getReadPointer (0);
    const float* end = begin + x.getNumSamples();
    const auto audible = [threshold] (float s) { return std::abs (s) >= threshold; };
    const auto* first = std::find_if (begin, end, audible);

    if (first == end)
    {
        juce::AudioBuffer<float> silent (1, 1);
        silent.clear();
        return silent;
    }

    // base() of the reverse search points one past the last audible sample, so last - first is a
    // count: audible samples at 3 and 7 give last = 8 and 5 samples kept. Quiet samples between
    // them stay.
    const auto* last = std::find_if (std::make_reverse_iterator (end), std::make_reverse_iterator (first), audible).base();
    juce::AudioBuffer<float> result (1, (int) (last - first));
    result.copyFrom (0, 0, first, result.getNumSamples());
    return result;
}

juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& x, double fromRate, double toRate)
{
    if (fromRate == toRate)
        return x;

    // Input samples used per output sample: from 96000 to 48000 Hz the ratio is 2, and 1000
    // samples become 500.
    const auto ratio = fromRate / toRate;
    // The memory source wants a non-const buffer and, with copying off, only refers to it, so this
    // copy must outlive the resampler's work.
    juce::AudioBuffer<float> source (x);
    juce::MemoryAudioSource memory (source, false);
    juce::ResamplingAudioSource resampler (&memory, false, x.getNumChannels());
    const auto length = juce::roundToInt (juce::jmax (1.0, x.getNumSamples() / ratio));
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (length, fromRate);
    juce::AudioBuffer<float> result (x.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    return result;
}

/** Scales x to a root sum of squares of 0.125 (the sum in float, in sample order); near silence is left alone. */
void normalise (juce::AudioBuffer<float>& x)
{
    const float* p = x.getReadPointer (0);
    const float sumOfSquares = std::accumulate (p, p + x.getNumSamples(), 0.0f, [] (float sum, float s) { return sum + s * s; });

    // A sum of 4 has the root 2 and gives a gain of 0.0625. The lower bound also keeps a silent
    // response from dividing by zero.
    if (sumOfSquares >= 1.0e-8f)
        x.applyGain (0.125f / std::sqrt (sumOfSquares));
}
} // namespace

juce::File packFolder() { return SharedConstants::mediaFolder().getChildFile ("1").getChildFile ("Mirelock"); }
juce::File userFolder() { return SharedConstants::userDataFolder().getChildFile ("Impulse Responses"); }

bool isInsideFolders (const juce::File& file)
{
    return file != juce::File() && (SafeFiles::isInside (file, packFolder()) || SafeFiles::isInside (file, userFolder()));
}

// Yields only an existing file in one of the two folders, or an empty File. A path from another
// machine is reduced to its last component and searched by name, while a path already inside the
// folders must exist exactly there.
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

    // A relative path with a slash, such as "sub/hall.wav", ends here too and is refused by
    // findBareName.
    return findBareName (s);
}

// Only the name is kept, so the reference still resolves where the folders have other paths.
juce::String referenceFor (const juce::File& file)
{
    return file.getFileName();
}

juce::String fallbackNameForPreset (const juce::String& presetName)
{
    const auto name = presetName.trim();

    if (name.isEmpty() || name.containsAnyOf ("/\\") || name == "." || name == "..")
        return {};

    // "Large Hall" becomes "Large_Hall.wav", a bare name that resolveStoredReference can look up.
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
    // For 3 seconds at 48000 Hz the cap is 144000: a file of 200000 samples gives 144000, one of
    // 1000 gives 1000. The result is never below 1, which matters because readResponse takes a
    // length of 0 as the whole file.
    return juce::jlimit ((juce::int64) 1, juce::jmax ((juce::int64) 1, info.length),
                         (juce::int64) std::floor (juce::jmax (0.0, maxSeconds) * info.sampleRate));
}

std::optional<Response> readResponse (const juce::File& file, size_t length)
{
    // A rate outside the checked range would resample it to an absurd length.
    const auto reader = openCheckedReader (file);

    if (reader == nullptr)
        return std::nullopt;

    const auto inFile = (size_t) juce::jmax ((juce::int64) 0, reader->lengthInSamples);
    // The length was worked out at an earlier opening, so it is capped again by what the file
    // holds now.
    const auto n = (int) (length == 0 ? inFile : juce::jmin (length, inFile));
    juce::AudioBuffer<float> firstChannel (1, juce::jmax (1, n));

    if (n == 0)
        firstChannel.setSample (0, 0, 1.0f);
    else
        reader->read (firstChannel.getArrayOfWritePointers(), 1, 0, n);

    // A float file may hold values that are no numbers, which would make every output
    // sample one, or numbers so large that the resampler's sums overflow into them. The
    // first are silent; the second are brought down to full scale, which changes nothing
    // of a normalised response but its rounding.
    auto* samples = firstChannel.getWritePointer (0);
    // This must come before the peak is measured: an infinite sample would make the gain below
    // zero and turn itself into NaN.
    std::replace_if (samples, samples + firstChannel.getNumSamples(), [] (float x) { return ! std::isfinite (x); }, 0.0f);

    if (const auto peak = firstChannel.getMagnitude (0, 0, firstChannel.getNumSamples()); peak > maxFilePeak)
        firstChannel.applyGain (1.0f / peak);

    return Response { trimmed (firstChannel), reader->sampleRate };
}

juce::AudioBuffer<float> shapedForEngine (const juce::AudioBuffer<float>& response, double fromRate, double toRate, bool normalised)
{
    auto shaped = resampled (response, fromRate, toRate);

    // Scaling follows resampling because the new sample count changes the sum of squares. Without
    // normalising, the rate ratio keeps the convolution's level: going from 44100 to 88200 Hz
    // doubles the samples, so each is halved.
    if (normalised)
        normalise (shaped);
    else
        shaped.applyGain ((float) (fromRate / toRate));

    return shaped;
}

// Returns the file to use from now on, or an empty File. refusal reports only the header check, so
// it is empty when a later write fails.
juce::File importChosenFile (const juce::File& chosen, double maxSeconds, juce::String* refusal)
{
    juce::String why;
    const auto reader = openReader (chosen, why);

    if (refusal != nullptr)
        *refusal = why;

    if (reader == nullptr)
        return {};

    // A file already in the user folder can be found by name again, so it is used in place.
    if (SafeFiles::isInside (chosen, userFolder()))
        return chosen;

    const auto length = (int) samplesToRead ({ reader->sampleRate, reader->lengthInSamples, (int) reader->numChannels }, maxSeconds);
    juce::AudioBuffer<float> firstChannel (1, juce::jmax (1, length));
    firstChannel.clear();
    reader->read (&firstChannel, 0, length, 0, true, false);

    juce::MemoryBlock data;

    {
        // The WAV is built in memory so that it can be compared with an earlier copy before
        // anything touches the disk.
        auto* stream = new juce::MemoryOutputStream (data, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, reader->sampleRate, 1, 32, {}, 0));

        if (writer == nullptr)
        {
            // The writer takes over the stream only when it is created, so here it still has to be
            // deleted by hand.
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

        // "Hall.wav" gives way to a free name such as "Hall (2).wav", so an impulse response that
        // saved sessions refer to is not overwritten.
        target = target.getNonexistentSibling (true);
    }

    return SafeFiles::writeAtomically (target, data).wasOk() ? target : juce::File();
}
} // namespace ImpulseResponseFiles
