#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Builds a minimum-phase band-limited step residual (a windowed sinc made
    minimum-phase through its real cepstrum, integrated, normalised and turned
    into "one minus the step") and stretches it for a cutoff.

    The unstretched residual, the master table, is built once per process by the
    first builder and shared by every later one, whatever their settings.
*/
class BandLimitedTableBuilder
{
public:
    /** Builds the master table when it does not exist yet and copies it into the output. */
    BandLimitedTableBuilder();

    /** Fills the master table unless it already holds values. */
    void buildMasterTable();

    /** Stores the cutoff, clamped to 0.001..1, and resamples the output for it. */
    void setCutoff (float newCutoff);

    /** Rebuilds the output from the master table for the stored cutoff and oversampling. */
    void resample();

    /** The process-wide master table (empty until the first builder exists). */
    static const std::vector<float>& getMasterTable() noexcept;

    float oversampling = 8.0f;
    int zeroCrossings = 10;
    float cutoff = 0.5f;
    juce::AudioBuffer<float> output; // one channel

private:
    void copyMasterToOutput();
};
