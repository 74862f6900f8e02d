#include "GaussianNoise.h"

#include <array>
#include <bit>
#include <cmath>

namespace
{
constexpr int layers = 128;
// The start of the tail and each layer's area for f(x) = exp(-x^2 / 2) in 128 layers.
constexpr double tailStart = 3.442619855899;
constexpr double layerArea = 9.91256303526217e-3;
constexpr double unitOf53Bits = 1.0 / 9007199254740992.0;

double curve (double x) noexcept { return std::exp (-0.5 * x * x); }

/** Layer i spans x in [0, edge[i]) between heights height[i] and height[i + 1]; layer 0
    is the base rectangle with the tail beyond tailStart folded into its width. */
struct Layers
{
    std::array<double, layers + 1> edge {}, height {};

    Layers() noexcept
    {
        height[1] = curve (tailStart);
        edge[0] = layerArea / height[1];
        edge[1] = tailStart;

        for (int i = 1; i < layers - 1; ++i)
        {
            edge[(size_t) i + 1] = std::sqrt (-2.0 * std::log (layerArea / edge[(size_t) i] + height[(size_t) i]));
            height[(size_t) i + 1] = curve (edge[(size_t) i + 1]);
        }

        edge[layers] = 0.0;
        height[layers] = 1.0;
    }
};

const Layers table;

inline double fromBits (std::uint64_t bits) noexcept { return (double) (std::int64_t) (bits >> 11) * unitOf53Bits; }
} // namespace

double GaussianNoise::uniformAboveZero() noexcept
{
    return (double) ((nextBits() >> 11) + 1) * unitOf53Bits;
}

double GaussianNoise::outsideRectangle (unsigned layer, double x) noexcept
{
    for (;;)
    {
        if (layer == 0)
        {
            // Beyond the base rectangle: the tail past tailStart, drawn exactly.
            double a, b;

            do
            {
                a = -std::log (uniformAboveZero()) / tailStart;
                b = -std::log (uniformAboveZero());
            } while (b + b < a * a);

            return tailStart + a;
        }

        // In the wedge between the rectangle and the curve: under the curve or draw again.
        const double y = table.height[layer] + fromBits (nextBits()) * (table.height[layer + 1] - table.height[layer]);

        if (y < curve (x))
            return x;

        const auto bits = nextBits();
        layer = (unsigned) (bits & (layers - 1));
        x = fromBits (bits) * table.edge[layer];

        if (x < table.edge[layer + 1])
            return x;
    }
}

namespace
{
/** The ziggurat's first try on one draw: the low seven bits choose the layer, the eighth
    the sign, the top 53 the place in the layer. True when it lands inside the layer's
    rectangle; x is the size either way. */
inline bool firstTry (std::uint64_t bits, unsigned& layer, double& x) noexcept
{
    layer = (unsigned) (bits & (layers - 1));
    x = fromBits (bits) * table.edge[layer];
    return x < table.edge[layer + 1];
}

/** The sign from the draw's eighth bit, set without a branch (the sign is a coin toss). */
inline float withSign (double size, std::uint64_t bits) noexcept
{
    const auto magnitude = std::bit_cast<std::uint32_t> ((float) size);
    return std::bit_cast<float> (magnitude | ((std::uint32_t) (bits & layers) << 24));
}
} // namespace

float GaussianNoise::next() noexcept
{
    const auto bits = nextBits();
    unsigned layer;
    double x;

    if (! firstTry (bits, layer, x))
        x = outsideRectangle (layer, x);

    return withSign (x, bits);
}

void GaussianNoise::fill (float* destination, int n) noexcept
{
    // The generator's state stays in a register; it goes back to the member only for the rare other draws.
    auto weyl = state;

    for (int i = 0; i < n; ++i)
    {
        const auto bits = mix (weyl);
        unsigned layer;
        double x;

        if (! firstTry (bits, layer, x))
        {
            state = weyl;
            x = outsideRectangle (layer, x);
            weyl = state;
        }

        destination[i] = withSign (x, bits);
    }

    state = weyl;
}
