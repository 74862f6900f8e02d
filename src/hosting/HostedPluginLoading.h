#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class MySharedData;

/** The rate and block size instances are prepared at: the shared device's, or 44100 Hz and 512 while it has none. */
double sharedSampleRateOrDefault (const MySharedData& shared);
int sharedBlockSizeOrDefault (const MySharedData& shared);

/** Creates an instance through the format manager at the shared sample rate and
    block size; null with the framework's error text in errorMessage on failure. */
std::unique_ptr<juce::AudioPluginInstance> createHostedPluginInstance (juce::AudioPluginFormatManager& formatManager,
                                                                       const juce::PluginDescription& description,
                                                                       juce::String& errorMessage);

/** A format manager with the formats a slot may load from: VST3 first, then VST. */
std::unique_ptr<juce::AudioPluginFormatManager> makeSlotFormatManager();

//==============================================================================
/** How a proxy parameter mirrors one parameter of a hosted plug-in. */
struct ProxySetup
{
    juce::String name;
    bool numericRange = false; // the plug-in's texts at 0 and 1 give the range
    float start = 0.0f, end = 1.0f;
    float defaultValue = 0.0f; // normalised, numeric ranges only
    juce::String units;
    float value = 0.0f; // normalised, only taken over for 0..1 proxies
};

/** Reads the range from the parameter's texts at 0 and 1 when both are plain
    increasing numbers; anything else is shown as 0..1. */
ProxySetup proxySetupFor (const juce::AudioProcessorParameter& parameter);

//==============================================================================
/** The most a stored "state" text may hand to a plug-in. Sessions come from
    files and downloads, and third-party plug-ins trust their state blobs. */
constexpr size_t maxHostedStateBytes = 64u * 1024u * 1024u;

/** Lowercase hex, two digits per byte, one space between bytes. */
juce::String encodeHostedState (const juce::MemoryBlock& data);

/** Reads hex digits (anything else is skipped); false when nothing or more than maxBytes would come out. */
bool decodeHostedState (const juce::String& text, juce::MemoryBlock& result, size_t maxBytes = maxHostedStateBytes);

//==============================================================================
/** Every alert about loading plug-ins goes through here, so that tests (and a
    host without a display) can take them. The default shows an alert window on
    the message thread and passes the text to showDisplayMessage otherwise. */
using PluginAlertSink = std::function<void (const juce::String& title, const juce::String& text)>;
PluginAlertSink setPluginAlertSink (PluginAlertSink newSink);

/** Any thread: delivers the alert on the message thread. */
void showPluginAlert (const juce::String& title, const juce::String& text);

/** "Sorry, Plugin cannot load." followed by a blank line and the error. */
void showPluginLoadError (const juce::String& error);
