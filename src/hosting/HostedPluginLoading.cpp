/*
 * Creates hosted plug-in instances and supports the slots around them: describes a plug-in
 * parameter for its proxy, turns plug-in state into hex text and back, and shows alerts. New
 * instances start at the shared device's rate and block size, or 44100 Hz and 512 samples where
 * those are not positive. Alerts from any thread end up on the message thread, where a replaceable
 * sink takes them before any message box does.
 */
#include "HostedPluginLoading.h"

#include "parameters/MySharedData.h"
#include "base/Notices.h"

double sharedSampleRateOrDefault (const MySharedData& shared)
{
    return shared.deviceSetup.sampleRate > 0.0 ? shared.deviceSetup.sampleRate : 44100.0;
}

int sharedBlockSizeOrDefault (const MySharedData& shared)
{
    return shared.deviceSetup.bufferSize > 0 ? shared.deviceSetup.bufferSize : 512;
}

std::unique_ptr<juce::AudioPluginFormatManager> makeSlotFormatManager()
{
    auto manager = std::make_unique<juce::AudioPluginFormatManager>();
    // The manager takes ownership of the formats added to it.
    manager->addFormat (new juce::VST3PluginFormat());
    manager->addFormat (new juce::VSTPluginFormat());
    return manager;
}

std::unique_ptr<juce::AudioPluginInstance> createHostedPluginInstance (juce::AudioPluginFormatManager& formatManager,
                                                                       const juce::PluginDescription& description,
                                                                       juce::String& errorMessage)
{
    const auto shared = getSharedData();
    return formatManager.createPluginInstance (description, sharedSampleRateOrDefault (*shared), sharedBlockSizeOrDefault (*shared), errorMessage);
}

//==============================================================================
namespace
{
bool readPlainNumber (const juce::String& text, float& result)
{
    const auto t = text.trim();

    // Text with a unit or a word, such as "50 %" or "-inf", is refused and leaves result
    // untouched.
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-"))
        return false;

    result = t.getFloatValue();
    return true;
}
} // namespace

ProxySetup proxySetupFor (const juce::AudioProcessorParameter& parameter)
{
    ProxySetup s;
    s.name = parameter.getName (10);

    float lo = 0.0f, hi = 0.0f;

    // End texts "-60.0" and "12.0" give a range of -60 to 12; "Off" and "On", or equal or falling
    // ends, fall through to the plain value.
    if (readPlainNumber (parameter.getText (0.0f, 10), lo) && readPlainNumber (parameter.getText (1.0f, 10), hi) && hi > lo)
    {
        s.numericRange = true;
        s.start = lo;
        s.end = hi;
        // Stays normalised (0 to 1), unlike start and end.
        s.defaultValue = parameter.getDefaultValue();
        s.units = parameter.getLabel();
        return s;
    }

    s.value = parameter.getValue();
    return s;
}

//==============================================================================
juce::String encodeHostedState (const juce::MemoryBlock& data)
{
    // Group size 1 puts a space between bytes: 0x0A 0xFF becomes "0a ff".
    return juce::String::toHexString (data.getData(), (int) data.getSize(), 1).toLowerCase();
}

bool decodeHostedState (const juce::String& text, juce::MemoryBlock& result, size_t maxBytes)
{
    // Only hex digits count, so the spaces between bytes don't use up the limit.
    size_t digits = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (juce::CharacterFunctions::getHexDigitValue (*p) >= 0)
            ++digits;

    // With maxBytes 4, eight digits pass and ten are refused, before result is touched.
    if (digits < 2 || digits / 2 > maxBytes)
        return false;

    result.reset();
    result.loadFromHexString (text);
    return result.getSize() > 0;
}

//==============================================================================
namespace
{
juce::CriticalSection& sinkLock()
{
    static juce::CriticalSection lock;
    return lock;
}

PluginAlertSink& sinkStorage()
{
    static PluginAlertSink sink;
    return sink;
}

void deliver (const juce::String& title, const juce::String& text)
{
    // Called from a copy, outside the lock, so a slow sink does not block a thread that is
    // replacing it.
    PluginAlertSink sink;

    {
        const juce::ScopedLock sl (sinkLock());
        sink = sinkStorage();
    }

    if (sink)
    {
        sink (title, text);
        return;
    }

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
    else
        showDisplayMessage (text);
}
} // namespace

PluginAlertSink setPluginAlertSink (PluginAlertSink newSink)
{
    const juce::ScopedLock sl (sinkLock());
    std::swap (sinkStorage(), newSink);
    // After the swap this holds the previous sink, which the caller can put back later.
    return newSink;
}

void showPluginAlert (const juce::String& title, const juce::String& text)
{
    // From other threads this returns before the alert shows, and the sink is the one set at
    // delivery.
    if (juce::MessageManager::existsAndIsCurrentThread())
        deliver (title, text);
    else
        juce::MessageManager::callAsync ([title, text]
                                         { deliver (title, text); });
}

void showPluginLoadError (const juce::String& error)
{
    showPluginAlert ("Error", "Sorry, Plugin cannot load.\n\n" + error);
}
