/*
 * Runs a stereo chain of second-order filters whose coefficients glide to each new design. The
 * setters only store values; design turns them into per-section targets in the ramps, and process
 * moves the ramps on and writes their values into the filters' own coefficient arrays. Audio is
 * copied to a double scratch, run through one section after another and copied back, so the
 * scratch length bounds how much is handled at once.
 */
#include "BiquadCascade.h"

#include <cmath>

namespace
{
constexpr int defaultScratchLength = 4096;
} // namespace

//==============================================================================
BiquadCascade::BiquadCascade()
{
    for (auto& section : sections)
        for (auto& f : section)
        {
            // Second-order from the start, so the raw array holds the five values runSection
            // writes. Each filter owns its object because left and right differ while a ramp runs.
            f.coefficients = new juce::dsp::IIR::Coefficients<double> (0.0, 0.0, 0.0, 1.0, 0.0, 0.0);
            // Sizes the filter's state for that order here, so the first block need not allocate.
            f.reset();
        }

    scratch.setSize (2, defaultScratchLength);
}

void BiquadCascade::prepare (int maxBlockSize)
{
    // At least one sample, because process advances by the scratch length and a length of 0 would
    // never finish.
    scratch.setSize (2, juce::jmax (1, maxBlockSize));
    reset();
}

// Clears only the filters' memory; ramps and targets stay, so a glide under way continues from
// where it was.
void BiquadCascade::reset() noexcept
{
    for (auto& section : sections)
        for (auto& f : section)
            f.reset();
}

void BiquadCascade::setFilterType (int type) noexcept
{
    jassert (type >= lowPass && type <= allPass);
    filterType = juce::jlimit ((int) lowPass, (int) allPass, type);
}

void BiquadCascade::setSectionQ (int section, float q) noexcept
{
    // A negative or non-finite Q becomes 0, which hands the section back to design's Q.
    if (section >= 0 && section < maxSections)
        sectionQs[(size_t) section] = std::isfinite (q) ? juce::jmax (0.0f, q) : 0.0f;
}

void BiquadCascade::setNumSections (int n) noexcept
{
    numSections = juce::jlimit (1, maxSections, n);
}

void BiquadCascade::setChannelEnabled (int channel, bool shouldProcess) noexcept
{
    channelEnabled[(size_t) (channel & 1)] = shouldProcess;
}

bool BiquadCascade::isRamping() const noexcept
{
    for (int s = 0; s < numSections; ++s)
        for (auto& r : ramps[(size_t) s])
            if (r.isRunning())
                return true;

    return false;
}

void BiquadCascade::design (float sampleRate, float frequency, float q, float linearGain) noexcept
{
    if (sampleRate <= 0.0f)
        return;

    // Set before the early return below, so a zero frequency or Q still starts processing with
    // whatever targets exist. The values remembered next are the requested ones, not the limited
    // ones.
    designed = active = true;
    lastFrequency = frequency;
    lastGain = linearGain;
    lastQ = q;

    if (frequency == 0.0f || q == 0.0f)
        return;

    const double fc = limitFrequency (sampleRate, frequency);
    // The sections multiply, so each takes the nth root of the gain: 4 over two sections is 2
    // each. After changing the section count, a new design is needed to share the gain out again.
    const double gs = std::pow (juce::jmax (1.0e-6f, linearGain), 1.0f / (float) numSections);

    // Sections beyond numSections get targets too, but their ramps stand still until they are in
    // use.
    for (size_t s = 0; s < (size_t) maxSections; ++s)
    {
        const double qc = juce::jmax (1.0e-3f, sectionQs[s] > 0.0f ? sectionQs[s] : std::abs (q));
        std::array<double, 5> normalised {};

        if (! designSection (filterType, (double) sampleRate, fc, qc, gs, normalised))
            continue;

        for (size_t k = 0; k < 5; ++k)
            ramps[s][k].setTarget (normalised[k]);
    }
}

double BiquadCascade::limitFrequency (float sampleRate, float frequency) noexcept
{
    // The designers need a frequency below Nyquist.
    return juce::jlimit (20.0f, juce::jmin (20000.0f, 0.45f * sampleRate), frequency);
}

bool BiquadCascade::designSection (int type, double rate, double fc, double qc, double gs,
                                   std::array<double, 5>& coefficients) noexcept
{
    using AC = juce::dsp::IIR::ArrayCoefficients<double>;
    std::array<double, 6> c {};

    switch (type)
    {
        case lowPass:   c = AC::makeLowPass (rate, fc, qc); break;
        case highPass:  c = AC::makeHighPass (rate, fc, qc); break;
        case bandPass:  c = AC::makeBandPass (rate, fc, qc); break;
        case notch:     c = AC::makeNotch (rate, fc, qc); break;
        case lowShelf:  c = AC::makeLowShelf (rate, fc, qc, gs); break;
        case highShelf: c = AC::makeHighShelf (rate, fc, qc, gs); break;
        case allPass:   c = AC::makeAllPass (rate, fc, qc); break;
        // Peak has no case of its own and lands here.
        default:        c = AC::makePeakFilter (rate, fc, qc, gs); break;
    }

    const double a0 = c[3];

    if (a0 == 0.0)
        return false;

    // Drops a0, which is 1 after the division, leaving the order the ramps and raw arrays share.
    coefficients = { c[0] / a0, c[1] / a0, c[2] / a0, c[4] / a0, c[5] / a0 };
    return true;
}

void BiquadCascade::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! (designed && active))
        return;

    const int n = buffer.getNumSamples();
    const int piece = scratch.getNumSamples();

    // With a scratch of 4096, a block of 10000 samples runs as 4096, 4096 and 1808.
    for (int start = 0; start < n; start += piece)
        processPiece (buffer, start, juce::jmin (piece, n - start));
}

void BiquadCascade::processPiece (juce::AudioBuffer<float>& buffer, int start, int n) noexcept
{
    const int channels = juce::jmin (2, buffer.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* in = buffer.getReadPointer (ch, start);
        double* out = scratch.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            out[i] = (double) in[i];
    }

    for (int s = 0; s < numSections; ++s)
        runSection (s, channels, n);

    for (int ch = 0; ch < channels; ++ch)
    {
        const double* in = scratch.getReadPointer (ch);
        float* out = buffer.getWritePointer (ch, start);

        for (int i = 0; i < n; ++i)
            out[i] = (float) in[i];
    }
}

void BiquadCascade::runSection (int s, int channels, int n) noexcept
{
    auto& sectionRamps = ramps[(size_t) s];
    auto& filters = sections[(size_t) s];
    double* left = filters[0].coefficients->getRawCoefficients();
    double* right = filters[1].coefficients->getRawCoefficients();

    for (int i = 0; i < n;)
    {
        bool moving = false;

        // Comparing with the filter's own coefficient as well keeps the long run from starting
        // before the target has been written there.
        for (size_t k = 0; k < 5; ++k)
            moving = moving || sectionRamps[k].isRunning() || left[k] != sectionRamps[k].target;

        // While coefficients move, short pieces follow them; otherwise the rest in one go.
        const int len = moving ? juce::jmin (rampPieceLength, n - i) : n - i;

        if (moving)
        {
            // A full piece of 10 samples takes 19 + 1 steps, so 22 pieces use 440 of the 441; in
            // the 23rd, advance is cut to the one step left and both channels land on the target.
            for (size_t k = 0; k < 5; ++k)
            {
                auto& r = sectionRamps[k];

                if (! (r.isRunning() || left[k] != r.target))
                    continue;

                // Two steps a sample, the right channel one step ahead of the left.
                left[k] = r.advance (2 * len - 1);
                right[k] = r.advance (1);
            }
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            // A disabled channel passes unchanged, yet its coefficients have moved above, so they
            // are current when it is enabled again.
            if (! channelEnabled[(size_t) ch])
                continue;

            double* data = scratch.getWritePointer (ch, i);
            juce::dsp::AudioBlock<double> block (&data, 1, (size_t) len);
            filters[(size_t) ch].process (juce::dsp::ProcessContextReplacing<double> (block));

            filters[(size_t) ch].snapToZero();
        }

        i += len;
    }
}
