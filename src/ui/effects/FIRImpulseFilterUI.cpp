/*
 * Builds the panel of a convolution effect: a framed strip that brightens with the mouse, a bar
 * from a knob array and a button for loading an impulse response. The strip's mouse handlers just
 * set a flag and ask for a repaint; paint then derives the frame's colours from both flags. A
 * click on the button opens a file chooser, whose result comes back through a guarded callback to
 * impulseFileChosen and from there to the processor. The processor must not be null, since
 * building the knobs and loading a file both dereference it.
 */
#include "FIRImpulseFilterUI.h"

#include "PanelFileChoice.h"
#include "effects/space/ConvolutionProcessor.h"
#include "ui/foundation/StyleSheet.h"

juce::Component* ConvolutionProcessor::createUI()
{
    // Nothing here keeps the pointer, so the caller owns the new panel.
    return new FIRImpulseFilterUI (this);
}

//==============================================================================
IR_Histogram::IR_Histogram (ConvolutionProcessor* processorToShow)
    : processor (processorToShow)
{
    // JUCE then skips what lies behind the strip, so paint has to fill the bounds even when it
    // returns early.
    setOpaque (true);
}

IR_Histogram::~IR_Histogram() = default;

std::pair<juce::Colour, juce::Colour> IR_Histogram::frameColours (juce::Colour top, juce::Colour bottom, bool hovered, bool pressed)
{
    auto brighter = [] (juce::Colour c, float factor) { return c.withBrightness (juce::jmin (1.0f, c.getBrightness() * factor)); };

    if (hovered)
    {
        top = brighter (top, 1.2f);
        bottom = brighter (bottom, 1.25f);
    }

    if (pressed)
    {
        bottom = brighter (bottom, 1.5f);
        top = brighter (top, 1.4f);
    }

    return { top, bottom };
}

void IR_Histogram::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    // Opaque: the inside takes the panel's background before the frame is drawn.
    g.fillAll (getPaintColours().background);

    if (w < minimumSide || h < minimumSide)
        return;

    // The bottom colour's hue turns with the width: a strip 280 px wide shifts it by 280 / 15000,
    // about 0.019 of a full turn.
    const auto base = getPaintColours().control;
    const auto [top, bottom] = frameColours (base.withBrightness (base.getBrightness() * 0.5f),
                                             getPaintColours().panel.withRotatedHue ((float) w / 15000.0f), hovered, pressed);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, 0.0f, bottom, 0.0f, (float) h, false));
    g.drawRect (getLocalBounds(), 2);
}

void IR_Histogram::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void IR_Histogram::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void IR_Histogram::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
}

void IR_Histogram::mouseUp (const juce::MouseEvent&)
{
    // JUCE sends the release to the component that took the press, so the flag clears even when
    // the mouse is let go outside.
    pressed = false;
    repaint();
}

//==============================================================================
FIRImpulseFilterUI::FIRImpulseFilterUI (ConvolutionProcessor* processorToShow)
    : processor (processorToShow), strip (processorToShow)
{
    // Added before the knobs, because later children lie in front and the bar's rectangle overlaps
    // the strip at the default size.
    addAndMakeVisible (strip);
    knobs.build (*this, *processor);

    if (const auto* sheet = dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        loadIcon = sheet->folderIcon.createCopy();

    loadButton.setImages (loadIcon.get());
    loadButton.addListener (this);
    loadButton.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    loadButton.setTooltip ("Load IR\nLoad your own impulse responses!");
    loadButton.setTitle ("Load IR");
    loadButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (loadButton);

    // Comes last because it triggers resized, which places a knob that build must already have
    // made.
    setSize (300, 120);
}

FIRImpulseFilterUI::~FIRImpulseFilterUI()
{
    loadButton.removeListener (this);
}

void FIRImpulseFilterUI::resized()
{
    const int w = getWidth(), h = getHeight();
    loadButton.setBounds (w - 42, 2, 40, 40);
    knobs.place (0, { 10, 10, 20, 100 });
    strip.setBounds (10, h - 72, w - 20, 70);
}

void FIRImpulseFilterUI::buttonClicked (juce::Button* b)
{
    if (b != &loadButton)
        return;

    // The chooser is held in a member so that it outlives this call. The panel may be deleted
    // before a file is picked, hence the SafePointer instead of a plain this.
    PanelFileChoice::launch (fileChooser, "Load Impulse Response", PanelFileChoice::impulseResponseExtensions(),
                             [safe = juce::Component::SafePointer<FIRImpulseFilterUI> (this)] (const juce::File& file)
                             {
                                 if (safe != nullptr)
                                     safe->impulseFileChosen (file);
                             });
}

void FIRImpulseFilterUI::impulseFileChosen (const juce::File& file)
{
    PanelFileChoice::loadChosenImpulseResponse (*processor, file);
}
