#include "TessalineBandSplit.h"

namespace
{
// An eighth-order Linkwitz-Riley filter is a fourth-order Butterworth twice over;
// the sum of its low- and high-pass is the all-pass of one Butterworth.
constexpr std::array<float, 4> butterworthTwiceQs { 0.5411961f, 1.3065630f, 0.5411961f, 1.3065630f };

void configure (BiquadCascade& cascade, int type, int sections)
{
    cascade.setFilterType (type);
    cascade.setNumSections (sections);

    for (int s = 0; s < sections; ++s)
        cascade.setSectionQ (s, butterworthTwiceQs[(size_t) s]);
}

juce::AudioBuffer<float> view (juce::AudioBuffer<float>& b, int n) noexcept
{
    return juce::AudioBuffer<float> (b.getArrayOfWritePointers(), juce::jmin (2, b.getNumChannels()), n);
}
} // namespace

TessalineBandSplit::TessalineBandSplit()
{
    configure (lowPassLo(), BiquadCascade::lowPass, 4);
    configure (highPassLo(), BiquadCascade::highPass, 4);
    configure (lowPassHi(), BiquadCascade::lowPass, 4);
    configure (highPassHi(), BiquadCascade::highPass, 4);
    configure (allPassHi(), BiquadCascade::allPass, 2);
}

void TessalineBandSplit::prepare (double sampleRate, int maxBlockSize)
{
    rate = sampleRate;
    const int n = juce::jmax (1, maxBlockSize);
    high.setSize (2, n, false, false, true);

    for (auto* c : { &lowPassLo(), &allPassHi(), &lowPassHi(), &highPassLo(), &highPassHi() })
        c->prepare (n);
}

void TessalineBandSplit::reset() noexcept
{
    for (auto* c : { &lowPassLo(), &allPassHi(), &lowPassHi(), &highPassLo(), &highPassHi() })
        c->reset();
}

void TessalineBandSplit::setCrossovers (float loHz, float hiHz) noexcept
{
    const auto fs = (float) rate;
    lowPassLo().design (fs, loHz, 0.70710677f, 1.0f);
    highPassLo().design (fs, loHz, 0.70710677f, 1.0f);
    lowPassHi().design (fs, hiHz, 0.70710677f, 1.0f);
    highPassHi().design (fs, hiHz, 0.70710677f, 1.0f);
    allPassHi().design (fs, hiHz, 0.70710677f, 1.0f);
}

bool TessalineBandSplit::isGliding() noexcept
{
    for (auto& b : bands)
        if (b.getCascadeA().isRamping() || b.getCascadeB().isRamping())
            return true;

    return false;
}

void TessalineBandSplit::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& middle,
                                  juce::AudioBuffer<float>& outside, int numSamples) noexcept
{
    const int channels = juce::jmin (2, input.getNumChannels());
    const int piece = high.getNumSamples();

    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = juce::jmin (piece, numSamples - start);

        for (int ch = 0; ch < channels; ++ch)
        {
            outside.copyFrom (ch, start, input, ch, start, n);
            middle.copyFrom (ch, start, input, ch, start, n);
        }

        std::array<float*, 2> o { outside.getWritePointer (0, start), outside.getWritePointer (juce::jmin (1, channels - 1), start) };
        std::array<float*, 2> m { middle.getWritePointer (0, start), middle.getWritePointer (juce::jmin (1, channels - 1), start) };
        juce::AudioBuffer<float> low (o.data(), channels, n), mid (m.data(), channels, n);
        auto hi = view (high, n);

        lowPassLo().process (low);
        allPassHi().process (low);
        highPassLo().process (mid);

        for (int ch = 0; ch < channels; ++ch)
            hi.copyFrom (ch, 0, mid, ch, 0, n);

        highPassHi().process (hi);
        lowPassHi().process (mid);

        for (int ch = 0; ch < channels; ++ch)
            low.addFrom (ch, 0, hi, ch, 0, n);
    }
}
