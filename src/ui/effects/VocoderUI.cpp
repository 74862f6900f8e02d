/*
 * Places three knobs at fixed positions and stays registered with the processor for its whole
 * life, repeating the layout on each change message.
 */
#include "VocoderUI.h"

#include "effects/spectral/Vocoder.h"

VocoderUI::VocoderUI (Vocoder* processorToShow)
    : processor (processorToShow)
{
    knobs.build (*this, *processor);
    processor->addChangeListener (this);
    resized();
    setSize (600, 250);
}

VocoderUI::~VocoderUI()
{
    // The broadcaster keeps a plain pointer, so the vocoder must still exist here.
    processor->removeChangeListener (this);
}

void VocoderUI::resized()
{
    constexpr int side = 80;
    const int xs[] = { 10, 120, 240 };

    for (int k = 0; k < 3; ++k)
        knobs.place (k, { xs[k], 10, side, side });
}
