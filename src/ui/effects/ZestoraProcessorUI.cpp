/*
 * Combines the panel of the processor's inner equaliser with a narrow column of two switches and
 * two knobs. The children are created before setSize, because that call runs resized, which places
 * them from left to right and top to bottom.
 */
#include "ZestoraProcessorUI.h"

#include "TransferCurve.h"
#include "effects/drive/ZestoraProcessor.h"

namespace
{
constexpr int buttonWidth = 50, buttonHeight = 22;
} // namespace

ZestoraProcessorUI::ZestoraProcessorUI (ZestoraProcessor* processorToShow)
    : processor (processorToShow)
    , limitButton (processorToShow->getParam (ZestoraProcessor::useLimiterIndex))
    , filterButton (processorToShow->getParam (ZestoraProcessor::filterMixIndex))
{
    knobs.build (*this, *processor);

    for (auto* k : knobs)
        k->forceKnobShape = true;

    transferCurve = processor->getCompressor().createTransferCurve();
    addAndMakeVisible (*transferCurve);

    // Takes ownership of the raw pointer. A null result is accepted, and resized checks for it as
    // well.
    equaliserPanel.reset (processor->getEqualiser().createUI());

    if (equaliserPanel != nullptr)
        addAndMakeVisible (*equaliserPanel);

    addAndMakeVisible (limitButton);
    addAndMakeVisible (filterButton);
    setSize (670, 280);
}

ZestoraProcessorUI::~ZestoraProcessorUI() = default;

void ZestoraProcessorUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // Keeps 58 pixels for the right column. At 670 by 280 the equaliser ends at x = 612, and the
    // column starts at 616.
    const juce::Rectangle<int> e (0, 4, juce::jmax (0, w - 58), juce::jmax (0, h - 4));

    if (equaliserPanel != nullptr)
        equaliserPanel->setBounds (e);

    const int a = e.getRight() + 4;
    limitButton.setBounds (a, 4, buttonWidth, buttonHeight);
    filterButton.setBounds (a, limitButton.getBottom(), buttonWidth, buttonHeight);

    const int f = filterButton.getBottom() + 4;
    // Halves what is left below the switches, less two 4-pixel gaps: (280 - 52 - 8) / 2 = 110,
    // putting the knobs at y = 52 and 166.
    const int k = juce::jmax (0, (int) ((float) (h - f - 8) * 0.5f));
    const int kw = juce::jmax (0, w - a - 4);
    knobs.place (ZestoraProcessor::qIndex, { a, f, kw, k });
    knobs.place (ZestoraProcessor::mixIndex, { a, f + k + 4, kw, k });
}
