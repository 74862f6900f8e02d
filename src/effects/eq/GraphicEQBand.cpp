#include "GraphicEQBand.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using Complex = std::complex<double>;
using Coefficients = GraphicEQBand::Coefficients;
constexpr int numeratorTaps = 5;

Complex analogue (bool lowPass, double f0, double q, double f)
{
    const Complex s (0.0, f / f0);
    return (lowPass ? Complex (1.0) : s * s) / (s * s + s / q + 1.0);
}

/** The framework's bilinear design, its edge pre-warped. */
Coefficients bilinear (bool lowPass, double rate, double f, double q)
{
    const double n = 1.0 / std::tan (juce::MathConstants<double>::pi * f / rate), n2 = n * n;
    const double c1 = 1.0 / (1.0 + n / q + n2), a1 = c1 * 2.0 * (1.0 - n2), a2 = c1 * (1.0 - n / q + n2);
    const double g = lowPass ? c1 : c1 * n2, sign = lowPass ? 1.0 : -1.0;
    return { g, sign * 2.0 * g, g, 0.0, 0.0, a1, a2 };
}

/** The analogue poles mapped by z = e^(sT): a1, a2. */
std::pair<double, double> mappedPoles (double rate, double f, double q)
{
    const double w0 = juce::MathConstants<double>::twoPi * f, t = 1.0 / rate, damping = 1.0 / (2.0 * q);

    if (damping < 1.0)
    {
        const double re = -w0 * damping, im = w0 * std::sqrt (1.0 - damping * damping);
        return { -2.0 * std::exp (re * t) * std::cos (im * t), std::exp (2.0 * re * t) };
    }

    const double spread = std::sqrt (damping * damping - 1.0);
    const double p1 = w0 * (-damping + spread), p2 = w0 * (-damping - spread);
    return { -(std::exp (p1 * t) + std::exp (p2 * t)), std::exp ((p1 + p2) * t) };
}

/** The larger radius of the poles of 1 + a1 z^-1 + a2 z^-2. */
double poleRadius (double a1, double a2)
{
    const double discriminant = a1 * a1 - 4.0 * a2;

    if (discriminant < 0.0)
        return std::sqrt (a2);

    const double root = std::sqrt (discriminant);
    return 0.5 * juce::jmax (std::abs (-a1 + root), std::abs (-a1 - root));
}

/** Finite, and its poles no closer to the unit circle than half the mapped poles'
    distance: a fit that rings for seconds would be heard. */
bool isStable (const Coefficients& c, double mappedRadius)
{
    for (auto v : c)
        if (! std::isfinite (v))
            return false;

    return poleRadius (c[5], c[6]) <= 1.0 - 0.5 * (1.0 - mappedRadius);
}

/** Solves rows (each: the columns, then the target) for x in least squares, by
    Householder reflections: the columns span a wide range near the rate's low end. */
bool solveLeastSquares (std::vector<std::array<double, 8>>& rows, int columns, double* x)
{
    const int m = (int) rows.size();
    std::vector<double> v ((size_t) m);

    for (int c = 0; c < columns; ++c)
    {
        double norm = 0.0;

        for (int r = c; r < m; ++r)
            norm += juce::square (rows[(size_t) r][(size_t) c]);

        norm = std::sqrt (norm);
        const double alpha = rows[(size_t) c][(size_t) c] > 0.0 ? -norm : norm;
        double vv = 0.0;

        for (int r = c; r < m; ++r)
        {
            v[(size_t) r] = rows[(size_t) r][(size_t) c] - (r == c ? alpha : 0.0);
            vv += juce::square (v[(size_t) r]);
        }

        if (vv == 0.0)
            return false;

        for (int j = c; j <= columns; ++j)
        {
            double d = 0.0;

            for (int r = c; r < m; ++r)
                d += v[(size_t) r] * rows[(size_t) r][(size_t) j];

            d *= 2.0 / vv;

            for (int r = c; r < m; ++r)
                rows[(size_t) r][(size_t) j] -= d * v[(size_t) r];
        }
    }

    for (int i = columns - 1; i >= 0; --i)
    {
        double sum = rows[(size_t) i][(size_t) columns];

        for (int j = i + 1; j < columns; ++j)
            sum -= rows[(size_t) i][(size_t) j] * x[j];

        if (rows[(size_t) i][(size_t) i] == 0.0)
            return false;

        x[i] = sum / rows[(size_t) i][(size_t) i];
    }

    return true;
}

/** Fits the section to the analogue response over frequencies, the error weighted
    relative to the response down to a tenth of unity: first the numerator alone over
    the mapped poles (always stable), then the poles too by Steiglitz-McBride
    iterations, kept when stable, refined by Gauss-Newton steps on the true error that
    stay inside the unit circle. */
Coefficients fitToAnalogue (bool lowPass, double rate, double f, double q, const std::vector<double>& frequencies)
{
    constexpr double floor = 1.0e-2;
    constexpr int all = numeratorTaps + 2;
    const auto [mappedA1, mappedA2] = mappedPoles (rate, f, q);
    const double mappedRadius = poleRadius (mappedA1, mappedA2);
    std::array<double, all> x {};
    x[numeratorTaps] = mappedA1;
    x[numeratorTaps + 1] = mappedA2;

    std::vector<std::array<double, 8>> rows;
    rows.reserve (2 * frequencies.size());

    auto toCoefficients = [] (const std::array<double, all>& v) -> Coefficients { return { v[0], v[1], v[2], v[3], v[4], v[5], v[6] }; };

    auto evaluate = [&] (double hz, Complex& z1, Complex& ha, Complex& a, Complex& b)
    {
        z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * hz / rate);
        ha = analogue (lowPass, f, q, hz);
        a = 1.0 + z1 * (x[numeratorTaps] + z1 * x[numeratorTaps + 1]);
        b = 0.0;

        for (int j = numeratorTaps - 1; j >= 0; --j)
            b = b * z1 + x[(size_t) j];
    };

    auto addRow = [&rows] (const Complex* columns, int n, Complex target, double weight)
    {
        std::array<double, 8> re {}, im {};

        for (int j = 0; j < n; ++j)
        {
            re[(size_t) j] = weight * columns[j].real();
            im[(size_t) j] = weight * columns[j].imag();
        }

        re[(size_t) n] = weight * target.real();
        im[(size_t) n] = weight * target.imag();
        rows.push_back (re);
        rows.push_back (im);
    };

    // Equation error B - Ha A, weighted by the last denominator.
    auto equationErrorStep = [&] (bool freePoles)
    {
        const int columns = freePoles ? all : numeratorTaps;
        rows.clear();

        for (double hz : frequencies)
        {
            Complex z1, ha, a, b, basis[all];
            evaluate (hz, z1, ha, a, b);
            Complex power = 1.0;

            for (int j = 0; j < numeratorTaps; ++j, power *= z1)
                basis[j] = power;

            basis[numeratorTaps] = -ha * z1;
            basis[numeratorTaps + 1] = -ha * z1 * z1;
            addRow (basis, columns, freePoles ? ha : ha * a, 1.0 / (std::abs (a) * std::sqrt (std::norm (ha) + floor)));
        }

        auto next = x;
        return solveLeastSquares (rows, columns, next.data()) ? next : x;
    };

    x = equationErrorStep (false);

    if (! isStable (toCoefficients (x), mappedRadius))
        return bilinear (lowPass, rate, f, q);

    const auto withMappedPoles = x;

    for (int iteration = 0; iteration < 10; ++iteration)
        x = equationErrorStep (true);

    if (! isStable (toCoefficients (x), mappedRadius))
        x = withMappedPoles;

    // The true error Ha - B / A, linearised around the last fit.
    for (int iteration = 0; iteration < 10; ++iteration)
    {
        rows.clear();

        for (double hz : frequencies)
        {
            Complex z1, ha, a, b, basis[all];
            evaluate (hz, z1, ha, a, b);
            Complex power = 1.0;

            for (int j = 0; j < numeratorTaps; ++j, power *= z1)
                basis[j] = power / a;

            basis[numeratorTaps] = -b * z1 / (a * a);
            basis[numeratorTaps + 1] = -b * z1 * z1 / (a * a);
            addRow (basis, all, ha - b / a, 1.0 / std::sqrt (std::norm (ha) + floor));
        }

        std::array<double, all> step {};

        if (! solveLeastSquares (rows, all, step.data()))
            break;

        for (double scale = 1.0; scale > 1.0e-3; scale *= 0.5)
        {
            auto next = x;

            for (size_t j = 0; j < (size_t) all; ++j)
                next[j] += scale * step[j];

            if (isStable (toCoefficients (next), mappedRadius))
            {
                x = next;
                break;
            }
        }
    }

    return toCoefficients (x);
}
} // namespace

GraphicEQBand::Coefficients GraphicEQBand::design (bool lowPass, double sampleRate, double frequency, double q)
{
    // Evenly up to the top of the fit, and closely around the edge and its resonance.
    const double top = juce::jmin (0.22 * sampleRate, 24000.0);

    // An edge above the fitted range (the upper edges at 44.1 and 48 kHz) has nothing to fit.
    if (frequency < 0.01 * sampleRate || frequency >= top)
        return bilinear (lowPass, sampleRate, frequency, q);

    std::vector<double> frequencies;

    for (int k = 0; k <= 200; ++k)
        frequencies.push_back (top * k / 200.0);

    for (double ratio : { 0.125, 0.25, 0.5, 0.7, 1.0, 1.4, 2.0, 4.0 })
        if (frequency * ratio < top)
            frequencies.push_back (frequency * ratio);

    for (double offset : { -1.0, -0.5, -0.25, 0.25, 0.5, 1.0 })
        if (const double hz = frequency * (1.0 + offset / q); hz > 0.0 && hz < top)
            frequencies.push_back (hz);

    return fitToAnalogue (lowPass, sampleRate, frequency, q, frequencies);
}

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
        const auto [b0, b1, b2, b3, b4, a1, a2] = stage.c;
        auto& state = stage.state[(size_t) channel];
        double s1 = state[0], s2 = state[1], s3 = state[2], s4 = state[3];

        for (int i = 0; i < n; ++i)
        {
            const double x = samples[i];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y + s3;
            s3 = b3 * x + s4;
            s4 = b4 * x;
            samples[i] = (float) y;
        }

        // Silence decays into the denormal range; non-finite state would never leave.
        auto clean = [] (double v) { return std::isfinite (v) && std::abs (v) > 1.0e-30 ? v : 0.0; };
        state = { clean (s1), clean (s2), clean (s3), clean (s4) };
    }
}
