#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <vector>

/** The preset files of one processor as they lie on disk: both presets folders
    (the user's, then the all-users one), every pack folder below the processor's
    folder. Each file becomes a record of type "Preset" named by the display form
    of its file name, the name the quick-launch menu and the presets box show,
    with "pack" (the folder right below the processor's, "User" for a loose
    file), "path" and what the file
    says of itself ("tags", "producer", "comments", "id" ...). A file that cannot
    be read is still listed, by its file name, with "unreadable" set.

    A file is read again only once its size or time has changed. One thread at a
    time; the walk can be stopped between any two files. */
class PresetFileCatalogue
{
public:
    explicit PresetFileCatalogue (juce::String processorName);

    /** The records of every preset file, in natural order of name; a name found
        in both folders is listed once, the user's file winning. Empty when
        shouldStop ended the walk. */
    std::vector<juce::ValueTree> scan (const std::function<bool()>& shouldStop = {});

    /** Reads the record of one file below processorFolder as scan lists it. */
    static juce::ValueTree readRecord (const juce::File& file, const juce::File& processorFolder);

private:
    struct Known
    {
        juce::int64 size = -1;
        juce::Time modified;
        juce::ValueTree record;
    };

    const juce::String processorName;
    std::map<juce::String, Known> known; // by full path

    JUCE_DECLARE_NON_COPYABLE (PresetFileCatalogue)
};
