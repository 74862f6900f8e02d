/*
 * Draws popups, an editor and a preset box into two labelled picture sheets and saves each to
 * disk. The assertions cover the menu window appearing and the sheet files existing, so the look
 * itself is judged by eye. The first test opens and closes a slider's context menu, then fills a
 * shared MIDI history and draws an editor and a small monitor from it. The second takes one preset
 * box through four states of the same plugin. Both put the style sheet in place before looking up
 * swatch colours, which come from the look-and-feel current at that moment.
 */
#include "ui/controls/ControlTestSupport.h"

#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"

#include "effects/EffectFactory.h"
#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "parameters/ObjectWithParamArray.h"
#include "base/SharedConstants.h"
#include "ui/controls/PresetsComboBox.h"
#include "ui/controls/QM_Slider.h"
#include "ui/windows/MidiMonitor.h"
#include "ui/windows/ParameterEditor.h"

#include <gtest/gtest.h>

namespace popup_snapshot_tests
{
// Picture sheets to look at: the parameter context menu, the parameter editor with
// its MIDI monitor and mapping list, a one-line monitor, and the preset chooser.
namespace
{
using snapshots::Swatch;

juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

// Sends ten messages in a fixed order. Controller 7 comes on channel 1 with 100 and later 20, and
// on channel 2 with 90, so the list can show channels and repeated values apart. Controller 1 with
// value 64 is last and therefore the newest entry, the one the 25 px monitor is expected to show.
void pushTraffic()
{
    auto shared = getSharedData();
    using M = juce::MidiMessage;

    for (const auto& m : { M::noteOn (1, 60, 0.8f), M::controllerEvent (1, 7, 100), M::noteOff (1, 60), M::controllerEvent (2, 7, 90),
                           M::pitchWheel (1, 9000), M::noteOn (1, 64, 0.5f), M::programChange (1, 4), M::controllerEvent (1, 7, 20),
                           M::noteOn (1, 60, 0.3f), M::controllerEvent (1, 1, 64) })
        shared->recentMidi.push (m);
}
} // namespace

TEST (PopupSnapshots, ContextMenuEditorAndMonitor)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Context menu, parameter editor 420x400, monitor 200x25", 3, 440, 420);

    MidiParam param ("Cutoff", juce::NormalisableRange<float> (20.0f, 20000.0f));
    param.setRangeForMode (ParameterValueObject::beatModeIndex, { 0.0f, 4.0f }, 0, false);
    param.setRangeForMode (ParameterValueObject::pitchModeIndex, { -24.0f, 24.0f }, 2, true);
    param.setInverted (true);
    ObjectWithParamArray owner;

    for (auto* name : { "Freq", "Res", "Gain" })
        owner.addParam (std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (0.0f, 1.0f)));

    {
        QM_Slider slider (&param);
        // Set before the right press, because the menu opens inside mouseDown.
        slider.paramOwner = &owner;
        slider.setBounds (100, 100, 60, 72);
        slider.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        slider.setVisible (true);

        const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        slider.mouseDown (testing_support::mouseEventOn (slider, { 30, 30 }, { 30, 30 }, right));
        // Index 0 is the frontmost modal component. The menu is expected to be there as soon as
        // mouseDown returns, without running the message loop.
        auto* window = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        EXPECT_NE (window, nullptr);

        if (window != nullptr)
            sheet.add ("context menu", snapshots::render (*window),
                       { Swatch { "menu background", lafColour (juce::PopupMenu::backgroundColourId) },
                         Swatch { "menu text", lafColour (juce::PopupMenu::textColourId) } },
                       window->getLocalBounds());

        juce::PopupMenu::dismissAllActiveMenus();
        // Dismissing finishes through the message loop, so wait until nothing is modal. The slider
        // goes out of scope at the next brace and must not leave a menu behind that was opened
        // from it.
        testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    }

    // The monitors hold the shared history, so the traffic lands in the one they read.
    ParameterEditor editor (&param);
    MidiMonitor low;
    pushTraffic();
    param.addMidiMapping (MidiMapping (juce::MidiMessage::controllerEvent (1, 7, 100), juce::String()));
    param.addMidiMapping (MidiMapping (juce::MidiMessage::noteOn (1, 60, 0.8f), juce::String()));
    // The fine flag is addressed by the note message itself, so that note has to be mapped first.
    param.setMappingFine (juce::MidiMessage::noteOn (1, 60, 0.8f), true);
    param.setCurrentRange (200.0f, 8000.0f);

    // The value here is 0 while the traffic holds 100 and 20, so this stands for controller 7 on
    // channel 1 and not for one recorded message.
    editor.getMonitor().selectedMessage = juce::MidiMessage::controllerEvent (1, 7, 0);
    const std::vector<Swatch> editorColours { Swatch { "shadow 10034", lafColour (StyleSheet::shadowColourId) },
                                              Swatch { "text 10006", lafColour (StyleSheet::textColourId) },
                                              Swatch { "accent 10005", lafColour (StyleSheet::accentColourId) },
                                              Swatch { "control 10020", lafColour (StyleSheet::controlColourId) },
                                              Swatch { "fine", juce::Colours::green } };
    sheet.add ("editor: CC7 ch1 selected, note mapping fine", editor, editorColours);

    low.setSize (200, 25);
    sheet.add ("monitor 25 px: newest only", low, editorColours);

    EXPECT_TRUE (sheet.save ("windows-context-menu-editor-monitor").existsAsFile());
}

TEST (PopupSnapshots, PresetChooserStates)
{
    // Declared first and so destroyed last, after the plugin and the style sheet.
    testing_support::ScopedTempDataFolder folders;
    testing_support::ScopedDefaultStyleSheet styleSheet;
    snapshots::Sheet sheet ("Preset chooser 200x30: name, changed, none, disabled", 4, 220, 130);
    const std::vector<Swatch> colours { Swatch { "text 10006", lafColour (StyleSheet::textColourId) },
                                        Swatch { "text hue +0.1", lafColour (StyleSheet::textColourId).withRotatedHue (0.1f) },
                                        Swatch { "control 10020", lafColour (StyleSheet::controlColourId) } };

    auto plugin = createInternalPlugin (43);
    {
        // The box gets a raw pointer, so it lives in an inner block that ends before the plugin
        // does.
        PresetsComboBox box (plugin.get());
        box.setSize (200, 30);
        sheet.add ("no preset", box, colours);

        plugin->getMetaTree().setProperty ("name", "Warm Lead", nullptr);
        // The name is written straight into the tree, without an undo manager, and the box is then
        // told to read it again.
        box.refresh();
        sheet.add ("Warm Lead", box, colours);

        // The preset name stays; one new state property is enough to move the box to its changed
        // look.
        plugin->setStateProperty ("touched", 1);
        box.refresh();
        sheet.add ("changed", box, colours);

        box.setEnabled (false);
        sheet.add ("disabled", box, colours);
    }

    // Runs after the box is gone and before the plugin is destroyed at the end of the test.
    plugin->stopWorkerThreads();
    EXPECT_TRUE (sheet.save ("windows-preset-chooser").existsAsFile());
}

} // namespace popup_snapshot_tests
