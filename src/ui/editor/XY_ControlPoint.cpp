/*
 * Runs the editor row of one control point: boxes for effect slot and parameter, a knob, three
 * small buttons, a range slider and an on switch. The processor holds the state; the controls
 * write to it, and refreshFromProcessor copies it back into them. Change messages from the
 * processor, its effects host, the point selection and the colour picker lead to that same
 * refresh. The processor is reached through top(), which gives null once it is gone. A completed
 * refresh ends with resized(), which sets the height for an enabled or disabled point, and a
 * repaint.
 */
#include "XY_ControlPoint.h"
#include "ColorChanger.h"
#include "MainPanelState.h"

#include "hosting/EffectsHost.h"
#include "toplevel/BrindlexProcessor.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"

namespace
{
// Names are cut to this before listParameters looks for the prefix "Parameter", which has nine
// letters: a limit below nine would stop that test from matching.
constexpr int maxNameLength = 10;
constexpr float comboTextHeight = 12.0f;

std::unique_ptr<juce::DrawablePath> makeImage (const juce::Path& path, juce::Colour fill, juce::Colour stroke)
{
    auto image = std::make_unique<juce::DrawablePath>();
    image->setPath (path);
    image->setFill (fill);
    image->setStrokeFill (stroke);
    image->setStrokeThickness (2.0f);
    return image;
}

juce::Path colourSwatch()
{
    juce::Path p;
    p.addRectangle (5.0f, 5.0f, 20.0f, 20.0f);
    // Empty sub-paths that hold the image's frame at 30 x 30, so the swatch keeps its margin.
    p.startNewSubPath (0.0f, 0.0f);
    p.startNewSubPath (30.0f, 30.0f);
    return p;
}

juce::Path linearModeIcon()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (0.0f, 20.0f);
    p.lineTo (20.0f, 20.0f);
    p.startNewSubPath (4.0f, 0.0f);
    p.lineTo (4.0f, 16.0f);
    p.addArrow ({ 8.0f, 8.0f, 20.0f, 8.0f }, 1.0f, 4.0f, 3.0f);
    return p;
}

juce::Path radialModeIcon()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (0.0f, 20.0f);
    p.lineTo (20.0f, 20.0f);
    p.startNewSubPath (4.0f, 4.0f);
    p.lineTo (4.0f, 16.0f);
    p.lineTo (16.0f, 16.0f);
    p.addArrow ({ 5.0f, 15.0f, 15.0f, 5.0f }, 1.0f, 2.0f, 2.0f);
    return p;
}

juce::Path invertIcon (bool inverted)
{
    juce::Path p;
    p.addArrow ({ 0.0f, 0.0f, 0.0f, 10.0f }, 2.0f, 4.0f, 3.0f);
    p.addArrow ({ 10.0f, 10.0f, 10.0f, 0.0f }, 2.0f, 4.0f, 3.0f);

    // Drawn as is, the left arrow points down and the right one up. The flip maps y to 10 - y, so
    // the normal state has left up and right down.
    if (! inverted)
        p.applyTransform (juce::AffineTransform::verticalFlip (10.0f));

    return p;
}

// Above 1000 the number is given in thousands, below 1 with one decimal, and otherwise cut to a
// whole number: 2500 gives "2.5 k", 47.9 gives "47" and exactly 1000 stays "1000". With high set,
// the text is ready for units to follow it directly.
juce::String magnitudeText (float v, bool high)
{
    const auto a = std::abs (v);
    juce::String s = v < 0.0f ? "-" : "";

    if (a > 1000.0f)
        return s + juce::String (a / 1000.0f, 1) + (high ? " k" : " k ");

    if (a < 1.0f)
        return s + juce::String (a, 1) + (high ? " " : "");

    return s + juce::String ((int) a) + (high ? " " : "");
}
} // namespace

XY_ControlPoint::XY_ControlPoint (BrindlexProcessor* processorToUse, int pointIndex)
    : processor (processorToUse)
    , processorRef (processorToUse)
    , index (pointIndex)
{
    controlKnob = std::make_unique<QM_Slider> (control());
    addAndMakeVisible (*controlKnob);
    addAndMakeVisible (plugCombo);
    addAndMakeVisible (paramCombo);
    plugCombo.onChange = [this] { applyComboSelection(); };
    paramCombo.onChange = [this] { applyComboSelection(); };
    plugCombo.setTitle ("Control " + juce::String (index + 1) + " slot");

    // Half the editor's width each: an effect's or a parameter's name needs a smaller text
    // than the boxes' height would give to fit whole (the style sheet reads "fontHeight").
    for (auto* combo : { &plugCombo, &paramCombo })
        combo->getProperties().set ("fontHeight", comboTextHeight);
    paramCombo.setTitle ("Control " + juce::String (index + 1) + " parameter");

    addAndMakeVisible (colourButton);
    colourButton.setToggleState (true, juce::dontSendNotification);
    colourButton.onClick = [this] { openColourPicker(); };

    addAndMakeVisible (modeButton);
    {
        // setImages makes its own copies, so these drawables may go at the end of the block. The
        // last argument is the picture for the toggled-on state.
        const auto normal = makeImage (linearModeIcon(), juce::Colour (0xffadd8e6), juce::Colours::transparentBlack);
        const auto on = makeImage (radialModeIcon(), juce::Colour (0xffe0ffff), juce::Colours::transparentBlack);
        modeButton.setImages (normal.get(), nullptr, nullptr, nullptr, on.get());
    }
    modeButton.onClick = [this]
    {
        // A click does not toggle this button by itself, so the new state is worked out here,
        // shown, and then stored in the point.
        const bool radial = ! modeButton.getToggleState();
        modeButton.setToggleState (radial, juce::dontSendNotification);

        if (auto* p = top())
            p->getControlPoint (index).radial = radial;

        repaint();
    };

    addAndMakeVisible (invertButton);
    {
        const auto normal = makeImage (invertIcon (false), juce::Colours::white, juce::Colour (0xff555555));
        const auto on = makeImage (invertIcon (true), juce::Colour (0xff555555), juce::Colours::white);
        invertButton.setImages (normal.get(), nullptr, nullptr, nullptr, on.get());
    }
    invertButton.onClick = [this]
    {
        // The point's own flag is flipped and the button then shows it, so without a processor the
        // button stays as it is.
        if (auto* p = top())
        {
            auto& cp = p->getControlPoint (index);
            cp.invert = ! cp.invert;
            invertButton.setToggleState (cp.invert, juce::dontSendNotification);
        }
    };

    for (auto* b : { &modeButton, &invertButton })
        b->setColour (StyleSheet::controlColourId, juce::Colours::white);

    modeButton.setTitle ("Radial");
    invertButton.setTitle ("Invert");
    colourButton.setTitle ("Colour");

    addAndMakeVisible (rangeSlider);
    rangeSlider.setTitle ("Control " + juce::String (index + 1) + " range");
    // The flag tells rangeChanged a user's drag from a value set by a refresh, as both arrive
    // through onValueChange.
    rangeSlider.onDragStart = [this] { rangeDragging = true; };
    rangeSlider.onDragEnd = [this] { rangeDragging = false; };
    rangeSlider.onValueChange = [this] { rangeChanged(); };

    if (auto* c = control())
    {
        const auto& full = c->getFullRange();
        const auto& current = c->getCurrentRange();

        // A parameter whose range is empty leaves the slider's limits alone; refreshFromProcessor
        // makes the same test.
        if (full.end > full.start)
        {
            rangeSlider.setRange (full.start, full.end);
            rangeSlider.setMinAndMaxValues (current.start, current.end, juce::dontSendNotification);
        }
    }

    addAndMakeVisible (enableButton);
    enableButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // This button toggles itself before onClick runs, so the handler reads the new state. The
    // refresh after it shows or hides the controls and changes the row's height.
    enableButton.setClickingTogglesState (true);
    enableButton.setTitle ("Control " + juce::String (index + 1) + " on");
    enableButton.onClick = [this]
    {
        if (auto* p = top())
            p->getControlPoint (index).enabled = enableButton.getToggleState();

        refreshFromProcessor();
    };

    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);

    if (auto* p = top())
        if (auto* chain = p->getEffectsHost())
            chain->addChangeListener (this);

    refreshFromProcessor();
    MainPanelState::getSelectionBroadcaster().addChangeListener (this);

    if (auto* p = top())
        p->addChangeListener (this);
}

XY_ControlPoint::~XY_ControlPoint()
{
    MainPanelState::getSelectionBroadcaster().removeChangeListener (this);

    // Asks only for an existing picker, so closing a row does not create one. A row that never
    // opened the picker is not in its list, and removing it then does nothing.
    if (auto* picker = ColorChanger::getSharedIfExists())
        picker->removeChangeListener (this);

    // When the processor has gone first, its listener list went with it and there is nothing to
    // leave.
    if (auto* p = top())
    {
        p->removeChangeListener (this);

        if (auto* chain = p->getEffectsHost())
            chain->removeChangeListener (this);
    }
}

// The raw pointer is handed out only while processorRef still yields an object. Code here tests
// the result at each use instead of keeping it, since the processor may go before the row does.
BrindlexProcessor* XY_ControlPoint::top() const noexcept { return processorRef.get() != nullptr ? processor : nullptr; }

// The points' parameters follow one another from firstControlIndex, so point 2 is the parameter at
// firstControlIndex + 2. The result is null without a processor or when its parameter list is too
// short.
MidiParam* XY_ControlPoint::control() const
{
    auto* p = top();
    const int n = BrindlexProcessor::firstControlIndex + index;
    return p != nullptr && n < p->getNumParams() ? p->getParam (n) : nullptr;
}

//==============================================================================
void XY_ControlPoint::listParameters (int slot)
{
    // Relies on a living processor, which refreshFromProcessor has checked before calling.
    // Clearing first leaves the box empty when the slot has no effect.
    paramCombo.clear (juce::dontSendNotification);
    auto* chain = top()->getEffectsHost();
    auto* slotEffect = chain != nullptr ? chain->getEffect (slot) : nullptr;

    if (slotEffect == nullptr)
        return;

    // Item j must stand for parameter j, because applyComboSelection stores the item's index as
    // the parameter's. With the names "Gain", "" and "Tone", only "Gain" is listed: at j = 2 the
    // box holds one item, so "Tone" is passed over. Item ids are j + 1 because a combo box keeps
    // id 0 for no selection.
    for (int j = 0; j < slotEffect->getNumParams(); ++j)
    {
        auto* param = slotEffect->getParam (j);
        const auto name = param != nullptr ? param->getParamName().substring (0, maxNameLength) : juce::String();

        // The rest of the list is unnamed placeholders.
        if (name == "none" || name.startsWith ("Parameter"))
            break;

        // Items go in at their own index only, so an unnamed parameter ends what can be chosen.
        if (name.isNotEmpty() && paramCombo.getNumItems() == j)
            paramCombo.addItem (name, j + 1);
    }
}

// Copies the processor's state into the row. While the processor is busy or its loader lock is
// taken, the row is left untouched and the skip is counted. The combo boxes and buttons are set
// without notification, so filling them does not write back through their handlers.
void XY_ControlPoint::refreshFromProcessor()
{
    auto* p = top();

    if (p == nullptr || p->isBusy())
    {
        ++skippedRefreshes;
        return;
    }

    // Never wait for a preset load: its own change message refreshes again.
    const juce::ScopedTryLock loaderLock (p->getLoaderLock());

    if (! loaderLock.isLocked())
    {
        ++skippedRefreshes;
        return;
    }

    const int n = BrindlexProcessor::firstControlIndex + index;
    auto* chain = p->getEffectsHost();
    const int numSlots = chain != nullptr ? chain->getNumSlots() : 0;

    // Items are added in slot order and renamed in place, so item i stands for slot i and an open
    // choice is not cleared by each refresh. A slot without a loaded instance reads "Effect".
    for (int i = 0; i < numSlots; ++i)
    {
        auto* slotEffect = chain->getEffect (i);
        const auto name = slotEffect != nullptr && slotEffect->hasInstance() ? slotEffect->getEffectName() : juce::String ("Effect");

        if (plugCombo.getNumItems() == i)
            plugCombo.addItem (name, i + 1);
        else if (plugCombo.getItemText (i) != name)
            plugCombo.changeItemText (i + 1, name);
    }

    // The two index getters take the parameter number n, whereas getControlPoint takes the point's
    // own index. A slot outside the list leaves the box without a selection.
    const int slot = p->getControlPointPlugIndex (n);
    plugCombo.setSelectedItemIndex (juce::isPositiveAndBelow (slot, plugCombo.getNumItems()) ? slot : -1, juce::dontSendNotification);

    // The parameter list has to be rebuilt before a parameter is selected below, because
    // rebuilding clears the box.
    if (plugCombo.getSelectedItemIndex() >= 0)
        listParameters (plugCombo.getSelectedItemIndex());
    else
        paramCombo.clear (juce::dontSendNotification);

    const int param = p->getControlPointParamIndex (n);
    paramCombo.setSelectedItemIndex (juce::isPositiveAndBelow (param, paramCombo.getNumItems()) ? param : -1, juce::dontSendNotification);

    // A copy, so the remaining steps work from one state of the point.
    const ControlPoint cp = p->getControlPoint (index);
    modeButton.setToggleState (cp.radial, juce::dontSendNotification);
    invertButton.setToggleState (cp.invert, juce::dontSendNotification);

    // The knob takes the name of its target; a slot without parameters names nothing.
    juce::String knobName;

    // Here the index is limited instead of refused: with 5 parameters, an index of 7 names the
    // knob after number 4, while the box above selects nothing.
    if (auto* slotEffect = chain != nullptr ? chain->getEffect (cp.plugIndex) : nullptr; slotEffect != nullptr && slotEffect->getNumParams() > 0)
        if (auto* target = slotEffect->getParam (juce::jlimit (0, slotEffect->getNumParams() - 1, (int) cp.paramIndex)))
            knobName = target->getParamName().substring (0, maxNameLength);

    setNameIfChanged (*controlKnob, knobName);

    auto* c = control();
    pointColour = c != nullptr && c->getValueObject() != nullptr ? c->getValueObject()->getColour() : juce::Colours::grey;
    setColour (StyleSheet::textColourId, pointColour.withLightness (1.0f));
    setColour (StyleSheet::controlColourId, pointColour.withBrightness (0.6f));
    setColour (StyleSheet::panelColourId, pointColour.withLightness (0.2f));
    setColour (StyleSheet::backgroundColourId, pointColour);

    // A component does not look up colours in its parent by default, so the knob needs its own
    // copies of the row's shades.
    for (auto id : { StyleSheet::textColourId, StyleSheet::controlColourId, StyleSheet::panelColourId, StyleSheet::backgroundColourId })
        controlKnob->setColour (id, findColour (id));

    {
        const auto swatch = makeImage (colourSwatch(), pointColour, pointColour);
        colourButton.setImages (swatch.get());
    }

    if (c != nullptr)
    {
        const auto& full = c->getFullRange();
        const auto& current = c->getCurrentRange();

        if (full.end > full.start)
        {
            if (rangeSlider.getMinimum() != full.start || rangeSlider.getMaximum() != full.end)
                rangeSlider.setRange (full.start, full.end);

            // The thumbs go by the parameter's own 0 to 1 scale, and rangeChanged reads them back
            // the same way. On a full range of 0 to 200, a start that convertTo0to1 maps to 0.25
            // puts the thumb of an unskewed slider at 50, whatever the start's value is.
            const auto lo = rangeSlider.proportionOfLengthToValue (juce::jlimit (0.0f, 1.0f, c->convertTo0to1 (current.start)));
            const auto hi = rangeSlider.proportionOfLengthToValue (juce::jlimit (0.0f, 1.0f, c->convertTo0to1 (current.end)));
            // The notification arrives later and rangeChanged ignores it unless a drag is under
            // way.
            rangeSlider.setMinAndMaxValues (lo, hi, juce::sendNotificationAsync);
        }
    }

    if (auto* sheet = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        // The icon belongs to the style sheet, so a copy is tinted and the sheet's own stays
        // unchanged.
        auto on = std::unique_ptr<juce::Drawable> (sheet->powerOnIcon.createCopy());

        if (auto* path = dynamic_cast<juce::DrawablePath*> (on.get()))
        {
            path->setFill (pointColour.withLightness (0.75f));
            path->setStrokeFill (juce::Colours::transparentBlack);
        }

        enableButton.setImages (&sheet->powerIcon, nullptr, nullptr, nullptr, on.get());
    }

    const bool e = cp.enabled;
    enableButton.setToggleState (e, juce::dontSendNotification);

    // A switched-off point keeps its power button and the two names in view; the names are only
    // disabled.
    for (juce::Component* child : { (juce::Component*) &modeButton, (juce::Component*) &invertButton, (juce::Component*) &colourButton,
                                    (juce::Component*) controlKnob.get(), (juce::Component*) &rangeSlider })
        child->setVisible (e);

    plugCombo.setEnabled (e);
    paramCombo.setEnabled (e);
    updateComboColours (MainPanelState::isPointEditMode() && index == MainPanelState::getSelectedControlPoint(), e);

    // Called directly because switching the point on or off changes the wanted height without
    // anyone having resized the row.
    resized();
    repaint();
}

void XY_ControlPoint::applyComboSelection()
{
    auto* p = top();
    const int s = plugCombo.getSelectedItemIndex();
    const int j = paramCombo.getSelectedItemIndex();

    // Nothing is stored until both boxes have a choice. After a change of slot, the old parameter
    // index is stored with the new slot, and the refresh then lists that slot's parameters and
    // selects the index if it is there.
    if (p == nullptr || s == -1 || j == -1)
        return;

    const int n = BrindlexProcessor::firstControlIndex + index;
    p->setControlPointPlugIndex (n, s);
    p->setControlPointParamIndex (n, j);
    refreshFromProcessor();
}

juce::Range<float> XY_ControlPoint::clampRangeProportions (float lo, float hi) noexcept
{
    // A NaN would pass through jlimit, since its comparisons are false, so values that are not
    // finite become the ends of the range first. The limit of 0.99 leaves room for the 0.01 added
    // below: 0.5 and 0.3 give 0.5 to 0.51, and 0 and 0 give 0 to 0.1.
    lo = juce::jlimit (0.0f, 0.99f, std::isfinite (lo) ? lo : 0.0f);
    hi = juce::jlimit (0.1f, 1.0f, std::isfinite (hi) ? hi : 1.0f);

    if (lo >= hi)
        hi = lo + 0.01f;

    return { lo, hi };
}

void XY_ControlPoint::rangeChanged()
{
    // A refresh sets the thumbs from the parameter: only a drag writes back.
    auto* c = control();

    if (! rangeDragging || c == nullptr || rangeSlider.getMaximum() <= rangeSlider.getMinimum())
        return;

    const auto r = clampRangeProportions ((float) rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue()),
                                          (float) rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue()));
    const auto first = c->convertFrom0to1 (r.getStart());
    const auto second = c->convertFrom0to1 (r.getEnd());

    // If both ends convert to the same value, the parameter keeps the range it had.
    if (first < second)
        c->setCurrentRange (first, second);

    // The range text above the slider is drawn by the row itself, so the slider's own repaint
    // would not update it.
    repaint();
}

// For example, 200 and 2500 with the units "Hz" give "200  -  2.5 kHz".
juce::String XY_ControlPoint::rangeText (float a, float b, const juce::String& units)
{
    return magnitudeText (a, false) + "  -  " + magnitudeText (b, true) + units;
}

void XY_ControlPoint::openColourPicker()
{
    auto* c = control();

    if (c == nullptr)
        return;

    auto& picker = ColorChanger::getShared();
    picker.openFor (*c, colourButton.getScreenBounds());

    // Registers once, at the first opening, and stays registered until the destructor.
    if (! listeningToPicker)
    {
        picker.addChangeListener (this);
        listeningToPicker = true;
    }
}

//==============================================================================
void XY_ControlPoint::mouseDown (const juce::MouseEvent&)
{
    MainPanelState::selectControlPoint (index);
}

void XY_ControlPoint::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The sender does not matter, as each message leads to a full refresh. The extra repaint
    // counts when the refresh was skipped: a new selection still shows.
    refreshFromProcessor();
    repaint();
}

// Selected wins over enabled. A point colour of brightness 0.8 becomes about 1.0 when selected,
// 0.36 when enabled and 0.2 when off; the alpha is 0.66 in each case.
juce::Colour XY_ControlPoint::rowFill (juce::Colour point, bool selected, bool enabled) noexcept
{
    const auto c0 = point.withAlpha (0.5f);
    const auto c = selected ? c0.withMultipliedBrightness (1.25f)
                 : enabled  ? c0.withMultipliedBrightness (0.45f)
                            : c0.withMultipliedSaturation (0.3f).withMultipliedBrightness (0.25f);
    return c.withAlpha (0.66f);
}

void XY_ControlPoint::updateComboColours (bool selected, bool enabled)
{
    // The names read on the row as it shows now, over the window and in any point colour
    // (white on a selected lime row does not); a switched-off row's names dim towards its fill.
    const auto window = getLookAndFeel().findColour (StyleSheet::backgroundColourId);
    const auto shade = findColour (StyleSheet::shadowColourId).withAlpha (0.25f);
    // Layered from the bottom up, so the contrast is measured against the blended colour and not
    // against the translucent fill alone.
    const auto surface = window.overlaidWith (rowFill (pointColour, selected, enabled)).overlaidWith (shade);
    const auto text = legibleText (pointColour.withLightness (0.9f), { surface }, smallTextContrast);

    for (auto* combo : { &plugCombo, &paramCombo })
    {
        // Only on a change: this runs as the row paints.
        if (combo->findColour (juce::ComboBox::textColourId) != text)
            combo->setColour (juce::ComboBox::textColourId, text);

        if (combo->findColour (StyleSheet::backgroundColourId) != surface)
            combo->setColour (StyleSheet::backgroundColourId, surface);
    }
}

void XY_ControlPoint::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool selected = MainPanelState::isPointEditMode() && index == MainPanelState::getSelectedControlPoint();
    auto* p = top();
    const bool enabled = p != nullptr && p->getControlPoint (index).enabled;

    updateComboColours (selected, enabled);
    auto c = rowFill (pointColour, selected, enabled);

    // True over the child controls too, so the row stays lit while the pointer is on them. The
    // tint comes after updateComboColours, so the boxes' colours do not follow it.
    if (isMouseOver (true))
        c = c.withMultipliedBrightness (1.2f);

    g.setColour (c);
    g.fillRect (1.0f, 1.0f, w - 2.0f, h - 2.0f);

    if (selected)
    {
        g.setColour (c.withBrightness (0.9f).withMultipliedSaturation (0.66f).withAlpha (0.5f));
        g.drawRect (getLocalBounds(), 2);
    }

    if (rangeSlider.isVisible())
    {
        // The thumbs' proportions go through the knob's scale, so the text gives the knob's values
        // and not the slider's.
        const auto a = controlKnob->proportionToValue ((float) rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue()));
        const auto b = controlKnob->proportionToValue ((float) rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue()));
        g.setColour (getPaintColours().text);
        g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic), *this));
        g.drawText (rangeText (a, b, controlKnob->getUnits()),
                    rangeSlider.getBounds().withY (rangeSlider.getY() - 14).withHeight (14), juce::Justification::centred, true);
    }
}

void XY_ControlPoint::resized()
{
    auto* p = top();
    const bool enabled = p != nullptr && p->getControlPoint (index).enabled;
    const int wanted = enabled ? enabledHeight : disabledHeight;

    // The editor sets its own height; the panel restacks the editors after.
    if (getHeight() != wanted)
    {
        // Changing the size makes juce call resized() again; that second pass finds the wanted
        // height and places the controls.
        setSize (getWidth(), wanted);
        return;
    }

    const int w = getWidth();
    // The two boxes end 12 pixels before the right edge: at w = 212, b is 100, the slot box runs
    // from 28 to 108 and the parameter box from 112 to 200.
    const int b = (w - 12) / 2;
    enableButton.setBounds (4, 4, 20, 20);
    plugCombo.setBounds (28, 4, b - 20, 20);
    paramCombo.setBounds (plugCombo.getRight() + 4, 4, b - 12, 20);

    if (! enabled)
        return;

    // Takes off the 24 pixels above the knob and a margin of 8, so the square knob grows with
    // enabledHeight.
    const int side = enabledHeight - 24 - 8;
    controlKnob->setBounds (4, 24, side, side);
    rangeSlider.setBounds (controlKnob->getRight() + 8, enabledHeight - 4 - 25, 120, 15);

    const int buttonsX = controlKnob->getRight() + 16 + 25;
    modeButton.setBounds (buttonsX, 32, 25, 25);
    invertButton.setBounds (buttonsX + 25, 32, 25, 25);
    colourButton.setBounds (buttonsX + 50, 32, 25, 25);
}
