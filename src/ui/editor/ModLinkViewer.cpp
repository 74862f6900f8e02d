/*
 * Shows a small floating window of depth sliders, either for the modulators linked to one
 * parameter or for the parameters linked by one modulator, as the constructor used decides.
 * rebuild() turns the present links into sliders, whose callbacks write depths back to the
 * modulator; the add menus go through toggleModLink() and then rebuild. An opened viewer has no
 * owner: Escape, lost focus, a press elsewhere, the mouse staying away or closeViewersOf() leads
 * to its deletion. Most of these paths delete later through a SafePointer, because several can be
 * under way at once.
 */
#include "ui/editor/ModLinkViewer.h"

#include "processor/InternalPlugin.h"
#include "ui/editor/AP_Layout.h"
#include "ui/controls/QM_Slider.h"
#include "ui/editor/ModLinkEditing.h"
#include "ui/editor/ModSlider.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
// The pitches follow from the widths: 25 for a depth slider plus a gap of 3 is 28, and 14 for a
// parameter slider plus 25 plus 3 is 42.
constexpr int columnPitch = 28, pairPitch = 42, firstColumn = 10, top = 32, depthWidth = 25, paramWidth = 14;
constexpr int addSize = 28, iconHeight = 20, labelHeight = 22;
constexpr int minWidth = 80, paramCentricMinHeight = 156, modCentricMinHeight = 132;

juce::Array<ModLinkViewer*>& openViewers()
{
    // Holds plain pointers without owning them. The constructor adds each viewer and the
    // destructor takes it out, so no entry outlives its viewer.
    static juce::Array<ModLinkViewer*> viewers;
    return viewers;
}

/** Every modulator of a kind, main list first, then the meta and MIDI lists. */
juce::ReferenceCountedArray<AutoMod> typedModulators (InternalPlugin& processor)
{
    // The order and the filter below fix the positions that createAddModMenu() turns into item ids
    // and handleAddModResult() turns back into modulators, so both must use this function.
    juce::ReferenceCountedArray<AutoMod> result;

    for (const auto& list : { processor.getModulators(), processor.getMetaModulators(), processor.getMidiModulators() })
        for (auto* m : list)
            if (m->getTypeCode() != AutoMod::plainType)
                result.add (m);

    return result;
}

ObjectWithParamArray& parameterListOf (InternalPlugin& processor)
{
    // A nested processor offers its parent's parameters, one without a parent its own. Building
    // the menu and answering it both go through here, which keeps the indices matched.
    if (auto* parent = processor.getParent())
        return *parent;

    return processor;
}
} // namespace

//==============================================================================
ModLinkViewer::ModLinkViewer (InternalPlugin* processorToShow) : processor (processorToShow)
{
    // Both public constructors delegate to this one, so each viewer is registered however it was
    // made.
    openViewers().add (this);
    // Not above every window: the program's own window is below it when it opens, and another
    // program's window may well come in front of it.
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

ModLinkViewer::ModLinkViewer (InternalPlugin* processorToShow, MidiParam* parameterToShow) : ModLinkViewer (processorToShow)
{
    parameter = parameterToShow;
    // Comes after the field is set, since rebuild() chooses the mode from it.
    rebuild();
}

ModLinkViewer::ModLinkViewer (InternalPlugin* processorToShow, AutoMod::Ptr modulatorToShow) : ModLinkViewer (processorToShow)
{
    modulator = std::move (modulatorToShow);
    rebuild();
}

ModLinkViewer::~ModLinkViewer()
{
    // The listener may not have been added yet if the viewer goes before the call posted by
    // openBeside() has run; removing it is then without effect.
    juce::Desktop::getInstance().removeGlobalMouseListener (&pressElsewhere);
    openViewers().removeFirstMatchingValue (this);
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
}

bool ModLinkViewer::openUnder (juce::Component& control)
{
    auto* slider = dynamic_cast<QM_Slider*> (&control);
    auto* layout = control.findParentComponentOfClass<AP_Layout>();

    if (slider == nullptr || slider->getParam() == nullptr || layout == nullptr || layout->getProcessor() == nullptr)
        return false;

    // Not kept anywhere but in openViewers(): from here on the viewer's own closing paths or
    // closeViewersOf() delete it.
    auto* viewer = new ModLinkViewer (layout->getProcessor(), slider->getParam());
    viewer->openBeside (control.getScreenBounds());
    return true;
}

void ModLinkViewer::openBeside (juce::Rectangle<int> opener)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (opener);
    // Without a display the area is made from the opener itself, widened on each side by the
    // viewer's width plus height, so there is still room to place it.
    const auto area = display != nullptr ? display->userArea : opener.expanded (getWidth() + getHeight());
    // Kept for timerCallback(), where a mouse resting on the control that opened the viewer counts
    // as inside.
    openerArea = opener;
    setBounds (placeBeside (opener, { getWidth(), getHeight() }, area));
    setVisible (true);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    // Focus can be taken once the window is showing on the desktop, so this follows
    // addToDesktop().
    grabKeyboardFocus();
    watchMouse();

    // From the next turn of the loop: the press that opened it may still be on its way round.
    juce::MessageManager::callAsync ([safe = SafePointer<ModLinkViewer> (this)]
                                     {
                                         // By the time this runs the viewer may be deleted or
                                         // already closing; in both cases no listener is added.
                                         if (auto* viewer = safe.getComponent(); viewer != nullptr && ! viewer->closing)
                                             juce::Desktop::getInstance().addGlobalMouseListener (&viewer->pressElsewhere);
                                     });
}

juce::Rectangle<int> ModLinkViewer::placeBeside (juce::Rectangle<int> opener, juce::Point<int> size, juce::Rectangle<int> area, int gap)
{
    // Take an opener at 100, 100 of 40 by 40, a size of 80 by 156, a gap of 4 and an area of 400
    // by 250 from the origin. Below starts at y 144 and slides up to 94, above slides down to 0,
    // and both then cover the opener. To the right, 144, 42 fits whole and is returned.
    const auto centreX = opener.getCentreX() - size.x / 2, centreY = opener.getCentreY() - size.y / 2;
    const juce::Rectangle<int> candidates[] = {
        { centreX, opener.getBottom() + gap, size.x, size.y },
        { centreX, opener.getY() - gap - size.y, size.x, size.y },
        { opener.getRight() + gap, centreY, size.x, size.y },
        { opener.getX() - gap - size.x, centreY, size.x, size.y },
    };

    // Slid along the opener's side into the area; taken when that keeps it whole and clear.
    for (const auto& c : candidates)
        if (const auto slid = c.constrainedWithin (area); area.contains (slid) && ! slid.intersects (opener))
            return slid;

    // No side was free: the place below is used, moved into the area even if it covers the opener.
    return candidates[0].constrainedWithin (area);
}

void ModLinkViewer::closeViewersOf (const juce::AudioProcessor* owner)
{
    // Off the message thread the viewers stay; they hold the processor weakly.
    if (owner == nullptr || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    // Walks a copy, because each deletion removes an entry from the original list. A viewer with a
    // null processor does not match, as owner is not null here.
    for (auto* viewer : juce::Array<ModLinkViewer*> (openViewers()))
        if (static_cast<const juce::AudioProcessor*> (viewer->getProcessor()) == owner)
            delete viewer;
}

bool ModLinkViewer::isParameterCentric() const
{
    return parameter != nullptr;
}

MidiParam* ModLinkViewer::getTarget() const
{
    // toggleModLink() links the master when there is one, so links have to be looked up and shown
    // for the master too.
    auto* p = parameter.get();

    if (p != nullptr && p->getMaster() != nullptr)
        return p->getMaster();

    return p;
}

void ModLinkViewer::rebuild()
{
    // Deletes the old sliders, so this must not be called from one of their own callbacks. The add
    // menus call it after their answer has come in.
    depthSliders.clear();
    iconButtons.clear();
    paramSliders.clear();

    const bool parameterMode = isParameterCentric();

    // The label gets its parent on the first pass, so later rebuilds skip this set-up and replace
    // just the sliders and icons.
    if (label.getParentComponent() == nullptr)
    {
        addAndMakeVisible (label);
        label.setFont (juce::Font (11.0f, parameterMode ? juce::Font::italic : juce::Font::bold));
        label.setJustificationType (juce::Justification::centred);
        label.setColour (juce::Label::textColourId, juce::Colours::white);

        addAndMakeVisible (addButton);

        // With another default look and feel the button stays without a picture but still works.
        if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            addButton.setImages (&sheet->plusIcon, nullptr, nullptr, nullptr, &sheet->plusIcon);

        addButton.setTooltip ("Add\nAdd another mod to this chain");
        addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::grey);
        addButton.setColour (juce::TextButton::buttonColourId, juce::Colours::grey);
        addButton.onClick = [this]
        {
            if (isParameterCentric())
                showAddModMenu();
            else
                showAddParamMenu();
        };
    }

    if (parameterMode)
        buildParamCentric();
    else if (modulator != nullptr)
        buildModCentric();
}

void ModLinkViewer::buildParamCentric()
{
    auto* p = getTarget();
    auto* source = processor.get();
    label.setText ("MODS", juce::dontSendNotification);

    if (p != nullptr && source != nullptr)
    {
        const auto* vo = p->getValueObject();

        for (auto* m : typedModulators (*source))
        {
            // A copy of the list, so k still fits it when the depth is read below.
            const auto links = m->getLinks();
            const int k = findModLink (links, vo);

            if (k < 0)
                continue;

            AutoMod::Ptr mod (m);
            auto* slider = depthSliders.add (new ModSlider (mod));
            addAndMakeVisible (slider);
            slider->setValue (links[k].depth * 100.0, juce::sendNotificationAsync);
            // The slider may be a plain pointer because it owns this callback. The modulator is
            // counted and stays alive with it, while the parameter is held weakly and may go
            // first, which turns the callback into a no-op.
            slider->onValueChange = [slider, mod, target = juce::WeakReference<MidiParam> (p)]
            {
                auto* t = target.get();

                if (t == nullptr)
                    return;

                // The slider works in percent: a depth of 0.25 is shown as 25 and divided by 100
                // again here.
                const float depth = (float) (slider->getValue() / 100.0);
                const int index = findModLink (mod->getLinks(), t->getValueObject());

                if (index >= 0)
                    mod->setLinkDepth (index, depth);
                else
                    mod->addLink (t, depth);
            };

            auto icon = std::make_unique<juce::DrawablePath>();
            icon->setPath (m->getTypeIcon());
            icon->setFill (m->colour.withAlpha (0.1f));
            icon->setStrokeFill (m->colour);
            icon->setStrokeThickness (1.0f);
            // Added in step with depthSliders, since resized() places both by the same index.
            // setImages() copies the drawable, so the local icon may be destroyed at the end of
            // the pass.
            auto* button = iconButtons.add (new juce::DrawableButton ("icon", juce::DrawableButton::ImageFitted));
            button->setImages (icon.get());
            button->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
            addAndMakeVisible (button);
        }
    }

    // Called directly because the new sliders need bounds even when the window's size stays the
    // same.
    resized();
    repaint();
}

void ModLinkViewer::buildModCentric()
{
    if (modulator == nullptr)
        return;

    label.setText ("MODS", juce::dontSendNotification);

    for (const auto& link : modulator->getLinks())
    {
        auto* target = link.target.get();

        // Skipped before either slider is made, so paramSliders and depthSliders stay equally long
        // and entry i of both belongs to the same link.
        if (target == nullptr)
            continue;

        addAndMakeVisible (paramSliders.add (new QM_Slider (target)));
        auto* slider = depthSliders.add (new ModSlider (modulator));
        addAndMakeVisible (slider);
        slider->setValue (link.depth * 100.0, juce::sendNotificationAsync);

        // The link is found again by its target on every change: links removed
        // elsewhere move the others, and a missing one is made again.
        slider->onValueChange = [slider, mod = modulator, weakTarget = juce::WeakReference<MidiParam> (target)]
        {
            auto* t = weakTarget.get();

            if (t == nullptr)
                return;

            const float depth = (float) (slider->getValue() / 100.0);
            const int index = findModLink (mod->getLinks(), t->getValueObject());

            if (index >= 0)
                mod->setLinkDepth (index, depth);
            else
                mod->addLink (t, depth);
        };
    }

    resized();
    repaint();
}

void ModLinkViewer::resized()
{
    const bool parameterMode = isParameterCentric();
    const int n = depthSliders.size(), q = paramSliders.size();
    const int columns = parameterMode ? n + 1 : n + q + 1;
    // Three modulators on a parameter make 4 columns and 4 * 28 + 30 = 142; two links of a
    // modulator make 5 columns and 170; with no links 58 is raised to 80.
    const int wantedWidth = juce::jmax (minWidth, columns * columnPitch + 30);
    const int wantedHeight = parameterMode ? paramCentricMinHeight : modCentricMinHeight;

    // The window is enlarged when its content needs it and is not shrunk when there are fewer
    // columns. The nested call finds the width sufficient, so it goes on to lay out.
    if (getWidth() < wantedWidth)
    {
        setSize (wantedWidth, juce::jmax (getHeight(), wantedHeight));
        return; // setSize lays out again
    }

    if (getHeight() < wantedHeight)
    {
        setSize (getWidth(), wantedHeight);
        return;
    }

    label.setBounds (0, 2, getWidth(), labelHeight);
    int x = firstColumn;

    if (parameterMode)
    {
        // At the minimum height of 156 this is 90: sliders run from 32 to 122 and icons from 124
        // to 144.
        const int h = getHeight() - 66;

        for (int i = 0; i < n; ++i)
        {
            depthSliders[i]->setBounds (firstColumn + columnPitch * i, top, depthWidth, h);
            iconButtons[i]->setBounds (firstColumn + columnPitch * i, h + 34, depthWidth, iconHeight);
            iconButtons[i]->setVisible (true);
        }

        for (int i = n; i < iconButtons.size(); ++i)
            iconButtons[i]->setVisible (false);

        x = firstColumn + columnPitch * n;
    }
    else
    {
        // There is no icon row here, so a height of 132 gives the same slider length of 90.
        const int h = getHeight() - 42;
        const int pairs = juce::jmin (n, q);

        for (int i = 0; i < pairs; ++i)
        {
            paramSliders[i]->setBounds (firstColumn + pairPitch * i, top, paramWidth, h);
            depthSliders[i]->setBounds (firstColumn + pairPitch * i + paramWidth, top, depthWidth, h);
        }

        for (auto* b : iconButtons)
            b->setVisible (false);

        x = firstColumn + pairPitch * pairs;
    }

    const int h = getHeight() - (parameterMode ? 66 : 42);

    // With no links the button stands alone in the middle. Otherwise it goes right of the last
    // column, level with the middle of the sliders: for h = 90 its top is 63 and its centre 77,
    // the same as 32 + 45.
    if (columns < 2)
        addButton.setBounds (getLocalBounds().withSizeKeepingCentre (addSize, addSize));
    else
        addButton.setBounds (x + 2, h / 2 + 18, addSize, addSize);

    addButton.setVisible (true);
}

void ModLinkViewer::paint (juce::Graphics& g)
{
    updateShiftedColours();
    auto fill = getInheritedPaintColours().panel;
    auto outline = getInheritedPaintColours().deep;
    float factor = 1.0f;

    if (isMouseOver (true) || isMouseButtonDown (true))
        factor *= 1.3f;

    if (isOnDesktop())
        factor *= 1.5f;

    // Both factors together make 1.95, so a brightness of 0.4 becomes 0.78, while 0.6 would pass 1
    // and is capped.
    fill = fill.withBrightness (juce::jmin (1.0f, fill.getBrightness() * factor));
    outline = outline.withBrightness (juce::jmin (1.0f, outline.getBrightness() * factor));

    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (juce::Rectangle<float> (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f), 4.0f, 1.0f);
}

void ModLinkViewer::mouseEnter (const juce::MouseEvent&)
{
    watchMouse();
}

void ModLinkViewer::watchMouse()
{
    // Starts the count afresh, so time the mouse spent away before this call does not count
    // towards closing.
    ticksOutside = 0;
    startTimer (100);
}

void ModLinkViewer::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (this, e);
}

void ModLinkViewer::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, nullptr);
}

bool ModLinkViewer::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    // Posted rather than done here, because the key press is still being delivered to this
    // component.
    deleteSoon();
    return true;
}

void ModLinkViewer::PressElsewhere::mouseDown (const juce::MouseEvent& e)
{
    // The add menu's own clicks, and those that dismiss it, leave the viewer be.
    if (viewer.menuShowing || viewer.closing)
        return;

    // isParentOf() covers children at any depth but not the viewer itself, hence the separate
    // comparison.
    if (auto* pressed = e.originalComponent; pressed != nullptr && (pressed == &viewer || viewer.isParentOf (pressed)))
        return;

    // Set before the deletion is posted, so that further presses and ticks do not start closing a
    // second time.
    viewer.closing = true;
    viewer.deleteSoon();
}

void ModLinkViewer::timerCallback()
{
    // The live pointer, not the component under it: the mouse may leave for a window of
    // another program, which tells the framework nothing.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    tick (getScreenBounds().contains (mouse) || openerArea.contains (mouse));
}

void ModLinkViewer::tick (bool mouseInside)
{
    if (mouseInside)
    {
        ticksOutside = 0;
        return;
    }

    // Tested before the count goes up: with a limit of 5 the seventh tick in a row outside starts
    // the fade. From then on closing stays set, and a mouse that comes back no longer saves the
    // viewer.
    if (! closing && ticksOutside > closeAfterTicksAway)
    {
        closing = true;
        const auto b = getBounds();
        // Seven pixels more on each side, so 80 by 156 swells to 94 by 170 while it fades out.
        const juce::Rectangle<int> grown (b.getX() - 7, b.getY() - 7, juce::jmax (0, b.getWidth() + 14), juce::jmax (0, b.getHeight() + 14));
        juce::Desktop::getInstance().getAnimator().animateComponent (this, grown, 0.0f, fadeMs, false, 1.0, 0.5);
        juce::Timer::callAfterDelay (deleteAfterMs, [safe = SafePointer<ModLinkViewer> (this)]
                                     {
                                         if (auto* viewer = safe.getComponent())
                                             delete viewer;
                                     });
    }

    ++ticksOutside;
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    // Focus that moved to a child, such as one of the sliders, still counts as the viewer's own.
    if (! hasKeyboardFocus (true))
        deleteSoon();
}

void ModLinkViewer::deleteSoon()
{
    // Not from inside the focus change that is still walking the component.
    juce::MessageManager::callAsync ([safe = SafePointer<ModLinkViewer> (this)]
                                     {
                                         if (auto* viewer = safe.getComponent())
                                             delete viewer;
                                     });
}

//==============================================================================
std::function<void (int)> ModLinkViewer::makeAddMenuCallback()
{
    // The menu may be answered after the viewer is gone, hence the SafePointer. A dismissed menu
    // reports 0, which both handlers ignore.
    return [safe = SafePointer<ModLinkViewer> (this)] (int result)
    {
        auto* viewer = safe.getComponent();

        if (viewer == nullptr)
            return;

        viewer->menuShowing = false;

        if (viewer->isParameterCentric())
            viewer->handleAddModResult (result);
        else
            viewer->handleAddParamResult (result);

        // The menu stopped the watch on the mouse; answered or dismissed, the viewer
        // watches again from here, or it would stay open for good once the mouse is gone.
        viewer->watchMouse();
    };
}

juce::PopupMenu ModLinkViewer::createAddModMenu()
{
    juce::PopupMenu menu;
    auto* p = getTarget();
    auto* source = processor.get();

    if (p == nullptr || source == nullptr)
        return menu;

    // Ids start at 1 because 0 stands for a dismissed menu. Linked modulators are listed too, with
    // a tick.
    int id = 1;

    for (auto* m : typedModulators (*source))
        menu.addItem (id++, m->getDisplayName(), true, findModLink (m->getLinks(), p->getValueObject()) >= 0);

    return menu;
}

void ModLinkViewer::showAddModMenu()
{
    // The mouse has to leave the window to reach the menu, and a running timer would count that as
    // being away.
    stopTimer();
    auto menu = createAddModMenu();

    if (menu.getNumItems() > 0)
    {
        menuShowing = true;
        menu.showMenuAsync (juce::PopupMenu::Options(), makeAddMenuCallback());
    }
}

void ModLinkViewer::handleAddModResult (int result)
{
    auto* p = getTarget();
    auto* source = processor.get();

    if (result < 1 || p == nullptr || source == nullptr)
        return;

    const auto mods = typedModulators (*source);

    // The list is read anew when the answer arrives. An index past its end gives null, so a list
    // that has become too short links nothing.
    if (auto m = mods[result - 1])
    {
        // Without shift, ctrl or alt, choosing a ticked entry does not unlink it: a depth of 0.3
        // goes back to 1.
        toggleModLink (p, m);
        rebuild();
    }
}

juce::PopupMenu ModLinkViewer::createAddParamMenu()
{
    juce::PopupMenu menu;
    auto* source = processor.get();

    if (source == nullptr || modulator == nullptr)
        return menu;

    auto& list = parameterListOf (*source);
    const auto links = modulator->getLinks();

    for (int i = 0; i < list.getNumParams(); ++i)
    {
        auto* param = list.getParam (i);

        // The id comes from the index, not from a running count, so a gap shifts nothing: with
        // parameter 0 missing, parameter 1 still has id 2.
        if (param == nullptr)
            continue;

        auto name = param->getName (256);

        if (name.isEmpty())
            name = "Param " + juce::String (i);

        menu.addItem (i + 1, name, true, findModLink (links, param->getValueObject()) >= 0);
    }

    return menu;
}

void ModLinkViewer::showAddParamMenu()
{
    stopTimer();
    auto menu = createAddParamMenu();

    if (menu.getNumItems() > 0)
    {
        menuShowing = true;
        menu.showMenuAsync (juce::PopupMenu::Options(), makeAddMenuCallback());
    }
}

void ModLinkViewer::handleAddParamResult (int result)
{
    auto* source = processor.get();

    if (result < 1 || source == nullptr || modulator == nullptr)
        return;

    // Undoes the menu's i + 1: id 5 stands for parameter 4 of the same list.
    if (auto* param = parameterListOf (*source).getParam (result - 1))
    {
        toggleModLink (param, modulator);
        rebuild();
    }
}
