#pragma once

#include "WaveIconWorker.h"
#include "ui/controls/QM_IconComboBox.h"

#include <atomic>
#include <memory>

class WaveGenerator;
class WavetableManager;

/** The waveform chooser of an oscillator: six items in waveform-type order (sine,
    falling saw, rising saw, triangle, square, noise), the first five drawn as the
    oscillator renders them with its current shaping. When the shaping changes the
    icons are rebuilt, on the chooser's worker while the oscillator sounds, at once
    while it is silent. Message thread only. */
class WaveformComboBox : public QM_IconComboBox, public juce::ChangeListener, public juce::Timer, public juce::AsyncUpdater
{
public:
    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    /** Takes another generator and rebuilds the icons at once. */
    void setWaveGenerator (std::shared_ptr<WaveGenerator> newGenerator);

    /** Computes the icons on this thread and rebuilds the items (needs a size). */
    void buildIcons();

    void resized() override;
    void timerCallback() override;
    /** Rebuilds the six items from the current shapes. */
    void handleAsyncUpdate() override;
    /** A table the icons are drawn from has been rendered. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isComputing() const noexcept { return computing.load(); }
    /** How many times the items have been rebuilt. */
    int getNumItemRebuilds() const noexcept { return numRebuilds; }

private:
    void iconsNeedUpdate();

    std::shared_ptr<WaveGenerator> generator;
    std::shared_ptr<WavetableManager> manager;
    float lastOvertoneDepth = 50.0f, lastSkew = 0.0f, lastToneOffset = 0.0f;
    WaveIcons wavePaths;
    std::atomic<bool> computing { false };
    int numRebuilds = 0;
    std::unique_ptr<WaveIconWorker> worker; // last: stopped and joined before anything else goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};
