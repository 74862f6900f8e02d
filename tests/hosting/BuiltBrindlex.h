#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace hosting_testing
{
/** The bundle of the VST3 this project builds. */
inline juce::File brindlexVst3Bundle()
{
    // BRINDLEX_VST3_BINARY is .../Brindlex.vst3/Contents/x86_64-linux/Brindlex.so
    return juce::File (BRINDLEX_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

/** The built VST3 as a host loads it, through the framework's format manager (given the VST3
    format here), with stereo main buses; null when it does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> loadBuiltBrindlex (juce::AudioPluginFormatManager& formatManager, double rate, int blockSize)
{
    formatManager.addFormat (new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    formatManager.getFormat (formatManager.getNumFormats() - 1)->findAllTypesForFile (types, brindlexVst3Bundle().getFullPathName());

    if (types.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = formatManager.createPluginInstance (*types[0], rate, blockSize, error);

    if (instance == nullptr)
        return nullptr;

    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    instance->setBusesLayout (layout);
    return instance;
}
} // namespace hosting_testing
