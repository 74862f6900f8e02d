/*
 * Checks effect panels against the processors behind them: which parameter a slider is bound to,
 * where it stands, and what mouse gestures do to parameter values and to the processed sound.
 * panelCases holds the expected layouts as data, and one test walks it, building each panel once
 * through createUI and once inside an AP_Editor. The other tests mostly take single panels, drive
 * them with drag, click or dragAlong, and then read the parameter or measure a sine through the
 * effect. Processors are declared before their panels and so outlive them, except the LFO, which
 * one test destroys first on purpose.
 */
#include "PanelTestSupport.h"

#include "effects/dynamics/EffectRunSupport.h"
#include "support/TempDataFolder.h"
#include "ui/windows/DesktopEventSupport.h"

#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"
#include "effects/dynamics/MBandCompressorProcessor.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/spectral/Vocoder.h"
#include "effects/time/FlangerProcessor.h"
#include "effects/time/TremoloProcessor.h"
#include "effects/time/VibratoProcessor.h"
#include "effects/utility/GainProcessor.h"
#include "ui/controls/ParameterKnobPanel.h"
#include "ui/editor/AP_Editor.h"
#include "ui/effects/BandedAudioLevelIndicators.h"
#include "ui/effects/ChorusUI.h"
#include "ui/effects/EQSlider.h"
#include "ui/effects/FlangerUI.h"
#include "ui/effects/GainUI.h"
#include "ui/effects/GraphicEQUI.h"
#include "ui/effects/KnobArray.h"
#include "ui/effects/MBandCompressorUI.h"
#include "ui/effects/MultiBandEQ_UI.h"
#include "ui/effects/OverdriveUI.h"
#include "ui/effects/StereoizerUI.h"
#include "ui/effects/TransferCurve.h"
#include "ui/effects/TremoloUI.h"
#include "ui/effects/VibratoUI.h"
#include "ui/effects/VocoderUI.h"
#include "ui/effects/ZestoraProcessorUI.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/Goniometer.h"
#include "ui/graphs/WaveGeneratorGraph.h"

#include <gtest/gtest.h>

namespace effect_panel_tests
{
namespace
{
using namespace panel_testing;
using Rect = juce::Rectangle<int>;

// Searches depth first, testing c itself before its children, and returns null when nothing
// matches.
juce::Component* findOfSameType (juce::Component& c, const juce::Component& like)
{
    // typeid on a polymorphic reference gives the dynamic type, so the match is exact: a subclass
    // of the wanted panel does not count, as it would with dynamic_cast.
    if (typeid (c) == typeid (like))
        return &c;

    for (auto* child : c.getChildren())
        if (auto* found = findOfSameType (*child, like))
            return found;

    return nullptr;
}

/** The panel's own sliders (not those of embedded panels), in child order. */
std::vector<QM_Slider*> ownSliders (juce::Component& panel)
{
    std::vector<QM_Slider*> sliders;

    // getChildren lists direct children, which is what keeps the sliders of embedded panels out.
    // The layout test compares this list by position, so the order in which a panel adds its
    // sliders is part of what is checked.
    for (auto* child : panel.getChildren())
        if (auto* s = dynamic_cast<QM_Slider*> (child))
            sliders.push_back (s);

    return sliders;
}

// Finds a slider by the identity of the parameter it is bound to, not by its place among the
// children. Gives null when none of the panel's own sliders is bound to that parameter, so callers
// check the result before using it where a binding may be missing.
QM_Slider* sliderOf (juce::Component& panel, InternalPlugin& effect, int parameterIndex)
{
    for (auto* s : ownSliders (panel))
        if (s->getParam() == effect.getParam (parameterIndex))
            return s;

    return nullptr;
}

// Moves base 80 % of the way to target, if there is one, and then replaces the brightness while
// hue and saturation stay. Yellow (255, 255, 0) towards violet (238, 130, 238) gives about (241,
// 155, 190) before it is darkened.
juce::Colour seedOf (juce::Colour base, std::optional<juce::Colour> target, float brightness)
{
    return (target.has_value() ? base.interpolatedWith (*target, 0.8f) : base).withBrightness (brightness);
}

// Needs a StyleSheet installed as the default look and feel, which ScopedDefaultStyleSheet does
// for the fixtures; with any other look and feel the reference cast throws std::bad_cast.
StyleSheet& defaultSheet() { return dynamic_cast<StyleSheet&> (juce::LookAndFeel::getDefaultLookAndFeel()); }

const juce::Colour violet (0xffee82ee), aquamarine (0xff7fffd4);

/** What each effect's panel is: sizes, seed, the parameters it binds by index, and
    where its knobs and displays stand at the size it makes itself. */
struct PanelCase
{
    // Handed to makeEffect, so it has to equal the effect's type id; the name below is then
    // compared with what the made effect calls itself.
    int id;
    const char* name;
    // ownSize is what createUI returns, editorSize what the same kind of panel measures inside the
    // editor's bar.
    juce::Point<int> ownSize, editorSize;
    std::optional<juce::Colour> seed; // none: the editor keeps the seed it found
    // Parameter index and expected name. A name ending in '*' is compared up to the star, for
    // parameters whose names go on with something that varies.
    std::vector<std::pair<int, const char*>> boundNames;
    std::vector<int> sliderParameters; // empty: one per parameter, in order
    // Parameter index and bounds in the panel's coordinates, valid at ownSize.
    std::vector<std::pair<int, Rect>> knobBounds;
    // Indices of parameters that do have a slider on the panel, but one whose bounds stay empty.
    std::vector<int> neverPlaced;
    // Reads the bounds of the panel's displays, in the same order as displayBounds. Left empty for
    // a panel whose displays are not checked.
    std::function<std::vector<Rect> (juce::Component&)> displays;
    std::vector<Rect> displayBounds;
};

// Wraps a getter written for one panel class so that the table can store it for a plain Component.
// A panel of another class yields an empty list, which then fails the comparison with
// displayBounds instead of crashing.
template <typename Panel, typename Getter>
std::function<std::vector<Rect> (juce::Component&)> displaysOf (Getter getter)
{
    return [getter] (juce::Component& c)
    {
        auto* panel = dynamic_cast<Panel*> (&c);
        return panel != nullptr ? getter (*panel) : std::vector<Rect> {};
    };
}

std::vector<PanelCase> panelCases()
{
    // Bounds follow from integer layout: the Chorus has four columns of 450 / 4 = 112 px, at 0,
    // 112, 224 and 336, which leaves 2 px over at the right. The Flanger, Tremolo and Vibrato grow
    // to 600 x 300 in their editors. The Stereoizer's knobs lie within the bounds of its
    // goniometer, so that overlap is expected.
    return {
        { 15, "Chorus", { 450, 200 }, { 450, 200 }, seedOf (juce::Colour (0xffffff00), violet, 0.1f), { { 0, "Mix" }, { 1, "Freq" }, { 2, "Delay" }, { 3, "Depth" }, { 4, "Stereo" } }, {}, { { 0, { 0, 104, 112, 92 } }, { 1, { 112, 104, 112, 92 } }, { 2, { 224, 104, 112, 92 } }, { 3, { 336, 104, 112, 92 } } }, { 4 }, displaysOf<ChorusUI> ([] (ChorusUI& p)
                                                                                                                                                                                                                                                                                                                                                   { return std::vector<Rect> { p.getGraph()->getBounds() }; }),
          { { 0, 0, 450, 100 } } },
        { 8, "Flanger", { 500, 200 }, { 600, 300 }, seedOf (juce::Colour (0xffff0000), violet, 0.1f), { { 0, "Mix" }, { 1, "Depth" }, { 2, "Feedback" }, { 3, "Freq" }, { 4, "Warp" }, { 7, "Spread" } }, {}, { { 3, { 15, 110, 230, 15 } }, { 1, { 0, 0, 15, 110 } }, { 0, { 15, 129, 57, 57 } }, { 4, { 72, 129, 57, 57 } }, { 6, { 130, 129, 57, 57 } }, { 5, { 187, 129, 57, 57 } }, { 7, { 255, 0, 15, 185 } }, { 2, { 270, 185, 230, 15 } } }, {}, displaysOf<FlangerUI> ([] (FlangerUI& p)
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                { return std::vector<Rect> { p.getGraph().getBounds(), p.getGoniometer().getBounds() }; }),
          { { 15, 0, 230, 110 }, { 270, 0, 230, 185 } } },
        { 37, "Tremolo", { 450, 200 }, { 600, 300 }, seedOf (aquamarine, violet, 0.1f), { { 0, "Mix" }, { 1, "Depth" }, { 2, "Freq" }, { 3, "Skew" } }, {}, { { 3, { 20, 0, 200, 20 } }, { 0, { 250, 0, 200, 20 } }, { 1, { 0, 25, 20, 155 } }, { 2, { 20, 180, 425, 20 } } }, {}, displaysOf<TremoloUI> ([] (TremoloUI& p)
                                                                                                                                                                                                                                                                                                          { return std::vector<Rect> { p.getGraph().getBounds() }; }),
          { { 20, 25, 425, 155 } } },
        { 38, "Vibrato", { 450, 200 }, { 600, 300 }, seedOf (aquamarine, violet, 0.1f), { { 0, "Mix" }, { 1, "Delay" }, { 2, "Depth" }, { 3, "Freq" }, { 4, "Skew" } }, {}, { { 0, { 0, 104, 90, 92 } }, { 3, { 90, 104, 90, 92 } }, { 1, { 180, 104, 90, 92 } }, { 2, { 270, 104, 90, 92 } }, { 4, { 360, 104, 90, 92 } } }, {}, displaysOf<VibratoUI> ([] (VibratoUI& p)
                                                                                                                                                                                                                                                                                                                                                         { return std::vector<Rect> { p.getGraph().getBounds() }; }),
          { { 0, 0, 450, 100 } } },
        { 31, "Vocoder", { 600, 250 }, { 600, 250 }, seedOf (aquamarine, juce::Colour (0xffdaa520), 0.1f), { { 0, "Mix" }, { 1, "Pitch Shift" }, { 2, "Pitch Shift 2" } }, {}, { { 0, { 10, 10, 80, 80 } }, { 1, { 120, 10, 80, 80 } }, { 2, { 240, 10, 80, 80 } } }, {}, {}, {} },
        { 54, "Stereoizer", { 400, 300 }, { 400, 300 }, std::nullopt, { { 0, "Mix" }, { 1, "Width" }, { 2, "Min Freq" }, { 3, "Max Freq" } }, {}, { { 0, { 14, 164, 87, 122 } }, { 1, { 109, 164, 87, 122 } }, { 2, { 204, 164, 87, 122 } }, { 3, { 299, 164, 87, 122 } } }, {}, displaysOf<StereoizerUI> ([] (StereoizerUI& p)
                                                                                                                                                                                                                                                                                                           { return std::vector<Rect> { p.getGoniometer().getBounds() }; }),
          { { 4, 4, 392, 292 } } },
        { 41, "Zestora", { 670, 280 }, { 670, 280 }, seedOf (juce::Colour (0xffff0000), std::nullopt, 0.1f), { { 1, "Mix" }, { 2, "Limit" }, { 3, "Q" }, { 4, "Filter" } }, {}, { { 3, { 616, 52, 50, 110 } }, { 1, { 616, 166, 50, 110 } } }, { 0, 2, 4, 5, 20, 35 }, displaysOf<ZestoraProcessorUI> ([] (ZestoraProcessorUI& p)
                                                                                                                                                                                                                                                                                                       { return std::vector<Rect> { p.getEqualiserPanel().getBounds(), p.getLimitButton().getBounds(), p.getFilterButton().getBounds(), p.getTransferCurve().getBounds() }; }),
          { { 0, 4, 612, 276 }, { 616, 4, 50, 22 }, { 616, 26, 50, 22 }, {} } },
        { 18, "Fuzzwhorl", { 700, 220 }, { 700, 220 }, seedOf (juce::Colour (0xff6b8e23), std::nullopt, 0.1f), { { 1, "Mix" }, { 2, "Drive" }, { 3, "Fatten" }, { 4, "Dist B" }, { 7, "Dist E" }, { 12, "Threshold" }, { 13, "Ratio" }, { 14, "Post Gain" } }, {}, { { 2, { 0, 0, 20, 220 } }, { 3, { 24, 158, 53, 62 } }, { 4, { 88, 158, 53, 62 } }, { 5, { 142, 158, 53, 62 } }, { 6, { 196, 158, 53, 62 } }, { 7, { 250, 158, 53, 62 } }, { 12, { 455, 12, 15, 188 } }, { 13, { 472, 200, 188, 15 } }, { 14, { 665, 12, 15, 188 } }, { 1, { 682, 12, 15, 188 } } }, { 0, 8, 9, 10, 11 }, displaysOf<OverdriveUI> ([] (OverdriveUI& p)
                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                      { return std::vector<Rect> { p.getScope().getBounds(), p.getEqualiserPanel().getBounds(), p.getTransferCurve().getBounds() }; }),
          { { 24, 12, 280, 142 }, { 308, 12, 140, 203 }, { 472, 12, 188, 188 } } },
        { 5, "MultiBand EQ", { 450, 250 }, { 450, 250 }, std::nullopt, { { 1, "Low" }, { 2, "Mid" }, { 3, "Mid Hi" }, { 4, "Hi" } }, { 1, 2, 3, 4 }, { { 1, { 0, 137, 112, 113 } }, { 2, { 112, 137, 112, 113 } }, { 3, { 224, 137, 112, 113 } }, { 4, { 336, 137, 112, 113 } } }, {}, {}, {} },
        // The shell gives every panel at least 200 px of height.
        { 42, "Graphic Equalizer", { 450, 150 }, { 450, 200 }, std::nullopt, { { 1, "Q" }, { 2, "Freq *" }, { 32, "Freq *" } }, {}, { { 2, { 4, 4, 14, 142 } }, { 3, { 18, 4, 14, 142 } }, { 32, { 431, 4, 14, 142 } } }, { 0, 1 }, {}, {} },
        { 3, "Multiband Compressor", { 400, 200 }, { 400, 200 }, std::nullopt, { { 1, "Mid Mix" }, { 2, "Hi Mix" }, { 3, "Lo Threshold" }, { 4, "Lo Ratio" }, { 10, "Mid Threshold" }, { 11, "Mid Ratio" }, { 17, "Hi Threshold" }, { 18, "Hi Ratio" } }, { 1, 2, 4 }, { { 1, { 10, 20, 35, 35 } }, { 2, { 10, 60, 35, 35 } }, { 4, { 10, 100, 35, 35 } } }, {}, displaysOf<MBandCompressorUI> ([] (MBandCompressorUI& p)
                                                                                                                                                                                                                                                                                                                                                                                                { return std::vector<Rect> { p.getBandMeter().getBounds() }; }),
          { { 50, 20, 260, 120 } } },
    };
}

// The stylesheet is a fixture member, so it is installed before a test body makes a panel and
// removed after the body's locals are gone. GraphicEqualiserPanel derives from this class for the
// same reason: its panel member is built after the sheet.
class EffectPanels : public testing_support::TempDataFolderTest
{
protected:
    ScopedDefaultStyleSheet sheet;
};

// Walks the table and checks in a fixed order: parameter names, the panel as createUI makes it,
// its sliders and displays, and last the editor with its seed and the panel's size in it. An
// ASSERT that fails for one effect also ends the run for the effects after it.
TEST_F (EffectPanels, EachEffectsPanelBindsLaysOutAndIsWrappedAsItsEffectAsks)
{
    for (const auto& c : panelCases())
    {
        SCOPED_TRACE (c.name);
        auto effect = makeEffect (c.id);
        ASSERT_NE (effect, nullptr);
        EXPECT_EQ (effect->getName(), c.name);

        // A reordered effect fails here before any layout is looked at.
        for (const auto& [index, name] : c.boundNames)
        {
            auto* p = effect->getParam (index);
            ASSERT_NE (p, nullptr) << index;
            const juce::String expectedName (name);

            // Dropping the star from "Freq *" leaves "Freq " with its space, so a name has to go
            // on after the word to fit the pattern.
            if (expectedName.endsWithChar ('*'))
                EXPECT_TRUE (p->getParamName().startsWith (expectedName.dropLastCharacters (1))) << index << ": " << p->getParamName();
            else
                EXPECT_EQ (p->getParamName(), expectedName) << index;
        }

        std::unique_ptr<juce::Component> panel (effect->createUI());
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getWidth(), c.ownSize.x);
        EXPECT_EQ (panel->getHeight(), c.ownSize.y);
        // These effects bring panels of their own; a ParameterKnobPanel in their place fails here.
        EXPECT_EQ (dynamic_cast<ParameterKnobPanel*> (panel.get()), nullptr);

        const auto sliders = ownSliders (*panel);
        auto expected = c.sliderParameters;

        // An empty list stands for the plain case of one slider per parameter in index order. The
        // Multiband Compressor shows how the other case looks: its sliders are bound to parameters
        // 1, 2 and 4.
        if (expected.empty())
            for (int k = 0; k < effect->getNumParams(); ++k)
                expected.push_back (k);

        // Must stop the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ (sliders.size(), expected.size());

        for (size_t i = 0; i < sliders.size(); ++i)
        {
            EXPECT_EQ (sliders[i]->getParam(), effect->getParam (expected[i])) << "slider " << i;
            EXPECT_EQ (sliders[i]->style, 7) << i;
            // This holds for the sliders in neverPlaced too: they keep their visible flag, and it
            // is the empty bounds checked further down that keep them off the screen.
            EXPECT_TRUE (sliders[i]->isVisible()) << i;
        }

        for (const auto& [index, bounds] : c.knobBounds)
        {
            auto* s = sliderOf (*panel, *effect, index);
            ASSERT_NE (s, nullptr) << index;
            EXPECT_EQ (s->getBounds(), bounds) << "knob " << index;
        }

        for (const auto index : c.neverPlaced)
        {
            auto* s = sliderOf (*panel, *effect, index);
            ASSERT_NE (s, nullptr) << index;
            EXPECT_TRUE (s->getBounds().isEmpty()) << "knob " << index << " is never shown";
        }

        // Calling an empty std::function would throw, so cases without a getter skip this check.
        if (c.displays)
        {
            EXPECT_EQ (c.displays (*panel), c.displayBounds);
        }

        // The editor: its seed, and the panel's size inside it.
        defaultSheet().setSeedColour (juce::Colour (0xff102030));
        // The seed was set to a marker colour just before, because the sheet is shared by the
        // whole loop: without that, a seed left by the previous effect could pass for this one's.
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        // Cases without a seed expect the marker colour back, which shows that opening the editor
        // left the sheet's seed alone.
        EXPECT_EQ (defaultSheet().getPalette().seed, c.seed.value_or (juce::Colour (0xff102030)));

        // The editor holds a panel of its own, separate from the one made above, so it is looked
        // up by the type of that first one.
        auto* shown = findOfSameType (shell->bar, *panel);
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (shown->getWidth(), c.editorSize.x);
        EXPECT_EQ (shown->getHeight(), c.editorSize.y);

        // Both panels go while the effect is still whole; its worker threads are stopped after
        // that, and the effect itself dies at the end of the pass.
        editor.reset();
        panel.reset();
        effect->stopWorkerThreads();
    }
}

TEST_F (EffectPanels, ModulationEffectEditorsSizeTheirPanelsAndOnlyTheVibratoHidesItsAutomationTools)
{
    for (const int id : { FlangerProcessor::effectTypeId, TremoloProcessor::effectTypeId, VibratoProcessor::effectTypeId, ChorusProcessor::effectTypeId })
    {
        auto effect = makeEffect (id);
        std::unique_ptr<juce::AudioProcessorEditor> editor (effect->createEditor());
        auto* shell = dynamic_cast<AP_Editor*> (editor.get());
        ASSERT_NE (shell, nullptr);
        // The comparison covers both directions: the button has to be hidden for the Vibrato and
        // visible for the Flanger, Tremolo and Chorus.
        EXPECT_EQ (shell->bar.getAutomationButton().isVisible(), id != VibratoProcessor::effectTypeId) << effect->getName();
    }

    // Made elsewhere, the same panel keeps the size it makes itself.
    FlangerProcessor flanger;
    // Inside its editor this panel measures 600 x 300, as the table says, so the larger size comes
    // with the editor and not with the panel.
    std::unique_ptr<juce::Component> panel (flanger.createUI());
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 500, 200));
}

// Creating the editor is what writes these colours into the default sheet, so it is made first and
// kept alive while they are read.
TEST_F (EffectPanels, ZestorasEditorSetsItsFiveColoursOverItsSeed)
{
    ZestoraProcessor zestora;
    std::unique_ptr<juce::AudioProcessorEditor> editor (zestora.createEditor());
    auto& laf = defaultSheet();
    const juce::Colour red (0xffff0000);
    // Red has hue 0, and turning it by -0.12 wraps round to 0.88. Colours 10000, 10001 and 10020
    // share that hue and differ in brightness: 0.0, 0.2 and 0.4. The first is therefore black
    // whatever its hue.
    EXPECT_EQ (laf.findColour (10000), red.withRotatedHue (-0.12f).withSaturation (0.6f).withBrightness (0.0f));
    EXPECT_EQ (laf.findColour (10001), red.withRotatedHue (-0.12f).withSaturation (0.6f).withBrightness (0.2f));
    EXPECT_EQ (laf.findColour (10020), red.withRotatedHue (-0.12f).withSaturation (0.6f).withBrightness (0.4f));
    EXPECT_EQ (laf.findColour (10002), juce::Colour (0xffff4500).withRotatedHue (-0.12f).withSaturation (0.8f).withBrightness (0.4f));
    EXPECT_EQ (laf.findColour (10005), juce::Colour (0xfff0f8ff));
}

TEST_F (EffectPanels, TheTremoloExplainsItselfAndTheFlangerItself)
{
    TremoloProcessor tremolo;
    FlangerProcessor flanger;
    std::unique_ptr<juce::Component> t (tremolo.createUI()), f (flanger.createUI());
    // The Tremolo's text is compared word for word, the Flanger's just up to the end of its first
    // line.
    EXPECT_EQ (dynamic_cast<TremoloUI&> (*t).getTooltip(), "Tremolo\nA tremolo moves the level up and down with its LFO.");
    EXPECT_TRUE (dynamic_cast<FlangerUI&> (*f).getTooltip().startsWith ("Flanger\n"));
}

TEST_F (EffectPanels, AShortFlangerPanelShrinksItsSquareKnobsToTheRoomLeft)
{
    FlangerProcessor flanger;
    std::unique_ptr<juce::Component> panel (flanger.createUI());

    // The side is the smaller of the width a knob gets, 57, and the height left under top. At 150
    // the graph takes 82, so top is 82 + 15 + 4 = 101 and 49 px remain; at 100 it is 100 - 74 =
    // 26; at 60 it is 60 - 52 = 8. At 40 the room would be -1, which has to become 0 and not a
    // negative size.
    for (const auto& [h, side] : { std::pair { 200, 57 }, { 150, 49 }, { 100, 26 }, { 60, 8 }, { 40, 0 } })
    {
        panel->setSize (500, h);
        // The knobs start 4 px under the rate bar, which sits under the graph.
        const int top = (int) (h * 0.55) + 15 + 4;
        auto* knob = sliderOf (*panel, flanger, 0);
        EXPECT_EQ (knob->getWidth(), side) << h;
        EXPECT_EQ (knob->getHeight(), side) << h;
        // At a height of 40 top is 41, so even an empty knob ends 1 px below the panel; the jmax
        // allows for that one case.
        EXPECT_LE (knob->getBottom(), juce::jmax (h, top)) << h;
    }
}

//==============================================================================
TEST (KnobArray, AnswersNullForAKnobTheProcessorDoesNotHaveAndSkipsItsPlace)
{
    // A plain TEST has no fixture to install the stylesheet, so it is done here, before any knob
    // is made.
    ScopedDefaultStyleSheet sheet;
    TremoloProcessor tremolo; // four parameters
    // Declared before the array so that the knobs, which become its children, are destroyed first.
    juce::Component owner;
    KnobArray knobs;
    knobs.build (owner, tremolo);
    ASSERT_EQ (knobs.size(), 4);
    EXPECT_EQ (owner.getNumChildComponents(), 4);

    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (knobs.knob (k)->getParam(), tremolo.getParam (k));

    // Just below the range, the first index past the end of four knobs, and one far outside. place
    // has to report false for them, so a layout can name a parameter the processor lacks without
    // testing for it first.
    for (const int missing : { -1, 4, 40 })
    {
        EXPECT_EQ (knobs.knob (missing), nullptr) << missing;
        EXPECT_FALSE (knobs.place (missing, { 0, 0, 10, 10 })) << missing;
    }

    EXPECT_TRUE (knobs.place (3, { 1, 2, 30, 40 }));
    EXPECT_EQ (knobs.knob (3)->getBounds(), Rect (1, 2, 30, 40));
}

//==============================================================================
TEST_F (EffectPanels, GainPanelIsOneKnobInTheMiddleThatTurnsTheGain)
{
    GainProcessor gain;
    std::unique_ptr<juce::Component> ui (gain.createUI());
    auto* panel = dynamic_cast<GainUI*> (ui.get());
    ASSERT_NE (panel, nullptr);
    EXPECT_NE (dynamic_cast<ColorShiftingComponent*> (panel), nullptr);
    EXPECT_EQ (panel->getBounds(), Rect (0, 0, 150, 150));

    const auto sliders = ownSliders (*panel);
    ASSERT_EQ (sliders.size(), 1u);
    auto& knob = *sliders[0];
    // A 60 px knob centred in the 150 px panel: (150 - 60) / 2 = 45 on both axes.
    EXPECT_EQ (knob.getBounds(), Rect (45, 45, 60, 60));
    EXPECT_EQ (knob.style, 7);
    EXPECT_TRUE (knob.isVisible());
    EXPECT_EQ (knob.getParam()->getParamName(), "Gain");

    effect_testing::prepareEffect (gain, 48000.0, 512);
    juce::MidiBuffer midi;
    // Measures the gain of a 1 kHz sine through the processor. The same probe runs before and
    // after the drag, so the difference between the two results is the knob's doing.
    const auto measure = [&]
    { return effect_testing::sineGainDb ([&] (juce::AudioBuffer<float>& b)
                                         { gain.processBlock (b, midi); },
                                         1000.0,
                                         48000.0); };
    effect_testing::runSilentSecond (gain, 512);
    const double before = measure();

    // Points are in the knob's own coordinates: from its centre straight down 100 px, which ends
    // well below its 60 px height. The drag has to carry on outside the knob.
    drag (knob, { 30.0f, 30.0f }, { { 30.0f, 60.0f }, { 30.0f, 130.0f } });
    const double after = measure();
    EXPECT_LT (after, before - 3.0) << "a drag down turns the gain down";
}

//==============================================================================
TEST_F (EffectPanels, TheLfoGraphFollowsFreqAndAmpAndDrainsTheValueQueueEvenAfterTheLfoIsGone)
{
    // Held by pointer so that the LFO can be destroyed while its graph lives on.
    auto lfo = std::make_unique<WaveGenProcessor>();
    auto graph = lfo->createWaveGraph();
    ASSERT_NE (graph, nullptr);
    ASSERT_NE (graph->getXParam(), nullptr);
    ASSERT_NE (graph->getYParam(), nullptr);
    EXPECT_EQ (graph->getXParam(), lfo->getParam (0));
    EXPECT_EQ (graph->getYParam(), lfo->getParam (1));
    EXPECT_EQ (graph->getXParam()->getParamName(), "Freq");
    EXPECT_EQ (graph->getYParam()->getParamName(), "Amp");

    auto queue = lfo->getValueQueue();
    ASSERT_NE (queue, nullptr);
    // Taken while the LFO, the graph and this test hold the queue. Destroying the LFO must lower
    // it by exactly one, so the graph's share has to be a real reference and not a borrowed
    // pointer.
    const int holders = queue->getReferenceCount();
    graph->setSize (200, 100);

    // 0.75 and the -0.5 used later are exact in binary floating point, so the trail can be
    // searched for equal values. They differ so that what the first round left in the trail cannot
    // satisfy the second check.
    feedQueue (*queue, std::vector<float> (64, 0.75f));
    graph->renderGraph();
    EXPECT_EQ (queue->getNumReady(), 0) << "the graph drains what the LFO wrote";
    EXPECT_TRUE (graph->getTrail().contains (0.75f));

    lfo.reset();
    EXPECT_EQ (queue->getReferenceCount(), holders - 1) << "the graph still holds the queue";
    feedQueue (*queue, std::vector<float> (32, -0.5f));
    graph->renderGraph();
    EXPECT_EQ (queue->getNumReady(), 0);
    EXPECT_TRUE (graph->getTrail().contains (-0.5f));
}

//==============================================================================
/** A horizontal drag from x0 to x1 at height y as the mouse reports one: a point every 3 px. */
void dragAlong (juce::Component& c, float x0, float x1, float y)
{
    const juce::Point<float> from (x0, y);
    press (c, from);
    auto last = from;

    // The assignment inside the call updates last and passes it on in one go. Steps of 3 px are
    // much narrower than a 14 px column of the 31 band panel, so no column is jumped over.
    for (float x = x0; x < x1; x += 3.0f)
        dragTo (c, from, last = { x, y });

    // The loop stops short of x1, so the end point is sent separately: from 2 to 449 the last step
    // lands on 446 and this one on 449.
    dragTo (c, from, last = { x1, y });
    release (c, from, last);
}

// A 31 band equaliser with its panel. The member order matters: panel refers into ui, and ui uses
// eq, so they are built in this order and destroyed in reverse.
class GraphicEqualiserPanel : public EffectPanels
{
protected:
    GraphicEQProcessor eq { 31 };
    std::unique_ptr<juce::Component> ui { eq.createUI() };
    GraphicEQUI& panel = dynamic_cast<GraphicEQUI&> (*ui);

    // Band b is parameter b + 2, as two other parameters come first. The value is the normalised
    // one from 0 to 1, not decibels.
    float gainOf (int band) { return eq.getParam (band + 2)->getValue(); }

    // Expects eq to be prepared already; the test that calls it does so first.
    double sineGain (double frequency)
    {
        juce::MidiBuffer midi;
        return effect_testing::sineGainDb ([&] (juce::AudioBuffer<float>& b)
                                           { eq.processBlock (b, midi); },
                                           frequency,
                                           48000.0);
    }

    /** The geometric centre of band c, from the edges the equaliser shares with its neighbours. */
    static double centreOf (int c)
    {
        // bandFrequency (c) is the upper edge of band c and the lower edge of the next. Band 0 has
        // no neighbour below, so it is taken as one octave wide. Edges at 1000 and 2000 Hz would
        // give a centre of about 1414 Hz.
        const double upper = GraphicEQProcessor::bandFrequency (c, 31);
        const double lower = c > 0 ? GraphicEQProcessor::bandFrequency (c - 1, 31) : upper / 2.0;
        return std::sqrt (upper * lower);
    }
};

TEST_F (GraphicEqualiserPanel, DrawingAcrossTheColumnsSetsTheBandsUnderTheMouse)
{
    // A horizontal drag at mid height evens every band out.
    for (int b = 0; b < 31; ++b)
        eq.getParam (b + 2)->setValueNotifyingHost ((float) (b % 5) * 0.2f);

    // The bands were preset to 0, 0.2, 0.4, 0.6 and 0.8 in turn, none of them 0.5, so a band the
    // drag missed cannot pass. Height 75 in a panel of 150 px means 1 - 75 / 150 = 0.5.
    dragAlong (panel, 2.0f, 449.0f, 75.0f);

    for (int b = 0; b < 31; ++b)
        EXPECT_NEAR (gainOf (b), 0.5f, 1.0e-3f) << b;

    // Left of the first column is band 0; above the top is the top of the range.
    click (panel, { 1.0f, -30.0f });
    // The raw value at y = -30 would be 1 + 30 / 150 = 1.2, so this checks the clamp at the top;
    // in the parameter's own units that end of the range is 20.
    EXPECT_FLOAT_EQ (gainOf (0), 1.0f);
    EXPECT_NEAR (eq.getParam (2)->getNormalisableRange().convertFrom0to1 (gainOf (0)), 20.0f, 1.0e-3f);
    EXPECT_NEAR (gainOf (1), 0.5f, 1.0e-3f);

    // Right of the last column is the last band; below the bottom the bottom.
    click (panel, { 460.0f, 400.0f });
    // Here both coordinates are out of range: x is past the 450 px width and y would give 1 - 400
    // / 150, below zero.
    EXPECT_FLOAT_EQ (gainOf (30), 0.0f);
}

TEST_F (GraphicEqualiserPanel, PressesAndDragsOverTheColumnsReachThePanelAsAUserMakesThem)
{
    ScopedWindow window (panel);
    // Knob 12 stands for band 10, because knobs are numbered by parameter; the gains below are
    // read by band.
    auto* column = panel.getKnobs().knob (12);
    ASSERT_NE (dynamic_cast<EQSlider*> (column), nullptr);
    const int x = column->getBounds().getCentreX();
    const float neighbour = gainOf (9);

    // The framework delivers these to the column under the mouse; the panel edits.
    testing_support::clickThroughPeer (panel, { x, 10 });
    EXPECT_GT (gainOf (10), 0.9f);

    // A press at 100, a move to 140 with the button still down, then the same point without a
    // button, which is the release. The gain follows the last position and not the press: 1 - 140
    // / 150 = 0.067.
    testing_support::mouseThroughPeer (panel, { x, 100 }, juce::ModifierKeys::leftButtonModifier);
    testing_support::mouseThroughPeer (panel, { x, 140 }, juce::ModifierKeys::leftButtonModifier);
    testing_support::mouseThroughPeer (panel, { x, 140 }, {});
    EXPECT_NEAR (gainOf (10), 1.0f - 140.0f / 150.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (gainOf (9), neighbour) << "the neighbours keep their gain";
}

TEST_F (GraphicEqualiserPanel, ADragAlongTheBottomSilencesItAndOneColumnDownCutsItsOwnBandMost)
{
    effect_testing::prepareEffect (eq, 48000.0, 512);
    effect_testing::runSilentSecond (eq, 512);

    const int c = 15;
    // Four times the centre frequency is two octaves up, far enough that a cut in band 15 should
    // show there much less.
    const double centre = centreOf (c), away = centreOf (c) * 4.0;
    const double centreBefore = sineGain (centre), awayBefore = sineGain (away);
    const float neighbour = gainOf (c - 1);

    const auto columnX = [&] (int band)
    { return (float) panel.getKnobs().knob (band + 2)->getBounds().getCentreX(); };
    drag (panel, { columnX (c), 75.0f }, { { columnX (c), 150.0f } });
    EXPECT_FLOAT_EQ (gainOf (c), 0.0f);
    EXPECT_FLOAT_EQ (gainOf (c - 1), neighbour);

    // Both figures are changes against the measurement before the drag, so a response that was not
    // flat to begin with cancels out.
    const double centreCut = sineGain (centre) - centreBefore, awayCut = sineGain (away) - awayBefore;
    EXPECT_LT (centreCut, awayCut - 3.0) << "centre " << centreCut << " dB, two octaves up " << awayCut << " dB";

    dragAlong (panel, 0.0f, 450.0f, 150.0f);

    for (int b = 0; b < 31; ++b)
        EXPECT_FLOAT_EQ (gainOf (b), 0.0f) << b;

    // Subtracting 6 turns the gain into an output level, so the bound asks for a gain below -84
    // dB. The bottom of the range has to mute a band, not just cut it.
    for (const double f : { 60.0, 1000.0, 8000.0 })
        EXPECT_LT (sineGain (f) - 6.0, -90.0) << f << " Hz (the sine is at -6 dBFS)";
}

TEST_F (EffectPanels, AGraphicEqualiserOfTenBandsShowsTenColumns)
{
    GraphicEQProcessor ten (10);
    std::unique_ptr<juce::Component> ui (ten.createUI());
    auto& panel = dynamic_cast<GraphicEQUI&> (*ui);
    EXPECT_EQ (panel.getNumBands(), 10);

    // The pitch of 44.2 is (450 - 8) / 10, leaving a 4 px margin on either side. Positions are
    // truncated one by one: column 9 starts at 397 + 4 = 401 and ends at 445.
    for (int c = 0; c < 10; ++c)
        EXPECT_EQ (panel.getKnobs().knob (c + 2)->getBounds(), Rect ((int) ((float) c * 44.2f) + 4, 4, 44, 142)) << c;

    // Right of the last column and at the very top, so band 9, which is parameter 11, goes to full
    // scale.
    click (panel, { 449.0f, 0.0f });
    EXPECT_FLOAT_EQ (ten.getParam (11)->getValue(), 1.0f);
}

TEST (EQSlider, AColumnAtTheBottomOfItsRangeIsALineTwoPixelsAboveItsFoot)
{
    // The top is height * (1 - value), but no lower than two pixels above the foot: 0.25 of 100 px
    // gives 75, and 0 gives 98 instead of 100. NaN is treated like 0. On a 1 px column the limit
    // would be -1, so it stops at 0.
    EXPECT_FLOAT_EQ (EQSlider::columnTop (0.0f, 100), 98.0f);
    EXPECT_FLOAT_EQ (EQSlider::columnTop (1.0f, 100), 0.0f);
    EXPECT_FLOAT_EQ (EQSlider::columnTop (0.25f, 100), 75.0f);
    EXPECT_FLOAT_EQ (EQSlider::columnTop (std::nanf (""), 100), 98.0f);
    EXPECT_FLOAT_EQ (EQSlider::columnTop (0.0f, 1), 0.0f);
}

//==============================================================================
TEST_F (EffectPanels, DraggingTheBandMetersLowRowToTheLeftCompressesTheBassAndNotTheTreble)
{
    MBandCompressorProcessor mbc;
    std::unique_ptr<juce::Component> ui (mbc.createUI());
    auto& meter = dynamic_cast<MBandCompressorUI&> (*ui).getBandMeter();
    ASSERT_EQ (meter.getBounds(), Rect (50, 20, 260, 120));

    auto* loThreshold = mbc.getParam (3);
    const auto thresholdDb = [] (MidiParam* p)
    { return p->getNormalisableRange().convertFrom0to1 (p->getValue()); };
    const float midBefore = mbc.getParam (10)->getValue(), hiBefore = mbc.getParam (17)->getValue();

    // A height of 100 in the 120 px meter lies in the lowest of three 40 px rows, the low band.
    // The left edge stands for -60 dB, so ending at x = 0 must give exactly the bottom of the
    // range.
    drag (meter, { 130.0f, 100.0f }, { { 60.0f, 100.0f }, { 0.0f, 100.0f } });
    EXPECT_NEAR (thresholdDb (loThreshold), -60.0f, 1.0e-3f);
    EXPECT_FLOAT_EQ (mbc.getParam (10)->getValue(), midBefore);
    EXPECT_FLOAT_EQ (mbc.getParam (17)->getValue(), hiBefore);

    mbc.getParam (4)->setValueNotifyingHost (1.0f); // Lo Ratio: all of the overshoot
    effect_testing::prepareEffect (mbc, 48000.0, 512);
    effect_testing::runSilentSecond (mbc, 512);
    juce::MidiBuffer midi;
    // Processes one second in place, which is why the input level is read before the effect runs.
    // Levels are taken from the second half, so that the compressor's settling at the start does
    // not count.
    const auto gainAt = [&] (double f)
    {
        // -14 dBFS: loud above the low band's -60 dB, under the others' -12 dB.
        auto signal = effect_testing::sineBlock (2, 48000, f, 48000.0, 0.2f);
        const auto in = signal.getRMSLevel (0, 24000, 24000);
        effect_testing::runBlocks (mbc, signal, 512);
        return juce::Decibels::gainToDecibels (signal.getRMSLevel (0, 24000, 24000) / in);
    };

    // The bass has to lose more than 10 dB while the treble may lose no more than 3, which leaves
    // room for the crossover's own effect on either tone.
    EXPECT_LT (gainAt (100.0), -10.0f);
    EXPECT_GT (gainAt (5000.0), -3.0f);
}

TEST (BandedAudioLevelIndicators, RowsClampToTheBandsAndAShortMeterHasNone)
{
    struct Case
    {
        float y;
        int h, band;
    } const cases[] = {
        { 10.0f, 120, 2 },
        { 50.0f, 120, 1 },
        { 100.0f, 120, 0 }, // high on top, low at the bottom
        { -5.0f, 120, 2 }, // just above the top: still the high band
        { -1000.0f, 120, 2 },
        { 119.9f, 120, 0 },
        { 125.0f, 120, 0 },
        { 5000.0f, 120, 0 },
        { 1.0f, 2, -1 },
        { 0.0f, 0, -1 },
        { std::nanf (""), 120, -1 },
    };

    // With 120 px each row is 40 px high, and counting from the top the bands run 2, 1, 0: y = 50
    // falls in the second row, band 1. Positions beyond the edges clamp to the nearest band, while
    // NaN or a height too small for three rows gives -1, meaning no band.
    for (const auto& c : cases)
        EXPECT_EQ (BandedAudioLevelIndicators::bandAt (c.y, c.h), c.band) << c.y << " on " << c.h;
}

TEST_F (EffectPanels, BandMeterDragsFarOutsideOrOnATinyMeterStayInRange)
{
    MBandCompressorProcessor mbc;
    std::unique_ptr<juce::Component> ui (mbc.createUI());
    auto& meter = dynamic_cast<MBandCompressorUI&> (*ui).getBandMeter();

    drag (meter, { 10.0f, 10.0f }, { { 99999.0f, -99999.0f } });
    EXPECT_FLOAT_EQ (mbc.getParam (17)->getValue(), 1.0f) << "far above and right: high band at 0 dB";
    // The press is in the high row again but the drag ends below the meter, and it is the low band
    // that changes. The band is therefore chosen from where the mouse is now, not from where it
    // was pressed.
    drag (meter, { 10.0f, 10.0f }, { { -99999.0f, 99999.0f } });
    EXPECT_FLOAT_EQ (mbc.getParam (3)->getValue(), 0.0f) << "far below and left: low band at -60 dB";

    const float mid = mbc.getParam (10)->getValue();
    // At a height of 2 bandAt answers -1, so the drag must be ignored. The three thresholds below
    // have to keep the values they had, including the two extremes set by the drags above.
    meter.setSize (260, 2);
    drag (meter, { 10.0f, 1.0f }, { { 200.0f, 1.0f } });
    paintOf (meter);
    EXPECT_FLOAT_EQ (mbc.getParam (10)->getValue(), mid);
    EXPECT_FLOAT_EQ (mbc.getParam (3)->getValue(), 0.0f);
    EXPECT_FLOAT_EQ (mbc.getParam (17)->getValue(), 1.0f);

    // A press alone changes nothing.
    meter.setSize (260, 120);
    click (meter, { 5.0f, 60.0f });
    EXPECT_FLOAT_EQ (mbc.getParam (10)->getValue(), mid);
}

TEST_F (EffectPanels, MultibandCompressorPanelHasNoSizeOfItsOwn)
{
    MBandCompressorProcessor mbc;
    // Constructed directly, without createUI, the panel stays empty; the 400 x 200 in the table is
    // therefore given to it by createUI.
    MBandCompressorUI bare (&mbc);
    EXPECT_TRUE (bare.getBounds().isEmpty());
}

//==============================================================================
TEST_F (EffectPanels, ZestorasLimitButtonSwitchesItsLimiter)
{
    ZestoraProcessor zestora;
    std::unique_ptr<juce::Component> ui (zestora.createUI());
    auto& panel = dynamic_cast<ZestoraProcessorUI&> (*ui);
    // The effect is switched on first, as the peaks measured below are meant to show its own
    // processing.
    zestora.getParam (ZestoraProcessor::enabledIndex)->setValueNotifyingHost (1.0f);
    effect_testing::prepareEffect (zestora, 48000.0, 512);
    effect_testing::runSilentSecond (zestora, 512);

    // Sends 4800 samples of a sine with amplitude 3.0, far above full scale, and takes the peak of
    // the second half, so that what happens at the start is left out. An unlimited path keeps the
    // peak near 3, a working limiter holds it at 1 or less.
    const auto peakOut = [&]
    {
        auto signal = effect_testing::sineBlock (2, 4800, 200.0, 48000.0, 3.0f);
        effect_testing::runBlocks (zestora, signal, 512);
        return signal.getMagnitude (0, 2400, 2400);
    };

    EXPECT_GT (peakOut(), 2.0f) << "off at first";

    // The low-pass filter (on at first) may ring a little over the limit: off for this.
    auto& filter = panel.getFilterButton();
    click (filter, filter.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (zestora.getParam (ZestoraProcessor::filterMixIndex)->getValue(), 0.0f);

    auto& limit = panel.getLimitButton();
    click (limit, limit.getLocalBounds().getCentre().toFloat());
    EXPECT_EQ (zestora.getParam (ZestoraProcessor::useLimiterIndex)->getValue(), 1.0f);
    EXPECT_LE (peakOut(), 1.0f);
}

//==============================================================================
TEST_F (EffectPanels, AVocoderChangeStormOnlyLaysThePanelOutAgain)
{
    Vocoder vocoder;
    std::unique_ptr<juce::Component> ui (vocoder.createUI());
    auto* knob = sliderOf (*ui, vocoder, 1);
    // Put out of place by hand, so that the bounds checked after the storm can come from nothing
    // but a new layout.
    knob->setBounds (0, 0, 1, 1);

    // The synchronous call reaches the listeners before it returns, so no message loop has to run
    // before the checks.
    for (int i = 0; i < 500; ++i)
        vocoder.sendSynchronousChangeMessage();

    EXPECT_EQ (ui->getBounds(), Rect (0, 0, 600, 250));
    EXPECT_EQ (knob->getBounds(), Rect (120, 10, 80, 80)) << "laid out again";

    ui.reset();
    vocoder.sendSynchronousChangeMessage(); // no listener left behind
}

TEST_F (EffectPanels, EveryPanelSurvivesAZeroSizeAndEmptyData)
{
    for (const auto& c : panelCases())
    {
        SCOPED_TRACE (c.name);
        auto effect = makeEffect (c.id);
        std::unique_ptr<juce::Component> panel (effect->createUI());
        // 0 x 0 and then 1 x 1 are both smaller than any margin in the layouts, so sizes worked
        // out by subtraction would turn negative if they were not clamped. No audio has run, so
        // the displays also paint without data.
        panel->setSize (0, 0);
        paintOf (*panel);
        panel->setSize (1, 1);
        paintOf (*panel);

        for (auto* s : ownSliders (*panel))
            EXPECT_GE (s->getWidth(), 0);

        panel.reset();
        effect->stopWorkerThreads();
    }
}

//==============================================================================
TEST_F (EffectPanels, TheChorusMarksWhereItReadsFromTheDelayItPublishesEachBlock)
{
    ChorusProcessor chorus;
    std::unique_ptr<juce::Component> ui (chorus.createUI());
    auto& panel = dynamic_cast<ChorusUI&> (*ui);

    // No block yet: nothing published, and the mark is harmless.
    EXPECT_EQ (chorus.getShownRingLength(), 0);
    paintOf (panel);

    const double rate = 48000.0;
    effect_testing::prepareEffect (chorus, rate, 512);
    // 4096 samples in blocks of 512 make eight blocks. The comparisons below hold because nothing
    // is processed after the last one: the published values and the delay line's own state then
    // describe the same moment.
    auto signal = effect_testing::sineBlock (2, 512 * 8, 440.0, rate, 0.5f);
    effect_testing::runBlocks (chorus, signal, 512);

    const int n = chorus.getShownRingLength();
    EXPECT_EQ (n, chorus.getDelay().getRingLength());
    EXPECT_FLOAT_EQ (chorus.getShownWritePosition(), chorus.getDelay().getWritePosition());

    // The delay stays within the range "Delay" and the LFO's depth allow.
    const float delayMs = chorus.getParam (2)->getNormalisableRange().convertFrom0to1 (chorus.getParam (2)->getValue());
    // In samples, while the parameter is in milliseconds. The bound allows the LFO to double the
    // set delay and adds 2 samples of slack: a setting of 10 ms at 48 kHz would allow 2 * 10 * 48
    // + 2 = 962.
    const float delay = chorus.getShownDelay();
    EXPECT_GT (delay, 0.0f);
    EXPECT_LE (delay, 2.0f * delayMs * (float) rate / 1000.0f + 2.0f);

    // Reading at the write position itself puts the mark at the centre line.
    EXPECT_EQ (ChorusUI::readMarkX (100.0f, 100.0f, 2048, 450), 225);
    // A ring length of 0 is what the chorus reports before its first block, so it must not be
    // divided by. It and a NaN position both put the mark at the left edge.
    EXPECT_EQ (ChorusUI::readMarkX (100.0f, 100.0f, 0, 450), 0);
    EXPECT_EQ (ChorusUI::readMarkX (std::nanf (""), 1.0f, 2048, 450), 0);
}
} // namespace

} // namespace effect_panel_tests
