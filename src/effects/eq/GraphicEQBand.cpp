#include "GraphicEQBand.h"

#include <cmath>

GraphicEQBand::GraphicEQBand (bool withLowPass, bool withHighPass) : hasLowPass (withLowPass), hasHighPass (withHighPass)
{
}

void GraphicEQBand::setStageCoefficients (int stage, const Coefficients& c) noexcept
{
    stages[(size_t) stage].c = c;
}

void GraphicEQBand::reset() noexcept
{
    for (auto& s : stages)
        s.state = {};
}

void GraphicEQBand::filter (int channel, float* samples, int n) noexcept
{
    for (int index = 0; index < 2; ++index)
    {
        if (! hasStage (index))
            continue;

        auto& stage = stages[(size_t) index];
        const auto [b0, b1, b2, a1, a2] = stage.c;
        auto& state = stage.state[(size_t) channel];
        double s1 = state[0], s2 = state[1];

        for (int i = 0; i < n; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            samples[i] = (float) y;
        }

        // Silence decays into the denormal range; non-finite state would never leave.
        auto clean = [] (double v) { return std::isfinite (v) && std::abs (v) > 1.0e-30 ? v : 0.0; };
        state = { clean (s1), clean (s2) };
    }
}
