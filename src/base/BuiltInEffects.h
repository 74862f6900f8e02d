#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <span>

class InternalPlugin;

/** The folders of src/effects/ an effect's processor lives in. */
enum class EffectFamily
{
    analysis, filter, eq, dynamics, time, spectral, drive, rhythm, space, utility
};

/** Whether an effect shows a panel of its own. */
enum class EffectPanel
{
    own,
    /** None, on purpose: its window is the framework's generic editor. */
    none
};

/** One built-in effect, as every part of the program knows it. The table of them is
    defined with the effects (src/effects/EffectFactory.cpp), so that lower layers read
    it without including them; each effect's panel is its processor's createUI, defined
    beside the panel in src/ui/effects/. */
struct BuiltInEffect
{
    /** The effect type id: slot descriptions and stored chains name the effect by it. */
    int id;
    /** What the slot's effect chooser and the known plug-in list call it. */
    const char* name;
    EffectFamily family;
    /** Whether the slot's effect chooser offers it. */
    bool offered;
    /** Makes the processor; createInternalPlugin then registers its parameters. */
    std::unique_ptr<InternalPlugin> (*make)();
    /** Whether its processor's createUI makes a panel. */
    EffectPanel panel = EffectPanel::own;
};

/** Every built-in effect, each once. */
std::span<const BuiltInEffect> builtInEffects() noexcept;

/** The entry of an effect type id; null for an id no effect has. */
const BuiltInEffect* findBuiltInEffect (int id) noexcept;

/** The known plug-in list's description of a built-in effect: format "custom",
    category "Native", uniqueId the effect type id, named as the chooser names it. */
juce::PluginDescription describeBuiltInEffect (const BuiltInEffect& effect);

/** The effect type id a saved plug-in identifier names when it is a built-in
    effect's (format "custom"); 0 when it is not. The name inside the identifier is
    the processor's own, which need not be the chooser's, so only the id counts. */
int builtInEffectIdOf (const juce::String& identifier);
