/*
 * Derives the shared data folders from two roots, and holds the extension lists and value ranges
 * used across the program. The folder functions build their paths on each call and neither create
 * nor check the folders. The lists and ranges are built once, on first use, and returned by
 * reference.
 */
#include "SharedConstants.h"

#include <cmath>
#include <cstdlib>

namespace SharedConstants
{
namespace
{
juce::File rootFromEnvironment (const char* variable, juce::File::SpecialLocationType fallback)
{
    // A variable set to an empty text counts as unset. Otherwise its value is the root itself,
    // with no further folders appended.
    if (const auto* value = std::getenv (variable); value != nullptr && *value != 0)
        return juce::File (juce::String::fromUTF8 (value));

    return juce::File::getSpecialLocation (fallback)
        .getChildFile ("Application Support")
        .getChildFile ("Quillmarsh Software");
}
} // namespace

juce::File userDataFolder() { return rootFromEnvironment ("BRINDLEX_DATA_DIR", juce::File::userApplicationDataDirectory); }
juce::File commonDataFolder() { return rootFromEnvironment ("BRINDLEX_SHARED_DATA_DIR", juce::File::commonApplicationDataDirectory); }

juce::File userDownloadsFolder() { return userDataFolder().getChildFile ("Downloads"); }
juce::File mediaFolder() { return userDownloadsFolder().getChildFile ("API").getChildFile ("Media"); }
juce::File layoutsFolder() { return userDataFolder().getChildFile ("Layouts"); }
juce::File libraryFolder() { return userDataFolder().getChildFile ("Library"); }
juce::File midiMapsFolder() { return userDataFolder().getChildFile ("Midi Maps"); }
juce::File userPresetsFolder() { return userDataFolder().getChildFile ("Presets"); }
juce::File userSampleBanksFolder() { return userDataFolder().getChildFile ("SampleBanks"); }
juce::File settingsFolder() { return userDataFolder().getChildFile ("Settings"); }
juce::File testsFolder() { return userDataFolder().getChildFile ("Tests"); }
juce::File updatesFolder() { return userDataFolder().getChildFile ("Updates"); }
juce::File commonDownloadsFolder() { return commonDataFolder().getChildFile ("Downloads"); }
juce::File commonPresetsFolder() { return commonDataFolder().getChildFile ("Presets"); }
juce::File commonSampleBanksFolder() { return commonDataFolder().getChildFile ("SampleBanks"); }

const juce::StringArray& audioFileExtensions()
{
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
    return extensions;
}

const juce::StringArray& imageFileExtensions()
{
    static const juce::StringArray extensions { ".jpg", ".jpeg", ".png" };
    return extensions;
}

double hzToMel (double hz) noexcept
{
    // 700 Hz gives 2595 * log10 (2), about 781 mel; melToHz() is the exact inverse.
    return 2595.0 * std::log10 (1.0 + hz / 700.0);
}

double melToHz (double mel) noexcept
{
    return (std::pow (10.0, mel / 2595.0) - 1.0) * 700.0;
}

const juce::NormalisableRange<float>& melFrequencyRange()
{
    static const juce::NormalisableRange<float> range = []
    {
        const double melMin = hzToMel (20.0);
        const double melMax = hzToMel (20000.0);
        const double melMid = hzToMel (800.0);
        // Chosen so that the 800 Hz position, raised to skew, gives 0.5. The ends are about 31.7
        // and 3816.9 mel and 800 Hz is about 858.9, a position of 0.2185, which makes skew about
        // 0.456.
        const float skew = (float) (std::log (0.5) / std::log ((melMid - melMin) / (melMax - melMin)));

        juce::NormalisableRange<float> r (
            20.0f,
            20000.0f,
            [=] (float, float, float proportion)
            {
                // The inverse of the conversion below: 0.5 to the power 1 / 0.456 is about 0.2185,
                // which leads back to 800 Hz.
                double x = juce::jlimit (0.0, 1.0, (double) proportion);

                if (skew != 1.0f)
                    x = std::pow (x, 1.0 / (double) skew);

                return (float) melToHz (melMin + x * (melMax - melMin));
            },
            [=] (float, float, float hz)
            {
                // Clamped before the power: below 20 Hz the position would be negative, and a
                // fractional power of it is not a number.
                double x = juce::jlimit (0.0, 1.0, (hzToMel ((double) hz) - melMin) / (melMax - melMin));

                if (skew != 1.0f)
                    x = std::pow (x, (double) skew);

                return (float) x;
            });
        // Affects snapping to legal values, in steps of 0.1 Hz; the two conversions above do not
        // round.
        r.interval = 0.1f;
        return r;
    }();

    return range;
}

const juce::NormalisableRange<float>& buttonRange()
{
    static const juce::NormalisableRange<float> range = []
    {
        // The conversions stay linear, so 0.3 converts to 0.3; the third function, used when
        // snapping, turns it into 0.
        juce::NormalisableRange<float> r (
            0.0f,
            1.0f,
            [] (float start, float end, float proportion) { return start + (end - start) * proportion; },
            [] (float start, float end, float value) { return (value - start) / (end - start); },
            [] (float, float, float value) { return value >= 0.5f ? 1.0f : 0.0f; });
        return r;
    }();

    return range;
}
} // namespace SharedConstants
