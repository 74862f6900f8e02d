/*
 * Computes one minimum-phase step residual and stretches it by linear interpolation to a length
 * set by cutoff and oversampling. The constructor fills the shared master table under a mutex and
 * copies it to the output; setCutoff and resample later rebuild the output from that master, so
 * repeated changes do not add up errors. Reads of the master take no lock, which relies on it
 * staying unchanged once filled.
 */
#include "BandLimitedTableBuilder.h"

#include <complex>
#include <mutex>

namespace
{
std::vector<float>& masterStorage()
{
    static std::vector<float> table;
    return table;
}

std::mutex& masterBuildMutex()
{
    static std::mutex m;
    return m;
}

using Complex = std::complex<float>;

/** A plain discrete Fourier transform in single precision; the tables are short
    (161 values) and built once, so the direct form keeps the numbers reproducible. */
std::vector<Complex> dft (const std::vector<Complex>& x, bool inverse)
{
    const auto n = (int) x.size();
    std::vector<Complex> result ((size_t) n);
    const float twoPi = juce::MathConstants<float>::twoPi;
    const float sign = inverse ? 1.0f : -1.0f;

    for (int k = 0; k < n; ++k)
    {
        Complex sum { 0.0f, 0.0f };

        for (int j = 0; j < n; ++j)
        {
            // With 161 values, j * k peaks at 160 * 160 = 25600, which int and float both hold
            // exactly.
            const float angle = (float) (j * k) * twoPi / (float) n;
            sum += x[(size_t) j] * Complex (std::cos (angle), sign * std::sin (angle));
        }

        // Only the inverse divides by n, so a forward and an inverse transform together keep the
        // scale.
        result[(size_t) k] = inverse ? sum / (float) n : sum;
    }

    return result;
}

std::vector<float> buildResidual (int zeroCrossings, float oversampling)
{
    // 10 zero crossings at oversampling 8 give 2 * 10 * 8 + 1 = 161 values, with the sinc's peak
    // at i = 80.
    const int n = (int) (2.0f * (float) zeroCrossings * oversampling + 1.0f);
    const float z = (float) zeroCrossings;
    const float pi = juce::MathConstants<float>::pi;

    // Windowed sinc.
    std::vector<Complex> s ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        // Runs from -0.9 z to 0.9 z, so from -9 to 9 for 10 zero crossings. The Blackman window
        // below falls to about zero at both ends.
        const float x = -0.9f * z + ((float) i / (float) (n - 1)) * 1.8f * z;
        const float sinc = x == 0.0f ? 1.0f : std::sin (pi * x) / (pi * x);
        const float w = 0.42f - 0.5f * std::cos (2.0f * pi * (float) i / (float) (n - 1))
                        + 0.08f * std::cos (4.0f * pi * (float) i / (float) (n - 1));
        s[(size_t) i] = { sinc * w, 0.0f };
    }

    // Real cepstrum.
    auto spectrum = dft (s, false);

    // Keeps the log magnitude and drops the phase; the floor keeps the logarithm finite for an
    // empty bin.
    for (auto& bin : spectrum)
        bin = { std::log (std::max (std::abs (bin), 1.0e-30f)), 0.0f };

    const auto cepstrum = dft (spectrum, true);

    // Fold into a minimum-phase cepstrum.
    std::vector<Complex> folded ((size_t) n, Complex {});
    folded[0] = { cepstrum[0].real(), 0.0f };

    // Doubling the lower half while the upper half stays zero makes the cepstrum one-sided. The
    // exponential of its transform then has minimum phase, which moves the impulse's energy to the
    // front.
    for (int i = 1; i < n / 2; ++i)
        folded[(size_t) i] = { 2.0f * cepstrum[(size_t) i].real(), 0.0f };

    // An even length has a middle value that is its own mirror image, so it counts once.
    if (n % 2 == 0)
        folded[(size_t) (n / 2)] = { cepstrum[(size_t) (n / 2)].real(), 0.0f };

    auto minSpectrum = dft (folded, false);

    for (auto& bin : minSpectrum)
        bin = std::exp (bin);

    const auto impulse = dft (minSpectrum, true);

    // Integrate into a step, normalise, and turn it into its residual.
    std::vector<float> table;
    table.reserve ((size_t) n);
    float sum = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        sum += impulse[(size_t) i].real();
        table.push_back (sum);
    }

    // Scales by the final running sum, so the step settles at 1.
    const auto scale = (float) (1.0 / (double) table.back());

    for (auto& v : table)
        v *= scale;

    // In double, so the first value comes out at exactly 1.
    const double offset = -1.0 - (double) table.front();

    // Each value v becomes 1 + front - v. With a front of 0.01, the first value gives 1 and the
    // last, scaled to 1, gives 0.01.
    for (auto& v : table)
        v = (float) -((double) v + offset);

    return table;
}
} // namespace

BandLimitedTableBuilder::BandLimitedTableBuilder()
{
    buildMasterTable();
    copyMasterToOutput();
}

const std::vector<float>& BandLimitedTableBuilder::getMasterTable() noexcept
{
    return masterStorage();
}

void BandLimitedTableBuilder::buildMasterTable()
{
    // Of two builders made at once, the second waits here and then finds the table filled.
    const std::lock_guard<std::mutex> lock (masterBuildMutex());
    auto& master = masterStorage();

    if (! master.empty())
        return;

    // Called from the constructor, this sees the default settings; oversampling set afterwards
    // changes only the stretch in resample().
    master = buildResidual (zeroCrossings, oversampling);
}

void BandLimitedTableBuilder::copyMasterToOutput()
{
    const auto& master = getMasterTable();
    output.setSize (1, (int) master.size());

    if (! master.empty())
        output.copyFrom (0, 0, master.data(), (int) master.size());
}

void BandLimitedTableBuilder::setCutoff (float newCutoff)
{
    cutoff = juce::jlimit (0.001f, 1.0f, newCutoff);
    resample();
}

void BandLimitedTableBuilder::resample()
{
    const auto& master = getMasterTable();
    const int length = (int) master.size();

    if (length == 0)
        return;

    const auto stretch = (float) ((double) cutoff * 0.5 * (double) oversampling);
    // Cutoff 0.9 at oversampling 4 gives a stretch of 1.8 and 161 / 1.8 = 89 values; cutoff 0.45
    // gives 178. At least one value remains.
    const int d = std::max (1, (int) ((float) length / stretch));

    output.setSize (1, d);
    auto* out = output.getWritePointer (0);

    for (int i = 0; i < d; ++i)
    {
        const double q = (double) i * (double) length / (double) d;
        const int i0 = (int) q;
        // When stretching, q can pass the last index: for d = 178 and i = 177 it is about 160.1.
        // Both indices are then 160 and the last value is held.
        const int i1 = std::min (i0 + 1, length - 1);
        const auto f = (float) (q - (double) i0);
        out[i] = master[(size_t) i0] + f * (master[(size_t) i1] - master[(size_t) i0]);
    }
}
