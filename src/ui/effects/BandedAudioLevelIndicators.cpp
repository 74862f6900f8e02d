/*
 * Draws three threshold bars from the compressor's parameters and turns drags back into threshold
 * changes. paint() reads the parameters afresh on each pass, driven by the header's refresh timer,
 * so the meter keeps no copy of them. mouseDrag() picks the band through bandAt() and writes to
 * that band's compressor.
 */
#include "BandedAudioLevelIndicators.h"

#include "effects/dynamics/MBandCompressorProcessor.h"

BandedAudioLevelIndicators::BandedAudioLevelIndicators (MBandCompressorProcessor* processorToShow)
    : processor (processorToShow)
{
}

BandedAudioLevelIndicators::~BandedAudioLevelIndicators() = default;

int BandedAudioLevelIndicators::bandAt (float y, int h) noexcept
{
    const int third = h / 3;

    if (third <= 0 || ! std::isfinite (y))
        return -1;

    // Rows from the top: high, mid, low. Truncation keeps a drag just above the top on row 0.
    const int row = juce::jlimit (0, 2, (int) juce::jlimit (-4.0f, 4.0f, y / (float) third));
    // Rows count downwards but bands count upwards, hence the flip: at h = 120 a third is 40, so y
    // = 50 gives row 1 and band 1, while y = 10 gives row 0 and band 2.
    return 2 - row;
}

void BandedAudioLevelIndicators::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float fw = (float) w;
    const auto& colours = getPaintColours();
    g.setGradientFill (juce::ColourGradient (colours.control, 0.0f, 0.0f, colours.background, fw, 0.0f, false));
    g.fillAll();

    // The first three parameters belong to no band and the rest divide evenly: 18 parameters give
    // a stride of 5, with thresholds at 3, 8 and 13.
    const int stride = (processor->getNumParams() - 3) / 3;

    for (int band = 0; band < 3; ++band)
    {
        auto* threshold = processor->getParam (3 + stride * band);
        auto* ratio = processor->getParam (4 + stride * band);

        if (threshold == nullptr || ratio == nullptr)
            continue;

        const float t = juce::jlimit (0.0f, 1.0f, threshold->getValue());
        const float r = juce::jlimit (0.0f, 1.0f, ratio->getValue());
        const float x = (1.0f - t) * fw;
        const auto y = (float) rowTops[band];

        // At width 200, t = 0.75 makes x = 50 and starts the bar at 150. The shading then ends at
        // 201 for r = 0 and at 151 for r = 1; the extra pixel keeps the gradient's two points
        // apart.
        g.setGradientFill (juce::ColourGradient (colours.control, fw - x, 0.0f, colours.shadow, fw + 1.0f - r * x, 0.0f, false));
        g.fillRect (fw - x, y, x, (float) rowHeight);
        g.setColour (colours.control);
        g.drawRect (fw - x, y, x + 1.0f, (float) rowHeight, 1.0f);
    }

    g.setColour (colours.text);
    g.drawRect (0.0f, 0.0f, fw, (float) (h - 1), 1.0f);
}

void BandedAudioLevelIndicators::mouseDrag (const juce::MouseEvent& e)
{
    const int band = bandAt (e.position.y, getHeight());

    if (band < 0 || getWidth() <= 0)
        return;

    if (auto* threshold = processor->getCompressor (band).getParam (3))
    {
        threshold->beginChangeGesture();
        threshold->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, e.position.x / (float) getWidth()));
        threshold->endChangeGesture();
        repaint();
    }
}
