#pragma once

#include "AutoMod.h"
#include "Curve.h"

/** A modulator driven by a MIDI source through a curve (type 7). It keeps the source
    it follows (velocity, aftertouch, MPE X, MPE Y, note, release) and the curve, and
    saves both; for now its output stays 0. It lives in a processor's MIDI list and is
    edited in that list's panel, never in a strip of its own. */
class MidiMod : public AutoMod
{
public:
    enum Source
    {
        velocitySource = 0,
        aftertouchSource,
        mpeXSource,
        mpeYSource,
        noteSource,
        releaseSource,
        numSources
    };

    MidiMod();

    void process (ModState::Ptr state) override;
    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createUI() override { return nullptr; }

    /** Any index outside 0..5 is kept in range. */
    void setSource (int index) noexcept { source = juce::jlimit (0, (int) numSources - 1, index); }
    int getSource() const noexcept { return source.load(); }

    Curve curve;

private:
    std::atomic<int> source { velocitySource };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMod)
};
