/*
 * Draws the slot strip, its menu, the controls panel, the rows and the mix panel into two picture
 * sheets that are saved for a person to look at. The automatic checks are few: that each sheet was
 * written and that a menu could be caught open. Each picture comes with swatches of the colours
 * expected in it, mostly read from the look and feel. Live components are rendered, except for the
 * hovered and pressed panels, which are painted straight into an image.
 */
#include "SlotUITestSupport.h"

#include "support/Snapshots.h"
#include "ui/editor/ControlsContainer.h"
#include "ui/editor/EffectControl.h"
#include "ui/editor/EffectRowUI.h"
#include "ui/editor/EffectsMixUI.h"
#include "ui/editor/PluginMenu.h"
#include "ui/windows/DesktopEventSupport.h"

namespace effect_slot_snapshot_tests
{
// Picture sheets to look at: the slot strip in its states, its menu, the controls
// panel, the slot rows and the chain's mix panel.
namespace
{
using namespace slot_ui_testing;
using snapshots::Swatch;

juce::Colour lafColour (int id) { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

std::vector<Swatch> panelColours()
{
    return { Swatch { "panel 10001", lafColour (StyleSheet::panelColourId) }, Swatch { "deep 10002", lafColour (StyleSheet::deepColourId) },
             Swatch { "background 10000", lafColour (StyleSheet::backgroundColourId) },
             Swatch { "text 10006", lafColour (StyleSheet::textColourId) } };
}

// Overrides just the control names, so the controls panel can be pictured with seven entries
// beside one made from the fixture's own chain.
class ChainWithControls : public EffectsHost
{
public:
    ChainWithControls() : EffectsHost (nullptr) {}
    juce::StringArray getControlNames() override { return { "Cutoff", "Drive", "Tone", "Width", "Spread", "Air", "Mix" }; }
};

class EffectSlotSnapshots : public SlotUITest
{
};

TEST_F (EffectSlotSnapshots, StripStatesAndMenu)
{
    snapshots::Sheet sheet ("Effect slot strip 250x180: empty, loaded, hovered, pressed; plug-in menu", 3, 280, 260);

    EffectControl empty (slot (0));
    sheet.add ("empty: chooser 120x22 centred", empty, panelColours());

    loadGain (1);
    juce::Component window;
    window.setSize (260, 190);
    EffectControl loaded (slot (1));
    loaded.setTopLeftPosition (5, 5);
    window.addAndMakeVisible (loaded);
    // The strip needs a native window because the mouse events further down are sent through its
    // peer.
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    testing_support::runMessageLoopFor (50);
    sheet.add ("loaded (gain)", loaded, panelColours());

    // The panel alone at the brightness the pointer gives it (a virtual display keeps no pointer over a window).
    for (const auto& [label, hovered, pressed] : { std::tuple { "panel hovered: x1.3", true, false }, std::tuple { "panel pressed: x1.3 x1.5", true, true } })
    {
        // The same factor feeds both the drawing and the swatches, so the two can be compared by
        // eye. Going by the labels, a pressed panel gets 1.3 x 1.5 = 1.95.
        const auto b = EffectControl::panelBrightness (hovered, pressed);
        juce::Image image (juce::Image::ARGB, 250, 180, true);
        juce::Graphics g (image);
        EffectControl::drawPanel (g, image.getBounds().toFloat(), loaded.findColour (StyleSheet::panelColourId),
                                  loaded.findColour (StyleSheet::deepColourId), b);
        sheet.add (label, image,
                   { Swatch { "panel x" + juce::String (b, 2), loaded.findColour (StyleSheet::panelColourId).withMultipliedBrightness (b) },
                     Swatch { "deep x" + juce::String (b, 2), loaded.findColour (StyleSheet::deepColourId).withMultipliedBrightness (b) } },
                   image.getBounds());
    }

    // A click on the strip's panel first, as a user's would come before the menu.
    for (const auto mods : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), juce::ModifierKeys() })
        testing_support::mouseThroughPeer (loaded, { 10, 150 }, mods);

    // The menu's window comes up asynchronously, and a menu closes itself when another
    // process's window takes the shared display's focus: it is held by a safe pointer, and
    // opened again (a few times at most) when it went before its picture was taken.
    juce::Component::SafePointer<juce::Component> menu;
    // Ends the retries once a picture is in the sheet, so the menu is added at most once.
    bool taken = false;

    for (int attempt = 0; attempt < 3 && ! taken; ++attempt)
    {
        // Closes a menu left over from a failed attempt, so that the search below finds the new
        // one.
        juce::PopupMenu::dismissAllActiveMenus();
        PluginMenu::showFor (loaded.getSelector(), slot (1), juce::PopupMenu::Options().withTargetComponent (&loaded.getSelector()));
        // Forgets the last attempt's component; otherwise the wait below could end at once on a
        // stale one.
        menu = nullptr;

        testing_support::runMessageLoopUntil ([&]
        {
            // The menu is a desktop window of its own, so it is recognised as a visible desktop
            // component other than the test's window.
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* c = juce::Desktop::getInstance().getComponent (i); c != &window && c->isVisible())
                    menu = c;

            return menu != nullptr;
        });
        testing_support::runMessageLoopFor (50); // its first paint

        // Checked again because the menu may have closed during the 50 ms above; the safe pointer
        // is null if it was deleted.
        if (menu != nullptr && menu->isOnDesktop())
        {
            sheet.add ("menu", snapshots::render (*menu),
                       { Swatch { "menu background", lafColour (juce::PopupMenu::backgroundColourId) },
                         Swatch { "menu text", lafColour (juce::PopupMenu::textColourId) } },
                       menu->getLocalBounds());
            taken = true;
        }
    }

    EXPECT_TRUE (taken) << "no menu stayed open";

    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissed menus leave their modal state through the message loop, so this waits for the last
    // one before the window is taken down.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    window.removeFromDesktop();

    EXPECT_TRUE (sheet.save ("editor-effect-slot-strip").existsAsFile());
}

TEST_F (EffectSlotSnapshots, ControlsPanelsRowsAndMixPanel)
{
    snapshots::Sheet sheet ("Controls panel 120x150, slot rows, mix panel", 3, 480, 260);

    ControlsContainer container (host.get());
    sheet.add ("controls panel, chain without controls", container, panelColours());

    // Declared before the panel that points to it, so it is destroyed after that panel.
    ChainWithControls chain;
    ControlsContainer named (&chain);
    sheet.add ("controls panel with 7 names", named, panelColours());

    EffectRowUI emptyRow (slot (0));
    emptyRow.setSize (250, 150);
    sheet.add ("row: empty 250x150", emptyRow, panelColours());

    adoptCounting (1, 6);
    EffectRowUI hostedRow (slot (1));
    hostedRow.setSize (250, 150);
    sheet.add ("row: hosted, 6 parameters", hostedRow, panelColours());

    loadGain (2);
    // Left without a setSize, unlike the two rows above, so the picture shows the size the row
    // takes from its editor.
    EffectRowUI builtInRow (slot (2));
    sheet.add ("row: built-in gain (editor 150x150)", builtInRow, panelColours());

    EffectsHost::EffectsMixUI mix;
    mix.setSize (120, 80);
    // The swatch reads the panel's own constant, so it follows a change of the fill colour, while
    // its label is fixed text.
    sheet.add ("mix panel", mix, { Swatch { "0xff008000", juce::Colour (EffectsHost::EffectsMixUI::fillColour) } });

    EXPECT_TRUE (sheet.save ("editor-effect-slot-rows").existsAsFile());
}
} // namespace

} // namespace effect_slot_snapshot_tests
