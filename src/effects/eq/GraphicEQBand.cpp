#include "GraphicEQBand.h"

GraphicEQBand::GraphicEQBand (bool withLowPass, bool withHighPass) : hasLowPass (withLowPass), hasHighPass (withHighPass)
{
    for (auto& stage : filters)
        for (auto& f : stage)
        {
            f.coefficients = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
            f.reset();
        }
}

void GraphicEQBand::setStageCoefficients (int stage, const Coefficients& c) noexcept
{
    for (auto& f : filters[(size_t) stage])
        std::copy (c.begin(), c.end(), f.coefficients->getRawCoefficients());
}

void GraphicEQBand::reset() noexcept
{
    for (auto& stage : filters)
        for (auto& f : stage)
            f.reset();
}

void GraphicEQBand::filter (int channel, float* samples, int n) noexcept
{
    juce::dsp::AudioBlock<float> block (&samples, 1, (size_t) n);
    const juce::dsp::ProcessContextReplacing<float> context (block);

    for (int stage = 0; stage < 2; ++stage)
        if (hasStage (stage))
            filters[(size_t) stage][(size_t) channel].process (context); // ends by zeroing state within 1e-8
}
