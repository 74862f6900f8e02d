/*
 * Stacks a spectrum, drawn directly in paint(), above four slider children that share the
 * remaining height.
 */
#include "MultiBandEQ_UI.h"

#include "effects/eq/MultiBandEQProcessor.h"

MultiBandEQ_UI::MultiBandEQ_UI (MultiBandEQProcessor* processorToShow)
    : processor (processorToShow)
    , spectrum (&processorToShow->getAnalyser())
{
    for (size_t b = 0; b < bandSliders.size(); ++b)
    {
        // Parameters are counted from 1, so band 0 uses parameter 1.
        auto* param = processor->getParam ((int) b + 1);
        bandSliders[b] = std::make_unique<QM_Slider> (param);
        bandSliders[b]->style = 7;

        if (param != nullptr)
            bandSliders[b]->setTitle (param->getParamName());

        addAndMakeVisible (*bandSliders[b]);
    }

    setName ("MultiBand EQ");
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    // Comes last because it triggers resized(), which needs all four sliders.
    setSize (450, 250);
}

MultiBandEQ_UI::~MultiBandEQ_UI() = default;

void MultiBandEQ_UI::paint (juce::Graphics& g)
{
    spectrum.draw (g);
}

void MultiBandEQ_UI::resized()
{
    const int w = getWidth(), h = getHeight();
    // At 450 by 250 the spectrum gets 137 rows and each slider is 112 by 113.
    const int top = (int) ((float) h * spectrumShare);
    spectrum.setDisplaySize (w, top);

    for (int b = 0; b < 4; ++b)
        bandSliders[(size_t) b]->setBounds (b * (w / 4), top, w / 4, h - top);
}
