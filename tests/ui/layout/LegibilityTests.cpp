#include "LayoutCheck.h"

#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/Snapshots.h"
#include "support/TempDataFolder.h"
#include "ui/controls/ControlTestSupport.h"

#include "ui/editor/MainEditorTestSupport.h"

#include "base/BuiltInEffects.h"
#include "effects/EffectFactory.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "effects/spectral/AudioVisualAP.h"
#include "effects/utility/GainProcessor.h"
#include "modulation/AutoMod.h"
#include "parameters/MySharedData.h"
#include "ui/account/AccountUI.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/ColorChanger.h"
#include "ui/editor/ColorShifter.h"
#include "ui/editor/EffectControl.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/effects/AudioVisualUI.h"
#include "ui/effects/CompressorUI.h"
#include "ui/effects/MirelockUI.h"
#include "ui/controls/QM_Button.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/LimiterControl.h"
#include "ui/browser/PackColumn.h"
#include "ui/browser/PresetBrowserLayout.h"
#include "ui/browser/SearchLayout.h"
#include "ui/editor/AudioSettingsLayout.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/EditorPanels.h"
#include "ui/editor/MainPanelState.h"
#include "ui/editor/PresetQuickLaunch.h"
#include "ui/editor/PresetSavePanel.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/SettingsWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using layout_check::Allowance;
using layout_check::Finding;

/** Departures the product makes on purpose, in every window. */
std::vector<Allowance> declaredDepartures()
{
    auto alongVerticalBar = [] (const juce::Component& c)
    {
        const auto* slider = dynamic_cast<const QM_Slider*> (&c);

        if (slider == nullptr)
            slider = dynamic_cast<const QM_Slider*> (c.getParentComponent());

        return slider != nullptr && slider->getLastLook() == QM_Slider::Look::verticalBar;
    };

    return {
        // A fader 15 to 20 px wide has room for its name only along it.
        { "turned", "*", "a vertical fader's name runs along it", alongVerticalBar },
        { "turned", "LIMITER", "the limiter strip's title runs along the strip", [] (const juce::Component& c) { return dynamic_cast<const LimiterControl*> (&c) != nullptr; } },
        { "turned", "*", "the compressor's open view is named up its left edge", [] (const juce::Component& c) { return dynamic_cast<const CompressorUI*> (&c) != nullptr; } },
    };
}

/** What the check finds that is not mended yet, window by window (wildcards), so
    that the check holds everything else: each entry is a fault to mend, not a
    departure. Remove an entry with the fault it names. */
struct OpenFault
{
    const char* window;
    const char* kind;
    const char* text;
};

const std::vector<OpenFault> notYetMended {
#include "OpenFaults.inc"
};

/** Checks one window at the sizes and scales a user can give it and notes what it finds. */
class WindowReport
{
public:
    explicit WindowReport (juce::String title) : sheet (std::move (title), 1, 400, 200) {}

    void check (juce::Component& window, const juce::String& name, float scale, std::vector<Allowance> allowed = {})
    {
        for (auto& a : declaredDepartures())
            allowed.push_back (std::move (a));

        for (const auto& f : notYetMended)
            if (name.matchesWildcard (f.window, false))
                allowed.push_back ({ f.kind, f.text, "not mended yet" });

        const auto cap = layout_check::capture (window, scale);
        const auto findings = layout_check::check (cap, allowed);
        const auto label = name + " " + juce::String (window.getWidth()) + "x" + juce::String (window.getHeight()) + " at " + juce::String (scale, 0) + "x";

        if (! findings.empty())
            failures << label << ":\n" << layout_check::describe (findings);

        if (scale >= 2.0f)
            sheet.add (label + (findings.empty() ? juce::String() : " (" + juce::String ((int) findings.size()) + " findings)"), layout_check::marked (cap, findings));
    }

    /** At 1x and at 2x, as displays of either density show it. */
    void checkScales (juce::Component& window, const juce::String& name, const std::vector<Allowance>& allowed = {})
    {
        check (window, name, 1.0f, allowed);
        check (window, name, 2.0f, allowed);
    }

    /** The list of every combo box in the window that a click would open, as it opens
        (in a window of its own), at 1x and 2x. */
    void checkComboPopups (juce::Component& window, const juce::String& name, const std::vector<Allowance>& allowed = {})
    {
        std::vector<juce::ComboBox*> combos;

        for (auto* child : window.getChildren())
            collectCombos (*child, combos);

        // A list opens from a combo box on the screen, as the user's click finds it.
        const bool wasOnDesktop = window.isOnDesktop();
        const bool wasVisible = window.isVisible();

        if (! wasOnDesktop)
            window.addToDesktop (juce::ComponentPeer::windowIsTemporary);

        window.setVisible (true);
        int n = 0;

        for (auto* combo : combos)
        {
            auto& desktop = juce::Desktop::getInstance();
            std::vector<juce::Component*> before;

            for (int i = 0; i < desktop.getNumComponents(); ++i)
                before.push_back (desktop.getComponent (i));

            combo->showPopup();
            juce::Component* menu = nullptr;
            testing_support::runMessageLoopUntil ([&]
            {
                for (int i = 0; i < desktop.getNumComponents() && menu == nullptr; ++i)
                    if (auto* c = desktop.getComponent (i); std::find (before.begin(), before.end(), c) == before.end() && c->isVisible())
                        menu = c;

                return menu != nullptr;
            });

            const auto label = name + " list " + juce::String (++n) + " (" + (combo->getTitle().isNotEmpty() ? combo->getTitle() : combo->getName()) + ")";

            if (menu == nullptr)
                failures << label << ": the list did not open\n";
            else
                checkScales (*menu, label, allowed);

            juce::PopupMenu::dismissAllActiveMenus();
            testing_support::runMessageLoopUntil ([&] { return desktop.getNumComponents() <= (int) before.size(); });
        }

        window.setVisible (wasVisible);

        if (! wasOnDesktop)
            window.removeFromDesktop();
    }

    /** At the smallest size the editor lets a user give it. */
    void checkSmallest (juce::AudioProcessorEditor& editor, const juce::String& name, const std::vector<Allowance>& allowed = {})
    {
        if (auto* limits = editor.getConstrainer())
        {
            editor.setSize (limits->getMinimumWidth(), limits->getMinimumHeight());
            checkScales (editor, name + " smallest", allowed);
        }
    }

    void save (const juce::String& fileName) const { sheet.save (fileName); }

    /** The combo boxes a user can open: showing, switched on, with items. */
    static void collectCombos (juce::Component& c, std::vector<juce::ComboBox*>& out)
    {
        if (! c.isVisible())
            return;

        if (auto* combo = dynamic_cast<juce::ComboBox*> (&c); combo != nullptr && combo->isEnabled() && combo->getNumItems() > 0
                                                              && ! combo->getBounds().isEmpty())
            out.push_back (combo);

        for (auto* child : c.getChildren())
            collectCombos (*child, out);
    }

    juce::String failures;

private:
    snapshots::Sheet sheet;
};

/** Puts every parameter at the value whose display text is the widest. */
void setWidestValues (InternalPlugin& effect)
{
    const auto font = StyleSheet::captionFont();

    for (int i = 0; i < effect.getNumParams(); ++i)
    {
        auto* p = effect.getParam (i);

        if (p == nullptr)
            continue;

        float widest = p->getValue(), widestWidth = -1.0f;

        for (int step = 0; step <= 40; ++step)
        {
            const auto v = (float) step / 40.0f;
            const auto w = font.getStringWidthFloat (p->getText (v, 0));

            if (w > widestWidth)
            {
                widest = v;
                widestWidth = w;
            }
        }

        p->setValue (widest);
    }
}

void click (juce::Component& c)
{
    const auto centre = c.getLocalBounds().getCentre().toFloat();
    c.mouseDown (main_editor_testing::press (c, centre));
    c.mouseUp (main_editor_testing::press (c, centre));
}

/** The button in a window bound to a parameter, or nullptr. */
QM_Button* buttonOf (juce::Component& window, MidiParam& param)
{
    if (auto* b = dynamic_cast<QM_Button*> (&window); b != nullptr && b->getParam() == &param)
        return b;

    for (auto* child : window.getChildren())
        if (auto* found = buttonOf (*child, param))
            return found;

    return nullptr;
}

class EffectWindows : public testing_support::TempDataFolderTest, public ::testing::WithParamInterface<int>
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
};

TEST_P (EffectWindows, EveryTextOfTheEffectsWindowReadsWholeAtEverySize)
{
    auto effect = createInternalPlugin (GetParam());
    ASSERT_NE (effect, nullptr);
    setWidestValues (*effect);

    std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
    ASSERT_NE (editor, nullptr);
    const auto name = effect->getName();
    WindowReport report ("Legibility: " + name + " at 2x, findings boxed");

    report.checkScales (*editor, name);

    // Switched off with its own button, as a user does: a dimmed panel still reads at 3:1.
    if (auto* enable = buttonOf (*editor, effect->getEnabledParam()))
    {
        const auto on = effect->getEnabledParam().getValue() != 0.0f;

        if (on)
            click (*enable);

        report.checkScales (*editor, name + " switched off");
        click (*enable);
    }

    report.checkSmallest (*editor, name);
    report.checkComboPopups (*editor, name);

    report.save ("legibility-effect-" + juce::File::createLegalFileName (name));
    effect->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

// Every effect the factory makes; a test below keeps the list whole.
const std::vector<int> builtInEffectIds { 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 15, 17, 18, 19, 21, 31, 32, 35, 37, 38, 39, 40, 41, 42, 43, 52, 54 };

using EffectWindowList = testing_support::TempDataFolderTest;

TEST_F (EffectWindowList, NamesEveryEffectTheFactoryMakes)
{
    std::vector<int> made;

    for (int id = 0; id < 256; ++id)
        if (createInternalPlugin (id) != nullptr)
            made.push_back (id);

    EXPECT_EQ (made, builtInEffectIds);
}

INSTANTIATE_TEST_SUITE_P (Legibility, EffectWindows, ::testing::ValuesIn (builtInEffectIds));

/** A long name in Latin letters, and names in other scripts a user may give a preset. */
const juce::StringArray presetNames {
    "Saturated Tape Echo With A Very Long Descriptive Preset Name",
    juce::String (juce::CharPointer_UTF8 ("\xe6\x9a\x96\xe3\x81\x8b\xe3\x81\x84\xe9\x9f\xb3")),                 // Japanese
    juce::String (juce::CharPointer_UTF8 ("\xe6\xb8\xa9\xe6\x9a\x96\xe7\x9a\x84\xe5\xa3\xb0\xe9\x9f\xb3")),     // Chinese
    juce::String (juce::CharPointer_UTF8 ("\xeb\x94\xb0\xeb\x9c\xbb\xed\x95\x9c \xec\x86\x8c\xeb\xa6\xac")),    // Korean
    juce::String (juce::CharPointer_UTF8 ("\xd0\xa2\xd1\x91\xd0\xbf\xd0\xbb\xd1\x8b\xd0\xb9 \xd0\xb7\xd0\xb2\xd1\x83\xd0\xba")), // Russian
    juce::String (juce::CharPointer_UTF8 ("\xce\x96\xce\xb5\xcf\x83\xcf\x84\xcf\x8c\xcf\x82 \xce\xae\xcf\x87\xce\xbf\xcf\x82")), // Greek
};

// A list of names the user gave ends a name that does not fit in an ellipsis, on purpose.
const std::vector<Allowance> userNameLists { { "cut", presetNames[0], "a preset list ends a long user name in an ellipsis" } };

/** Puts the names above, and the default preset's, into an effect's preset list. */
void addPresets (InternalPlugin& effect)
{
    const juce::ScopedLock sl (effect.getPresetCatalogue().getTreeLock());
    int id = 1;
    auto names = presetNames;
    names.add ("Default");

    for (const auto& name : names)
        effect.getPresetCatalogue().getPresetsTree().appendChild (
            juce::ValueTree ("Preset").setProperty ("name", name, nullptr).setProperty ("pack", "Long Pack Name For Testing", nullptr)
                .setProperty ("tags", "Bass", nullptr).setProperty ("id", id++, nullptr),
            nullptr);
}

using testing_support::findFirstOf;

/** Turns a view toggle on as its click does. */
void switchOn (juce::Button& toggle)
{
    toggle.setToggleState (true, juce::sendNotificationSync);
}

/** A view of an effect's window that shows only after the user opens it; open
    returns false when the window lacks what it needs. */
struct HiddenView
{
    int effectId;
    const char* name;
    std::function<bool (juce::Component& editor)> open;
};

bool chooseView (juce::Component& editor, int id)
{
    auto* panel = findFirstOf<AudioVisualUI> (editor);

    if (panel == nullptr)
        return false;

    panel->getViewSelector().setSelectedId (id, juce::sendNotificationSync);
    return panel->getViewSelector().getSelectedId() == id;
}

const std::vector<HiddenView> hiddenViews {
    { AudioVisualAP::effectTypeId, "spectrum chosen", [] (juce::Component& e) { return chooseView (e, 2); } },
    { AudioVisualAP::effectTypeId, "history chosen", [] (juce::Component& e) { return chooseView (e, 3); } },
    { CompressorProcessor::effectTypeId, "input view", [] (juce::Component& e)
      {
          auto* panel = findFirstOf<CompressorUI> (e);
          return panel != nullptr && (switchOn (panel->getInputToggle()), true);
      } },
    { CompressorProcessor::effectTypeId, "response view", [] (juce::Component& e)
      {
          auto* panel = findFirstOf<CompressorUI> (e);
          return panel != nullptr && (switchOn (panel->getResponseToggle()), true);
      } },
    { GainProcessor::effectTypeId, "favourites with stored names", [] (juce::Component& e)
      {
          auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (&e);
          auto* effect = editor != nullptr ? dynamic_cast<InternalPlugin*> (editor->getAudioProcessor()) : nullptr;
          auto* bar = findFirstOf<AP_Layout> (e);

          if (effect == nullptr || bar == nullptr)
              return false;

          // One the current preset's, one another's, one a long name.
          effect->getMetaTree().setProperty ("name", "Warm Pad", nullptr);
          effect->setQuickLaunchName (0, "Warm Pad");
          effect->setQuickLaunchName (1, "Bright Lead");
          effect->setQuickLaunchName (2, presetNames[0]);
          switchOn (bar->getFavouritesButton());
          return bar->getQuickLaunch().isVisible();
      } },
    { MirelockProcessor::effectTypeId, "browser and controls folded out", [] (juce::Component& e)
      {
          auto* panel = findFirstOf<MirelockUI> (e);

          if (panel == nullptr)
              return false;

          switchOn (panel->getBrowserButton());
          switchOn (panel->getControlsButton());
          auto* search = dynamic_cast<SearchLayout*> (&panel->getBrowser());

          if (search == nullptr || ! testing_support::runMessageLoopUntil ([search] { return ! search->isSearchingLocally(); })
              || ! testing_support::deliverPostedMessages())
              return false;

          // The selected pack's tile grows frame by frame: it is read where it arrives, not
          // wherever a loaded machine's frames have taken it between two renders.
          if (auto* packs = findFirstOf<PackColumn> (*search))
              while (packs->animateStep()) {}

          return true;
      } },
};

class EffectViews : public testing_support::TempDataFolderTest, public ::testing::WithParamInterface<HiddenView>
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
};

TEST_P (EffectViews, AViewOpenedByTheUserReadsWholeAtEverySize)
{
    const auto& view = GetParam();
    auto effect = createInternalPlugin (view.effectId);
    ASSERT_NE (effect, nullptr);
    setWidestValues (*effect);
    addPresets (*effect);
    std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (view.open (*editor));
    const auto name = effect->getName() + ", " + view.name;
    WindowReport report ("Legibility: " + name + " at 2x, findings boxed");

    // The browser lists names the user gave, which may end in an ellipsis.
    report.checkScales (*editor, name, userNameLists);
    report.checkSmallest (*editor, name, userNameLists);

    report.save ("legibility-view-" + juce::File::createLegalFileName (name));
    effect->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

INSTANTIATE_TEST_SUITE_P (Legibility, EffectViews, ::testing::ValuesIn (hiddenViews),
                          [] (const ::testing::TestParamInfo<HiddenView>& view)
                          { return "effect" + std::to_string (view.param.effectId) + "_" + std::to_string (view.index); });




using MainEditorWindow = main_editor_testing::MainEditorTest;

TEST_F (MainEditorWindow, EveryPageOfTheMainEditorReadsWholeAtEverySize)
{
    loadGain (0);
    processor->rebindControls();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto* ui = dynamic_cast<BrindlexUI*> (dynamic_cast<AP_Editor*> (editor.get())->bar.getPanel());
    ASSERT_NE (ui, nullptr);
    WindowReport report ("Legibility: the main editor's pages at 2x, findings boxed");

    auto eachPage = [&] (const juce::String& size)
    {
        click (ui->getMixTab());
        report.checkScales (*editor, "Mix page" + size);
        click (ui->getPointsTab());
        report.checkScales (*editor, "Points page" + size);
        click (ui->getEditButton());
        MainPanelState::selectControlPoint (1);
        report.checkScales (*editor, "Points page, editing" + size);
        click (ui->getEditButton());
        click (ui->getEffectsTab());
        report.checkScales (*editor, "Effects page" + size);
    };

    eachPage ({});

    if (auto* limits = editor->getConstrainer())
    {
        editor->setSize (limits->getMinimumWidth(), limits->getMinimumHeight());
        eachPage (" smallest");
    }

    // The point editor's lists, and its slot chooser naming the longest effect a slot holds.
    click (ui->getPointsTab());
    click (ui->getEditButton());
    MainPanelState::selectControlPoint (0);
    report.checkComboPopups (*editor, "Points page, editing");
    const auto* longest = findBuiltInEffect (3);
    ASSERT_NE (longest, nullptr);
    chain->getSlot (0)->setDescription (describeBuiltInEffect (*longest), true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! chain->getSlot (0)->isChangePending() && chain->getSlot (0)->getEffect()->getNativeModule() != nullptr; }));
    processor->setControlPointPlugIndex (BrindlexProcessor::firstControlIndex, 0);
    processor->rebindControls();
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    report.checkScales (*editor, juce::String ("Points page, editing, slot holding ") + longest->name);
    click (ui->getEditButton());

    report.save ("legibility-main-editor");
    processor->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

TEST_F (MainEditorWindow, ThePadInEditModeNamesTheSelectedPointsParameterAsItsSlotShowsIt)
{
    loadGain (0);
    onlyPoint (0);
    placePoint (0, { 0.2f, 0.7f }, { 0.7f, 0.2f });
    const int control = BrindlexProcessor::firstControlIndex;
    processor->setControlPointPlugIndex (control, 0);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto* ui = dynamic_cast<BrindlexUI*> (dynamic_cast<AP_Editor*> (editor.get())->bar.getPanel());
    ASSERT_NE (ui, nullptr);
    click (ui->getPointsTab());
    click (ui->getEditButton());
    MainPanelState::selectControlPoint (0);

    // The gain's one parameter has a name; the slot's next parameter has none, and
    // what the point keeps to re-bind it is an identifier, not a caption.
    const struct { int parameter; juce::StringArray shown; } cases[] {
        { 0, { "Gain", "Gain" } },
        { 1, { "Gain" } },
    };

    for (const auto& c : cases)
    {
        processor->setControlPointParamIndex (control, c.parameter);
        const auto cap = layout_check::capture (*editor, 1.0f);
        juce::StringArray onPad;

        for (const auto& item : cap.items)
            if (item.font.isItalic() && item.text.isNotEmpty())
                onPad.add (item.text);

        for (const auto& t : onPad)
            EXPECT_FALSE (t.startsWith ("plugEffectParam")) << "parameter " << c.parameter << " shows an identifier: " << t;

        for (const auto& t : c.shown)
            EXPECT_TRUE (onPad.contains (t)) << "parameter " << c.parameter << " lacks \"" << t << "\" in " << onPad.joinIntoString (" | ");

        EXPECT_EQ (std::count (onPad.begin(), onPad.end(), juce::String ("Gain")), (long) c.shown.size()) << "parameter " << c.parameter;
    }

    processor->editorBeingDeleted (editor.get());
}

TEST_F (MainEditorWindow, EverySlotStripReadsWholeWithEveryEffectOnAndBypassedAtEverySize)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto* ui = dynamic_cast<BrindlexUI*> (dynamic_cast<AP_Editor*> (editor.get())->bar.getPanel());
    ASSERT_NE (ui, nullptr);
    click (ui->getEffectsTab());
    const auto slots = (size_t) chain->getNumSlots();
    ASSERT_GT (slots, 0u);
    WindowReport report ("Legibility: the slot strips with every effect, on and bypassed, at 2x, findings boxed");

    // Every effect in a strip, at the editor's size now; a strip's size follows the page's.
    auto everyEffect = [&] (const juce::String& size)
    {
        for (size_t first = 0; first < builtInEffectIds.size(); first += slots)
        {
            juce::StringArray names;

            // Each slot loads its effect as the chooser has it load, which names the strip's knobs.
            for (size_t i = 0; i < slots; ++i)
            {
                const auto* entry = findBuiltInEffect (builtInEffectIds[juce::jmin (first + i, builtInEffectIds.size() - 1)]);
                ASSERT_NE (entry, nullptr);
                chain->getSlot ((int) i)->setDescription (describeBuiltInEffect (*entry), true);
            }

            for (size_t i = 0; i < slots; ++i)
            {
                auto slot = chain->getSlot ((int) i);
                ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! slot->isChangePending() && slot->getEffect()->getNativeModule() != nullptr; }));
                auto* effect = slot->getEffect()->getNativeModule();
                setWidestValues (*effect);
                names.add (effect->getName());
            }

            ASSERT_TRUE (testing_support::deliverPostedMessages());
            ASSERT_EQ ((size_t) ui->getNumStrips(), slots);
            // Each strip whole, also those the page would have to scroll to.
            auto checkStrips = [&] (const juce::String& state)
            {
                for (int i = 0; i < ui->getNumStrips(); ++i)
                    report.checkScales (ui->getStrip (i), "Slot strip of " + names[i] + state + size);
            };

            // Just changed, the knobs show their values; a moment later their names again.
            checkStrips (", values shown");
            ASSERT_TRUE (testing_support::runMessageLoopUntil ([&]
            {
                for (int i = 0; i < ui->getNumStrips(); ++i)
                    for (int k = 0; k < EffectControl::numKnobs; ++k)
                        if (ui->getStrip (i).getKnob (k).getLabel().isTimerRunning())
                            return false;

                return true;
            }));
            checkStrips ({});

            // Bypassed through the parameter each strip's own switch shows.
            auto bypass = [&] (bool off)
            {
                for (size_t i = 0; i < slots; ++i)
                    chain->getSlot ((int) i)->getEffect()->getEnabledParam().setValue (off ? 0.0f : 1.0f);

                return testing_support::deliverPostedMessages();
            };

            ASSERT_TRUE (bypass (true));
            checkStrips (" bypassed");
            ASSERT_TRUE (bypass (false));
        }
    };

    const auto opened = ui->getLocalBounds();
    everyEffect ({});
    ASSERT_FALSE (HasFatalFailure());

    // The strips are laid out from the page's own size, so a page that keeps its size
    // at the editor's smallest draws them as already checked.
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    editor->setSize (limits->getMinimumWidth(), limits->getMinimumHeight());

    if (ui->getLocalBounds() != opened)
    {
        everyEffect (", editor at its smallest");
        ASSERT_FALSE (HasFatalFailure());
    }

    report.save ("legibility-slot-strips");
    processor->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

TEST_F (MainEditorWindow, ThePopupsOfTheMainEditorReadWhole)
{
    loadGain (0);
    processor->rebindControls();
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto& bar = dynamic_cast<AP_Editor*> (editor.get())->bar;
    WindowReport report ("Legibility: the main editor's popups at 2x, findings boxed");

    // "Colors" of the main menu, as the bar opens it.
    AP_Layout::handleMenuResult (3, bar);
    std::unique_ptr<ColorShifter> shifter (findFirstOf<ColorShifter> (bar));
    ASSERT_NE (shifter, nullptr);
    report.checkScales (*shifter, "Colour popup");
    shifter.reset();

    // A control point's colour picker, as its editor opens it.
    auto& picker = ColorChanger::getShared();
    picker.openFor (param (BrindlexProcessor::firstControlIndex), editor->getScreenBounds().removeFromTop (20));
    report.checkScales (picker, "Colour picker");
    picker.setVisible (false);

    // The save panel of the top-level processor, in its floating window.
    SettingsWindow saveWindow ("Save Preset", EditorPanels::createPresetSavePanel (processor.get()).release(), 1.25f);
    report.checkScales (saveWindow, "Save panel");

    // The link viewers: the modulators that drive a parameter, and the parameters a modulator drives.
    auto effect = createInternalPlugin (GainProcessor::effectTypeId);
    ASSERT_NE (effect, nullptr);
    effect->setModulatorType (0, AutoMod::lfoType);
    AutoMod::Ptr lfo = effect->getModulators()[0];
    ASSERT_NE (lfo, nullptr);
    lfo->addLink (effect->getParam (0), 0.5f);

    for (const int kind : { AutoMod::envelopeFollowerType, AutoMod::adsrType, AutoMod::stepSequencerType, AutoMod::curveType })
        effect->addModulator (kind)->addLink (effect->getParam (0), -0.75f);

    ModLinkViewer byParameter (effect.get(), effect->getParam (0));
    report.checkScales (byParameter, "Link viewer of a parameter");
    ModLinkViewer byModulator (effect.get(), lfo);
    report.checkScales (byModulator, "Link viewer of a modulator");

    report.save ("legibility-popups");
    processor->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

class SharedWindows : public testing_support::TempDataFolderTest
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;
};

/** How a window's title button stands out from the bar behind it: the contrast of its
    drawn shape, at 2x, where the shape covers whole pixels. */
float titleButtonContrast (juce::DocumentWindow& window, juce::Button& button)
{
    constexpr float scale = 2.0f;
    const auto area = (window.getLocalArea (&button, button.getLocalBounds()).toFloat() * scale).getSmallestIntegerContainer();

    auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) window.getWidth() * scale), juce::roundToInt ((float) window.getHeight() * scale), true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        window.paintEntireComponent (g, true);
        return image;
    };

    const auto shown = render();
    button.setVisible (false);
    const auto behind = render();
    button.setVisible (true);

    std::vector<float> ratios;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto a = shown.getPixelAt (x, y), b = behind.getPixelAt (x, y); a != b)
                ratios.push_back (layout_check::contrastRatio (a, b));

    if (ratios.empty())
        return 1.0f;

    // The shape's edges blend into the bar; its core is what the eye reads.
    std::sort (ratios.begin(), ratios.end());
    return ratios[(size_t) ((float) (ratios.size() - 1) * 0.9f)];
}

TEST_F (SharedWindows, TheWindowsTitleButtonsStandOutFromTheBarWhetherTheWindowHasTheFocusOrNot)
{
    // As the program's main window has them.
    juce::DocumentWindow window ("Brindlex", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setSize (600, 300);

    for (const bool focused : { true, false })
    {
        // What the window does when it gains or loses the focus (not on a desktop here).
        for (auto* b : { window.getMinimiseButton(), window.getMaximiseButton(), window.getCloseButton() })
        {
            ASSERT_NE (b, nullptr);
            b->setEnabled (focused);
        }

        for (auto* b : { window.getMinimiseButton(), window.getMaximiseButton(), window.getCloseButton() })
        {
            // A graphical control needs 3:1 against what lies next to it.
            const auto ratio = titleButtonContrast (window, *b);
            EXPECT_GE (ratio, 3.0f) << b->getName() << (focused ? ", focused" : ", not focused") << ": " << ratio << ":1";
        }
    }
}

TEST_F (SharedWindows, TheModulationRowReadsWholeWithEveryKindOfModulator)
{
    auto effect = createInternalPlugin (GainProcessor::effectTypeId);
    ASSERT_NE (effect, nullptr);
    effect->setModulatorType (0, AutoMod::lfoType);

    for (const int kind : { AutoMod::envelopeFollowerType, AutoMod::adsrType, AutoMod::stepSequencerType, AutoMod::curveType })
        effect->addModulator (kind);

    std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
    ASSERT_NE (editor, nullptr);
    WindowReport report ("Legibility: the modulation row with every kind of modulator at 2x, findings boxed");
    report.checkScales (*editor, "Gain with modulators");
    report.save ("legibility-modulation-row");
    effect->editorBeingDeleted (editor.get());
    editor.reset();
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

TEST_F (SharedWindows, ThePresetBrowserAndTheSavePanelReadWholeWithLongAndForeignNames)
{
    auto effect = createInternalPlugin (GainProcessor::effectTypeId);
    ASSERT_NE (effect, nullptr);

    addPresets (*effect);
    WindowReport report ("Legibility: the preset browser and the save panel at 2x, findings boxed");
    auto browser = EditorPanels::createPresetBrowserLayout (effect.get());
    ASSERT_NE (browser, nullptr);
    browser->setSize (juce::jmax (browser->getWidth(), 600), juce::jmax (browser->getHeight(), 400));
    auto* layout = dynamic_cast<PresetBrowserLayout*> (browser.get());
    ASSERT_NE (layout, nullptr);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return ! layout->getSearchLayout().isSearchingLocally(); }, 10000));
    report.checkScales (*browser, "Preset browser", userNameLists);

    // With a search typed: the text and the mark that clears it.
    layout->getSearchLayout().getSearchBox().setText ("bass", juce::dontSendNotification);
    report.checkScales (*browser, "Preset browser, search typed", userNameLists);
    layout->getSearchLayout().getSearchBox().setText (SearchBox::placeholderText, juce::dontSendNotification);

    // The save panel as the product shows it: in its floating window, over that window's fill.
    auto save = EditorPanels::createPresetSavePanel (effect.get());
    ASSERT_NE (save, nullptr);
    SettingsWindow saveWindow ("Save Preset", save.release(), 1.25f);
    ASSERT_GT (saveWindow.getWidth(), 0);
    report.checkScales (saveWindow, "Save panel");
    report.checkComboPopups (saveWindow, "Save panel");

    // A second save under a title already saved asks first.
    auto saveUnder = [&] (const juce::String& title)
    {
        auto panel = EditorPanels::createPresetSavePanel (effect.get());
        auto* savePanel = dynamic_cast<PresetSavePanel*> (panel.get());
        savePanel->getTitleEditor().setText (title, true);
        savePanel->getSaveButton().triggerClick();
        testing_support::deliverPostedMessages();
        return panel;
    };

    saveUnder ("Twice Saved Preset");
    SettingsWindow askWindow ("Save Preset", saveUnder ("Twice Saved Preset").release(), 1.25f);
    ASSERT_TRUE (dynamic_cast<PresetSavePanel*> (askWindow.getContent())->getReplaceQuestion().isVisible());
    report.checkScales (askWindow, "Save panel asking to replace");

    report.save ("legibility-browser-save");
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}

TEST_F (SharedWindows, TheAccountPagesAndTheAudioSettingsReadWhole)
{
    auto effect = createInternalPlugin (GainProcessor::effectTypeId);
    ASSERT_NE (effect, nullptr);
    WindowReport report ("Legibility: account pages and audio settings at 2x, findings boxed");

    auto account = EditorPanels::createAccountUI (effect.get());
    ASSERT_NE (account, nullptr);
    report.checkScales (*account, "Account, signed out");

    // Signed in, on each of its pages, with a long name and address.
    auto user = getSharedData()->getUserData();
    user.setProperty ("email", "someone.with.a.rather.long.address@example.test", nullptr);
    user.setProperty ("name", "Somebody With A Long Name", nullptr);
    user.setProperty ("id", 12, nullptr);
    auto signedIn = EditorPanels::createAccountUI (effect.get());
    auto* panel = dynamic_cast<AccountUI*> (signedIn.get());
    ASSERT_NE (panel, nullptr);

    for (int tab = 0; tab < AccountUI::SectionSelector::numTabs; ++tab)
    {
        panel->getSectionSelector().setSelected (tab);
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        const auto name = "Account, signed in, page " + juce::String (tab + 1);
        report.checkScales (*panel, name);
    }

    signedIn.reset();
    getSharedData()->clearUserData();

    AudioSettingsLayout settings;
    if (settings.getWidth() == 0)
        settings.setSize (500, 400);
    report.checkScales (settings, "Audio settings");
    report.checkComboPopups (settings, "Audio settings");

    report.save ("legibility-account-settings");
    EXPECT_TRUE (report.failures.isEmpty()) << report.failures;
}
} // namespace
