#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>

class InternalPlugin;
class StyleSheet;

/** What an effect's editor sets up around its panel. */
struct EffectEditorOptions
{
    enum class AutomationTools
    {
        asTheShellHasThem,
        hidden,
        open
    };

    /** The default look and feel's seed: base, moved seedAmount of the way to
        seedTarget when there is one, then given the brightness and saturation set. */
    juce::Colour seedBase { 0xff14181a };
    std::optional<juce::Colour> seedTarget;
    float seedAmount = 0.0f;
    std::optional<float> brightness, saturation;

    /** Colours set on the look and feel after the seed (the standard colours follow). */
    std::function<void (StyleSheet&)> extraColours;

    /** The panel's size in the editor, when it differs from the size it makes itself. */
    std::optional<juce::Point<int>> panelSize;

    AutomationTools automationTools = AutomationTools::asTheShellHasThem;

    /** The editor's largest size; with a free aspect its width and height change apart. */
    std::optional<juce::Point<int>> maximumSize;
    bool freeAspect = false;

    /** The seed these options give. */
    juce::Colour seed() const;
};

/** Sets the default look and feel's seed colour from options, resizes the panel when
    asked and wraps it (taking ownership) in the editor shell with its automation
    tools and size limits as asked. A null panel gives the framework's generic editor. */
juce::AudioProcessorEditor* createEffectEditor (InternalPlugin& processor, juce::Component* panel, const EffectEditorOptions& options);
