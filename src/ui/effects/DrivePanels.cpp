// The panels of the drive effects: defined here, beside the controls they
// build, so that the effects' own files include no user interface.
#include "BitCrusherUI.h"
#include "EffectEditor.h"
#include "OverdriveUI.h"
#include "ZestoraProcessorUI.h"
#include "ui/foundation/StyleSheet.h"

#include "effects/drive/BitCrusherProcessor.h"
#include "effects/drive/OverdriveProcessor.h"
#include "effects/drive/ZestoraProcessor.h"

juce::Component* BitCrusherProcessor::createUI()
{
    return new BitCrusherUI (this);
}

juce::AudioProcessorEditor* BitCrusherProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff008080);
    options.seedTarget = juce::Colour (0xffee82ee);
    // Four fifths of the way from the base to the target gives about (190, 130, 216). The
    // brightness then darkens it while keeping its hue, so the seed is a very dark violet.
    options.seedAmount = 0.8f;
    options.brightness = 0.1f;
    // The panel is built as an argument, hence before createEffectEditor sets the seed: its
    // constructor still sees the earlier colours.
    return createEffectEditor (*this, createUI(), options);
}

juce::Component* OverdriveProcessor::createUI()
{
    return new OverdriveUI (this);
}

juce::AudioProcessorEditor* OverdriveProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xff6b8e23);
    // With no target set, the base is used as it is and only darkened.
    options.brightness = 0.1f;
    return createEffectEditor (*this, createUI(), options);
}

juce::Component* ZestoraProcessor::createUI()
{
    return new ZestoraProcessorUI (this);
}

namespace
{
/** The five colours Zestora's editor sets over its seed's. */
juce::Colour zestoraColour (int colourId)
{
    const juce::Colour red (0xffff0000), orangeRed (0xffff4500);
    // The hue turns backwards and wraps round: red goes from 0 to 0.88, towards magenta.
    // Saturation and brightness are replaced, not scaled, so a brightness of 0 gives black
    // whatever the hue.
    const auto warm = [] (juce::Colour c, float saturation, float brightness)
    { return c.withRotatedHue (-0.12f).withSaturation (saturation).withBrightness (brightness); };

    switch (colourId)
    {
        case 10000: return warm (red, 0.6f, 0.0f);
        case 10001: return warm (red, 0.6f, 0.2f);
        case 10020: return warm (red, 0.6f, 0.4f);
        case 10002: return warm (orangeRed, 0.8f, 0.4f);
        case 10005: return juce::Colour (0xfff0f8ff);
        // A transparent colour. An id added to the list in createEditor needs its own case here,
        // or the sheet is given this one.
        default: return {};
    }
}
} // namespace

juce::AudioProcessorEditor* ZestoraProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = juce::Colour (0xffff0000);
    options.brightness = 0.1f;
    // Runs after the seed is set, so these five replace what the seed gave for the same ids.
    options.extraColours = [] (StyleSheet& sheet)
    {
        for (const int id : { 10000, 10001, 10020, 10002, 10005 })
            sheet.setColour (id, zestoraColour (id));
    };
    return createEffectEditor (*this, createUI(), options);
}
