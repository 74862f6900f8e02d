#pragma once

#include "parameters/MySharedData.h"
#include "processor/InternalPlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include "support/MessageLoop.h"

namespace testing_support
{
/** A processor whose panel has a chosen size and, when asked, offers the compact
    view; its settings tree (named after it) starts empty and is removed after. */
class PanelProcessor : public InternalPlugin
{
public:
    PanelProcessor (juce::String processorName, int panelWidth, int panelHeight, bool miniView = false, bool topLevel = false)
        : InternalPlugin (stereoInOut()), name (std::move (processorName)), width (panelWidth), height (panelHeight), mini (miniView)
    {
        clearSettings();
        addParam (std::make_unique<MidiParam> (getMixParam()));
        addParam (std::make_unique<MidiParam> ("Enabled", getEnabledParam()));
        addParam (std::make_unique<MidiParam> (getLiveParam()));
        registerParameters();
        setUsesDefaultPreset (false);

        if (topLevel)
        {
            setSlotModule (false);
            setEffectsHostMode (true);
            waitForLoader (testing_support::patientWaitMs);
        }
    }

    ~PanelProcessor() override
    {
        stopWorkerThreads();
        clearSettings();
    }

    const juce::String getName() const override { return name; }
    void prepareInternal (double, int) override {}
    void processInternal (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

    /** Draws its size on the panel colour, so pictures show where it lies. */
    struct Panel : public juce::Component
    {
        void paint (juce::Graphics& g) override
        {
            g.fillAll (findColour (10001, true).withAlpha (0.6f));
            g.setColour (findColour (10006, true));
            g.drawText (juce::String (getWidth()) + " x " + juce::String (getHeight()), getLocalBounds(), juce::Justification::centred);
        }
    };

    juce::Component* createUI() override
    {
        auto* panel = new Panel();
        panel->setSize (width, height);

        if (mini)
            panel->getProperties().set ("miniview", true);

        return panel;
    }

    juce::ValueTree settings() { return sharedState().copySettingsTree (name); }

    void setSetting (const juce::Identifier& key, const juce::var& value)
    {
        sharedState().updateSettingsTree (name, [&] (juce::ValueTree& t) { t.setProperty (key, value, nullptr); });
    }

    void clearSettings()
    {
        sharedState().updateSettingsTree (name, [] (juce::ValueTree& t) { t.removeAllProperties (nullptr); });
    }

private:
    juce::String name;
    int width, height;
    bool mini;
};

/** Replaces the displays the desktop reports while it lives (none, or one of a
    chosen user area), and puts the real ones back after. */
class ScopedDisplays
{
public:
    explicit ScopedDisplays (juce::Array<juce::Displays::Display> replacement)
        : displays (const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays())), saved (displays.displays)
    {
        displays.displays = std::move (replacement);
    }

    ~ScopedDisplays() { displays.displays = saved; }

    static juce::Displays::Display withUserArea (juce::Rectangle<int> area)
    {
        juce::Displays::Display d;
        d.userArea = d.totalArea = area;
        d.isMain = true;
        d.scale = 1.0;
        d.dpi = 96.0;
        return d;
    }

private:
    juce::Displays& displays;
    juce::Array<juce::Displays::Display> saved;
};
} // namespace testing_support
