/*
 * Shows an XY pad beside one of three pages and keeps the effect strips in step with the
 * processor's chain. Tab clicks, the slot buttons and change messages end in refreshUI, which
 * matches the strips to the slots and then calls resized. That shows the lit tab's page and hides
 * the other two. Point editors are placed in two stages: layoutPoints gives them provisional
 * bounds, and the periodic restackIfResized closes the gaps once they have their own heights.
 */
#include "BrindlexUI.h"
#include "MainPanelState.h"

#include "hosting/EffectsHost.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
constexpr int minimumSlots = 4;
constexpr int margin = 4;
constexpr int stripGap = 2;
} // namespace

BrindlexUI::BrindlexUI (BrindlexProcessor* processorToUse)
    : processor (processorToUse)
    , xyPad (processorToUse)
    , mixControls (processorToUse)
{
    setName ("Brindlex");
    pointsContent.setSize (400, 400);
    effectsContent.setSize (400, 400);

    for (auto* tab : { &pointsTab, &effectsTab, &mixTab })
    {
        tab->getProperties().set ("square", true);
        tab->onClick = [this, tab] { selectTab (*tab); };
        addAndMakeVisible (tab);
    }

    addAndMakeVisible (mixControls);
    // Set without a notification, so selectTab does not run while the panel is half built; the
    // refreshUI at the end of the constructor applies the choice.
    mixTab.setToggleState (true, juce::dontSendNotification);

    xyPad.bindParameters (processor->getParam (BrindlexProcessor::xIndex), processor->getParam (BrindlexProcessor::yIndex));
    xyPad.setPressParameter (processor->getParam (BrindlexProcessor::engageIndex));
    addAndMakeVisible (xyPad);

    addAndMakeVisible (editButton);

    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        // The sheet's icon is shared, so the grey fill goes on a copy. The button shows the grey
        // copy while off and the unchanged icon while on; setImages takes copies of its own, so
        // this one may go at the end of the block.
        auto normal = std::unique_ptr<juce::Drawable> (sheet->pencilIcon.createCopy());

        if (auto* path = dynamic_cast<juce::DrawablePath*> (normal.get()))
            path->setFill (juce::Colour (0xffd3d3d3));

        editButton.setImages (normal.get(), nullptr, nullptr, nullptr, &sheet->pencilIcon);
    }

    editButton.setClickingTogglesState (true);
    editButton.setColour (StyleSheet::controlColourId, juce::Colours::white);
    editButton.setTitle ("Edit the control points");
    // Another panel may have left the pad in edit mode: the button shows it.
    editButton.setToggleState (MainPanelState::isPointEditMode(), juce::dontSendNotification);
    editButton.onClick = [this]
    {
        MainPanelState::setPointEditMode (editButton.getToggleState());
        xyPad.repaint();
        xyPad.getCanvas().repaint();

        // The mode lives in MainPanelState and is not passed to the pad or the editors, so they
        // are repainted here to pick it up.
        for (auto* editor : pointEditors)
            editor->repaint();

        refreshUI();
    };

    processor->addChangeListener (this);

    // The array owns the editors; pointsContent is just their parent component.
    for (int k = 0; k < BrindlexProcessor::numControlPoints; ++k)
        pointsContent.addAndMakeVisible (pointEditors.add (std::make_unique<XY_ControlPoint> (processor, k)));

    if (auto* chain = processor->getEffectsHost())
    {
        // The returned slots are not kept: refreshUI makes the strips later from the number of
        // slots the chain then reports.
        for (int i = 0; i < minimumSlots; ++i)
            chain->getSlot (i);

        chain->addChangeListener (this);
    }

    addSlotButton.setTitle ("Add a slot");
    removeSlotButton.setTitle ("Remove the last slot");
    effectsContent.addAndMakeVisible (addSlotButton);
    effectsContent.addAndMakeVisible (removeSlotButton);

    addSlotButton.onClick = [this]
    {
        if (auto* chain = processor->getEffectsHost())
            chain->addSlot();

        refreshUI();
    };

    removeSlotButton.onClick = [this]
    {
        // The chain unloads the slot and lets it go once the audio thread has left it.
        if (auto* chain = processor->getEffectsHost())
            chain->removeLastSlot();

        refreshUI();
    };

    for (auto* viewport : { &pointsViewport, &effectsViewport })
        viewport->setScrollBarsShown (true, false);

    // The false leaves ownership with this class: both contents are members, and a viewport that
    // deleted them would destroy them twice.
    pointsViewport.setViewedComponent (&pointsContent, false);
    effectsViewport.setViewedComponent (&effectsContent, false);
    addAndMakeVisible (pointsViewport);
    addAndMakeVisible (effectsViewport);

    // The panel has no size yet, so this makes the strips while resized returns early; setSize
    // then brings the first real layout.
    refreshUI();
    setSize (800, 560);
}

BrindlexUI::~BrindlexUI()
{
    // The processor is still used here, so it must outlive the panel.
    processor->removeChangeListener (this);

    if (auto* chain = processor->getEffectsHost())
        chain->removeChangeListener (this);
}

// A 560 px panel gives a strip with a plug-in (560 - 8) / 3.2 = 172 px, cut down from 172.5.
int BrindlexUI::stripHeight (bool hasPlugin, int panelHeight) noexcept
{
    return hasPlugin ? (int) ((float) (panelHeight - 8) / 3.2f) : emptyStripHeight;
}

void BrindlexUI::selectTab (TabButton& tab)
{
    // Exactly one tab is lit afterwards. Sending notifications here would run the tabs' onClick
    // handlers and so come back into this method.
    for (auto* t : { &pointsTab, &effectsTab, &mixTab })
        t->setToggleState (t == &tab, juce::dontSendNotification);

    refreshUI();
}

void BrindlexUI::refreshUI()
{
    auto* chain = processor->getEffectsHost();
    const int n = chain != nullptr ? chain->getNumSlots() : 0;

    // Strips are dropped and added at the end, so those that stay keep their slot: going from 4 to
    // 6 slots adds strips 4 and 5 and leaves 0 to 3 alone.
    while (effectControls.size() > n)
        effectControls.removeLast();

    for (int i = effectControls.size(); i < n; ++i)
    {
        auto slot = chain->getSlot (i);

        // Stops instead of skipping, because a skipped slot would shift later strips away from the
        // slot of the same index.
        if (slot == nullptr)
            break;

        auto* strip = effectControls.add (std::make_unique<EffectControl> (slot));
        // The index is captured by value and stays right because strips are never removed from the
        // middle.
        strip->onClose = [this, i] { processor->unloadEffectSlot (i); };
        effectsContent.addAndMakeVisible (strip);
    }

    addSlotButton.setEnabled (n < EffectsHost::maxSlots);
    // Called directly because the panel's own size is unchanged, so nothing else would trigger the
    // layout.
    resized();
}

void BrindlexUI::restackIfResized()
{
    int s = 0;

    for (auto* editor : pointEditors)
        s += editor->getHeight();

    // The gaps and spare 4 px from layoutPoints count in the content's height but not in the sum,
    // so the two normally differ after a layout. After a restack they are equal, and nothing moves
    // until the sum changes.
    if (s != pointsContent.getHeight())
        restackPointEditors();
}

void BrindlexUI::restackPointEditors()
{
    int y = 0;

    // Heights of 100, 40 and 100 give tops of 0, 100 and 140 and a content height of 240.
    for (auto* editor : pointEditors)
    {
        editor->setTopLeftPosition (0, y);
        y += editor->getHeight();
    }

    pointsContent.setSize (pointsContent.getWidth(), y);
}

void BrindlexUI::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w <= 0 || h <= 0) // not sized yet
        return;

    // The pad is a square as high as the panel allows. At 800 x 560 it is 552 px wide, x0 is 560,
    // and the tabs are 236 / 3 = 78 px wide, starting at 560, 638 and 716.
    xyPad.setBounds (margin, margin, h - 2 * margin, h - 2 * margin);

    const int x0 = xyPad.getRight() + margin;
    const int t = (w - x0 - margin) / 3;
    pointsTab.setBounds (x0, margin, t, tabHeight);
    effectsTab.setBounds (x0 + t, margin, t, tabHeight);
    mixTab.setBounds (x0 + 2 * t, margin, t, tabHeight);

    // paint takes this visibility as its cue to draw the button's label, so both belong to the
    // Points page.
    editButton.setVisible (pointsTab.getToggleState());

    if (effectsTab.getToggleState())
    {
        pointsViewport.setVisible (false);
        mixControls.setVisible (false);
        layoutEffects (x0, w, h);
    }
    else if (pointsTab.getToggleState())
    {
        mixControls.setVisible (false);
        effectsViewport.setVisible (false);
        layoutPoints (x0, w, h);
    }
    else if (mixTab.getToggleState())
    {
        pointsViewport.setVisible (false);
        effectsViewport.setVisible (false);

        for (auto* strip : effectControls)
            strip->setVisible (false);

        mixControls.setVisible (true);
        mixControls.setBounds (x0, pageTop, w - x0 - margin, h - pageTop - margin);
    }

    repaint();
}

void BrindlexUI::layoutEffects (int x0, int w, int h)
{
    effectsViewport.setVisible (true);
    effectsViewport.setBounds (x0, pageTop, w - x0 - margin, h - pageTop);

    auto* chain = processor->getEffectsHost();
    juce::Array<int> heights;
    // Starting at pageTop (33) accounts for the button row below the strips: 4 px above, 25 px of
    // button and 4 px below. The total therefore equals the content height set at the end.
    int total = pageTop;

    for (int i = 0; i < effectControls.size(); ++i)
    {
        auto* slotEffect = chain != nullptr ? chain->getEffect (i) : nullptr;
        heights.add (stripHeight (slotEffect != nullptr && slotEffect->hasInstance(), h));
        total += heights.getLast() + stripGap;
    }

    int width = effectsViewport.getWidth();

    // The heights are added up first because the strips' width depends on whether a scroll bar is
    // needed. At 560 px, two strips with plug-ins and two empty ones make 2 * 174 + 2 * 77 + 33 =
    // 535, more than the viewport's 527, so the bar's width is taken off.
    if (total > effectsViewport.getHeight())
        width -= effectsViewport.getScrollBarThickness();

    int y = 0;

    for (int i = 0; i < effectControls.size(); ++i)
    {
        auto* strip = effectControls[i];
        strip->setVisible (true);
        strip->setBounds (0, y, width - stripGap, heights[i]);
        y += heights[i] + stripGap;
    }

    const int middle = effectsViewport.getWidth() / 2;
    addSlotButton.setBounds (middle - 40, y + 4, 40, tabHeight);
    removeSlotButton.setBounds (middle, y + 4, 40, tabHeight);
    // Only the size: the content's position is the page's scroll position, which a relayout keeps.
    effectsContent.setSize (width - stripGap, removeSlotButton.getBottom() + 4);
}

void BrindlexUI::layoutPoints (int x0, int w, int h)
{
    pointsViewport.setVisible (true);
    // The tabHeight left free at the bottom holds the edit button: a 3 px gap and 22 px of button
    // make 25.
    pointsViewport.setBounds (x0, pageTop, w - x0, h - pageTop - tabHeight);

    const int width = pointsViewport.getWidth();
    // At 560 px this is 519 / 4.5 = 115.3, so a first editor whose point is enabled gets 113 px.
    float d = (float) (h - pageTop - 8) / 4.5f;
    float y = 0.0f;

    // Provisional places; each editor then takes its own height, and the next refresh closes the gaps.
    for (int k = 0; k < pointEditors.size() && k < BrindlexProcessor::numControlPoints; ++k)
    {
        auto* editor = pointEditors[k];
        editor->setVisible (true);

        if (! processor->getControlPoint (k).enabled)
            d /= 3.0f;

        editor->setBounds (0, (int) y, width, (int) d - 2);
        y += d;
    }

    const auto* last = pointEditors.getLast();
    // With no editors the content is still 4 px high.
    pointsContent.setSize (width, (last != nullptr ? last->getBottom() : 0) + 4);
    editButton.setBounds (pointsViewport.getX() + 2, pointsViewport.getBottom() + 3, 22, 22);
}

void BrindlexUI::paint (juce::Graphics& g)
{
    updateShiftedColours();

    if (! editButton.isVisible())
        return;

    g.setColour (getPaintColours().text.withAlpha (0.5f));
    g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic), *this));
    // The button itself shows an icon, so the panel writes the words beside it, anchored to the
    // button's bounds.
    g.drawText ("edit layout", editButton.getRight() + 2, editButton.getY(), 100, 22, juce::Justification::centredLeft, true);
}

void BrindlexUI::TabButton::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto c = getPaintColours().control;
    const auto textColour = getPaintColours().text;
    const auto font = StyleSheet::withProductFace (juce::Font (15.0f), *this);

    if (getToggleState())
    {
        // The selected tab fades to clear at its foot and has lines on its top and sides but none
        // below, so it runs into the page under it.
        g.setGradientFill (juce::ColourGradient::vertical (c.withAlpha (0.75f), 0.0f, c.withAlpha (0.0f), h));
        g.fillAll();
        g.setGradientFill (juce::ColourGradient::vertical (c, 0.0f, c.withAlpha (0.5f), h));
        g.drawLine (0.0f, 0.0f, w, 0.0f);
        g.drawLine (1.0f, 0.0f, 1.0f, h);
        g.drawLine (w - 1.0f, 0.0f, w - 1.0f, h);
        g.setColour (textColour);
        g.setFont (font);
        g.drawFittedText (getButtonText(), getLocalBounds().reduced (4), juce::Justification::centred, 1);
        return;
    }

    // An unselected tab reads quieter than the selected one, but still at 4.5:1.
    g.setColour (textColour.withAlpha (0.8f));
    g.setFont (font);
    g.drawFittedText (getButtonText(), getLocalBounds().reduced (4), juce::Justification::centred, 1);
    g.setColour (c.withAlpha (0.5f));
    // The bottom line is drawn under unselected tabs, which leaves the row's line open at the
    // selected one.
    g.drawLine (1.0f, h - 1.0f, w, h - 1.0f);
}
