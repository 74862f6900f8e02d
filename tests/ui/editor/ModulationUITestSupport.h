#pragma once

#include "EditorTestSupport.h"

#include "modulation/AutoMod.h"
#include "ui/controls/ControlTestSupport.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/ModRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
/** A processor with named parameters "P0".."Pn-1" (after Mix, Enabled and Live) for
    the modulation row and link editing, prepared to run blocks. */
class ModUIProcessor : public PanelProcessor
{
public:
    explicit ModUIProcessor (int numParams = 6, const juce::String& processorName = "ModUI")
        : PanelProcessor (processorName, 300, 200)
    {
        for (int i = 0; i < numParams; ++i)
            addParam (std::make_unique<MidiParam> ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

        registerParameters();
    }

    /** Parameter i of the ones this fixture added. */
    MidiParam* p (int i) { return getParam (3 + i); }

    /** Replaces the meta knobs as a session load would: the list emptied, then new ones. */
    void replaceMetaModulators (int count)
    {
        juce::ValueTree session ("session");
        session.setProperty ("numOfMods", getModulators().size(), nullptr);
        session.setProperty ("numOfMetaMods", 0, nullptr);
        modulatorLists.restore (session, [] (const juce::ValueTree&) { return ModulatorLists::FoundTarget(); }, [] { return false; });

        for (int i = 0; i < count; ++i)
            addMetaModulator();
    }
};

/** The links of a modulator as (target, depth) pairs. */
inline int linksTo (const AutoMod& m, const MidiParam* target)
{
    int n = 0;

    for (const auto& l : m.getLinks())
        if (l.target.get() == target)
            ++n;

    return n;
}

inline float depthTo (const AutoMod& m, const MidiParam* target)
{
    for (const auto& l : m.getLinks())
        if (l.target.get() == target)
            return l.depth;

    return std::numeric_limits<float>::quiet_NaN();
}

/** A press on a component, delivered to a listener as the desktop would deliver it. */
inline void pressOn (juce::MouseListener& listener, juce::Component& pressed, juce::ModifierKeys mods = {})
{
    const ScopedHeldModifiers held (mods);
    listener.mouseDown (mouseEventOn (pressed, { 2.0f, 2.0f }, { 2.0f, 2.0f }, mods.withFlags (juce::ModifierKeys::leftButtonModifier)));
}

/** Processes one block of silence. */
inline void runBlock (juce::AudioProcessor& processor, int blockSize = 256)
{
    juce::AudioBuffer<float> block (2, blockSize);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}
} // namespace testing_support
