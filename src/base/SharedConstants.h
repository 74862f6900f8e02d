#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Folders, file extensions and ranges that every part of the program shares.

    The per-user data folder holds everything the standalone program and the
    plug-ins share: settings, account, plug-in list, presets and downloads. Its
    all-users twin holds installed content and is only read. Both roots can be
    moved with the environment variables BRINDLEX_DATA_DIR and
    BRINDLEX_SHARED_DATA_DIR (tests point them at temporary folders), so the
    folders are looked up on each call rather than fixed at start-up.
*/
namespace SharedConstants
{
inline const juce::String companyName { "Quillmarsh" };

juce::File userDataFolder();
juce::File commonDataFolder();

juce::File userDownloadsFolder();
juce::File mediaFolder();
juce::File layoutsFolder();
juce::File libraryFolder();
juce::File midiMapsFolder();
juce::File userPresetsFolder();
juce::File userSampleBanksFolder();
juce::File settingsFolder();
juce::File testsFolder();
juce::File updatesFolder();
juce::File commonDownloadsFolder();
juce::File commonPresetsFolder();
juce::File commonSampleBanksFolder();

/** ".wav", ".aif", ".aiff", ".flac", ".mp3", in this order. */
const juce::StringArray& audioFileExtensions();
/** ".jpg", ".jpeg", ".png". */
const juce::StringArray& imageFileExtensions();

/** 20 Hz .. 20 kHz on a Mel scale, 800 Hz at mid travel. */
const juce::NormalisableRange<float>& melFrequencyRange();
/** 0 .. 1, every value snapped to 1 from 0.5 up and to 0 below. */
const juce::NormalisableRange<float>& buttonRange();

double hzToMel (double hz) noexcept;
double melToHz (double mel) noexcept;
} // namespace SharedConstants
