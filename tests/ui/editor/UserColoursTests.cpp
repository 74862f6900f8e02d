#include "MainEditorTestSupport.h"

#include "support/ComponentSearch.h"
#include "support/Snapshots.h"

#include "effects/drive/ZestoraProcessor.h"
#include "effects/filter/SweepwellProcessor.h"
#include "parameters/MySharedData.h"
#include "ui/editor/AP_Editor.h"
#include "ui/editor/ColorShifter.h"
#include "ui/windows/PluginWindow.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>

namespace user_colours_tests
{
namespace
{
using main_editor_testing::MainEditorTest;
using main_editor_testing::TopLevelProcessor;

using testing_support::findFirstOf;

/** The share of pixels two renderings of the same size have alike (each channel within 2). */
float shareAlike (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getWidth() * a.getHeight() == 0)
        return 0.0f;

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    int alike = 0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);
            alike += std::abs (ca.getRed() - cb.getRed()) <= 2 && std::abs (ca.getGreen() - cb.getGreen()) <= 2
                     && std::abs (ca.getBlue() - cb.getBlue()) <= 2;
        }
    }

    return (float) alike / (float) (a.getWidth() * a.getHeight());
}

/** The top-level editor of a processor with the gain effect in its first slot, as the plug-in entry makes it. */
std::unique_ptr<juce::AudioProcessorEditor> openMainEditor (TopLevelProcessor& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    editor->setSize (editor->getWidth(), editor->getHeight());
    testing_support::deliverPostedMessages();
    return editor;
}

void closeMainEditor (TopLevelProcessor& p, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    p.editorBeingDeleted (editor.get());
    editor.reset();
}

juce::Image renderAfterMessages (juce::Component& c)
{
    testing_support::deliverPostedMessages();
    return snapshots::render (c);
}

/** A processor made as the previous one was, in a process of its own: a fresh look and feel and shared state. */
class UserColours : public MainEditorTest
{
protected:
    std::unique_ptr<TopLevelProcessor> startAgain()
    {
        auto p = std::make_unique<TopLevelProcessor>();
        p->setEffectsHostMode (true);
        EXPECT_TRUE (p->waitForLoader (testing_support::patientWaitMs));
        p->rebindControls();
        loadColouredEffects (*p->getEffectsHost());
        return p;
    }

    /** Effects whose windows seed the colours with their own: teal, and red with colours of its own beside the seed. */
    static constexpr int colouredEffects[] = { SweepwellProcessor::effectTypeId, ZestoraProcessor::effectTypeId };

    static void loadColouredEffects (EffectsHost& host)
    {
        for (int i = 0; i < (int) std::size (colouredEffects); ++i)
            host.getSlot (i)->getEffect()->setNativeInstance (createInternalPlugin (colouredEffects[i]));
    }
};
} // namespace

TEST_F (UserColours, TheMainEditorKeepsTheChosenColoursAfterAnEffectWindowAndAfterARestart)
{
    loadColouredEffects (*chain);
    auto editor = openMainEditor (*processor);
    auto* shell = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (shell, nullptr);

    // "Colors" of the main menu, as the bar opens it, moved to a violet of the user's own.
    AP_Layout::handleMenuResult (3, shell->bar);
    std::unique_ptr<ColorShifter> shifter (findFirstOf<ColorShifter> (shell->bar));
    ASSERT_NE (shifter, nullptr);
    shifter->getHueSlider().setValue (0.78, juce::sendNotificationSync);
    shifter->getSaturationSlider().setValue (0.5, juce::sendNotificationSync);
    shifter->getBrightnessSlider().setValue (0.35, juce::sendNotificationSync);
    shifter.reset();
    const auto chosen = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId);
    ASSERT_EQ (chosen, juce::Colour::fromHSV (0.78f, 0.5f, 0.35f, 1.0f));
    const auto inChosenColours = renderAfterMessages (*editor);

    snapshots::Sheet sheet ("The main editor in the user's colours: chosen, with an effect window open, after it closed, after a restart",
                            2, editor->getWidth() + 20, editor->getHeight() + 40);
    sheet.add ("chosen with \"Colors\"", inChosenColours, { { "chosen seed", chosen } }, editor->getLocalBounds());

    // Each effect's window, as the slot's view button opens it: the shared colours are its own while it is open.
    for (int slot = 0; slot < (int) std::size (colouredEffects); ++slot)
    {
        const auto name = chain->getSlot (slot)->getEffect()->getEffectName();
        SCOPED_TRACE (name);
        auto* effectWindow = chain->getSlot (slot)->openPluginWindow();
        ASSERT_NE (effectWindow, nullptr);
        const auto whileOpen = renderAfterMessages (*editor);
        sheet.add (name + " window open", whileOpen, {}, editor->getLocalBounds());
        // Much of the editor is the dark pad, which looks alike in most colours.
        EXPECT_LT (shareAlike (whileOpen, inChosenColours), 0.8f) << "the effect's window did not re-seed the colours: the test shows nothing";

        effectWindow->closeButtonPressed();
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return getOpenPluginWindows().isEmpty(); }));
        const auto afterClose = renderAfterMessages (*editor);
        sheet.add (name + " window closed", afterClose, {}, editor->getLocalBounds());
        EXPECT_GT (shareAlike (afterClose, inChosenColours), 0.98f) << "the main editor kept the effect's colours";
        EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId), chosen);
    }

    // An effect window open when the program ends: what is stored is still the user's choice.
    ASSERT_NE (chain->getSlot (1)->openPluginWindow(), nullptr);
    closeMainEditor (*processor, editor);
    closeAllPluginWindows();
    const auto settingsFile = MySharedData::getSettingsFile (processor->getName());
    processor.reset();
    testing_support::runMessageLoopFor (20);
    DeferredRelease::collect();

    ASSERT_TRUE (settingsFile.has_value());
    juce::MemoryBlock stored;
    ASSERT_TRUE (settingsFile->loadFileAsData (stored));
    EXPECT_EQ (juce::ValueTree::readFromData (stored.getData(), stored.getSize())["UISeedColor"].toString(), chosen.toString());

    {
        testing_support::ScopedDefaultStyleSheet freshLook;
        auto again = startAgain();
        auto reopened = openMainEditor (*again);
        const auto afterRestart = renderAfterMessages (*reopened);
        sheet.add ("after a restart", afterRestart, {}, reopened->getLocalBounds());
        EXPECT_GT (shareAlike (afterRestart, inChosenColours), 0.98f) << "the restart did not bring the chosen colours back";
        closeMainEditor (*again, reopened);
        again.reset();
        testing_support::runMessageLoopFor (20);
        DeferredRelease::collect();
    }

    EXPECT_TRUE (sheet.save ("user-colours").existsAsFile());
}
} // namespace user_colours_tests
