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

/** The shape of an audio file that opens as audio with at least one channel and sample. */
struct AudioInfo
{
    double sampleRate = 0.0;
    juce::int64 length = 0;
    int channels = 0;
};

/** Reads the file's header (WAV, AIFF, FLAC, Ogg); nothing when it is not such audio. */
std::optional<AudioInfo> readAudioInfo (const juce::File& file);

/** Writes what the engine would use of a chosen file (its first channel, at most
    maxSeconds) as a WAV into the user folder and returns the copy; a file already
    there is returned as it is. None when the file does not open as audio or the
    copy cannot be written. A different file of the same name is never replaced. */
juce::File importChosenFile (const juce::File& chosen, double maxSeconds);
} // namespace ImpulseResponseFiles
