#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

/** Where impulse responses may come from, and the one rule for what a stored
    reference to one may be. Presets travel between users and machines, so a
    reference inside one is outside input: it is a bare file name looked up in
    the impulse-response folders, never a path that reaches the rest of the disk.
    Absolute paths come only from the user's own file chooser. */
namespace ImpulseResponseFiles
{
/** The pack's downloaded impulse responses: media folder / "1" / "Mirelock". */
juce::File packFolder();
/** Impulse responses the user picked, copied into the data folder. */
juce::File userFolder();

/** True when file lies inside one of the two folders. */
bool isInsideFolders (const juce::File& file);

/** The file a stored reference names, or none. An absolute path inside the folders
    is taken as it is; any other absolute path (a Windows one too) is reduced to
    its file name; a relative reference must be a bare file name. The name is then
    looked up in the pack folder, then the user folder. Only existing files count. */
juce::File resolveStoredReference (const juce::String& stored);

/** What a preset stores for file: its bare name (no local path leaves the machine). */
juce::String referenceFor (const juce::File& file);

/** The fallback name for a preset without a usable reference: the preset name with
    spaces as "_" and ".wav"; empty when the name is not a plain file name. */
juce::String fallbackNameForPreset (const juce::String& presetName);

/** What an impulse response may be. Files come from other users and the online
    service, so the header is checked against these before a sample is read. */
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;
constexpr int maxChannels = 64;

/** The shape of an audio file that opens as audio with at least one channel and sample. */
struct AudioInfo
{
    double sampleRate = 0.0;
    juce::int64 length = 0;
    int channels = 0;
};

/** A file's header checked against the limits: its shape, or a sentence saying
    why it is refused (for the editor to show). */
struct CheckedFile
{
    std::optional<AudioInfo> info;
    juce::String refusal;
};

/** Reads and checks the file's header (WAV, AIFF, FLAC, Ogg): a rate outside
    minSampleRate..maxSampleRate, more than maxChannels, no samples, or an
    uncompressed file shorter than its header claims is refused. */
CheckedFile checkAudioFile (const juce::File& file);

/** A reader of the file, checked as checkAudioFile checks it; nothing when it is refused.
    For reading a file chosen earlier, which may have been replaced since its check. */
std::unique_ptr<juce::AudioFormatReader> openCheckedReader (const juce::File& file);

/** checkAudioFile's shape; nothing when the file is refused. */
std::optional<AudioInfo> readAudioInfo (const juce::File& file);

/** The samples read of a checked file: at most maxSeconds, counted in its own samples. */
juce::int64 samplesToRead (const AudioInfo& info, double maxSeconds);

/** What the engine is built from: samples of one channel at their rate. */
struct Response
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
};

/** The largest sample a response keeps as it is read (+60 dB over full scale). */
constexpr float maxFilePeak = 1000.0f;

/** The first channel of a file checked again now (it may have been replaced since it
    was chosen), at most length samples of it (0: all), without what lies below -80 dB
    at either end; a single silent sample when nothing is above it. Samples that are
    no numbers read as silence, and a channel peaking above maxFilePeak is scaled to
    full scale. Nothing when the file is refused now. */
std::optional<Response> readResponse (const juce::File& file, size_t length);

/** A response at fromRate made ready for an engine at toRate: resampled, then scaled to
    a root sum of squares of 0.125 (near silence left alone) when normalised, else kept
    at the level it has at its own rate. */
juce::AudioBuffer<float> shapedForEngine (const juce::AudioBuffer<float>& response, double fromRate, double toRate, bool normalised);

/** Writes what the engine would use of a chosen file (its first channel, at most
    maxSeconds) as a WAV into the user folder and returns the copy; a file already
    there is returned as it is. None when the file is refused (refusal, when given,
    then says why) or the copy cannot be written. A different file of the same name
    is never replaced. */
juce::File importChosenFile (const juce::File& chosen, double maxSeconds, juce::String* refusal = nullptr);
} // namespace ImpulseResponseFiles
