/*
 * Checks how links between modulators and parameters are toggled, first on toggleModLink()
 * directly and then through the panel of meta knobs. The first group gives a modulator a link in a
 * known state, calls the function and reads back the links, the depth and the target's linkCount.
 * The panel tests send presses with pressOn(); a pressed knob becomes the source in the shared
 * data, and while link mode is on there, a press on another control links it to that source.
 */
#include "ModulationUITestSupport.h"

#include "parameters/MySharedData.h"
#include "support/MessageLoop.h"
#include "ui/editor/MetaModPanel.h"
#include "ui/editor/ModLinkEditing.h"

#include <gtest/gtest.h>

namespace mod_link_editing_tests
{
namespace
{
using namespace testing_support;

// A plain press ends with one link at depth 1 from any start; with a modifier, a live link is
// removed and anything else becomes live. The target's own tally must agree with the modulator's
// list.
TEST (ToggleModLink, PlainPressesLeaveOneLiveLinkAndModifierPressesToggle)
{
    enum Start
    {
        none,
        inactive,
        live,
        notANumber
    };

    struct Case
    {
        Start start;
        juce::ModifierKeys mods;
        int links;
        float depth;
        int count;
    };

    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    // In the removal case NaN only fills the depth column: with no links left the depth is not
    // compared, and NaN would equal nothing.
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    const Case cases[] = {
        { none, {}, 1, 1.0f, 1 },
        { inactive, {}, 1, 1.0f, 1 },
        { live, {}, 1, 1.0f, 1 },
        { notANumber, {}, 1, 1.0f, 1 },
        { none, shift, 1, 1.0f, 1 },
        { inactive, shift, 1, 1.0f, 1 },
        { live, alt, 0, nan, 0 },
        // A depth that is not a number is held as 0, an inactive link.
        { notANumber, shift, 1, 1.0f, 1 },
    };

    for (const auto& c : cases)
    {
        ModUIProcessor processor (2);
        AutoMod::Ptr m (new AutoMod());
        auto* target = processor.p (0);

        if (c.start != none)
        {
            // The inactive and not-a-number starts begin as an ordinary link at 0.5 and are then
            // set to 0 or NaN, so the link is present but not live.
            m->addLink (target, 0.5f);

            if (c.start == inactive)
                m->setLinkDepth (0, 0.0f);
            else if (c.start == notANumber)
                m->setLinkDepth (0, nan);
        }

        {
            // toggleModLink() takes no modifiers; it reads those held, so they are set for this
            // call alone.
            const ScopedHeldModifiers held (c.mods);
            toggleModLink (target, m);
        }

        const auto what = juce::String ((int) c.start) + (c.mods.isAnyModifierKeyDown() ? " with modifier" : "");
        EXPECT_EQ (m->getNumLinks(), c.links) << what;

        if (c.links > 0)
        {
            EXPECT_EQ (depthTo (*m, target), c.depth) << what;
        }

        EXPECT_EQ (target->getValueObject()->linkCount, c.count) << what;
    }
}

TEST (ToggleModLink, ParametersSharingAValueObjectAreOneTarget)
{
    ModUIProcessor processor (1);
    AutoMod::Ptr m (new AutoMod());
    auto& embedded = processor.getMixParam();
    auto* listed = processor.getParam (0);
    ASSERT_EQ (embedded.getValueObject(), listed->getValueObject());

    // The second press arrives through the other parameter object. It must find the link by the
    // shared value object; matching by parameter pointer would give two links.
    toggleModLink (&embedded, m);
    toggleModLink (listed, m);
    EXPECT_EQ (m->getNumLinks(), 1);

    {
        const ScopedHeldModifiers held (juce::ModifierKeys::ctrlModifier);
        toggleModLink (listed, m);
    }

    EXPECT_EQ (m->getNumLinks(), 0);
    EXPECT_EQ (listed->getValueObject()->linkCount, 0);
}

TEST (ToggleModLink, ALinkWhoseTargetIsGoneIsSkippedAndANewOneAppended)
{
    ModUIProcessor processor (1);
    AutoMod::Ptr m (new AutoMod());
    auto gone = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
    m->addLink (gone.get(), 0.5f);
    // The modulator still holds the link when its target is destroyed. The dead entry stays in the
    // list, so the new link makes two.
    gone.reset();

    toggleModLink (processor.p (0), m);
    EXPECT_EQ (m->getNumLinks(), 2);
    EXPECT_EQ (depthTo (*m, processor.p (0)), 1.0f);
}

//==============================================================================
class MetaPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        row = std::make_unique<ModRow> (&processor);
        row->setSize (900, 210);
        row->rebuild();
    }

    void TearDown() override
    {
        // Link mode and link source live in shared data, not in the row, so they are cleared here
        // while the source's processor still exists.
        shared->linkModeActive = false;
        shared->setLinkSource (nullptr);
        row.reset();
    }

    MetaModPanel& panel() { return row->getMetaPanel(); }

    ScopedDefaultStyleSheet sheet;
    std::shared_ptr<MySharedData> shared = getSharedData();
    ModUIProcessor processor;
    std::unique_ptr<ModRow> row;
};

TEST_F (MetaPanelTest, KnobsAreNamedInListOrderAndThreeFillTwoRows)
{
    // The processor starts with two meta modulators, so this makes three: two knobs side by side
    // and the third under the first.
    processor.addMetaModulator();
    row->rebuild();
    ASSERT_EQ (panel().getNumKnobs(), 3);
    ASSERT_EQ (panel().getWidth(), 120);

    for (int j = 0; j < 3; ++j)
    {
        auto* knob = panel().getKnob (j);
        EXPECT_EQ (knob->getName(), "Meta " + juce::String (j + 1));
        EXPECT_EQ (knob->getParam(), &dynamic_cast<MetaMod*> (processor.getMetaModulators()[j].get())->metaParam);
        EXPECT_TRUE (knob->forceKnobShape);
        EXPECT_EQ (knob->getWidth(), knob->getHeight());
        EXPECT_GE (knob->getWidth(), 30);
        EXPECT_LE (knob->getWidth(), 50);
    }

    EXPECT_EQ (panel().getKnob (0)->getY(), panel().getKnob (1)->getY());
    EXPECT_LT (panel().getKnob (0)->getX(), panel().getKnob (1)->getX());
    EXPECT_GT (panel().getKnob (2)->getY(), panel().getKnob (0)->getBottom());
    EXPECT_EQ (panel().getKnob (2)->getX(), panel().getKnob (0)->getX());
}

TEST_F (MetaPanelTest, KnobsFollowNewModulatorsEvenWhenTheirNumberStaysTheSame)
{
    auto before = processor.getMetaModulators();
    // Two are replaced by two, so a panel that compared only the number would keep knobs on the
    // old modulators.
    processor.replaceMetaModulators (2);
    const auto after = processor.getMetaModulators();
    ASSERT_EQ (after.size(), 2);
    ASSERT_NE (after[0], before[0]);

    panel().rebuildKnobs();
    EXPECT_EQ (panel().getKnob (0)->getParam(), &dynamic_cast<MetaMod*> (after[0].get())->metaParam);
    EXPECT_EQ (panel().getKnobModulator (1), after[1].get());
}

TEST_F (MetaPanelTest, CollapseThenAnyPressExpandsAgain)
{
    auto& collapse = panel().getCollapseButton();
    collapse.setToggleState (true, juce::dontSendNotification);
    collapse.onClick();
    EXPECT_TRUE (panel().isCollapsed());
    EXPECT_EQ (panel().getWidth(), MetaModPanel::collapsedWidth) << "the row gives the panel its narrow width";
    EXPECT_EQ (collapse.getButtonText(), ">>");
    EXPECT_FALSE (panel().getKnob (0)->isVisible());

    // The press on the collapse button itself is left to its click.
    pressOn (panel(), collapse);
    EXPECT_TRUE (panel().isCollapsed());

    // A label outside the panel stands for any other control; its press expands the panel and also
    // resets the collapse button.
    juce::Label elsewhere;
    pressOn (panel(), elsewhere);
    EXPECT_FALSE (panel().isCollapsed());
    EXPECT_FALSE (collapse.getToggleState());
    EXPECT_EQ (panel().getWidth(), MetaModPanel::expandedWidth);
    EXPECT_TRUE (panel().getKnob (0)->isVisible());
}

TEST_F (MetaPanelTest, APressedKnobBecomesTheLinkSourceAndItsLinkButtonLinksSliders)
{
    pressOn (panel(), *panel().getKnob (1));
    EXPECT_EQ (panel().getSelected(), 1);
    auto* knob = panel().getKnobModulator (1);
    EXPECT_EQ (shared->getLinkSource(), knob);
    EXPECT_TRUE (panel().getLinkButton().isVisible());

    panel().getLinkButton().setToggleState (true, juce::dontSendNotification);
    panel().getLinkButton().onClick();
    ASSERT_TRUE (shared->linkModeActive);

    QM_Slider a (processor.p (0)), b (processor.p (1));
    // An alt press links the slider and leaves link mode on for another; the plain press on b
    // links it and ends the mode.
    pressOn (panel(), a, juce::ModifierKeys::altModifier);
    EXPECT_TRUE (shared->linkModeActive);
    EXPECT_TRUE (panel().getLinkButton().getToggleState());

    pressOn (panel(), b);
    EXPECT_FALSE (shared->linkModeActive);
    EXPECT_FALSE (panel().getLinkButton().getToggleState());
    EXPECT_EQ (depthTo (*knob, processor.p (0)), 1.0f);
    EXPECT_EQ (depthTo (*knob, processor.p (1)), 1.0f);
}

TEST_F (MetaPanelTest, AnotherKnobPressedInLinkModeIsLinkedToTheSource)
{
    pressOn (panel(), *panel().getKnob (0));
    panel().getLinkButton().setToggleState (true, juce::dontSendNotification);
    panel().getLinkButton().onClick();

    // In link mode the press makes the second knob's parameter a target of the first knob's
    // modulator.
    pressOn (panel(), *panel().getKnob (1));
    auto* first = panel().getKnobModulator (0);
    EXPECT_EQ (depthTo (*first, panel().getKnob (1)->getParam()), 1.0f);
}
} // namespace

} // namespace mod_link_editing_tests
