/*
 * Lays out the overdrive panel and labels its three sections. The constructor builds the knobs,
 * the scope, the transfer curve and the equaliser's panel, and its closing setSize runs resized,
 * which places them from left to right. paint then puts each title over the bounds that resized
 * gave the component.
 */
#include "OverdriveUI.h"

#include "TransferCurve.h"
#include "effects/drive/OverdriveProcessor.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
constexpr int bar = 15;
} // namespace

OverdriveUI::OverdriveUI (OverdriveProcessor* processorToShow)
    : processor (processorToShow)
    , scope (processorToShow)
{
    knobs.build (*this, *processor);

    // These five are the knobs resized puts in the row under the scope.
    for (int k = 3; k <= 7; ++k)
        if (auto* knob = knobs.knob (k))
            knob->forceKnobShape = true;

    addAndMakeVisible (scope);
    transferCurve = processor->getCompressor().createTransferCurve();
    addAndMakeVisible (*transferCurve);

    equaliserPanel.reset (processor->getToneEqualiser().createUI());

    if (equaliserPanel != nullptr)
        addAndMakeVisible (*equaliserPanel);

    // Comes last because it calls resized, which uses transferCurve without a null check.
    setSize (700, 220);
}

OverdriveUI::~OverdriveUI() = default;

void OverdriveUI::paint (juce::Graphics& g)
{
    const auto labelOver = [&] (const juce::Component* c, const char* title)
    {
        // The strip lies above the component, so the 12 pixels resized leaves at the top must hold
        // labelHeight.
        if (c != nullptr)
            drawSectionLabel (g, *this, juce::Rectangle<int> (c->getX(), c->getY() - labelHeight, c->getWidth(), labelHeight).toFloat(), title, false);
    };

    labelOver (&scope, "Distortion");
    labelOver (equaliserPanel.get(), "Equalizer");
    labelOver (transferCurve.get(), "Compressor");
}

void OverdriveUI::resized()
{
    const int w = getWidth(), h = getHeight();
    knobs.place (2, { 0, 0, 20, h });

    const int a = 24;
    const juce::Rectangle<int> s (a, 12, (int) ((float) w * 0.4f), juce::jmax (0, (int) ((float) h * 0.7f) - 12));
    scope.setBounds (s);

    // The last knob starts at 4.2 units and is one wide, hence 5.2 units across the scope's width.
    const float g = (float) w * 0.4f / 5.2f;
    const float steps[] = { 0.0f, 1.2f, 2.2f, 3.2f, 4.2f };

    for (int i = 0; i < 5; ++i)
        knobs.place (3 + i, { a + (int) (steps[i] * g), s.getBottom() + 4, (int) g, juce::jmax (0, h - s.getBottom() - 4) });

    const juce::Rectangle<int> e (s.getRight() + 4, 12, (int) ((float) w * 0.2f), juce::jmax (0, h - 17));

    if (equaliserPanel != nullptr)
        equaliserPanel->setBounds (e);

    // At 700 x 220 the curve spans x 472 to 660 and the bars on its right end at 697.
    const int o = e.getRight() + 24;
    const juce::Rectangle<int> t (o, 12, juce::jmax (0, w - o - 40), juce::jmax (0, h - 32));
    transferCurve->setBounds (t);
    knobs.place (12, { t.getX() - 17, t.getY(), bar, t.getHeight() });
    knobs.place (13, { t.getX(), t.getBottom(), t.getWidth(), bar });

    const int right = t.getRight() + 5;
    knobs.place (14, { right, t.getY(), bar, t.getHeight() });
    knobs.place (1, { right + 17, t.getY(), bar, t.getHeight() });
}
