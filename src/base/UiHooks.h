#pragma once

#include <juce_graphics/juce_graphics.h>

namespace juce
{
class AudioProcessor;
class Component;
} // namespace juce

class AutoMod;

/** What the engine asks of the user interface without knowing it. The user
    interface installs its hooks once, while the program starts (from the file
    that builds every processor's editor, so they are there whenever a processor
    is); where no user interface is linked in, each is null and the engine does
    without: no look and feel to install, no window to close, notices go to the log. */
struct UiHooks
{
    /** Message thread: makes the product's look and feel the default one. */
    void (*installDefaultLookAndFeel)() = nullptr;
    /** Draws the shared soft-edge image the edge fade reads. */
    void (*drawSoftEdgeImage) (juce::Image&) = nullptr;
    /** Message thread: the notice as the user sees it, when no sink takes it. */
    void (*showNotice) (const juce::String&) = nullptr;
    /** Closes the windows showing a hosted plug-in instance. */
    void (*closePluginWindows) (const juce::AudioProcessor*) = nullptr;
    /** Message thread (or under its lock): a hosted instance is about to be released;
        whatever shows a panel of it lets go now. */
    void (*pluginInstanceRemoved) (const juce::AudioProcessor*) = nullptr;
    /** Closes the desktop windows a processor owns. */
    void (*closeDesktopWindows) (const juce::AudioProcessor*) = nullptr;
    /** Opens a window over the known plug-ins. */
    void (*openPluginList)() = nullptr;
    /** The control colour a fresh look and feel starts with (any thread). */
    juce::Colour (*startControlColour)() = nullptr;
    /** Message thread: the editor of an empty modulator slot (owned by the caller). */
    juce::Component* (*createBlankModUI) (AutoMod*) = nullptr;
    /** Message thread: opens the link viewer of a parameter control's parameter under
        it; false when nothing opened. */
    bool (*openLinkViewer) (juce::Component& control) = nullptr;
    /** Closes the link viewers that show a processor's links. */
    void (*closeLinkViewers) (const juce::AudioProcessor*) = nullptr;

    /** The installed hooks (all null before). */
    static const UiHooks& get() noexcept;
    /** Called once, before any processor exists. */
    static void install (const UiHooks& hooks) noexcept;

    static void closePluginWindowsOf (const juce::AudioProcessor* instance)
    {
        if (auto* close = get().closePluginWindows)
            close (instance);
    }

    static void pluginInstanceRemovedFrom (const juce::AudioProcessor* instance)
    {
        if (auto* removed = get().pluginInstanceRemoved)
            removed (instance);
    }

    static void closeDesktopWindowsOf (const juce::AudioProcessor* owner)
    {
        if (auto* close = get().closeDesktopWindows)
            close (owner);
    }

    static void closeLinkViewersOf (const juce::AudioProcessor* owner)
    {
        if (auto* close = get().closeLinkViewers)
            close (owner);
    }
};
