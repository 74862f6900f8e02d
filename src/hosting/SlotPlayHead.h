#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The play head a slot's instance sees: the chain's or the internal transport,
    completed with the time in samples and seconds (derived from the musical
    position when the source has none), which plug-in formats require. */
class SlotPlayHead : public juce::AudioPlayHead
{
public:
    void setSource (juce::AudioPlayHead* newSource) noexcept { source.store (newSource); }
    juce::AudioPlayHead* getSource() const noexcept { return source.load(); }
    void setSampleRate (double rate) noexcept { sampleRate.store (rate); }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    std::atomic<juce::AudioPlayHead*> source { nullptr };
    std::atomic<double> sampleRate { 44100.0 };
};
