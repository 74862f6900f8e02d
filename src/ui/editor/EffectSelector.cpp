/*
 * Draws the name of what a slot holds and opens the plug-in menu on a press. It listens to the
 * slot, whose change messages trigger a repaint, and paint asks getDisplayedText afresh, so no
 * name is stored that could go stale. A null slot is allowed throughout.
 */
#include "EffectSelector.h"

#include "PluginMenu.h"
#include "ui/foundation/StyleSheet.h"

EffectSelector::EffectSelector (PluginReferencer::Ptr s) : slot (std::move (s)), sharedData (getSharedData())
{
    setName ("Effect Selector");
    setTitle ("Effect");

    if (slot != nullptr)
        slot->addChangeListener (this);
}

EffectSelector::~EffectSelector()
{
    // The slot can outlive this box and must not keep a dead listener.
    if (slot != nullptr)
        slot->removeChangeListener (this);
}

juce::String EffectSelector::getDisplayedText() const
{
    if (slot == nullptr)
        return " - ";

    if (auto* node = slot->getEffect())
        return node->getEffectName();

    return "<load>";
}

// Uses only the size of bounds, not its position. For 100 x 20, m = 20 and e = 80, so the tip is
// at (90, 13) and the upper corners at (94, 9) and (86, 9).
juce::Path EffectSelector::triangleFor (juce::Rectangle<int> bounds)
{
    const auto m = (float) juce::jmin (bounds.getWidth(), bounds.getHeight());
    const auto e = (float) bounds.getWidth() - m;
    juce::Path p;
    p.addTriangle (e + 0.5f * m, 0.65f * m, e + 0.7f * m, 0.45f * m, e + 0.3f * m, 0.45f * m);
    return p;
}

void EffectSelector::mouseDown (const juce::MouseEvent&)
{
    if (slot != nullptr)
        PluginMenu::showFor (*this, slot, juce::PopupMenu::Options().withTargetComponent (this));
}

void EffectSelector::paint (juce::Graphics& g)
{
    updateShiftedColours();
    const int w = getWidth(), h = getHeight();

    g.setColour (getPaintColours().background);
    g.fillRect (1, 1, w - 2, h - 2);

    const auto text = getDisplayedText();
    // A width of w - h keeps the text out of the triangle's square.
    const juce::Rectangle<int> textArea (3, 2, w - h, h - 4);
    const auto justification = juce::Justification::centredLeft;
    g.setColour (getPaintColours().text);

    if (slot != nullptr && slot->getEffect() != nullptr)
    {
        g.setFont (StyleSheet::withProductFace (juce::Font (12.0f, juce::Font::italic), *this));

        if (text != "Effect")
            g.drawFittedText (text, textArea, justification, 1, 0.5f);
        else
            g.drawText (text, textArea, justification, false);
    }
    else
    {
        g.setFont (StyleSheet::withProductFace (juce::Font ((float) (h - 3)), *this));
        g.drawText (text, textArea, justification, false);
    }

    const auto alpha = 0.15f * (isEnabled() ? 1.0f : 0.3f);
    g.setColour (getPaintColours().text.withAlpha (alpha));
    g.fillPath (triangleFor (getLocalBounds()));
}
