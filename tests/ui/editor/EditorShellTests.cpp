/*
 * Checks the frame around a processor's panel: its size and scale, the settings it saves and
 * restores, the "Live" presses, key handling and colours. Many tests use a PanelProcessor with a
 * chosen panel size and build the editor directly; those about real effects go through
 * createEditor. The fixture's style sheet is shared state: opening an editor may change its seed
 * colour, so tests set a known seed first and compare against the value read back. Presses need
 * the editor on the desktop, since they enter through its window.
 */
#include "EditorTestSupport.h"

#include "ui/controls/ControlTestSupport.h"
#include "ui/windows/DesktopEventSupport.h"

#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include "effects/dynamics/TessalineAP.h"
#include "effects/filter/SweepwellProcessor.h"
#include "effects/space/MirelockProcessor.h"
#include "toplevel/BrindlexProcessor.h"

#include "ui/editor/AP_Editor.h"
#include "ui/foundation/ColorShiftingComponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <typeinfo>

namespace editor_shell_tests
{
namespace
{
using testing_support::PanelProcessor;
using testing_support::ScopedDisplays;

std::unique_ptr<AP_Editor> openEditor (PanelProcessor& p)
{
    return std::make_unique<AP_Editor> (p.createUI(), &p);
}

// The bar is scaled evenly, so the horizontal factor of its transform stands for both directions.
float scaleOf (const juce::Component& c)
{
    return c.getTransform().mat00;
}

/** A desktop window around an editor, so that presses go through the framework. */
struct OnDesktop
{
    // Keeps a reference only. It has to be declared after the component, so that the window is
    // taken down while the component still exists.
    explicit OnDesktop (juce::Component& c) : component (c)
    {
        c.setTopLeftPosition (40, 40);
        c.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        c.setVisible (true);
    }

    ~OnDesktop() { component.removeFromDesktop(); }

    juce::Component& component;
};

// Visits the component itself first and then its children, depth first, so parts nested at any
// level are reached.
void forEachColourShiftingPart (juce::Component& c, const std::function<void (ColorShiftingComponent&)>& visit)
{
    if (auto* part = dynamic_cast<ColorShiftingComponent*> (&c))
        visit (*part);

    for (auto* child : c.getChildren())
        forEachColourShiftingPart (*child, visit);
}

class EditorShellTest : public ::testing::Test
{
protected:
    testing_support::ScopedDefaultStyleSheet styleSheet;

    // Returns what the sheet reports after the change, not the colour passed in, so comparisons
    // hold even if the sheet adjusts it. The sheet is left on the new seed, which callers rely on
    // or have to reset.
    juce::Colour seedAfterSetting (juce::Colour c)
    {
        auto& sheet = styleSheet.get();
        sheet.setSeedColour (c);
        return sheet.findColour (StyleSheet::seedColourId);
    }
};
} // namespace

TEST_F (EditorShellTest, SizeFollowsThePanelTheSavedWidthAndTheTallestDisplay)
{
    using Displays = juce::Array<juce::Displays::Display>;
    const Displays roomy { ScopedDisplays::withUserArea ({ 0, 0, 3000, 2000 }) };
    const Displays low { ScopedDisplays::withUserArea ({ 0, 0, 1000, 400 }) };

    struct Case
    {
        const char* what;
        int panelW, panelH;
        bool mini;
        // An empty optional writes no setting at all, as on a first start, which is a different
        // case from a saved 0.
        std::optional<juce::var> savedWidth;
        Displays displays;
        juce::Point<int> size;
        bool compact;
        float scale;
    };

    // Outside the compact view the rows share one relation: scale = (width - 8) / panel width, and
    // height = (panel height + 27) * scale + 4, cut to an integer. For a saved 1016 that is 1008 /
    // 500 = 2.016 and 327 * 2.016 + 4 = 663.2, so 663. The clamp allows 2.5 times the natural 508,
    // which is 1270. Zero, negative and text widths give the same result as no width.
    const Case cases[] = {
        // A panel below 300 x 200 is widened; the first start's width is 8 short of natural, so the bar snaps back.
        { "small panel, first start", 200, 100, false, std::nullopt, roomy, { 308, 231 }, false, 1.0f },
        { "small panel with compact view", 200, 100, true, std::nullopt, roomy, { 300, 221 }, true, 1.0f },
        { "first start", 500, 300, false, std::nullopt, roomy, { 508, 331 }, false, 1.0f },
        { "saved 0", 500, 300, false, juce::var (0), roomy, { 508, 331 }, false, 1.0f },
        { "saved negative", 500, 300, false, juce::var (-5), roomy, { 508, 331 }, false, 1.0f },
        { "saved text", 500, 300, false, juce::var ("abc"), roomy, { 508, 331 }, false, 1.0f },
        { "saved twice the width", 500, 300, false, juce::var (1016), roomy, { 1016, 663 }, false, 2.016f },
        { "saved huge: clamped to 2.5x", 500, 300, false, juce::var (1.0e12), roomy, { 1270, 829 }, false, 2.524f },
        { "taller than the display: 95 % of its height", 500, 300, false, juce::var (1016), low, { 590, 384 }, false, 1.164f },
        { "no display known: no cap", 500, 300, false, juce::var (1016), Displays(), { 1016, 663 }, false, 2.016f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The displays have to be in place before the editor opens, because its first size already
        // depends on them.
        ScopedDisplays displays (c.displays);
        PanelProcessor p ("ShellSizeProcessor", c.panelW, c.panelH, c.mini);

        // Written before opening, since the saved width is applied while the editor is being
        // built.
        if (c.savedWidth.has_value())
            p.setSetting ("width", *c.savedWidth);

        auto editor = openEditor (p);
        EXPECT_EQ (editor->getWidth(), c.size.x);
        EXPECT_EQ (editor->getHeight(), c.size.y);
        EXPECT_EQ (editor->bar.compactView, c.compact);
        EXPECT_NEAR (scaleOf (editor->bar), c.scale, 1.0e-4f);

        if (c.compact)
        {
            // In the compact view the panel takes up the whole editor from its top left corner,
            // with no border left around it.
            EXPECT_EQ (editor->bar.getPanel()->getBounds(), juce::Rectangle<int> (0, 0, c.size.x, c.size.y));
        }
    }
}

TEST_F (EditorShellTest, ResizingScalesTheBarKeepsTheAspectAndSnapsBackBelowNaturalWidth)
{
    PanelProcessor p ("ShellResizeProcessor", 500, 300);
    auto editor = openEditor (p);

    editor->setSize (758, 100); // the height follows the width
    EXPECT_NEAR (scaleOf (editor->bar), 1.5f, 1.0e-4f);
    // The requested height of 100 is ignored: (758 - 8) / 500 gives 1.5, and 327 * 1.5 + 4 = 494.5
    // is cut to 494.
    EXPECT_EQ (editor->getHeight(), (int) (327.0f * 1.5f + 4.0f));

    editor->setSize (450, 300); // below natural width, no compact view: back to natural
    // A width of 450 would mean a scale of 0.884. Without a compact view to fall back on, the
    // editor returns to scale 1, which is 508 x 331.
    EXPECT_EQ (editor->getBounds().getWidth(), 508);
    EXPECT_EQ (editor->getHeight(), 331);
    EXPECT_FALSE (editor->bar.compactView);
}

TEST_F (EditorShellTest, TopLevelEditorRestoresTheSeedNestedOnesOnlyTheWidth)
{
    // Both seeds are read back once up front, since the sheet's own version of a colour is what
    // gets saved and compared. The sheet is left on the second one.
    const auto saved = seedAfterSetting (juce::Colour (0xff336699));
    const auto other = seedAfterSetting (juce::Colour (0xff996633));

    for (const bool topLevel : { true, false })
    {
        SCOPED_TRACE (topLevel ? "top level" : "nested");
        PanelProcessor p (topLevel ? "ShellTopProcessor" : "ShellNestedProcessor", 500, 300, false, topLevel);

        {
            // The inner block closes the editor before the settings are read, so anything stored
            // on closing is included.
            seedAfterSetting (juce::Colour (0xff336699));
            auto editor = openEditor (p);
            editor->setSize (1016, 663);
        }

        const auto tree = p.settings();
        // Expected for both kinds: a nested editor saves the seed as well and differs only in not
        // applying it when it opens.
        EXPECT_EQ (tree["UISeedColor"].toString(), saved.toString());
        EXPECT_EQ ((int) tree["width"], 1016);
        EXPECT_EQ ((int) tree["height"], 663);
        EXPECT_TRUE (tree.hasProperty ("contrast"));
        EXPECT_EQ ((double) tree["sat"], 0.0);

        // Moves the sheet away from the saved seed, as otherwise a restored colour and an
        // untouched one would look the same.
        seedAfterSetting (juce::Colour (0xff996633));
        auto editor = openEditor (p);
        EXPECT_EQ (editor->getWidth(), 1016);
        EXPECT_EQ (styleSheet.get().findColour (StyleSheet::seedColourId), topLevel ? saved : other);
    }
}

TEST_F (EditorShellTest, ASavedSeedThatIsNoColourKeepsTheCurrentOneAndATranslucentOneIsMadeOpaque)
{
    PanelProcessor p ("ShellSeedProcessor", 500, 300, false, true);
    // The expected values come from the sheet itself. Reading red leaves the sheet red, so every
    // case below sets its starting colour again.
    const auto current = seedAfterSetting (juce::Colour (0xff996633));
    const auto red = seedAfterSetting (juce::Colours::red);

    struct Case
    {
        const char* text;
        juce::Colour expected;
    };

    // The seed is text in hex with alpha first. Twelve digits are too many for a colour and are
    // refused although each is valid hex, while "80ff0000", a half transparent red, must give the
    // same seed as the opaque "ffff0000".
    for (const auto& c : { Case { "zz-not-hex", current }, Case { "", current }, Case { "ffffffffffff", current },
                           Case { "80ff0000", red }, Case { "ffff0000", red } })
    {
        SCOPED_TRACE (c.text);
        seedAfterSetting (juce::Colour (0xff996633));
        p.setSetting ("UISeedColor", juce::String (c.text));
        auto editor = openEditor (p);
        EXPECT_EQ (styleSheet.get().findColour (StyleSheet::seedColourId), c.expected);
        editor.reset();
    }
}

TEST_F (EditorShellTest, LiveEnablesTheProcessorOnlyWhileAPressIsHeldAnywhereInTheEditor)
{
    PanelProcessor p ("ShellLiveProcessor", 500, 300);
    auto editor = openEditor (p);
    OnDesktop window (*editor);
    auto& enabled = p.getEnabledParam();
    auto* panel = editor->bar.getPanel();

    // "Live" off: a press leaves the switch alone.
    enabled.setValueInternal (1.0f, true);
    testing_support::mouseThroughPeer (*panel, { 100, 100 }, juce::ModifierKeys::leftButtonModifier);
    testing_support::mouseThroughPeer (*panel, { 100, 100 }, {});
    EXPECT_EQ (enabled.getValue(), 1.0f);

    // Switching "Live" on takes effect partly through a hand-off and posted messages. Both are
    // waited for before Enabled is cleared, so nothing late can overwrite the starting value.
    p.getLiveParam().setValueInternal (1.0f, true);
    ASSERT_TRUE (testing_support::waitForHandOff (p));
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    enabled.setValueInternal (0.0f, true);

    // The press lands on the panel, a child of the editor, so the shell has to notice presses that
    // are not its own.
    testing_support::mouseThroughPeer (*panel, { 100, 100 }, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (enabled.getValue(), 1.0f) << "a press on a child enables";
    EXPECT_TRUE (enabled.isChanging()) << "inside one gesture";

    // Moving with the button down must neither release the processor nor end the gesture.
    testing_support::mouseThroughPeer (*panel, { 120, 100 }, juce::ModifierKeys::leftButtonModifier); // a drag keeps it
    EXPECT_EQ (enabled.getValue(), 1.0f);

    testing_support::mouseThroughPeer (*panel, { 120, 100 }, {});
    EXPECT_EQ (enabled.getValue(), 0.0f);
    // The gesture opened by the press has to be closed by the release; left open, the parameter
    // would go on counting as being changed.
    EXPECT_FALSE (enabled.isChanging());
}

TEST_F (EditorShellTest, LiveOnAndOffByItsButtonLeavesTheProcessorAsItWasAndItsClicksPlayNothing)
{
    // How light a picture is on average, as a user sees a veil over it.
    const auto meanBrightness = [] (const juce::Image& image)
    {
        double sum = 0.0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getBrightness();

        return sum / (double) (image.getWidth() * image.getHeight());
    };

    for (const bool startsOn : { true, false })
    {
        SCOPED_TRACE (startsOn ? "switched on before Live" : "switched off before Live");
        PanelProcessor p ("ShellLiveButtonProcessor", 500, 300);
        auto editor = openEditor (p);
        OnDesktop window (*editor);
        auto& enabled = p.getEnabledParam();
        auto& liveButton = editor->bar.getLiveButton();
        enabled.setValueInternal (startsOn ? 1.0f : 0.0f, true);
        ASSERT_TRUE (testing_support::deliverPostedMessages());

        // The panel as a user sees it: veiled while the processor is off.
        auto* panel = editor->bar.getPanel();
        // The snapshot is taken of the editor, cut to the panel's area, because a picture of the
        // panel alone would leave out whatever is drawn over it.
        const auto panelPicture = [&] { return editor->createComponentSnapshot (editor->getLocalArea (panel, panel->getLocalBounds())); };
        const auto before = meanBrightness (panelPicture());

        // On: nothing is touched, so nothing plays; the click that switched it is no press.
        testing_support::clickThroughPeer (liveButton);
        // Confirms that the click reached the button; if it had missed, the checks on Enabled
        // would say nothing about "Live".
        ASSERT_EQ (p.getLiveParam().getValue(), 1.0f);
        ASSERT_TRUE (testing_support::waitForHandOff (p));
        EXPECT_EQ (enabled.getValue(), 0.0f) << "Live on, nothing held";
        ASSERT_TRUE (testing_support::deliverPostedMessages());

        // Only a processor that was on can show a new veil; one that was off already had it in the
        // first picture. The difference may go either way, so a theme where the veil lightens the
        // panel passes too.
        if (startsOn)
        {
            EXPECT_GT (std::abs (meanBrightness (panelPicture()) - before), 0.002) << "the picture shows no veil while the processor is off";
        }

        // A press on the panel plays while it is held.
        testing_support::mouseThroughPeer (*panel, { 100, 100 }, juce::ModifierKeys::leftButtonModifier);
        EXPECT_EQ (enabled.getValue(), 1.0f);
        testing_support::mouseThroughPeer (*panel, { 100, 100 }, {});
        EXPECT_EQ (enabled.getValue(), 0.0f);

        // Off again by the same button: the processor is as it was before, on the screen too.
        testing_support::mouseThroughPeer (liveButton, liveButton.getLocalBounds().getCentre(), juce::ModifierKeys::leftButtonModifier);
        EXPECT_NE (enabled.getValue(), 1.0f) << "the press on the Live button played";
        testing_support::mouseThroughPeer (liveButton, liveButton.getLocalBounds().getCentre(), {});
        ASSERT_EQ (p.getLiveParam().getValue(), 0.0f);
        ASSERT_TRUE (testing_support::waitForHandOff (p));
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        // The value from before "Live" has to come back, although the press on the panel changed
        // it in the meantime. This is why both starting states are tried.
        EXPECT_EQ (enabled.getValue(), startsOn ? 1.0f : 0.0f);
        EXPECT_EQ (enabled.buttonMode, 1) << "a toggle again";

        // Switched on before, no veil is left over the panel (off before, the veil keeps the
        // colour Enabled takes when Live ends, so only the value tells).
        if (startsOn)
        {
            // The tolerance is a quarter of the difference demanded for the veil above, so a veil
            // left behind cannot slip through.
            EXPECT_NEAR (meanBrightness (panelPicture()), before, 0.0005) << "the panel does not look as it did before Live";
        }

        // And Live off leaves presses alone again.
        testing_support::clickThroughPeer (*panel, { 100, 100 });
        EXPECT_EQ (enabled.getValue(), startsOn ? 1.0f : 0.0f);
    }
}

// Returning true from keyPressed ends a key's journey, while false lets it travel on. Space counts
// among the named keys here although it types a character, and "a" with the command modifier is
// let through although plain "a" is not. The method is called directly, so no window or focus is
// needed.
TEST_F (EditorShellTest, PlainCharacterKeysStopAtTheEditorNamedKeysAndCombinationsGoToTheHost)
{
    PanelProcessor p ("ShellKeyProcessor", 500, 300);
    auto editor = openEditor (p);

    struct Case
    {
        juce::KeyPress key;
        bool consumed;
    };

    for (const auto& c : { Case { juce::KeyPress ('a'), true }, Case { juce::KeyPress ('7'), true },
                           Case { juce::KeyPress (juce::KeyPress::spaceKey), false },
                           Case { juce::KeyPress (juce::KeyPress::leftKey), false },
                           Case { juce::KeyPress (juce::KeyPress::upKey), false },
                           Case { juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0), false } })
        EXPECT_EQ (editor->keyPressed (c.key), c.consumed) << c.key.getTextDescription();
}

TEST_F (EditorShellTest, TopLevelEditorIsSteelBlueWithTheInputMeterAndItsPanelsPlace)
{
    // Created before the processor and so removed after it, which keeps the folder in place for as
    // long as the processor may use it.
    const testing_support::ScopedTempDataFolder dataFolder;
    BrindlexProcessor top;
    std::unique_ptr<juce::AudioProcessorEditor> made (top.createEditor());
    auto* editor = dynamic_cast<AP_Editor*> (made.get());
    ASSERT_NE (editor, nullptr);

    // Only the hue of the named colour is kept: saturation and brightness are both brought down to
    // 0.1, which makes a very dark, greyish blue.
    const auto steelBlue = juce::Colour (0xff4682b4).withSaturation (0.1f).withBrightness (0.1f);
    EXPECT_EQ (styleSheet.get().findColour (StyleSheet::seedColourId), seedAfterSetting (steelBlue));
    EXPECT_NE (editor->bar.getInputMeter(), nullptr);
    EXPECT_EQ (editor->bar.getOutputMeter(), nullptr);
    EXPECT_TRUE (editor->bar.getAutomationButton().isVisible());
    EXPECT_EQ (editor->bar.getPanel()->getWidth(), 800);
    EXPECT_EQ (editor->bar.getPanel()->getHeight(), 560);
    // The panel's 800 px plus the same 8 px of border as in the size test.
    EXPECT_EQ (editor->bar.getWidth(), 808);

    top.editorBeingDeleted (made.get());
}

TEST_F (EditorShellTest, EffectsWithAColourOfTheirOwnKeepItThroughTheShell)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    TessalineAP tessaline;
    std::unique_ptr<juce::AudioProcessorEditor> made (tessaline.createEditor());
    EXPECT_NE (dynamic_cast<AP_Editor*> (made.get()), nullptr);
    EXPECT_EQ (styleSheet.get().findColour (StyleSheet::seedColourId), seedAfterSetting (TessalineAP::getSeedColour()));
    tessaline.editorBeingDeleted (made.get());
    // The first effect's editor is deleted while its processor is still alive and before the next
    // editor opens, so two editors never compete for the sheet's seed.
    made.reset();

    MirelockProcessor mirelock;
    made.reset (mirelock.createEditor());
    ASSERT_NE (dynamic_cast<AP_Editor*> (made.get()), nullptr);
    made->setSize (1500, 900);

    // Its free resizing outlives the shell's own resizes.
    EXPECT_EQ (made->getConstrainer()->getMaximumWidth(), 10000);
    EXPECT_EQ (made->getConstrainer()->getFixedAspectRatio(), 0.0);
    mirelock.editorBeingDeleted (made.get());
    made.reset();
}

TEST_F (EditorShellTest, OpeningAnEditorRecoloursTheWindowsAlreadyOpen)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    BrindlexProcessor top;
    SweepwellProcessor effect;

    struct Case
    {
        const char* what;
        juce::AudioProcessor& first;
        juce::AudioProcessor& second;
    };

    // Both orders are tried with the same two processors, since either kind of editor may already
    // be open when the other one changes the seed.
    for (const auto& c : { Case { "the main editor, then an effect's", top, effect }, Case { "an effect's, then the main editor", effect, top } })
    {
        SCOPED_TRACE (c.what);
        std::unique_ptr<juce::AudioProcessorEditor> first (c.first.createEditor());
        ASSERT_NE (first, nullptr);

        {
            // The inner block takes the window off the desktop before the first editor is deleted
            // at the end of the loop body.
            OnDesktop shown (*first);
            // Painted once, so that every part has worked out its colours.
            first->createComponentSnapshot (first->getLocalBounds());
            const auto seedBefore = styleSheet.get().findColour (StyleSheet::seedColourId);

            std::unique_ptr<juce::AudioProcessorEditor> second (c.second.createEditor());
            // If the second editor left the seed alone, the old colours would still match and the
            // comparison below would show nothing.
            ASSERT_NE (styleSheet.get().findColour (StyleSheet::seedColourId), seedBefore);
            // Paints the first editor again after the change, so the colours compared are those
            // its parts would now draw with.
            first->createComponentSnapshot (first->getLocalBounds());

            int parts = 0;
            forEachColourShiftingPart (*first, [&] (ColorShiftingComponent& part)
                                       {
                                           ++parts;
                                           // Own colours, and those found through the parents.
                                           for (const bool fromParents : { false, true })
                                           {
                                               // Each part keeps two sets of colours, one looked up
                                               // on itself and one through its parents. Both are
                                               // compared with a new lookup of the same kind, so a
                                               // set that missed the change is caught by name and
                                               // colour id.
                                               const auto& kept = fromParents ? part.getInheritedPaintColours() : part.getPaintColours();
                                               const std::pair<juce::Colour, int> pairs[] = {
                                                   { kept.background, StyleSheet::backgroundColourId }, { kept.panel, StyleSheet::panelColourId },
                                                   { kept.control, StyleSheet::controlColourId }, { kept.shadow, StyleSheet::shadowColourId },
                                                   { kept.text, StyleSheet::textColourId }, { kept.accent, StyleSheet::accentColourId },
                                                   { kept.deep, StyleSheet::deepColourId }, { kept.secondaryText, StyleSheet::secondaryTextColourId },
                                                   { kept.seed, StyleSheet::seedColourId }, { kept.accentMix25, StyleSheet::accentMix25ColourId },
                                                   { kept.accentMix50, StyleSheet::accentMix50ColourId }, { kept.accentTint, StyleSheet::accentTintColourId },
                                                   { kept.accentLight, StyleSheet::accentLightColourId }
                                               };

                                               for (const auto& [colour, id] : pairs)
                                                   EXPECT_EQ (colour, part.findColour (id, fromParents))
                                                       << typeid (part).name() << " colour " << id << (fromParents ? " through parents" : "");
                                           }
                                       });
            // Makes sure the walk really found parts to compare; with none, the loop would pass
            // without checking a colour.
            EXPECT_GT (parts, 10);
            // Has to come before the block ends, because that is where the second editor is
            // deleted and its processor must know beforehand.
            c.second.editorBeingDeleted (second.get());
        }

        c.first.editorBeingDeleted (first.get());
    }
}

} // namespace editor_shell_tests
