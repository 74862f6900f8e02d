/*
 * Drives a clickable on/off control bound to one parameter. A press opens a gesture on the
 * parameter and writes 0 or 1 to it, and the release closes that gesture; the parameter's change
 * message then comes back to recompute the glow and the background colours and to repaint. The
 * parameter is held weakly, so methods fetch it afresh and cope with its having gone, while a
 * parameter created here is owned as well. Listener registration moves together with that
 * reference, in bind.
 */
#include "QM_Button.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/LegibleText.h"
#include "ui/foundation/StyleSheet.h"

#include <utility>

QM_Button::QM_Button (MidiParam* p) : sharedData (getSharedData())
{
    // getOrCreateParam binds the parameter it makes, so only the other branch calls bind. Either
    // way p is non-null from here on, which the tooltip line relies on.
    if (p == nullptr)
        p = getOrCreateParam();
    else
        bind (p);

    setTooltip (p->getName (100));

    if (p->getValueObject() != nullptr)
        setName (p->getParamName());

    setRepaintsOnMouseActivity (true);

    if (p->getValueObject() != nullptr)
        updateGlowAndColours();
}

QM_Button::~QM_Button()
{
    // The component holds a bare pointer to the glow member, which is destroyed before the base
    // class, so it is detached first.
    setComponentEffect (nullptr);

    if (auto* p = param.get())
        p->removeChangeListener (this);
}

void QM_Button::bind (MidiParam* p)
{
    if (auto* old = param.get(); old != nullptr && old != p)
        old->removeChangeListener (this);

    param = p;

    if (p != nullptr)
        p->addChangeListener (this);
}

MidiParam* QM_Button::getOrCreateParam()
{
    if (auto* p = param.get())
        return p;

    // Released after the new one is bound, so no listener is left on a freed parameter.
    auto fresh = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f));
    bind (fresh.get());
    privateParam = std::move (fresh);
    return privateParam.get();
}

void QM_Button::setSwitchMode (bool momentary)
{
    auto* p = getOrCreateParam();
    // Mode 2 is what mouseDown and mouseUp test for a momentary press; 1 takes the toggling path.
    p->buttonMode = momentary ? 2 : 1;
    p->setRange (0.0f, 1.0f);
    p->setCurrentRange (0.0f, 1.0f);

    if (auto* vo = p->getValueObject())
        vo->isSwitch = true;
}

void QM_Button::setCaption (const juce::String& shortName)
{
    caption = shortName;
    repaint();
}

void QM_Button::setSquare (int style)
{
    if (style != cornerStyle)
    {
        cornerStyle = style;
        repaint();
    }

    // Only zero or non-zero is recorded here: styles 5 and 12 both store true.
    getProperties().set ("square", style != 0);
}

void QM_Button::updateGlowAndColours()
{
    auto* p = param.get();

    if (p == nullptr || p->getValueObject() == nullptr)
        return;

    // Learning outranks modulation, so a parameter in both states shows the learn colour: green
    // without mappings, orange once it has some.
    if (p->isMidiLearning())
    {
        glowRadius = 3.0f;
        glowColour = p->hasMappings() ? juce::Colours::orange : juce::Colours::green;
    }
    else if (p->isModulated())
    {
        glowRadius = 3.0f;
        glowColour = findColour (StyleSheet::deepColourId).interpolatedWith (juce::Colours::blue, 0.5f);
    }
    else
    {
        glowRadius = 0.0f;
        glowColour = {};
    }

    glow.setGlowProperties (glowRadius, glowColour);
    // Radius 0 detaches the effect altogether, so a button without a glow is painted directly.
    setComponentEffect (glowRadius > 0.0f ? &glow : nullptr);

    const auto c = p->getValueObject()->getColour();
    // The off colour is half as bright as the on colour, and the floor keeps the two apart even
    // for black: brightness 0 gives 0.1 and 0.05, brightness 0.9 gives 0.66 and 0.33.
    const auto b = juce::jlimit (0.1f, 0.66f, c.getBrightness());
    setColour (juce::TextButton::buttonOnColourId, c.withBrightness (b));
    setColour (juce::TextButton::buttonColourId, c.withBrightness (b * 0.5f));

    if (paramOwner != nullptr)
        setName (p->getParamName());

    repaint();
}

void QM_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateGlowAndColours();
}

void QM_Button::paint (juce::Graphics& g)
{
    auto* p = param.get();

    if (p == nullptr || p->getValueObject() == nullptr)
        return;

    updateShiftedColours();
    auto& vo = *p->getValueObject();
    const bool on = p->getModulatedValue() > 0.0f;
    // Path, fill and outline are taken from the same set. A parameter without an alternate path
    // keeps its normal icon in both states.
    const bool alternate = on && ! vo.alternateIconPath.isEmpty();
    const auto& iconPath = alternate ? vo.alternateIconPath : vo.iconPath;
    const auto& iconFill = alternate ? vo.alternateIconFill : vo.iconFill;
    const auto& iconStroke = alternate ? vo.alternateIconOutline : vo.iconOutline;

    drawStyledButtonBackground (g, *this, isMouseOverOrDragging (true), isMouseButtonDown(), on);

    const bool hasIcon = iconPath.getLength() > 0.0f;

    // A disabled button's icon fades with its background, below the off look; its name
    // fades only as far as it still reads (below).
    struct DimmedWhileDisabled
    {
        DimmedWhileDisabled (juce::Graphics& gr, bool dim) : graphics (gr), dimmed (dim)
        {
            if (dimmed)
                graphics.beginTransparencyLayer (StyleSheet::disabledAlpha);
        }

        // paint returns early for a tiny button, so the layer is closed by the destructor to keep
        // begin and end paired.
        ~DimmedWhileDisabled()
        {
            if (dimmed)
                graphics.endTransparencyLayer();
        }

        juce::Graphics& graphics;
        const bool dimmed;
    } dimmedWhileDisabled (g, hasIcon && ! isEnabled());
    auto colour = getPaintColours().text;

    if (hasIcon)
        colour = iconStroke.colour;

    if (vo.colour.getAlpha() != 0)
        colour = vo.getColour();

    const bool darkTheme = getPaintColours().seed.getBrightness() < 0.5f;
    // Forces contrast with the theme: a brightness of 0.5 becomes 0.75 on a dark seed and 0.25 on
    // a light one.
    colour = colour.withBrightness (darkTheme ? juce::jlimit (0.75f, 1.0f, colour.getBrightness())
                                              : juce::jlimit (0.0f, 0.25f, colour.getBrightness()));

    if (! hasIcon && colour.getSaturation() > 0.33f)
        colour = colour.withSaturation (0.33f);

    if (! on || ! isEnabled())
    {
        colour = colour.withMultipliedSaturation (0.3f);

        if (p->highlightWhenOff)
            colour = colour.withRotatedHue (0.1f).withBrightness (0.8f);
    }

    const auto w = getWidth();
    const auto h = getHeight();

    if (w < 10 || h < 10)
        return;

    // The margin is a fifth of the smaller side: a 40 x 20 button gets 4, leaving the icon 32 x
    // 12. Text uses half of it per side.
    const auto B = juce::jmin (h / 5, w / 5);

    if (! hasIcon)
    {
        // Only the tint of the colour survives here; the lightness comes from the palette's text,
        // replacing the brightness chosen above.
        const auto textBrightness = getPaintColours().text.getBrightness();
        auto text = colour.withLightness (textBrightness);

        // Dimmed towards the window, but no further than reads at 4.5:1 there, which
        // keeps 3:1 under the veil of a switched-off panel.
        if (! isEnabled())
        {
            const auto surface = getPaintColours().background;
            text = legibleText (surface.overlaidWith (text.withMultipliedAlpha (StyleSheet::disabledAlpha)), { surface }, smallTextContrast);
        }

        g.setColour (text);
        g.setFont (StyleSheet::withProductFace (juce::Font ((float) juce::jmin (h - 6, 14)), *this));
        g.drawText (caption.isNotEmpty() ? caption : p->getParamName(), B / 2, B / 2, w - B, h - B, juce::Justification::centred, true);
        return;
    }

    auto stroke = colour.interpolatedWith (iconStroke.colour, 0.5f);

    if (stroke.getLightness() > 0.66f)
        stroke = stroke.withLightness (0.66f);

    // A transparent fill is passed through as it is, since blending it would give an outline icon
    // a half-opaque body.
    const auto fill = iconFill.colour.isTransparent() ? iconFill.colour : colour.interpolatedWith (iconFill.colour, 0.5f);

    juce::DrawablePath icon;
    icon.setPath (iconPath);
    icon.setFill (fill);
    icon.setStrokeFill (stroke);
    icon.setStrokeType (juce::PathStrokeType (1.0f, juce::PathStrokeType::curved));
    icon.drawWithin (g, juce::Rectangle<int> (B, B, w - 2 * B, h - 2 * B).toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

void QM_Button::mouseDown (const juce::MouseEvent&)
{
    auto* p = param.get();

    if (! isEnabled() || p == nullptr || p->getValueObject() == nullptr)
        return;

    // The learn menu is asked first. If it takes the press no gesture is opened, and the flag
    // tells mouseUp to close none.
    learnMenuTookPress = p->showLearnMenu (this);

    if (learnMenuTookPress)
        return;

    sharedData->lastTouchedParam = p;
    p->beginGesture();

    if (p->buttonMode == 2 && p->getModulatedValue() == 0.0f)
        p->setValueInternal (1.0f, true);
    else
        p->setValueInternal (p->getValue() == 0.0f ? 1.0f : 0.0f, true);

    // Runs after the value is written and before the gesture ends, so the handler can read the new
    // state. The button must still exist afterwards for the repaint.
    if (onClick)
        onClick();

    repaint();
}

void QM_Button::mouseUp (const juce::MouseEvent&)
{
    auto* p = param.get();

    // The press that opened the learn menu (or repeated the learn prompt) has no release to act on.
    if (p == nullptr || std::exchange (learnMenuTookPress, false))
    {
        repaint();
        return;
    }

    // Written before endGesture, so press and release of a momentary button belong to one gesture.
    if (p->buttonMode == 2 && p->getModulatedValue() != 0.0f)
        p->setValueInternal (0.0f, true);

    p->endGesture();
    repaint();
}
