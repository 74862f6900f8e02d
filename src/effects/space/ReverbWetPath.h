#pragma once

#include "dsp/filters/DcBlocker.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The sound of the reverb without its filter: a copy of the input through the
    framework's reverberator and a DC blocker, a pre-delay ring of half a second, and
    half of the result added to the input. The owner may process the wet block between
    render() and delayAndAdd().

    Presets were voiced at 44100 Hz: at other rates the reverberator's delays are
    scaled to the rate and its damping pole moved to damp the treble as much per pass,
    so a setting decays in the same time with the same tone at every rate. Its combs
    gain DC by up to 1 / (1 - feedback) (50 at Size 100 %), so the wet path blocks it.

    The reverberator's settings cross threads as atomics: setSettings() runs on
    any thread, the audio thread applies a changed set at the start of render(),
    so the reverberator itself is only ever touched by one thread at a time. */
class ReverbWetPath
{
public:
    /** Room size, damping, width and freeze, each 0..1; the reverberator's own
        wet level is always 1 and its dry level 0. */
    struct Settings
    {
        float roomSize = 0.5f, damping = 0.5f, width = 1.0f, freeze = 0.0f;
    };

    ReverbWetPath();

    /** Off the audio thread: the reverberator is tuned for the rate, the ring takes
        int (0.5 x rate) samples and is cleared, the wet block takes blockSize; the
        settings are applied now. */
    void prepare (double sampleRate, int blockSize);

    /** Any thread: the settings for the next block (values clamped to 0..1). */
    void setSettings (Settings s) noexcept;
    /** The settings last handed over. */
    Settings getSettings() const noexcept;
    /** The settings as last applied, in the reverberator's terms at 44100 Hz (not while the audio thread runs). */
    const juce::Reverb::Parameters& getAppliedParameters() const noexcept { return applied; }

    /** Audio thread: copies channels 0 and 1 of input (n samples) into the wet block
        and runs the reverberator over it. */
    void render (const juce::AudioBuffer<float>& input, int n);
    /** The wet block of the current render (n samples). */
    juce::AudioBuffer<float>& getWet() noexcept { return wet; }
    /** Audio thread: delays the wet block by delaySamples through the ring (no
        delay when the read would leave the ring), then adds half of it onto
        buffer, or copies it there when buffer is marked silent. */
    void delayAndAdd (juce::AudioBuffer<float>& buffer, float delaySamples);

    int getRingLength() const noexcept { return ring.getNumSamples(); }

    /** The reverberator's damping pole at sampleRate that damps as voicedPole does at 44100 Hz. */
    static double dampingPoleFor (double voicedPole, double sampleRate) noexcept;

private:
    void applySettings() noexcept;

    juce::Reverb reverb;
    juce::Reverb::Parameters applied;
    DcBlocker dcBlocker;
    double rate = 44100.0;
    std::atomic<float> roomSize { 0.5f }, damping { 0.5f }, width { 1.0f }, freeze { 0.0f };
    std::atomic<bool> settingsChanged { true };
    juce::AudioBuffer<float> wet, ring;
    int writePosition = 0;
};
