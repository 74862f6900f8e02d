#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class MySharedData;

/** Draws the shared 128 x 128 soft-edge image: a rounded square, opaque in its
    middle and fading to nothing at its border. */
void drawSoftEdgeImage (juce::Image& image);

/** Fades a component's rendering out towards its edges: the image is multiplied
    by a mask drawn nine-slice from the shared 128 x 128 soft-edge image, with a
    border of amount x the image's size (at most 40 pixels). The mask is drawn
    once per size and amount. Message thread only.
*/
class EdgeFadeFilter : public juce::ImageEffectFilter
{
public:
    explicit EdgeFadeFilter (float amount);
    ~EdgeFadeFilter() override;

    void applyEffect (juce::Image& sourceImage, juce::Graphics& destContext, float scaleFactor, float alpha) override;

    /** The mask of the last image, single channel, its size. */
    const juce::Image& getMask() const noexcept { return mask; }

    /** The mask for an image of w x h (drawn when the size or amount changed). */
    const juce::Image& getMaskFor (int w, int h);

    /** The border in pixels for an image of w x h: truncated fractions, never over 40. */
    static int borderFor (int w, int h, float amount) noexcept;

    /** Multiplies every premultiplied pixel of image by the mask value m at that
        pixel: 0 clears it, 255 keeps it, any other scales each byte by (m + 1) / 256. */
    static void multiplyByMask (juce::Image& image, const juce::Image& mask);

private:
    void drawMask (int w, int h);

    float amount;
    juce::Image mask;
    juce::Image faded; // the masked copy where the target cannot be reached, kept per size
    int cachedWidth = 0, cachedHeight = 0;
    float cachedAmount = 0.0f;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EdgeFadeFilter)
};
