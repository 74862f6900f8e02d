#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

class MySharedData;

/** An editor's view keys ("fft_display", "viewHistFull", ...) in the shared settings
    tree of its processor's name, so that every editor of one effect type shares them
    and they outlast the editor, also for effects in slots, which never load
    settings of their own. Reads hand out copies; every access goes through the
    shared state's settings lock. */
class EditorViewSettings
{
public:
    explicit EditorViewSettings (juce::String processorName);

    /** The stored value of key, or defaultValue when the tree has none. */
    juce::var get (const juce::Identifier& key, const juce::var& defaultValue) const;
    /** Stores value under key in the shared tree (not yet on disk). */
    void set (const juce::Identifier& key, const juce::var& value);
    /** Writes the shared tree of the name to its settings file. */
    juce::Result save();

    const juce::String& getName() const noexcept { return name; }

private:
    const juce::String name;
    const std::shared_ptr<MySharedData> shared; // keeps the shared trees alive while an editor lives
};
