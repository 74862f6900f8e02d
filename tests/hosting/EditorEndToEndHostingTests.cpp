#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BuiltBrindlex.h"
#include "ScreenPixels.h"
#include "XUserInput.h"

#include "support/ComponentSearch.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "base/DeferredRelease.h"
#include "hosting/EffectsHost.h"
#include "parameters/MySharedData.h"
#include "base/SharedConstants.h"
#include "library/PresetFiles.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/browser/PresetBrowserLayout.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/AP_Layout.h"
#include "ui/editor/BrindlexUI.h"
#include "ui/editor/PluginMenu.h"
#include "ui/editor/PresetSavePanel.h"
#include "ui/windows/PluginWindow.h"
#include "ui/windows/SettingsWindow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

namespace editor_end_to_end_hosting_tests
{
// The built VST3 as a user meets it in a host: its editor in a window on the
// display, driven only by the pointer (real X events), with audio running. The
// plug-in carries its own copy of the framework, so none of its components can be
// reached from here: where to point comes from a twin editor made in this process
// by the same code at the same size, and what happened is read back through the
// host (parameters, output level, saved state) and the screen.

namespace
{
using hosting_testing::brindlexVst3Bundle;
using hosting_testing::loadBuiltBrindlex;
using testing_support::runMessageLoopFor;
using testing_support::runMessageLoopUntil;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr float inputAmplitude = 0.5f;
constexpr int controlOneIndex = BrindlexProcessor::firstControlIndex;

/** Plays a sine through a plug-in on its own thread at about the pace of a host's
    audio callback, and keeps the level of the latest output block. */
class AudioRunner : private juce::Thread
{
public:
    explicit AudioRunner (juce::AudioProcessor& p) : juce::Thread ("test audio"), processor (p)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        startThread (juce::Thread::Priority::high);
    }

    ~AudioRunner() override
    {
        stopThread (5000);
        processor.releaseResources();
    }

    /** The output level once a few more blocks have run. */
    float settledRms()
    {
        const auto start = blocks.load();
        runMessageLoopUntil ([&] { return blocks.load() >= start + 12; });
        return rms.load();
    }

    /** Waits until the output level satisfies the condition; returns the last level seen. */
    float waitForRms (std::function<bool (float)> condition, int timeoutMs = testing_support::patientWaitMs)
    {
        runMessageLoopUntil ([&] { return condition (rms.load()); }, timeoutMs);
        return rms.load();
    }

private:
    void run() override
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto step = juce::MathConstants<double>::twoPi * 440.0 / sampleRate;
        double phase = 0.0;

        while (! threadShouldExit())
        {
            for (int i = 0; i < blockSize; ++i, phase += step)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, inputAmplitude * (float) std::sin (phase));

            midi.clear();
            processor.processBlock (buffer, midi);
            rms.store (buffer.getRMSLevel (0, 0, blockSize));
            ++blocks;
            wait (8);
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<float> rms { 0.0f };
    std::atomic<int> blocks { 0 };
};

/** The raw state the plug-in itself wrote, out of the host's wrapping of it. */
juce::MemoryBlock pluginOwnState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    juce::MemoryBlock own;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            own.fromBase64Encoding (component->getAllSubText());

    return own;
}

using testing_support::findFirstOf;

/** An editor of the same code in this process, kept at the plug-in's size and fed the
    plug-in's state: it says where each control lies. It is never shown. */
struct TwinEditor
{
    TwinEditor()
    {
        processor.reset (dynamic_cast<BrindlexProcessor*> (createPluginFilter()));
        editor.reset (processor->createEditor());
        ui = findUi (*editor);
    }

    ~TwinEditor()
    {
        closeAllPluginWindows();
        editor.reset();
        processor.reset();
        runMessageLoopFor (50);
        DeferredRelease::collect();
    }

    static BrindlexUI* findUi (juce::Component& c) { return findFirstOf<BrindlexUI> (c); }

    /** Takes the plug-in's saved state, as a fresh instance would. */
    bool follow (const juce::MemoryBlock& state)
    {
        processor->setStateInformation (state.getData(), (int) state.getSize());
        const bool loaded = processor->waitForLoader (testing_support::patientWaitMs);
        runMessageLoopFor (100);
        return loaded;
    }

    /** Where in the editor a point of one of its components lies. */
    juce::Point<int> at (juce::Component& c, juce::Point<float> proportions = { 0.5f, 0.5f }) const
    {
        const auto local = juce::Point<float> (proportions.x * (float) c.getWidth(), proportions.y * (float) c.getHeight());
        return editor->getLocalPoint (&c, local).roundToInt();
    }

    juce::Rectangle<int> area (juce::Component& c) const { return editor->getLocalArea (&c, c.getLocalBounds()); }

    std::unique_ptr<BrindlexProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    BrindlexUI* ui = nullptr;
};

/** Where the items of a menu lie within its window, the menu shown here once. */
std::vector<juce::Rectangle<int>> itemAreas (juce::PopupMenu menu, juce::Point<int>& windowSize)
{
    auto& desktop = juce::Desktop::getInstance();
    std::set<juce::Component*> before;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        before.insert (desktop.getComponent (i));

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 100, 100, 120, 20 }));
    juce::Component* window = nullptr;

    runMessageLoopUntil ([&]
    {
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); before.count (c) == 0 && c->isVisible() && c->getNumChildComponents() > 0)
                window = c;

        return window != nullptr;
    });

    std::vector<juce::Rectangle<int>> areas;

    if (window != nullptr)
    {
        windowSize = { window->getWidth(), window->getHeight() };

        for (auto* item : window->getChildren())
            areas.push_back (item->getBounds());
    }

    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    runMessageLoopFor (50);
    return areas;
}

/** The way down a plug-in menu to the entry named name: item indices, level by level. */
bool pathTo (const juce::PopupMenu& menu, const PluginMenu& plugins, const juce::String& name, std::vector<int>& path,
             std::vector<const juce::PopupMenu*>& menus)
{
    int index = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next(); ++index)
    {
        auto& item = it.getItem();

        if (item.subMenu != nullptr)
        {
            path.push_back (index);
            menus.push_back (item.subMenu.get());

            if (pathTo (*item.subMenu, plugins, name, path, menus))
                return true;

            path.pop_back();
            menus.pop_back();
        }
        else if (item.itemID != 0)
        {
            const int entry = juce::KnownPluginList::getIndexChosenByMenu (plugins.getList(), item.itemID);

            if (juce::isPositiveAndBelow (entry, plugins.getList().size()) && plugins.getList()[entry].name == name)
            {
                path.push_back (index);
                return true;
            }
        }
    }

    return false;
}

using screen_pixels::numColours;
constexpr auto pixelDifference = screen_pixels::difference;
constexpr auto savePicture = screen_pixels::save;

/** A host: the built VST3 loaded through the framework's format manager, audio
    running, its editor in a window on the display. */
class HostedBrindlex
{
public:
    HostedBrindlex()
    {
        instance = loadBuiltBrindlex (formatManager, sampleRate, blockSize);
    }

    ~HostedBrindlex()
    {
        closeEditor();
        audio.reset();
        instance.reset();
        runMessageLoopFor (100);
    }

    void restore (const juce::MemoryBlock& hostState) { instance->setStateInformation (hostState.getData(), (int) hostState.getSize()); }
    void startAudio() { audio = std::make_unique<AudioRunner> (*instance); }

    /** Shows the editor at origin on the screen; true once the plug-in has drawn it. */
    bool openEditor (XUserInput& screen, juce::Point<int> origin)
    {
        editor.reset (instance->createEditorIfNeeded());

        if (editor == nullptr)
            return false;

        window.setBounds (juce::Rectangle<int> (origin.x, origin.y, editor->getWidth(), editor->getHeight()));
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0);
        window.setVisible (true);

        return runMessageLoopUntil ([&] { return numColours (screen.grab (editorArea())) > 20; });
    }

    void closeEditor()
    {
        window.removeFromDesktop();
        editor.reset();
        runMessageLoopFor (100);
    }

    juce::Rectangle<int> editorArea() const { return window.getScreenBounds(); }
    juce::Point<int> screenPoint (juce::Point<int> inEditor) const { return editorArea().getPosition() + inEditor; }
    float param (int index) const { return instance->getParameters()[index]->getValue(); }

    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<AudioRunner> audio;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component window;
};

class EditorEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("BRINDLEX_OWN_DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "moves the real pointer: runs with BRINDLEX_OWN_DISPLAY=1 on a display no other test uses";

        ASSERT_TRUE (brindlexVst3Bundle().exists()) << "the Brindlex_VST3 target should have been built before this test";
        ASSERT_TRUE (screen.isAvailable()) << "needs a display with the XTest extension (xvfb-run)";
    }

    void click (juce::Point<int> at)
    {
        screen.moveTo (at);
        runMessageLoopFor (60);
        screen.press();
        runMessageLoopFor (80);
        screen.release();
        runMessageLoopFor (80);
    }

    /** Presses at from, moves to to in steps, and lets go. */
    void drag (juce::Point<int> from, juce::Point<int> to)
    {
        screen.moveTo (from);
        runMessageLoopFor (60);
        screen.press();
        runMessageLoopFor (80);

        for (int i = 1; i <= 10; ++i)
        {
            screen.moveTo (from + (to - from) * i / 10);
            runMessageLoopFor (30);
        }

        screen.release();
        runMessageLoopFor (80);
    }

    /** A window that came up since before, about the size given (menus bring shadow windows too). */
    const XUserInput::Window* newWindow (const std::vector<XUserInput::Window>& before, juce::Point<int> size, int slack = 4)
    {
        runMessageLoopUntil ([&]
        {
            found.reset();

            for (const auto& w : screen.shownTopLevelWindows())
            {
                const bool wasThere = std::any_of (before.begin(), before.end(), [&] (const auto& b) { return b.id == w.id; });

                if (! wasThere && std::abs (w.bounds.getWidth() - size.x) <= slack && std::abs (w.bounds.getHeight() - size.y) <= slack)
                    found = w;
            }

            return found.has_value();
        });

        return found.has_value() ? &*found : nullptr;
    }

    /** Waits until the screen in area no longer looks as it did. */
    bool waitForChange (juce::Rectangle<int> area, const juce::Image& before)
    {
        return runMessageLoopUntil ([&] { return pixelDifference (screen.grab (area), before) > 0.01; });
    }

    /** Chooses name from the plug-in menu that the press at selector opens, level by level. */
    void chooseFromPluginMenu (juce::Point<int> selector, const juce::String& name)
    {
        PluginMenu twinMenu (*getSharedData());
        std::vector<int> path;
        std::vector<const juce::PopupMenu*> menus { &twinMenu.getMenu() };
        ASSERT_TRUE (pathTo (twinMenu.getMenu(), twinMenu, name, path, menus)) << name << " is not on the menu";

        // Where the items lie in each level's window, measured on this process's twin.
        std::vector<std::vector<juce::Rectangle<int>>> levels;
        std::vector<juce::Point<int>> sizes;

        for (auto* m : menus)
        {
            juce::Point<int> size;
            levels.push_back (itemAreas (*m, size));
            sizes.push_back (size);
            ASSERT_GT (levels.back().size(), 0u);
        }

        auto before = screen.shownTopLevelWindows();
        click (selector);

        for (size_t level = 0; level < path.size(); ++level)
        {
            SCOPED_TRACE ("menu level " + juce::String ((int) level));
            const auto* window = newWindow (before, sizes[level]);
            ASSERT_NE (window, nullptr) << "no menu came up";
            ASSERT_LT ((size_t) path[level], levels[level].size());
            const auto target = window->bounds.getPosition() + levels[level][(size_t) path[level]].getCentre();
            before = screen.shownTopLevelWindows();

            // A menu takes no click in its first moments; a parent item opens its submenu when hovered.
            runMessageLoopFor (400);

            if (level + 1 < path.size())
            {
                screen.moveTo (target - juce::Point<int> (10, 0));
                runMessageLoopFor (50);
                screen.moveTo (target);
            }
            else
            {
                click (target);
            }
        }
    }

    XUserInput screen;
    testing_support::ScopedTempDataFolder dataFolder;
    std::optional<XUserInput::Window> found;
};

TEST_F (EditorEndToEnd, ChooseGainTurnItMovePadAndReopenTheSavedState)
{
    auto host = std::make_unique<HostedBrindlex>();
    ASSERT_NE (host->instance, nullptr);
    host->startAudio();
    const float dry = host->audio->settledRms();
    ASSERT_NEAR (dry, inputAmplitude / std::sqrt (2.0f), 0.02f) << "the empty chain passes the sine";

    ASSERT_TRUE (host->openEditor (screen, { 30, 30 }));
    TwinEditor twin;
    twin.editor->setSize (host->editor->getWidth(), host->editor->getHeight());
    // The layout scales with the width; the height may settle a few pixels apart (the host's frame rounds it).
    ASSERT_EQ (twin.editor->getWidth(), host->editor->getWidth()) << "the twin lays out at the plug-in's size";
    ASSERT_NEAR (twin.editor->getHeight(), host->editor->getHeight(), 8);
    ASSERT_NE (twin.ui, nullptr);
    auto& ui = *twin.ui;
    auto toScreen = [&] (juce::Point<int> p) { return host->screenPoint (p); };

    savePicture (screen.grab (host->editorArea()), "EndToEnd-window-Mix");

    // The Effects tab, then Gain from the first slot's chooser.
    {
        auto& selector = ui.getStrip (0).getSelector();
        ui.getEffectsTab().onClick();
        const auto selectorArea = twin.area (selector) + host->editorArea().getPosition();
        const auto before = screen.grab (selectorArea);
        click (toScreen (twin.at (ui.getEffectsTab())));
        ASSERT_TRUE (waitForChange (selectorArea, before)) << "the Effects page did not come up";

        chooseFromPluginMenu (toScreen (twin.at (selector)), "Gain");
        ASSERT_FALSE (HasFatalFailure());

        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            twin.follow (pluginOwnState (*host->instance));
            auto* effect = twin.processor->getEffectsHost()->getEffect (0);
            return effect != nullptr && effect->getEffectName() == "Gain";
        })) << "the plug-in's first slot does not hold Gain";
        runMessageLoopFor (200);
        savePicture (screen.grab (host->editorArea()), "EndToEnd-window-Effects-gain");
    }

    // Open the slot's window and turn its knob down: the output follows.
    {
        auto* twinWindow = twin.processor->getEffectsHost()->getSlot (0)->openPluginWindow();
        ASSERT_NE (twinWindow, nullptr);
        QM_Slider* knob = nullptr;
        std::function<void (juce::Component&)> findKnob = [&] (juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                if (auto* s = dynamic_cast<QM_Slider*> (child); s != nullptr && s->isVisible() && knob == nullptr)
                    knob = s;

                findKnob (*child);
            }
        };
        findKnob (*twinWindow);
        ASSERT_NE (knob, nullptr);
        const auto knobCentre = twinWindow->getLocalPoint (knob, knob->getLocalBounds().getCentre());
        const auto closeCentre = twinWindow->getLocalPoint (twinWindow->getCloseButton(), twinWindow->getCloseButton()->getLocalBounds().getCentre());
        const juce::Point<int> windowSize (twinWindow->getWidth(), twinWindow->getHeight());
        closeAllPluginWindows();
        runMessageLoopFor (100);

        const auto before = screen.shownTopLevelWindows();
        click (toScreen (twin.at (ui.getStrip (0).getViewButton())));
        const auto* window = newWindow (before, windowSize, 16);
        ASSERT_NE (window, nullptr) << "the slot's window did not open";
        // Its frame may differ by a few pixels: the knob keeps to the centre, the close button to the top right.
        const auto b = window->bounds;
        const auto windowId = window->id;
        const auto knobAt = b.getCentre() + knobCentre - juce::Point<int> (windowSize.x / 2, windowSize.y / 2);
        const auto closeAt = b.getTopRight() + closeCentre - juce::Point<int> (windowSize.x, 0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return numColours (screen.grab (b)) > 20; })) << "the slot's window stays blank";
        runMessageLoopFor (200);

        const float atDefault = host->audio->settledRms();
        EXPECT_NEAR (atDefault, dry, 0.02f) << "Gain starts at 0 dB";
        drag (knobAt, knobAt + juce::Point<int> (0, 120));
        const float turned = host->audio->waitForRms ([&] (float r) { return r < 0.5f * atDefault; });
        EXPECT_LT (turned, 0.5f * atDefault) << "turning the knob down did not quieten the output";

        click (closeAt);
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            const auto shown = screen.shownTopLevelWindows();
            return std::none_of (shown.begin(), shown.end(), [&] (const auto& w) { return w.id == windowId; });
        })) << "the slot's window did not close";
    }

    // The pad: pressed near point 1's start its Control (Gain's level) is near full,
    // moved to the far end of its arrow near none; X, Y and Engage follow the pointer.
    {
        auto& pad = ui.getPad();
        screen.moveTo (toScreen (twin.at (pad, { 0.05f, 0.95f })));
        runMessageLoopFor (60);
        screen.press();

        EXPECT_TRUE (runMessageLoopUntil ([&] { return host->param (BrindlexProcessor::engageIndex) > 0.5f; })) << "Engage while pressed";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (host->param (BrindlexProcessor::xIndex) - 0.05f) < 0.03f; }));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (host->param (BrindlexProcessor::yIndex) - 0.05f) < 0.03f; }));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return host->param (controlOneIndex) > 0.8f; })) << host->param (controlOneIndex);
        const float loud = host->audio->settledRms();

        for (int i = 1; i <= 10; ++i)
        {
            screen.moveTo (toScreen (twin.at (pad, { 0.05f + 0.04f * (float) i, 0.95f - 0.04f * (float) i })));
            runMessageLoopFor (30);
        }

        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (host->param (BrindlexProcessor::xIndex) - 0.45f) < 0.03f; }));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return std::abs (host->param (BrindlexProcessor::yIndex) - 0.45f) < 0.03f; }));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return host->param (controlOneIndex) < 0.2f; })) << host->param (controlOneIndex);
        const float quiet = host->audio->waitForRms ([&] (float r) { return r < 0.5f * loud; });
        EXPECT_LT (quiet, 0.5f * loud) << "the linked Gain did not follow the pad";

        screen.release();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return host->param (BrindlexProcessor::engageIndex) < 0.5f; })) << "Engage off on release";
    }

    // Save, reopen in a fresh instance: the same slot strip on screen, the same sound.
    const float levelBefore = host->audio->settledRms();
    const auto stripArea = twin.area (ui.getStrip (0)) + host->editorArea().getPosition();
    const auto stripBefore = screen.grab (stripArea);
    juce::MemoryBlock saved;
    host->instance->getStateInformation (saved);
    host.reset();

    host = std::make_unique<HostedBrindlex>();
    ASSERT_NE (host->instance, nullptr);
    host->restore (saved);
    host->startAudio();
    ASSERT_TRUE (host->openEditor (screen, { 30, 30 }));
    ASSERT_EQ (host->editorArea().getPosition() + twin.area (ui.getStrip (0)).getPosition(), stripArea.getPosition());

    if (pixelDifference (screen.grab (stripArea), stripBefore) > 0.01) // the page comes up where the plug-in keeps it
        click (toScreen (twin.at (ui.getEffectsTab())));

    EXPECT_TRUE (runMessageLoopUntil ([&] { return pixelDifference (screen.grab (stripArea), stripBefore) < 0.01; }))
        << "the first slot's strip looks different after reopening: " << pixelDifference (screen.grab (stripArea), stripBefore);
    EXPECT_NEAR (host->audio->waitForRms ([&] (float r) { return std::abs (r - levelBefore) < 0.1f * levelBefore; }), levelBefore, 0.1f * levelBefore)
        << "the reopened instance sounds different";

    // Kept for a look: the window on the display with each page, as the user saw it.
    savePicture (screen.grab (host->editorArea()), "EndToEnd-window-Effects-reopened");
    click (toScreen (twin.at (ui.getPointsTab())));
    runMessageLoopUntil ([&] { return pixelDifference (screen.grab (stripArea), stripBefore) > 0.01; });
    runMessageLoopFor (200);
    savePicture (screen.grab (host->editorArea()), "EndToEnd-window-Points-reopened");
}

//==============================================================================
/** The preset library as a user meets it: presets saved through the editor's save
    panel, the plug-in closed and opened again on the same data folder, and the
    browser, all driven with the pointer and the keyboard. What the browser lists is
    read off the screen: a row with a title on it shows text, an empty one does not. */
class LibraryEndToEnd : public EditorEndToEnd
{
protected:
    static AP_Layout* findBar (juce::Component& c) { return findFirstOf<AP_Layout> (c); }

    /** Where the editor's overlay shows a panel of a size: its window centred on the main
        display, the panel scaled within it. Measured on a window of the same code that is
        gone again before the message loop runs (left alone, it would come up on the desktop). */
    struct Overlay
    {
        Overlay (const juce::String& title, juce::Component& panel)
        {
            auto* standIn = new juce::Component();
            standIn->setSize (panel.getWidth(), panel.getHeight());
            SettingsWindow window (title, standIn, 1.25f);
            const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
            origin = area.getCentre() - juce::Point<int> (window.getWidth() / 2, window.getHeight() / 2);
            contentOrigin = window.getLocalPoint (standIn, juce::Point<float>());
            scale = (window.getLocalPoint (standIn, juce::Point<float> (100.0f, 0.0f)).x - contentOrigin.x) / 100.0f;
        }

        /** Where a point of a part of the panel (laid out at the same size) lies on the screen. */
        juce::Point<int> at (const juce::Component& panel, juce::Component& part, juce::Point<float> proportions = { 0.5f, 0.5f }) const
        {
            const juce::Point<float> local (proportions.x * (float) part.getWidth(), proportions.y * (float) part.getHeight());
            return origin + (contentOrigin + panel.getLocalPoint (&part, local) * scale).roundToInt();
        }

        juce::Rectangle<int> area (const juce::Component& panel, juce::Component& part, juce::Rectangle<int> inPart) const
        {
            const auto r = panel.getLocalArea (&part, inPart).toFloat();
            return (r * scale + contentOrigin).toNearestInt() + origin;
        }

        juce::Point<int> origin;
        juce::Point<float> contentOrigin;
        float scale = 1.0f;
    };

    /** Opens the overlay a button of the bar opens and waits for it to be drawn. */
    void openOverlay (juce::Point<int> button)
    {
        const auto displayArea = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const auto before = screen.shownTopLevelWindows();
        click (button);
        ASSERT_NE (newWindow (before, { displayArea.getWidth(), displayArea.getHeight() }), nullptr) << "no overlay came up";
        runMessageLoopFor (400);
    }

    /** Closes the overlay by a click on its dimmed part, as a user does. */
    void closeOverlay()
    {
        const auto count = screen.shownTopLevelWindows().size();
        click ({ 5, 990 });
        runMessageLoopUntil ([&] { return screen.shownTopLevelWindows().size() < count; });
        runMessageLoopFor (200);
    }

    /** The rows from the top of the preset column that show text, read off the screen. */
    int rowsWithText (const Overlay& overlay, const juce::Component& panel, PresetColumn& column)
    {
        int rows = 0;

        for (int i = 0; i < 60; ++i)
        {
            const auto row = overlay.area (panel, column, { 0, i * PresetItem::rowHeight, juce::jmin (column.getWidth(), 110), PresetItem::rowHeight })
                                 .reduced (2);
            const auto image = screen.grab (row);

            if (image.getWidth() < 4 || numColours (image) < 4)
                break;

            ++rows;
        }

        return rows;
    }

    /** The browser's twin: the same browser over the same data folder, at the plug-in's size. */
    struct TwinBrowser
    {
        explicit TwinBrowser (InternalPlugin& processor)
            : content (&processor), overlay (processor.getName() + " Presets", content)
        {
            runMessageLoopUntil ([&] { return ! content.getSearchLayout().isSearchingLocally(); });
            runMessageLoopFor (200);
        }

        juce::Point<int> at (juce::Component& part, juce::Point<float> proportions = { 0.5f, 0.5f }) const
        {
            return overlay.at (content, part, proportions);
        }

        PresetBrowserLayout content;
        Overlay overlay;
    };

    /** Shows the "All" tile's rows in the plug-in's browser and counts them on the screen. */
    int listedInAll (TwinBrowser& twin)
    {
        auto& cols = twin.content.getSearchLayout().getResultsArea();

        if (cols.getPackColumn().getNumItems() == 0)
            return 0;

        click (twin.at (*cols.getPackColumn().getItem (0), { 0.5f, 0.3f }));
        runMessageLoopUntil ([&] { return rowsWithText (twin.overlay, twin.content, cols.getPresetColumn()) > 0; });
        runMessageLoopFor (300);
        return rowsWithText (twin.overlay, twin.content, cols.getPresetColumn());
    }

    /** Saves the plug-in's state as a preset named name, through the save button and its panel. */
    void savePreset (TwinEditor& twin, HostedBrindlex& host, const juce::String& name)
    {
        auto* bar = findBar (*twin.editor);
        ASSERT_NE (bar, nullptr);
        openOverlay (host.screenPoint (twin.at (bar->getSaveButton())));
        ASSERT_FALSE (HasFatalFailure());

        PresetSavePanel panel (twin.processor.get());
        const Overlay overlay ("Save Preset", panel);

        const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        savePicture (screen.grab (display), "EndToEnd-save-panel");
        click (overlay.at (panel, panel.getTitleEditor()));
        screen.pressKey ("a", true);
        screen.type (name);
        runMessageLoopFor (200);
        savePicture (screen.grab (display), "EndToEnd-save-panel-typed");
        click (overlay.at (panel, panel.getSaveButton()));

        const auto file = SharedConstants::userPresetsFolder().getChildFile (twin.processor->getName()).getChildFile ("User/" + name + ".fx");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return file.existsAsFile(); })) << name << " was not saved";
        runMessageLoopFor (300);
    }
};

TEST_F (LibraryEndToEnd, PresetsSavedBeforeARestartAreAllListedFoundAndJoinedByTheNextSave)
{
    const juce::StringArray names { "Alpha Pad", "Bravo Lead", "Charlie Keys" };

    {
        auto host = std::make_unique<HostedBrindlex>();
        ASSERT_NE (host->instance, nullptr);
        ASSERT_TRUE (host->openEditor (screen, { 30, 30 }));
        TwinEditor twin;
        twin.editor->setSize (host->editor->getWidth(), host->editor->getHeight());

        for (const auto& name : names)
        {
            savePreset (twin, *host, name);
            ASSERT_FALSE (HasFatalFailure()) << name;
        }
    }

    // Closed; the next instance starts from what is on disk.
    runMessageLoopFor (300);
    DeferredRelease::collect();

    auto host = std::make_unique<HostedBrindlex>();
    ASSERT_NE (host->instance, nullptr);
    ASSERT_TRUE (host->openEditor (screen, { 30, 30 }));
    TwinEditor twin;
    twin.editor->setSize (host->editor->getWidth(), host->editor->getHeight());
    auto* bar = findBar (*twin.editor);
    ASSERT_NE (bar, nullptr);

    {
        openOverlay (host->screenPoint (twin.at (bar->getBrowseButton())));
        TwinBrowser browser (*twin.processor);
        const auto browserArea = browser.overlay.area (browser.content, browser.content, browser.content.getLocalBounds());
        savePicture (screen.grab (browserArea), "EndToEnd-browser-opened");
        EXPECT_EQ (listedInAll (browser), names.size()) << "every preset saved before the restart is listed";
        savePicture (screen.grab (browserArea), "EndToEnd-browser-all");

        for (const auto& name : names)
        {
            click (browser.at (browser.content.getSearchLayout().getSearchBox()));
            runMessageLoopFor (200);
            screen.pressKey ("a", true);
            screen.type (name.substring (0, 5));
            screen.pressKey ("Return");
            runMessageLoopFor (500);
            browser.content.getSearchLayout().getSearchBox().setText (name.substring (0, 5), juce::sendNotification);
            runMessageLoopUntil ([&] { return ! browser.content.getSearchLayout().isSearchingLocally(); });
            runMessageLoopFor (200);
            EXPECT_EQ (listedInAll (browser), 1) << "a search for \"" << name.substring (0, 5) << "\"";
        }

        closeOverlay();
    }

    savePreset (twin, *host, "Delta Bass");
    ASSERT_FALSE (HasFatalFailure());

    openOverlay (host->screenPoint (twin.at (bar->getBrowseButton())));
    TwinBrowser browser (*twin.processor);
    EXPECT_EQ (listedInAll (browser), names.size() + 1) << "the fourth save is listed too";
    savePicture (screen.grab (browser.overlay.area (browser.content, browser.content, browser.content.getLocalBounds())), "EndToEnd-browser-four");
    closeOverlay();
}
} // namespace

} // namespace editor_end_to_end_hosting_tests
