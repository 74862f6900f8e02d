/*
 * Shows and edits one parameter as a knob, bar, fader or switch, picked from its style and shape
 * while painting. A press opens a gesture and stores the start value, drags go through
 * applyDragRule to become a value from 0 to 1, and the release either closes the gesture or leaves
 * that to the choice popup's answer. The parameter is held weakly and its change message causes a
 * repaint. Menus open without blocking and return an id to a handler, which picks the action by id
 * or id range. The name label is a child that also accepts typed values.
 */
#include "QM_Slider.h"
#include "base/UiHooks.h"

#include "ParameterMenuParts.h"
#include "processor/InternalPlugin.h"
#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/windows/ParameterEditor.h"
#include "ui/windows/SettingsWindow.h"

#include <cmath>

using namespace ParameterMenuParts;

namespace
{
constexpr auto pi = juce::MathConstants<float>::pi;

// Read by applyDragRule during a drag. A press with Ctrl or Alt does something else and starts no
// drag, so those two count only when they go down after the press; Shift may be held from the
// start.
bool fineKeysHeld()
{
    const auto mods = juce::ModifierKeys::currentModifiers;
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}
} // namespace

QM_Slider::QM_Slider (MidiParam* p)
    : sharedData (getSharedData()), knobCache (getSharedKnobCache()), label (this, "name")
{
    if (p != nullptr)
    {
        setName (p->getParamName());
        label.setName (p->getParamName());
    }

    setRepaintsOnMouseActivity (true);
    setComponentEffect (nullptr);
    setOpaque (false);
    setWantsKeyboardFocus (true);

    addAndMakeVisible (label);
    label.setJustificationType (juce::Justification::centred);
    label.setWantsKeyboardFocus (false);
    label.addListener (this);

    // Comes after the label is set up, because setParam ends by writing the label's text. The name
    // is already set above, hence false; a null parameter still gets "-".
    setParam (p, false);

    if (p != nullptr && p->getValueObject() != nullptr)
    {
        if (paramOwner != nullptr)
            setNameIfChanged (*this, p->getParamName());

        repaint();
    }
}

QM_Slider::~QM_Slider()
{

    if (auto* p = param.get())
    {
        p->removeChangeListener (this);

        // A choice popup still open would have ended the click's gesture.
        if (choiceMenuOpen)
            p->endGesture();
    }

    label.removeListener (this);
}

void QM_Slider::setParam (MidiParam* p, bool useParamName)
{
    // Listener registration moves only when the parameter differs. The naming below runs in both
    // cases, so calling this with the current parameter still refreshes the label.
    if (p != param.get())
    {
        if (auto* old = param.get())
            old->removeChangeListener (this);

        param = p;

        if (p != nullptr)
        {
            p->addChangeListener (this);

            // Installed again so that the parameter's own listeners on it are in place.
            if (auto* vo = p->getValueObject())
            {
                p->setValueObject (vo);
                setEnabled (vo->isActive());
            }
            else
                setNameIfChanged (*this, {});
        }
    }

    if (p == nullptr)
        setName ("-");
    else if (useParamName)
        setName (p->getParamName());

    updateNameLabel();
}

// Compares first, so the change callback can call it for each message without rewriting an
// unchanged label.
void setNameIfChanged (QM_Slider& slider, juce::String name)
{
    if (slider.getName() == name)
        return;

    slider.setName (name);
    slider.updateNameLabel();
}

juce::String QM_Slider::getUnits() const
{
    auto* p = param.get();
    return p != nullptr && p->getValueObject() != nullptr ? p->getUnits() : juce::String();
}

float QM_Slider::proportionToValue (float proportion) const
{
    auto* p = param.get();

    if (p == nullptr)
        return 0.0f;

    // Clamped before the conversion, so a proportion of 1.2 gives the end of the range.
    return p->getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion));
}

void QM_Slider::updateNameLabel()
{
    auto* p = param.get();
    // The slider's own name wins; the parameter's name is the fallback when that is empty.
    const auto text = getName().isNotEmpty() ? getName() : (p != nullptr ? p->getParamName() : juce::String());

    label.setName (text);
    label.watch (p);

    // A running timer means the label is showing something for a limited time, so its text is left
    // alone. The new name has already been handed to it above.
    if (! label.isTimerRunning())
        label.setText (text, juce::dontSendNotification);

    label.setVisible (showNameLabel);
    copyAllExplicitColoursTo (label);
}

void QM_Slider::hideNameLabel()
{
    showNameLabel = false;
    label.setVisible (false);
}

bool QM_Slider::isSwitch() const
{
    auto* p = param.get();

    if (p == nullptr || p->getValueObject() == nullptr)
        return false;

    const auto& r = p->getCurrentRange();
    // The flag alone is not enough: the current range must be exactly 0..1. Narrowing it to 0..0.5
    // makes the control draw and drag as a continuous one again.
    return r.start == 0.0f && r.end == 1.0f && p->getValueObject()->isSwitch.load();
}

bool QM_Slider::canEdit() const
{
    auto* p = param.get();
    return p != nullptr && p->getValueObject() != nullptr && p->isActiveOrChanging() && isEnabled();
}

bool QM_Slider::isLinkMode() const
{
    return sharedData->linkModeActive;
}

void QM_Slider::markAllLayersDirty()
{
    for (auto* layer : { &track, &body, &highlights, &rotatingHighlights })
        layer->dirty = true;
}

//==============================================================================
void QM_Slider::paint (juce::Graphics& g)
{
    // Reset first, so that the early returns below leave "nothing drawn" on record.
    knobDrawnLastPaint = false;
    lastLook = Look::none;
    auto* p = param.get();

    if (p == nullptr)
    {
        g.fillAll (getPaintColours().shadow.withAlpha (0.75f));
        return;
    }

    // Enablement is taken from the parameter at each paint, and the hover test below and canEdit
    // use the result. setEnabled does nothing when the state is unchanged, so painting does not
    // set off further repaints by itself.
    setEnabled (p->isActiveOrChanging());
    updateShiftedColours();
    copyAllExplicitColoursTo (label);

    // Value-box mode stops here, after the label has received its colours, and the slider draws
    // nothing more of its own.
    if (getWidth() < 5 || getHeight() < 5 || valueBoxMode)
        return;

    auto* vo = p->getValueObject();

    if (vo == nullptr)
    {
        g.setColour (getPaintColours().shadow.withAlpha (0.5f));
        g.fillRect (2, 2, getWidth() - 4, getHeight() - 4);
        return;
    }

    const bool hovered = isMouseOverOrDragging (true) && isEnabled();
    // A fully transparent parameter colour means it has none, and the theme's control colour
    // stands in.
    auto base = vo->colour.getAlpha() > 0 ? vo->getColour() : getPaintColours().control;
    base = base.withBrightness (0.75f);

    if (! isEnabled())
        base = base.withMultipliedSaturation (0.5f);

    // The artwork follows the parameter's colour; hover and learn tints only re-tint it.
    if (base != artworkColour)
    {
        artworkColour = base;
        valueColour = base;
        rebuildKnobDrawables (false);
    }

    valueColour = base;
    // With the brightness fixed at 0.75 the three shades come out at 0.75, 0.375 and 0.1875;
    // hovering lifts the first to 0.975, still below full.
    midColour = valueColour.withMultipliedBrightness (0.5f);
    darkColour = valueColour.withMultipliedBrightness (0.25f);

    if (hovered)
    {
        valueColour = valueColour.withMultipliedBrightness (1.3f);
        midColour = midColour.withMultipliedBrightness (1.3f);
        darkColour = darkColour.withMultipliedBrightness (1.3f);
    }

    if (p->isMidiLearning())
    {
        const auto towards = p->hasMappings() ? juce::Colours::orange : juce::Colours::green;
        valueColour = valueColour.interpolatedWith (towards, 0.3f);
        midColour = midColour.interpolatedWith (towards, 0.3f);
        darkColour = darkColour.interpolatedWith (towards, 0.3f);
    }

    const auto w = getWidth();
    const auto h = getHeight();

    // The order decides: a switch wins over any style, a style other than 7 is a fader whatever
    // its shape, and only style 7 looks at the proportions. There 100 x 40 gives a horizontal bar,
    // 40 x 100 a vertical one and 60 x 40 a knob.
    if (isSwitch())
    {
        lastLook = Look::switchLook;
        drawSwitch (g);
    }
    else if (style != 7)
    {
        lastLook = Look::fader;
        drawFader (g);
    }
    else if (w >= 2 * h && ! forceKnobShape)
    {
        lastLook = Look::horizontalBar;
        juce::Graphics::ScopedSaveState state (g);
        drawBar (g, w, h);
    }
    else if (h > 2 * w && ! forceKnobShape)
    {
        lastLook = Look::verticalBar;
        juce::Graphics::ScopedSaveState state (g);
        // Turns the bar a quarter anticlockwise and moves it down by the height, so drawBar's x =
        // 0 lies on the bottom edge and larger values reach upwards. The height is therefore
        // passed as the length.
        g.addTransform (juce::AffineTransform::rotation (-0.5f * pi).translated (0.0f, (float) h));
        drawBar (g, h, w);
    }
    else
    {
        lastLook = Look::knob;
        drawKnob (g);
    }

    drawLinkOverlay (g, hovered);
}

void QM_Slider::drawLinkOverlay (juce::Graphics& g, bool hovered)
{
    auto* p = param.get();

    if (! isLinkMode() || p == nullptr || p->getValueObject() == nullptr)
        return;

    auto colour = juce::Colours::white;
    auto alpha = 0.125f;

    // Hovering outranks modulation: the slider about to be linked shows the link colour even when
    // it is already modulated.
    if (hovered)
    {
        colour = sharedData->linkColour;
        alpha = 0.3f;
    }
    else if (p->getValueObject()->isModulated())
    {
        colour = p->modulationColour;
        alpha = 0.3f;
    }

    g.fillAll (colour.withAlpha (alpha));

    if (hovered)
    {
        g.setColour (colour.withAlpha (1.0f));
        g.drawRect (getLocalBounds(), 1);
    }
}

void QM_Slider::drawBar (juce::Graphics& g, int length, int thickness)
{
    auto* p = param.get();
    const auto L = (float) length;
    const auto T = (float) thickness;

    // A half turn about the bar's centre makes the fill grow from the opposite end, so the drawing
    // below needs no mirrored coordinates.
    if (flipped)
        g.addTransform (juce::AffineTransform::rotation (pi, L / 2.0f, T / 2.0f));

    g.setColour (getPaintColours().shadow);
    g.fillRect (0.0f, 0.0f, L, T);

    const auto v = p->getValue();
    const auto m = p->getModDisplayValue();
    // The fill brightens with the value, from half the shade's brightness at 0 to 0.9 of it at 1.
    const auto fill = midColour.withMultipliedBrightness (v * 0.4f + 0.5f);
    const auto inner = juce::jmax (T - 3.0f, 0.0f);

    g.setColour (fill);
    g.fillRect (1.5f, 1.5f, juce::jmax (v * L, 0.0f), inner);

    if (p->getValueObject()->isRecording.load())
    {
        g.setColour (juce::Colours::red.withAlpha (0.5f));
        g.fillRect (1.5f, 1.5f, juce::jmax ((L - 8.0f) * v, 0.0f), inner);
    }
    else if (m != 0.0f)
    {
        // The modulation is an offset from the value, with its end held inside the bar. On a 200
        // px bar, value 0.8 and offset 0.5 mark 160 to 200; a negative offset puts the end left of
        // the value, which the minimum and the absolute width below allow for.
        const auto e = juce::jlimit (0.0f, 1.0f, m + v) * L;
        const juce::Rectangle<float> section (juce::jmin (e, v * L), 1.5f, std::abs (e - v * L), inner);
        g.setGradientFill (juce::ColourGradient (p->modulationColour.withAlpha (0.0f), v * L, 0.0f,
                                                 p->modulationColour.withAlpha (0.33f), (m + v) * L, 0.0f, false));
        g.fillRect (section);
        g.drawRect (section, 2.0f);
    }

    g.setGradientFill (juce::ColourGradient (fill.withBrightness (0.0f).withAlpha (0.2f), 0.0f, 0.0f,
                                             fill.withBrightness (0.8f).withAlpha (0.2f), 0.0f, (float) getHeight(), false));
    g.drawRect (-0.5f, -0.5f, L + 1.0f, T + 1.0f, 1.0f);
}

int QM_Slider::horizontalFaderCaptionWidth() const
{
    const auto font = StyleSheet::withProductFace (StyleSheet::captionFont(), const_cast<QM_Slider&> (*this));
    const auto width = (int) std::ceil (font.getStringWidthFloat (getName())) + 8;
    // A name 41.2 px wide needs 42 + 8 = 50 px, but the caption may take at most half the slider:
    // 40 px when that is 80 wide.
    return juce::jlimit (0, getWidth() / 2, width);
}

juce::Range<float> QM_Slider::horizontalFaderTravel() const
{
    // drawFader and applyDragRule both use this span, so the thumb stays under the pointer. The 6
    // px are half the thumb's width: 200 px with a 50 px caption gives 56 to 194. On a very narrow
    // slider the span shrinks to zero length instead of turning negative, and applyDragRule checks
    // for that before dividing.
    const auto start = (float) horizontalFaderCaptionWidth() + 6.0f;
    return { start, juce::jmax (start, (float) getWidth() - 6.0f) };
}

void QM_Slider::drawFader (juce::Graphics& g)
{
    auto* p = param.get();
    auto pos = p->getValue();

    // Only the drawn position is mirrored; the parameter's value is not touched.
    if (p->isInverted())
        pos = 1.0f - pos;

    const auto m = p->getModDisplayValue();
    const auto bg = getPaintColours().shadow;
    const auto w = getWidth();
    const auto h = getHeight();

    if (w > h)
    {
        const auto travel = horizontalFaderTravel();
        const auto left = travel.getStart() - 4.0f, length = travel.getLength() + 8.0f;
        const auto f = (float) (h / 2 - 5);
        g.setColour (bg.withAlpha (0.75f));
        g.fillRoundedRectangle (left, f, length, 10.0f, 5.0f);
        g.setGradientFill (juce::ColourGradient (getPaintColours().background, 0.0f, f,
                                                 getPaintColours().panel, 0.0f, f + 10.0f, false));
        g.drawRoundedRectangle (left, f, length, 10.0f, 5.0f, 1.0f);

        // The thumb is centred on its place in the span: halfway along 56 to 194 is 125, so its
        // left edge is at 119.
        const auto x = travel.getStart() + travel.getLength() * juce::jlimit (0.0f, 1.0f, pos) - 6.0f;
        g.setColour (getPaintColours().background);
        g.fillRoundedRectangle (x, 1.0f, 12.0f, (float) (h - 2), 5.0f);
        const auto control = getPaintColours().control;
        const auto shadow = getPaintColours().shadow;
        g.setGradientFill (juce::ColourGradient (control, 0.0f, f, shadow, 0.0f, f + 10.0f, false));
        g.drawRoundedRectangle (x, 1.0f, 12.0f, (float) (h - 2), 5.0f, 1.0f);
        g.setGradientFill (juce::ColourGradient (shadow, 0.0f, f, control, 0.0f, f + 10.0f, false));
        g.drawRoundedRectangle (x + 1.0f, 2.0f, 10.0f, (float) (h - 4), 4.0f, 1.0f);
        return;
    }

    auto L = (float) (h - 4);
    auto top = 2.0f;
    const auto cx = (float) (w / 2 - 3);

    if (L < 24.0f)
        return;

    // The track starts below the name label, so its length and top depend on the height resized
    // gave that label.
    const auto labelHeight = (float) label.getHeight();
    L -= labelHeight;
    top = labelHeight + 2.0f;
    const auto T = (float) juce::jmax (h / 20, 10);
    const auto lowest = labelHeight + T / 2.0f + 1.0f;
    const auto highest = (float) h - T / 2.0f - 1.0f;
    // Keeps the whole thumb between the label and the bottom edge. With height 120 and a 15 px
    // label the track runs from 17 to 118 and the thumb is 10 high, so its centre is held within
    // 21 to 114. The inner minimum stops the lower limit from passing the upper one on a short
    // slider.
    const auto y = juce::jlimit (juce::jmin (lowest, highest), highest, (1.0f - pos) * L + top);

    if (L < 20.0f)
        return;

    const auto b = bg.getBrightness();
    g.setColour (bg.withAlpha (0.66f));
    g.fillRoundedRectangle (cx, top, 6.0f, L, 3.0f);
    // The brightness wraps round at 1, so a bright shadow gets a dark outline: 0.8 becomes 0.1 at
    // the top and 0.3 at the bottom.
    g.setGradientFill (juce::ColourGradient (bg.withBrightness (std::fmod (b + 0.3f, 1.0f)), 0.0f, top,
                                             bg.withBrightness (std::fmod (b + 0.5f, 1.0f)), 0.0f, top + L, false));
    g.drawRoundedRectangle (cx, top, 6.0f, L, 3.0f, 1.3f);

    if (m != 0.0f)
    {
        // Pixels grow downwards, so the modulated end is measured from the top as one minus the
        // position, clamped to the track.
        const auto e = juce::jlimit (0.0f, 1.0f, 1.0f - (m + pos)) * L + top;
        const juce::Rectangle<float> section (cx + 1.0f, juce::jmin (e, y), 4.0f, std::abs (e - y));
        g.setGradientFill (juce::ColourGradient (p->modulationColour.withAlpha (0.0f), 0.0f, y,
                                                 p->modulationColour.withAlpha (0.5f), 0.0f, e, false));
        g.fillRect (section);
        g.drawRect (section, 2.0f);
    }

    const auto W = (float) (w - 2);
    const juce::Rectangle<float> thumb (0.0f, y - T / 2.0f, W, T);
    const auto corner = (float) h / 3.0f;
    const auto back = getPaintColours().background.withAlpha (0.6f);
    g.setGradientFill (juce::ColourGradient (darkColour.withAlpha (0.9f), 0.0f, y + 0.1f * T, back, 0.0f, y + 0.8f * T, false));
    g.fillRoundedRectangle (thumb, juce::jmin (corner, T / 2.0f));
    g.setGradientFill (juce::ColourGradient (getPaintColours().control.withMultipliedBrightness (1.25f), 0.0f, y + 0.1f * T,
                                             back, 0.0f, y + 0.8f * T, false));
    g.drawRoundedRectangle (thumb, juce::jmin (corner, T / 2.0f), 1.25f);
}

void QM_Slider::drawSwitch (juce::Graphics& g)
{
    auto* p = param.get();
    auto* vo = p->getValueObject();
    // The name is drawn directly below instead, and only from 25 px of height, so the child label
    // would double it.
    label.setVisible (false);

    auto area = getLocalBounds();

    if (getHeight() >= 25)
    {
        // The caption face and size, the smallest that keeps an "i" readable.
        const auto captionH = juce::roundToInt (StyleSheet::captionHeight);
        g.setFont (StyleSheet::withProductFace (StyleSheet::captionFont(), *this));
        g.setColour (getPaintColours().text.withMultipliedAlpha (0.7f));
        g.drawText (getName(), 0, 0, getWidth(), captionH, juce::Justification::centred, true);
        area.removeFromTop (juce::jmin (getHeight(), captionH + 1));
    }

    area = area.reduced (juce::jmin (2, area.getWidth() / 2), juce::jmin (2, area.getHeight() / 2));

    // Only a value of exactly 1 shows the alternate icon; a click on a switch writes exactly 0 or
    // 1.
    const bool on = p->getValue() == 1.0f;
    juce::DrawablePath icon;
    icon.setPath (on ? vo->alternateIconPath : vo->iconPath);
    icon.setFill (on ? vo->alternateIconFill : vo->iconFill);
    icon.setStrokeFill (on ? vo->alternateIconOutline : vo->iconOutline);
    icon.setStrokeThickness (1.75f);
    icon.drawWithin (g, area.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
}

//==============================================================================
void QM_Slider::mouseEnter (const juce::MouseEvent&)
{
    label.showValueFor (500);
}

void QM_Slider::mouseDown (const juce::MouseEvent& e)
{
    // Cleared before any return, so a press handled in another way cannot turn into a drag or open
    // the choice popup on release.
    leftDragActive = false;

    if (! canEdit())
        return;

    auto* p = param.get();
    // Recorded ahead of the link-mode return, so a click in that mode also counts as a touch.
    sharedData->lastTouchedParam = p;

    // Link mode takes the click: the modulation panels link this parameter.
    if (isLinkMode())
        return;

    // Modifiers are tested before the button, so Ctrl with the right button opens the link viewer
    // and not the menu.
    if (e.mods.isCtrlDown())
    {
        openLinkViewer();
        return;
    }

    if (e.mods.isAltDown())
    {
        // The reset to the default is opened and closed as a gesture of its own, without waiting
        // for the release.
        p->beginGesture();
        p->setValueInternal (p->getDefaultValue(), true);
        p->endGesture();
        return;
    }

    if (e.mods.isRightButtonDown())
    {
        showParameterMenu();
        return;
    }

    if (p->isMidiLearning())
    {
        p->startMidiLearn();
        return;
    }

    if (isSwitch())
    {
        p->setValueInternal (p->getValue() <= 0.0f ? 1.0f : 0.0f, true);
        return;
    }

    p->beginGesture();
    dragStartValue = p->getValue();
    dragStartScreenPosition = e.getScreenPosition().toFloat();
    leftDragActive = true;
    // Applied on the press already: a fader or bar jumps to the pointer, while a knob, having no
    // travel yet, keeps its value.
    applyDragRule (e);
}

void QM_Slider::mouseDrag (const juce::MouseEvent& e)
{
    if (leftDragActive && canEdit() && ! isLinkMode() && ! isSwitch())
        applyDragRule (e);
}

void QM_Slider::applyDragRule (const juce::MouseEvent& e)
{
    auto* p = param.get();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto x = e.position.x;
    const auto y = e.position.y;
    auto v = 0.0f;
    bool knob = false;

    // Bars and faders take the value from where the pointer is. A horizontal fader uses its travel
    // span, so x = 125 in 56 to 194 gives 0.5; a wide bar uses its full width, so x = 50 of 200
    // gives 0.25. Vertical shapes measure up from the bottom. The height and width checks avoid a
    // division by zero.
    if (style == 1)
        v = h > 0.0f ? (h - y) / h : 0.0f;
    else if (w >= 2.0f * h && ! forceKnobShape && style != 7)
        v = horizontalFaderTravel().getLength() > 0.0f ? (x - horizontalFaderTravel().getStart()) / horizontalFaderTravel().getLength() : 0.0f;
    else if (w >= 2.0f * h && ! forceKnobShape)
        v = w > 0.0f ? x / w : 0.0f;
    else if (h >= 2.0f * w && ! forceKnobShape)
        v = h > 0.0f ? (h - y) / h : 0.0f;
    else
    {
        // The knob moves by the drag's travel (300 px for the whole range), mirrored when flipped.
        const auto travel = (float) (e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY()) / 300.0f;
        // Right and up both add: 60 px right and 30 px up make 90 / 300 = 0.3, so a start at 0.5
        // goes to 0.8, or to 0.2 when flipped.
        v = dragStartValue + (flipped ? -travel : travel);
        knob = true;
    }

    v = juce::jlimit (0.0f, 1.0f, v);

    // The knob has already mirrored its travel, so only positions are mirrored here.
    if (flipped && ! knob)
        v = 1.0f - v;

    // Fine mode keeps a tenth of the distance from the start value: heading from 0.5 to 0.8 gives
    // 0.53. It follows the clamp and the mirroring, so the result lies between the start and an
    // allowed value.
    if (fineKeysHeld())
        v = dragStartValue + (v - dragStartValue) / 10.0f;

    p->setValueInternal (v, true);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void QM_Slider::mouseUp (const juce::MouseEvent& e)
{
    auto* p = param.get();

    if (p == nullptr || isLinkMode())
        return;

    const bool dragged = e.mouseWasDraggedSinceMouseDown();

    // A click without movement on a parameter with choices opens the popup and leaves the gesture
    // open; handleChoiceResult ends it. In the other cases it ends here.
    if (leftDragActive && ! dragged && ! p->choices.isEmpty())
        showChoiceMenu();
    else
        p->endGesture();

    // The cursor was hidden during the drag, so it is put back where the press happened before it
    // is shown again. The source is copied because the event is const and moving the pointer is
    // not a const call.
    if (leftDragActive && dragged)
        juce::MouseInputSource (e.source).setScreenPosition (dragStartScreenPosition);

    leftDragActive = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void QM_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    auto* p = param.get();

    if (p == nullptr || ! isEnabled() || ! label.isShowing())
        return;

    // Puts the current value in the label as the editor's starting text. When the editor closes,
    // editorHidden passes what was typed to applyTypedValue.
    label.setText (juce::String (p->getModulatedValue()), juce::dontSendNotification);
    label.showEditor();
    repaint();
}

//==============================================================================
std::unique_ptr<juce::PopupMenu> QM_Slider::createChoiceMenu() const
{
    auto* p = param.get();

    // One entry leaves nothing to choose and no step between entries.
    if (p == nullptr || p->choices.size() <= 1)
        return nullptr;

    const auto n = p->choices.size();
    auto menu = std::make_unique<juce::PopupMenu>();

    // The index works out as i - 1: with four choices, 0.75, 1.5, 2.25 and 3 truncate to 0, 1, 2
    // and 3. Ids start at 1 because 0 means dismissed.
    for (int i = 1; i <= n; ++i)
        menu->addItem (i, p->choices[(int) ((double) (n - 1) * i / n)]);

    return menu;
}

void QM_Slider::showChoiceMenu()
{
    auto menu = createChoiceMenu();

    if (menu == nullptr)
    {
        // No menu will answer, so a dismissal is reported directly. It changes no value but ends
        // the gesture the press opened.
        handleChoiceResult (0);
        return;
    }

    choiceMenuOpen = true;
    // Bound to this slider: a panel rebuilt while the menu is open drops the answer.
    menu->showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                         juce::ModalCallbackFunction::forComponent (+
                             [] (int result, QM_Slider* slider)
                             {
                                 if (slider != nullptr)
                                     slider->handleChoiceResult (result);
                             },
                             this));
}

void QM_Slider::handleChoiceResult (int result)
{
    choiceMenuOpen = false;
    auto* p = param.get();

    if (p == nullptr)
        return;

    const auto n = p->choices.size();

    if (result >= 1 && result <= n && n > 1)
    {
        // Spreads the entries evenly over 0..1: the third of five gives 2 / 4 = 0.5, and the next
        // line turns that back into index 2.
        const auto a = (float) (result - 1) / (float) (n - 1);
        const auto t = p->choices[(int) ((float) (n - 1) * a)];

        if (p->showFractions)
        {
            // The text itself is the value here: "1/8" is read as 1 / 8 = 0.125 and other text as
            // a plain number. A "1/" with nothing after it divides by zero, and the check below
            // drops the infinite result.
            const auto value = t.startsWith ("1/") ? 1.0 / t.substring (2).getDoubleValue() : t.getDoubleValue();

            if (std::isfinite (value))
                p->setUnnormalisedValue ((float) value);
        }
        else
        {
            p->setValueInternal (a, true);
        }
    }

    // Reached for a dismissal too, because the gesture from mouseDown is still open at that point.
    p->endGesture();
}

void QM_Slider::showParameterMenu()
{
    // Bound to this slider: a slider deleted while its menu is open gets no answer.
    createContextMenu().showMenuAsync (juce::PopupMenu::Options(),
                                       juce::ModalCallbackFunction::forComponent (+
                                           [] (int result, QM_Slider* slider)
                                           {
                                               if (slider != nullptr)
                                                   slider->handleMenuResult (result);
                                           },
                                           this));
}

namespace
{
juce::String learnIdText (const MidiLearner& p)
{
    const auto id = p.getIdentifier().toString();
    return id.isEmpty() ? juce::String ("invalid") : id;
}

} // namespace

// Only builds the menu; the ids are acted on in handleMenuResult, so a new item needs a branch
// there as well. Of the developer lines only the debug toggle has its own branch; the others are
// there to be read.
juce::PopupMenu QM_Slider::buildContextMenu (MidiParam& p, bool developer)
{
    juce::PopupMenu menu;
    auto* vo = p.getValueObject();
    const auto* sheet = findStyleSheet (*this);

    if (developer)
    {
        const auto& full = p.getFullRange();
        const auto& current = p.getCurrentRange();
        menu.addItem (developerNameId, p.getName (1024) + "(" + learnIdText (p) + ")");
        menu.addItem (developerRangeId, "range: [" + juce::String (current.start) + " " + juce::String (current.end) + "] / ["
                                            + juce::String (full.start) + " " + juce::String (full.end) + "]");
        menu.addItem (developerUnitsId, "units: " + p.getUnits());
        menu.addItem (developerSkewId, "skew: " + juce::String (full.skew));
        menu.addItem (developerValueId, "val: " + juce::String (p.getModulatedValue()) + " Prop: " + juce::String (p.getValue()));

        if (auto* master = p.getMaster())
            menu.addItem (developerMasterId, "master: " + learnIdText (*master));

        menu.addItem (developerDebugId, "DEBUG Param", true, vo != nullptr && vo->debugDisplay);
        menu.addSeparator();
    }

    menu.addSubMenu ("Learn", p.createLearnMenu(), true, iconCopy (sheet, &StyleSheet::keyboardIcon));

    // The mode submenus are filled from the value object, so a parameter without one gets none.
    if (vo != nullptr)
        addModeMenus (menu, *vo, sheet, firstBaseKeyId);

    addMixAndInvertItems (menu, sheet, p.getName (1024).equalsIgnoreCase ("Crossfade"), p.isOrientationInverted(), mixModsId, invertId);
    menu.addItem (editParameterId, "Edit Parameter...");
    return menu;
}

juce::PopupMenu QM_Slider::createContextMenu()
{
    auto* p = param.get();

    if (p == nullptr)
        return {};

    auto menu = buildContextMenu (*p, sharedData->isDeveloperAccount());
    juce::PopupMenu parameters;
    ObjectWithParamArray::buildParameterMenu (paramOwner, parameters, p);

    // The list is built separately first, so that an empty one does not leave an empty submenu.
    if (parameters.getNumItems() > 0)
        menu.addSubMenu ("Parameter", parameters, true, iconCopy (findStyleSheet (*this), &StyleSheet::gearIcon));

    return menu;
}

void QM_Slider::handleMenuResult (int result)
{
    auto* p = param.get();

    if (p == nullptr || result <= 0)
        return;

    // The learner's fixed ids are compared before the number ranges, and the first match wins, so
    // new ids must stay clear of both.
    if (result == MidiLearner::addMidiTriggerId)
    {
        p->startMidiLearn();
    }
    else if (result == MidiLearner::clearTriggersId)
    {
        p->clearMappings();
    }
    else if (result == MidiLearner::addKeyboardTriggerId)
    {
        p->handleLearnMenuResult (result);
    }
    else if (result >= 30000 && result <= 39999)
    {
        if (paramOwner == nullptr)
            return;

        // The id carries the owner's parameter index: 30007 asks for number 7. Choosing the
        // slider's own parameter links nothing. The second argument is false for a parameter whose
        // name starts with "Mod".
        if (auto* other = paramOwner->getOrCreateParam (result - 30000); other != nullptr && other != p)
            p->linkTo (other, ! p->getName (1024).startsWith ("Mod"));

        updateNameLabel();
        repaint();
    }
    else if (result >= 50000 && result <= 59999)
    {
        // The amount is the distance from the start of the id range, so 50012 passes 12. The pitch
        // branch below works the same way from 40000.
        p->setBeatQuantisation (result - 50000);
        updateNameLabel();
        repaint();
    }
    else if (result >= 40000 && result <= 49999)
    {
        p->setPitchQuantisation (result - 40000);
        updateNameLabel();
        repaint();
    }
    else if (result >= 60000 && result <= 69999)
    {
        // Gives the distance from 60000 modulo 12: 60003 yields 15 % 12 = 3 and 60014 yields 26 %
        // 12 = 2.
        p->setBaseKey ((result - 59988) % 12);
    }
    else if (result == mixModsId)
    {
        openLinkViewer();
    }
    else if (result == invertId)
    {
        p->setInverted (! p->isInverted());
        repaint();
    }
    else if (result == editParameterId)
    {
        openParameterEditor();
    }
    else if (result == developerDebugId)
    {
        if (auto* vo = p->getValueObject())
            vo->debugDisplay = ! vo->debugDisplay;
    }
}

void QM_Slider::openParameterEditor()
{
    auto* p = param.get();

    if (p == nullptr)
        return;

    auto window = std::make_unique<SettingsWindow> ("Parameter", new ParameterEditor (p), 1.25f);

    // Owner and processor may each be missing; the editor window is shown in that case too, just
    // without an owner set.
    if (paramOwner != nullptr)
        if (auto* processor = paramOwner->getProcessorForParameterMenu())
            window->setOwner (processor);

    showInOverlay (std::move (window));
}

bool QM_Slider::openLinkViewer()
{
    // The viewer lives with the editors, which give it the processor of the
    // enclosing top bar; a slider outside an editor has none to open.
    if (auto* open = UiHooks::get().openLinkViewer; open != nullptr && param != nullptr)
        return open (*this);

    return false;
}

bool QM_Slider::applyTypedValue (const juce::String& text)
{
    auto* p = param.get();
    const auto t = text.trim();

    // Letters are refused as well, so "12 dB" and "1e3" leave the value as it is. No gesture has
    // been opened at this point.
    if (p == nullptr || t.isEmpty() || ! t.containsOnly ("0123456789.-"))
        return false;

    // The whole text must be one number: "-", "1.2.3" or "1-2" are not.
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const auto x = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (x))
        return false;

    auto value = x;

    if (p->displayPrefix == ":1")
    {
        // A ratio x:1 below 1:1 has no value on this scale.
        if (x < 1.0)
            return false;

        // Ratios are stored as one minus their inverse: 1 gives 0 and 4 gives 0.75. The check
        // above also keeps zero out of the division.
        value = 1.0 - 1.0 / x;
    }

    p->beginGesture();
    p->setUnnormalisedValue ((float) value);
    p->endGesture();
    return true;
}

void QM_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    // The result is dropped: text that is refused simply leaves the parameter unchanged.
    applyTypedValue (editor.getText());
}

//==============================================================================
void QM_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* p = param.get();

    // The name follows the parameter only when the slider has an owner; otherwise it keeps the one
    // it was given.
    if (p != nullptr && p->getValueObject() != nullptr && paramOwner != nullptr)
        setNameIfChanged (*this, p->getParamName());

    repaint();
}

void QM_Slider::followScreenAndModulation()
{
    const auto screen = getScreenPosition().toFloat();

    // moved() reports only changes relative to the parent, so movement of the window itself is
    // found by comparing screen positions on each call.
    if (screen.x != lastScreenX || screen.y != lastScreenY)
    {
        lastScreenX = screen.x;
        lastScreenY = screen.y;
        highlights.dirty = true;
    }

    if (auto* p = param.get(); p != nullptr && p->isModulated())
        repaint();
}

void QM_Slider::moved()
{
    colourChanged();
    highlights.dirty = true;
    repaint();
}

void QM_Slider::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    // Leaves before the width is divided by the height below.
    if (w == 0 || h == 0)
        return;

    if (style == 7)
    {
        markAllLayersDirty();
        body.cachedFrame = -1;
        rotatingHighlights.cachedFrame = -1;
        const auto r = (float) w / (float) h;

        // Only a knob shape gets a separate caption strip. It sits under a square as wide as the
        // slider when there is room, otherwise against the bottom edge. For the other shapes of
        // this style the label covers the whole area.
        if (! valueBoxMode && (forceKnobShape || (h >= 35 && r > 0.5f && r < 2.0f)))
        {
            // Tall enough for the caption face's descenders at its size.
            const auto captionH = juce::roundToInt (StyleSheet::captionHeight) + 1;
            label.setBounds (0, juce::jmin (w, h - captionH), w, captionH);
        }
        else
        {
            label.setBounds (0, 0, w, h);
        }

        label.setJustificationType (juce::Justification::bottom);
    }
    else if (w > h)
    {
        // horizontalFaderTravel starts from the same width, so the thumb's leftmost position
        // begins exactly at the caption's right edge.
        label.setBounds (0, 0, horizontalFaderCaptionWidth(), h);
    }
    else
    {
        label.setBounds (0, 0, w, 15);
    }

    colourChanged();
}

void QM_Slider::lookAndFeelChanged()
{
    ColorShiftingComponent::lookAndFeelChanged();
    copyAllExplicitColoursTo (label);
    markAllLayersDirty();
    repaint();
}

void QM_Slider::enablementChanged()
{
    // Dimmed when switched off, as far as its name can go and still read at 3:1.
    setAlpha (isEnabled() ? 1.0f : 0.8f);
}

void QM_Slider::setVisible (bool shouldBeVisible)
{
    juce::Component::setVisible (shouldBeVisible);
    // A label switched off by hideNameLabel stays hidden when the slider is shown again.
    label.setVisible (shouldBeVisible && showNameLabel);
}

void QM_Slider::focusLost (FocusChangeType)
{
    // Closes a gesture that is still open when keyboard focus moves elsewhere.
    if (auto* p = param.get())
        p->endGesture();
}
