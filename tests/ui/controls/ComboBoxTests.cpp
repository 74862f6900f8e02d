/*
 * Checks an icon selector and a text combo box from the outside, through item ids, popup answers,
 * row heights, painted pixels and label colours. Each test creates its scoped style sheet before
 * any control, so the sheet outlives the controls that draw with it. Change messages, repaints and
 * popup closing go through the message loop, so the tests run that loop before they read a counter
 * or a modal count. Paint checks place a pure red icon in the box and probe single pixels of a
 * snapshot for red.
 */
#include "ui/controls/CustomMenuItem.h"
#include "ui/controls/QM_ComboBox.h"
#include "ui/controls/QM_IconComboBox.h"

#include "ControlTestSupport.h"
#include "core/ParamTestProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace combo_box_tests
{
namespace
{
/** A filled square in pure red, so pixel probes can tell where an icon lands. */
juce::DrawablePath squareIcon()
{
    juce::DrawablePath icon;
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    icon.setPath (p);
    icon.setFill (juce::Colours::red);
    // With a transparent outline, only the red fill can colour a probed pixel.
    icon.setStrokeFill (juce::Colours::transparentBlack);
    return icon;
}

// The margins allow for blended edges, while the alpha limit rejects pixels that were never
// painted. Full red (255, 0, 0, 255) passes; red at half alpha (128) fails.
bool isRed (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60 && c.getAlpha() > 200; }

struct SelectionCounter : juce::ChangeListener
{
    // Change messages arrive asynchronously, and several sent before a delivery merge into one.
    // The count is therefore only exact if messages are delivered after each step.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};
} // namespace

TEST (IconComboBox, AnIdOfMinusOneStandsForThePosition)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    QM_IconComboBox box ("waves");
    const auto icon = squareIcon();
    box.addItem (icon, 7, "seven");
    // Position counts from one, so the second item gets id 2 and the third gets 3. The explicit 7
    // in front of them does not shift the numbering.
    box.addItem (icon, -1, "second");
    box.addItem (icon, -1, "third");

    EXPECT_EQ (box.getNumItems(), 3);
    EXPECT_EQ (box.getItemId (0), 7);
    EXPECT_EQ (box.getItemId (1), 2);
    EXPECT_EQ (box.getItemId (2), 3);
    EXPECT_EQ (box.getItemName (1), "second");
    EXPECT_EQ (box.getName(), "waves");
}

TEST (IconComboBox, ChoosingTheSelectedRowIsSilentAndAnotherRowTellsOnce)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    QM_IconComboBox box ("waves");
    const auto icon = squareIcon();

    for (auto name : { "a", "b", "c" })
        box.addItem (icon, -1, name);

    SelectionCounter counter;
    box.addChangeListener (&counter);
    int callbacks = 0;
    box.onSelectionChange = [&] { ++callbacks; };

    struct Step
    {
        // expectedCallbacks is a running total since the start of the test, not the count for one
        // step.
        int result, expectedIndex, expectedCallbacks;
    };

    // Popup results are row + 1; 0 is a dismissed menu.
    const Step steps[] = { { 1, 0, 0 }, { 0, 0, 0 }, { 3, 2, 1 }, { 3, 2, 1 }, { 2, 1, 2 } };

    // Result 1 names row 0, which is already selected, so the total stays 0, and the dismissal
    // leaves it there too. The first 3 moves to row 2 and makes it 1, the second 3 adds nothing,
    // and 2 moves to row 1 for a total of 2.
    for (const auto& s : steps)
    {
        box.handlePopupResult (s.result);
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        EXPECT_EQ (box.getSelectedItemIndex(), s.expectedIndex) << "result " << s.result;
        EXPECT_EQ (callbacks, s.expectedCallbacks) << "result " << s.result;
        EXPECT_EQ (counter.messages, s.expectedCallbacks) << "result " << s.result;
    }

    // Row 1 is still selected from the last step, so setting it again is silent. Moving to row 0
    // then raises both totals to 3, so a selection made in code follows the same rule as a popup
    // answer.
    box.setSelectedItemIndex (1);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (callbacks, 2);
    box.setSelectedItemIndex (0);
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (callbacks, 3);
    EXPECT_EQ (counter.messages, 3);
    // The counter is declared after the box and so destroyed before it. Unregistering here keeps
    // the box from holding a dead listener.
    box.removeChangeListener (&counter);
}

TEST (IconComboBox, PopupRowsFollowTheBoxHeightWithinTwentyToThirtyPixels)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    QM_IconComboBox box ("waves");
    const auto icon = squareIcon();
    box.addItem (icon, -1, "a");
    box.addItem (icon, -1, "b");

    // Pairs of box height and expected row height: 10 is raised to 20, 24 passes unchanged and 50
    // is cut to 30.
    const std::pair<int, int> heights[] = { { 10, 20 }, { 24, 24 }, { 50, 30 } };

    for (const auto& [boxHeight, rowHeight] : heights)
    {
        box.setSize (80, boxHeight);
        EXPECT_EQ (box.getPopupItemHeight(), rowHeight) << boxHeight;
    }

    auto menu = box.createPopupMenu();
    EXPECT_EQ (menu.getNumItems(), 2);

    juce::PopupMenu::MenuItemIterator it (menu);
    int expectedId = 1;

    while (it.next())
    {
        auto& item = it.getItem();
        // Ids run from 1 because a popup reports 0 when dismissed. They match the row + 1 that
        // handlePopupResult takes.
        EXPECT_EQ (item.itemID, expectedId++);
        auto* row = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
        ASSERT_NE (row, nullptr);
        EXPECT_FALSE (row->getIsMarked());
        int w = 0, h = 0;
        row->getIdealSize (w, h);
        // The row reports a fixed ideal size of its own: the box is 50 px high at this point and
        // its popup item height is 30, yet the row still answers 25.
        EXPECT_EQ (w, 100);
        EXPECT_EQ (h, 25);
    }
}

TEST (IconComboBox, PaintShowsTheIconBesideTheNameOnlyWhenThereIsRoom)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    struct Case
    {
        const char* what;
        int width;
        juce::String name;
        int selected;
        bool iconAcrossTheBox; // the stretched icon reaches the probe at x = width - 6
        bool iconAtLeft;       // something red at (8, h / 2)
    };

    // At 120 px the right probe sits at x = 114, clear of an icon drawn beside its name. At 35 px
    // it sits at x = 29, and the name gives way so that the icon spans the box, just as it does
    // when the name is empty. Index 3 with a single item must paint no icon.
    const Case cases[] = {
        { "named, wide", 120, "Saw", 0, false, true },
        { "named, 35 px", 35, "Saw", 0, true, true },
        { "no name, wide", 120, "", 0, true, true },
        { "selection out of range", 120, "Saw", 3, false, false },
    };

    for (const auto& c : cases)
    {
        QM_IconComboBox box ("waves");
        box.addItem (squareIcon(), -1, c.name);
        box.setSelectedItemIndex (c.selected);
        box.setSize (c.width, 24);
        const auto image = box.createComponentSnapshot (box.getLocalBounds());

        EXPECT_EQ (isRed (image.getPixelAt (c.width - 6, 12)), c.iconAcrossTheBox) << c.what;
        EXPECT_EQ (isRed (image.getPixelAt (8, 12)), c.iconAtLeft) << c.what;
    }
}

TEST (IconComboBox, AnswerOfAPopupOutlivingItsBoxGoesNowhere)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    auto box = std::make_unique<QM_IconComboBox> ("waves");
    box->addItem (squareIcon(), -1, "a");
    box->addItem (squareIcon(), -1, "b");
    box->setBounds (100, 100, 80, 24);
    box->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    box->setVisible (true);

    // Being on the desktop gives the box a real screen position, which the hand-made mouse event
    // has to carry.
    const auto centre = box->getScreenBounds().getCentre().toFloat();
    box->mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), box->getLocalBounds().getCentre().toFloat(),
                                      juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, box.get(), box.get(),
                                      juce::Time::getCurrentTime(), centre, juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1) << "the popup is open";
    int changes = 0;
    box->onSelectionChange = [&] { ++changes; };
    // The box dies while its popup is still open, so the popup's answer comes back to a deleted
    // owner. The changes counter lives on the stack and outlasts both.
    box.reset();

    juce::PopupMenu::dismissAllActiveMenus();
    // Dismissed menus leave the modal stack only as messages are processed, so the loop has to run
    // before the count can reach zero.
    testing_support::runMessageLoopUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (changes, 0);
}

//==============================================================================
TEST (ComboBox, TakesTheProductNameAndRepaintsOnParameterChanges)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    struct CountingCombo : QM_ComboBox
    {
        using QM_ComboBox::QM_ComboBox;
        void paint (juce::Graphics& g) override
        {
            ++paints;
            QM_ComboBox::paint (g);
        }
        int paints = 0;
    };

    testing_support::ParamTestProcessor proc;
    auto& param = proc.add (testing_support::makeParam ("Mode", 0.0f, 1.0f));

    auto combo = std::make_unique<CountingCombo> ("mode chooser", &param);
    // The name passed to the constructor does not become the component's name.
    EXPECT_EQ (combo->getName(), "QM combobox");
    EXPECT_EQ (combo->getParam(), &param);
    combo->addItem ("One", 1);
    combo->setBounds (100, 100, 120, 24);
    // Without a native window the box would get no paint calls to count.
    combo->addToDesktop (0);
    combo->setVisible (true);
    // The first paints after showing are let through here, so that the baseline below does not
    // mistake them for a reaction to the parameter.
    testing_support::runMessageLoopFor (100);
    const auto before = combo->paints;

    param.setValueInternal (0.7f, true);
    testing_support::runMessageLoopUntil ([&] { return combo->paints > before; });
    EXPECT_GT (combo->paints, before);

    // A deleted parameter leaves the box unbound and quiet.
    combo->setParam (nullptr);
    EXPECT_EQ (combo->getParam(), nullptr);
    combo->removeFromDesktop();
}

TEST (ComboBox, ColoursSetOnTheBoxReachItsLabel)
{
    testing_support::ScopedDefaultStyleSheet styleSheet;
    QM_ComboBox combo ("mode chooser", nullptr);
    combo.addItem ("One", 1);
    combo.setSelectedId (1);
    combo.setColour (juce::Label::textColourId, juce::Colours::hotpink);

    // The framework makes a new label whenever the box is restyled or moved to another parent.
    auto labelColour = [&]
    {
        // The label is looked up again on every call, since a stored pointer would dangle once the
        // box has replaced its label.
        for (auto* child : combo.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                return l->findColour (juce::Label::textColourId);

        // If no label is found, the default transparent colour makes the comparison fail.
        return juce::Colour();
    };

    EXPECT_EQ (labelColour(), juce::Colours::hotpink);

    juce::Component parent;
    StyleSheet other;
    parent.setLookAndFeel (&other);
    parent.addAndMakeVisible (combo);
    EXPECT_EQ (labelColour(), juce::Colours::hotpink) << "placed in a parent with another look and feel";
    parent.removeChildComponent (&combo);
    // The second style sheet is declared after the parent and dies first, so the parent must let
    // go of it before the scope ends.
    parent.setLookAndFeel (nullptr);
}

} // namespace combo_box_tests
