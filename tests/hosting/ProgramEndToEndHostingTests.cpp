#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "ScreenPixels.h"
#include "XUserInput.h"

#include "support/ComponentSearch.h"
#include "support/FakeAudioDevice.h"
#include "support/InProcessProgram.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "app/QM_Plugin_Standalone_Window.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginReferencer.h"
#include "parameters/MySharedData.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/ColorChanger.h"
#include "ui/editor/ColorShifter.h"
#include "ui/editor/EffectControl.h"
#include "ui/editor/ModLinkEditing.h"
#include "ui/editor/ModLinkViewer.h"
#include "ui/editor/PresetSavePanel.h"
#include "ui/editor/XY_ControlPoint.h"
#include "ui/windows/DisplayWindow.h"
#include "ui/windows/PluginWindow.h"
#include "ui/windows/SettingsWindow.h"

#include <functional>
#include <numeric>
#include <vector>
#include <set>

namespace program_end_to_end_hosting_tests
{
// The standalone program as a user meets it: its window on a display of its own,
// driven by the real pointer and keyboard (X events), with sound from a fake
// sound card, and judged by the screen's pixels.

namespace
{
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

using testing_support::findFirstOf;

/** A component of the given type anywhere on the desktop (for popups that live in windows of their own). */
template <typename Type>
Type* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* found = findFirstOf<Type> (*desktop.getComponent (i)))
            return found;

    return nullptr;
}

bool isOnScreen (juce::Component* c) { return c != nullptr && c->isShowing(); }

/** The built-in effect of that type id, as the effect menu offers it. */
juce::PluginDescription builtInEffect (int typeId)
{
    for (const auto& d : getSharedData()->knownPlugins.getTypes())
        if (d.category == "Native" && d.uniqueId == typeId)
            return d;

    return {};
}

class ProgramEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("BRINDLEX_OWN_DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "moves the real pointer: runs with BRINDLEX_OWN_DISPLAY=1 on a display no other test uses";

        ASSERT_TRUE (screen.isAvailable()) << "needs a display with the XTest extension (xvfb-run)";
    }

    /** Starts the program on the fake sound card (or without one) and waits for its window on the screen. */
    void start (testing_support::FakeAudioDeviceType::Offer offer = testing_support::FakeAudioDeviceType::Offer::device)
    {
        shared = getSharedData();
        shared->getAudioDeviceManager().addAudioDeviceType (std::make_unique<testing_support::FakeAudioDeviceType> (offer));
        app = testing_support::InProcessProgram::make();
        app->initialise ({});

        window = app->getWindow();
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return window->isShowing() && screen_pixels::numColours (screen.grab (window->getScreenBounds())) > 20; }))
            << "the program's window did not come up";
        ui = findFirstOf<BrindlexUI> (*window);
        bar = findFirstOf<AP_Layout> (*window);
        ASSERT_NE (ui, nullptr);
        ASSERT_NE (bar, nullptr);
        top = dynamic_cast<BrindlexProcessor*> (app->getProcessor());
        ASSERT_NE (top, nullptr);
    }

    void TearDown() override
    {
        if (app != nullptr)
            app->shutdown();

        app.reset();
        closeAllPluginWindows();
        shared.reset();
    }

    testing_support::FakeAudioDevice* device() const
    {
        return dynamic_cast<testing_support::FakeAudioDevice*> (shared->getAudioDeviceManager().getCurrentAudioDevice());
    }

    juce::Image grab (juce::Component& c) { return screen.grab (c.getScreenBounds()); }
    /** A point outside the program's window, where the pointer touches nothing of it. */
    juce::Point<int> awayFromTheWindow() const { return window->getScreenBounds().getBottomRight() + juce::Point<int> (30, 30); }

    void moveTo (juce::Point<int> at)
    {
        // The pointer stops at the screen's edge: wait for where it can be.
        at = juce::Desktop::getInstance().getDisplays().getTotalBounds (false).withTrimmedRight (1).withTrimmedBottom (1).getConstrainedPoint (at);
        screen.moveTo (at);
        runMessageLoopUntil ([&] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == at; });
    }

    void click (juce::Point<int> at)
    {
        moveTo (at);
        screen.press();
        runMessageLoopUntil ([] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); });
        screen.release();
        runMessageLoopUntil ([] { return ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); });
    }

    void click (juce::Component& c) { click (c.getScreenBounds().getCentre()); }

    /** Waits until the component's pixels on the screen have changed from those given. */
    bool waitForChange (juce::Component& c, const juce::Image& before, double atLeast = 0.002, int timeoutMs = 5000 * testing_support::instrumentedSlowdown)
    {
        return runMessageLoopUntil ([&] { return screen_pixels::difference (grab (c), before) > atLeast; }, timeoutMs);
    }

    XUserInput screen;
    testing_support::ScopedTempDataFolder dataFolder;
    std::shared_ptr<MySharedData> shared;
    std::unique_ptr<testing_support::InProcessProgram> app;
    QM_Plugin_Standalone_Window* window = nullptr;
    BrindlexUI* ui = nullptr;
    AP_Layout* bar = nullptr;
    BrindlexProcessor* top = nullptr;
};
} // namespace

TEST_F (ProgramEndToEnd, ThePadComesAliveWithAToneAndADragLeavesATrail)
{
    start();
    ASSERT_NE (device(), nullptr);
    auto& pad = ui->getPad();
    moveTo (awayFromTheWindow());
    auto framesAfter = [&] (int steps) { const auto from = pad.getNumRenderedSteps(); return runMessageLoopUntil ([&] { return pad.getNumRenderedSteps() >= from + steps; }); };

    // The share of the two left corners, where a new program's control points sit, that their
    // shapes light up. The whole pad's mean grey says little: the points' shapes cover a few
    // per cent of it, and the feedback's random drift moves that mean more than any sound does.
    const auto litAroundThePoints = [] (const juce::Image& picture)
    {
        const int side = picture.getWidth() / 4;
        int lit = 0;

        for (const auto corner : { juce::Rectangle<int> (0, 0, side, side), juce::Rectangle<int> (0, picture.getHeight() - side, side, side) })
            for (int y = corner.getY(); y < corner.getBottom(); ++y)
                for (int x = corner.getX(); x < corner.getRight(); ++x)
                    lit += picture.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;

        return (double) lit / (2.0 * side * side);
    };

    // Silence, long enough for the picture to settle, measured over a run of frames.
    ASSERT_TRUE (framesAfter (60)) << "the pad does not render";
    double silence = 0.0;
    constexpr int silentFrames = 20;

    for (int i = 0; i < silentFrames; ++i)
    {
        ASSERT_TRUE (framesAfter (1)) << "the pad stopped rendering in silence";
        silence += litAroundThePoints (grab (pad)) / silentFrames;
    }

    screen_pixels::save (pad.createComponentSnapshot (pad.getLocalBounds(), true, 2.0f), "ProgramEndToEnd-pad-silence-2x");

    // The tone, from the moment it is heard: the picture moves on from its first frame, and over
    // its last frames the points' shapes light well more of the corners than in silence (within
    // about 2 s on an idle machine; the wait is patient, as fewer frames come under load).
    device()->setInput (1000.0, juce::Decibels::decibelsToGain (-12.0f));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return top->getOutputStrip().getRmsLevel (-1) > 0.05f; })) << "the tone is not heard";
    const auto heard = juce::Time::getMillisecondCounterHiRes();
    const auto first = grab (pad);
    double change = 0.0, withTone = 0.0;
    std::vector<double> lastFrames;
    const bool alive = runMessageLoopUntil ([&]
    {
        framesAfter (1);
        const auto now = grab (pad);
        change = screen_pixels::difference (now, first);
        lastFrames.push_back (litAroundThePoints (now));

        if (lastFrames.size() > 8)
            lastFrames.erase (lastFrames.begin());

        withTone = std::accumulate (lastFrames.begin(), lastFrames.end(), 0.0) / (double) lastFrames.size();
        return change > 0.002 && withTone > silence + 0.05;
    });
    EXPECT_TRUE (alive) << "after " << (juce::Time::getMillisecondCounterHiRes() - heard) << " ms of tone the picture differs from its first frame by "
                        << change << " and lights " << withTone << " of the corners against " << silence << " in silence";
    screen_pixels::save (pad.createComponentSnapshot (pad.getLocalBounds(), true, 2.0f), "ProgramEndToEnd-pad-with-tone-2x");

    // A drag (with "Engage" on while it lasts) leaves a trail: the band the pointer went along
    // is lighter than the picture around it. The pad waits for each step of the pointer.
    const auto area = pad.getScreenBounds();
    const int y = area.getY() + area.getHeight() / 3;
    moveTo ({ area.getX() + area.getWidth() / 5, y });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return pad.isMouseOver(); })) << "the pad does not see the pointer";
    screen.press();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return pad.isMouseButtonDown(); })) << "the pad does not see the press";
    auto* xParam = top->getParam (BrindlexProcessor::xIndex);

    for (int x = area.getX() + area.getWidth() / 5; x <= area.getRight() - area.getWidth() / 5; x += 6)
    {
        screen.moveTo ({ x, y });
        const auto proportion = (float) (x - area.getX()) / (float) area.getWidth();
        runMessageLoopUntil ([&] { return std::abs (xParam->getValue() - proportion) < 0.01f; });
        ASSERT_TRUE (framesAfter (1)) << "the pad stopped rendering while the pointer moved over it";
    }

    const auto picture = grab (pad);
    screen_pixels::save (pad.createComponentSnapshot (pad.getLocalBounds(), true, 2.0f), "ProgramEndToEnd-pad-drag-2x");
    screen.release();
    ASSERT_TRUE (runMessageLoopUntil ([] { return ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); })) << "the release was not seen";
    screen_pixels::save (picture, "ProgramEndToEnd-pad-trail");

    const int w = picture.getWidth();
    const auto band = [&] (int centreY) { return screen_pixels::meanBrightness (picture.getClippedImage ({ w / 5, centreY - 6, w * 3 / 5, 12 })); };
    const auto along = band (y - area.getY());
    const auto elsewhere = band (area.getHeight() * 5 / 6);
    EXPECT_GT (along, elsewhere + 0.03) << "along the drag " << along << ", elsewhere " << elsewhere;

    // And the picture lets it go: the trail fades until the band (short of the value marker,
    // which stays where the drag ended) is no lighter than the rest.
    moveTo (awayFromTheWindow());
    double fadedAlong = along, fadedElsewhere = elsewhere;
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        const auto now = grab (pad);
        fadedAlong = screen_pixels::meanBrightness (now.getClippedImage ({ w / 5, y - area.getY() - 6, w / 2, 12 }));
        fadedElsewhere = screen_pixels::meanBrightness (now.getClippedImage ({ w / 5, area.getHeight() * 5 / 6 - 6, w / 2, 12 }));
        return fadedAlong < fadedElsewhere + 0.01;
    }, 30000)) << "the trail stays: along the drag " << fadedAlong << ", elsewhere " << fadedElsewhere;
}

namespace
{
/** The first control of a component's tree bound to the parameter. */
QM_Slider* knobFor (juce::Component& root, const MidiParam* param)
{
    if (auto* s = dynamic_cast<QM_Slider*> (&root); s != nullptr && s->getParam() == param && s->isVisible())
        return s;

    for (auto* child : root.getChildren())
        if (auto* found = knobFor (*child, param))
            return found;

    return nullptr;
}
} // namespace

TEST_F (ProgramEndToEnd, AKnobLinkedToAnLfoMovesOnTheScreen)
{
    start();
    ASSERT_NE (device(), nullptr);
    device()->setInput (1000.0, juce::Decibels::decibelsToGain (-12.0f));

    // A Sweepwell in the first slot, its window open: its cutoff knob.
    auto slot = top->getEffectsHost()->getSlot (0);
    slot->setDescription (builtInEffect (2), true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return slot->getEffect()->getNativeModule() != nullptr; }));
    auto* cutoff = slot->getEffect()->getNativeModule()->getParam (2);
    auto* effectWindow = slot->openPluginWindow();
    ASSERT_NE (effectWindow, nullptr);
    QM_Slider* knob = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { knob = knobFor (*effectWindow, cutoff); return knob != nullptr && knob->isShowing(); }));
    moveTo (awayFromTheWindow() + juce::Point<int> (400, 0));

    // Unlinked it comes to rest (its window's first frames drawn, and its label back from
    // the value it shows for a moment to its name) and then stands still.
    juce::Image still;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        if (knob->getLabel().isTimerRunning())
            return false;

        const auto before = grab (*knob);
        runMessageLoopFor (250);
        still = grab (*knob);
        return screen_pixels::difference (still, before) == 0.0;
    })) << "the unlinked knob never comes to rest";
    runMessageLoopUntil ([&] { return screen_pixels::difference (grab (*knob), still) > 0.0; }, 500);
    EXPECT_EQ (screen_pixels::difference (grab (*knob), still), 0.0);

    // Linked to an LFO of the program's modulation row, its ring moves with the LFO.
    auto lfo = top->addModulator (AutoMod::lfoType);
    ASSERT_NE (lfo, nullptr);
    toggleModLink (cutoff, lfo);
    EXPECT_TRUE (waitForChange (*knob, grab (*knob))) << "the knob looks the same from frame to frame";
    EXPECT_TRUE (waitForChange (*knob, still, 0.01)) << "the knob shows no modulation";

    // Kept for a look, at twice the size.
    {
        const auto twice = knob->createComponentSnapshot (knob->getLocalBounds(), true, 2.0f);
        screen_pixels::save (twice, "ProgramEndToEnd-modulated-knob-2x");
    }
}

TEST_F (ProgramEndToEnd, TheColoursPopupStaysUntilFocusGoesElsewhere)
{
    start();

    // "Colors" from the main menu, with the pointer.
    std::set<juce::Component*> before;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        before.insert (juce::Desktop::getInstance().getComponent (i));

    click (bar->getMenuButton());
    juce::Component* menu = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); before.count (c) == 0 && c->isShowing() && c->getNumChildComponents() >= 3)
                menu = c;

        return menu != nullptr;
    })) << "the main menu did not open";

    // Its third item is "Colors" (after "Account" and, in the program, "Audio & Midi").
    auto* item = menu->getChildComponent (2);
    ASSERT_NE (item, nullptr);
    runMessageLoopFor (400); // a menu takes no click in its first moments
    click (*item);

    ColorShifter* popup = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { popup = findFirstOf<ColorShifter> (*window); return isOnScreen (popup); })) << "the popup did not open";
    juce::Component::SafePointer<ColorShifter> shown (popup);
    const auto opened = juce::Time::getMillisecondCounterHiRes();
    moveTo (awayFromTheWindow());

    // Still there, and on the screen, 2 s after it opened.
    runMessageLoopUntil ([&] { return shown == nullptr || juce::Time::getMillisecondCounterHiRes() - opened > 2000.0; }, 10000);
    ASSERT_TRUE (isOnScreen (shown)) << "it closed by itself " << (juce::Time::getMillisecondCounterHiRes() - opened) << " ms after it opened";
    const auto expected = shown->createComponentSnapshot (shown->getLocalBounds());
    EXPECT_LT (screen_pixels::difference (grab (*shown), expected), 0.05) << "the screen does not show it";

    // A click elsewhere in the program takes the focus: the popup goes.
    click (ui->getEffectsTab());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return shown == nullptr; })) << "the popup stays after a click elsewhere";
}

TEST_F (ProgramEndToEnd, EscapeOrTheMouseLeavingClosesTheColourPickerAndEscapeTheSavePanel)
{
    start();
    click (ui->getPointsTab());
    auto& colourButton = ui->getPointEditor (0).getColourButton();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return colourButton.isShowing(); }));

    // Opened, it takes the keys: a user sees it and presses Escape.
    auto openPicker = [&]
    {
        click (colourButton);
        return runMessageLoopUntil ([&] { auto* p = ColorChanger::getSharedIfExists(); return isOnScreen (p) && p->hasKeyboardFocus (true); });
    };

    ASSERT_TRUE (openPicker()) << "the colour picker did not open with the keyboard focus";
    screen.pressKey ("Escape");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! isOnScreen (ColorChanger::getSharedIfExists()); })) << "Escape left the picker open";

    // The pointer goes in, is seen there, and leaves.
    ASSERT_TRUE (openPicker());
    auto* picker = ColorChanger::getSharedIfExists();
    moveTo (picker->getScreenBounds().getCentre());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return picker->isMouseOver (true); })) << "the picker does not see the pointer";
    moveTo (picker->getScreenBounds().getBottomRight() + juce::Point<int> (40, 40));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! isOnScreen (ColorChanger::getSharedIfExists()); })) << "the picker stays after the mouse left it";

    // The save panel.
    click (bar->getSaveButton());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return isOnScreen (findOnDesktop<PresetSavePanel>()); })) << "the save panel did not open";
    screen.pressKey ("Escape");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! isOnScreen (findOnDesktop<PresetSavePanel>()); })) << "Escape left the save panel open";
}

TEST_F (ProgramEndToEnd, TheLinkViewerGoesOnceTheMouseHasLeftItAlsoAfterItsMenu)
{
    start();
    auto lfo = top->addModulator (AutoMod::lfoType);
    ASSERT_NE (lfo, nullptr);

    // Ctrl-click on the Mix knob opens the parameter's link viewer.
    auto* mix = knobFor (ui->getMixControls(), top->getParam (0));
    ASSERT_NE (mix, nullptr);
    moveTo (mix->getScreenBounds().getCentre());
    screen.holdKey ("Control_L", true);
    click (*mix);
    screen.holdKey ("Control_L", false);

    ModLinkViewer* viewer = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { viewer = findOnDesktop<ModLinkViewer>(); return isOnScreen (viewer); })) << "ctrl-click opened no viewer";
    juce::Component::SafePointer<ModLinkViewer> open (viewer);
    EXPECT_FALSE (viewer->isAlwaysOnTop()) << "it would float above other programs' windows";

    // Its "+" menu, dismissed by a click on the viewer beside the menu.
    std::set<juce::Component*> before;

    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        before.insert (juce::Desktop::getInstance().getComponent (i));

    click (viewer->getAddButton());
    ASSERT_TRUE (runMessageLoopUntil ([&]
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); before.count (c) == 0 && c->isShowing())
                return true;

        return false;
    })) << "the + menu did not open";
    runMessageLoopFor (400);
    click (viewer->getLabel());
    ASSERT_TRUE (runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    ASSERT_TRUE (isOnScreen (open)) << "dismissing the menu closed the viewer";

    // The mouse leaves: the viewer goes (5 s later; a loaded machine's timers run late, so
    // the wait is the patient one), from the screen too.
    const auto area = open->getScreenBounds();
    const auto withViewer = screen.grab (area);
    moveTo (area.getBottomRight() + juce::Point<int> (60, 60));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return open == nullptr; })) << "the viewer stays open after the mouse left it";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return screen_pixels::difference (screen.grab (area), withViewer) > 0.01; }))
        << "the screen still shows it";
}

TEST_F (ProgramEndToEnd, TheEffectsPageKeepsItsScrollPositionWhenASlotIsBypassedOrCleared)
{
    start();

    for (int i = 0; i < 4; ++i)
    {
        auto slot = top->getEffectsHost()->getSlot (i);
        slot->setDescription (builtInEffect (43), true);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return slot->getEffect()->getNativeModule() != nullptr; }));
    }

    click (ui->getEffectsTab());
    auto& page = ui->getEffectsViewport();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.isShowing() && ui->getNumStrips() == 4 && ui->getEffectsContent().getHeight() > page.getHeight(); }));

    // Scrolled to the end, as a user reading the last slot would.
    page.setViewPosition (0, ui->getEffectsContent().getHeight() - page.getViewHeight());
    const auto scrolled = page.getViewPosition();
    ASSERT_GT (scrolled.y, 0);
    auto& strip = ui->getStrip (3);
    runMessageLoopUntil ([&] { return strip.isShowing(); });

    const auto wasOn = top->getEffectsHost()->getSlot (3)->getEffect()->getEnabledParam().getValue();
    click (strip.getEnableButton());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return top->getEffectsHost()->getSlot (3)->getEffect()->getEnabledParam().getValue() != wasOn; }))
        << "the click did not bypass the slot";
    runMessageLoopFor (300);
    EXPECT_EQ (page.getViewPosition(), scrolled) << "the bypass scrolled the page";

    // Clearing a slot above: the page keeps its place as far as the shorter page allows.
    click (ui->getStrip (2).getCloseButton());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! top->getEffectsHost()->getSlot (2)->hasPluginLoaded(); }));
    runMessageLoopFor (300);
    const auto shortest = juce::jmax (0, ui->getEffectsContent().getHeight() - page.getViewHeight());
    EXPECT_EQ (page.getViewPositionY(), juce::jmin (scrolled.y, shortest)) << "clearing a slot scrolled the page back";
    EXPECT_GT (page.getViewPositionY(), 0);
}

TEST_F (ProgramEndToEnd, TheBarsInputMeterReadsItsStripOnTheScreenAndRisesWithATone)
{
    // A meter makes its strip measure only while it shows: the bar's input meter does in the
    // program's window, and with a tone its bar rises on the screen; hidden, it lets go.
    start();
    ASSERT_NE (device(), nullptr);
    auto* meter = bar->getInputMeter();
    ASSERT_NE (meter, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return meter->isShowing() && meter->readsLevels(); })) << "the meter on the screen reads nothing";

    moveTo (awayFromTheWindow());
    const auto silent = grab (*meter);
    device()->setInput (1000.0, juce::Decibels::decibelsToGain (-12.0f));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return top->getInputStrip().measuresLevels() && meter->getHeldPeak (0) > 0.5f; }))
        << "the meter did not take the tone up";
    EXPECT_TRUE (waitForChange (*meter, silent)) << "the bar did not rise on the screen";
    screen_pixels::save (meter->createComponentSnapshot (meter->getLocalBounds(), true, 2.0f), "ProgramEndToEnd-input-meter-tone-2x");

    meter->setVisible (false);
    EXPECT_FALSE (meter->readsLevels());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! top->getInputStrip().measuresLevels(); })) << "a hidden meter kept its strip measuring";
}

TEST_F (ProgramEndToEnd, WithoutASoundCardTheNoticeShowsOverTheWindow)
{
    start (testing_support::FakeAudioDeviceType::Offer::noDevice);
    DisplayWindow* toast = nullptr;
    ASSERT_TRUE (runMessageLoopUntil ([&] { toast = findOnDesktop<DisplayWindow>(); return isOnScreen (toast); })) << "no notice came up";
    EXPECT_TRUE (window->getScreenBounds().contains (toast->getScreenBounds().getCentre()))
        << "the notice shows at " << toast->getScreenBounds().toString() << ", the window is at " << window->getScreenBounds().toString();
}

} // namespace program_end_to_end_hosting_tests
