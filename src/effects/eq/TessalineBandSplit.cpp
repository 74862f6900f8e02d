#include "TessalineBandSplit.h"

namespace
{
// An eighth-order Linkwitz-Riley filter is a fourth-order Butterworth twice over;
// the sum of its low- and high-pass is the all-pass of one Butterworth.
constexpr std::array<double, 4> butterworthTwiceQs { (double) 0.5411961f, (double) 1.3065630f, (double) 0.5411961f,
                                                     (double) 1.3065630f };
} // namespace

//==============================================================================
bool TessalineBandSplit::Section::isMoving() const noexcept
{
    for (size_t k = 0; k < 5; ++k)
        if (ramps[k].isRunning() || c[k][0] != ramps[k].target)
            return true;

    return false;
}

void TessalineBandSplit::Section::advance (int len) noexcept
{
    for (size_t k = 0; k < 5; ++k)
    {
        auto& r = ramps[k];

        if (! (r.isRunning() || c[k][0] != r.target))
            continue;

        // Two steps a sample, the right channel one step ahead of the left.
        c[k][0] = r.advance (2 * len - 1);
        c[k][1] = r.advance (1);
    }
}

void TessalineBandSplit::Section::snapToZero() noexcept
{
    for (auto* v : { &s1, &s2 })
        for (int lane = 0; lane < 2; ++lane)
        {
            double x = (*v)[lane];
            juce::dsp::util::snapToZero (x);
            (*v)[lane] = x;
        }
}

//==============================================================================
TessalineBandSplit::TessalineBandSplit()
{
    // Until the first design every section is a plain wire.
    for (auto& s : sections)
        s.c = { Lanes { 1.0, 1.0 }, Lanes {}, Lanes {}, Lanes {}, Lanes {} };
}

void TessalineBandSplit::prepare (double sampleRate, int maxBlockSize)
{
    rate = sampleRate;
    pieceLength = juce::jmax (1, maxBlockSize);
    reset();
}

void TessalineBandSplit::reset() noexcept
{
    for (auto& s : sections)
        s.s1 = s.s2 = Lanes {};
}

void TessalineBandSplit::design (int cascade, int type, float frequency) noexcept
{
    const double fc = BiquadCascade::limitFrequency ((float) rate, frequency);
    const int first = firstSection[(size_t) cascade];

    for (int k = first; k < firstSection[(size_t) cascade + 1]; ++k)
    {
        std::array<double, 5> coefficients {};

        if (BiquadCascade::designSection (type, (double) (float) rate, fc, butterworthTwiceQs[(size_t) (k - first)], 1.0,
                                          coefficients))
            for (size_t j = 0; j < 5; ++j)
                sections[(size_t) k].ramps[j].setTarget (coefficients[j]);
    }
}

void TessalineBandSplit::setCrossovers (float loHz, float hiHz) noexcept
{
    if (rate <= 0.0)
        return;

    // The first design fades in from silence along the ramps, which start at 0.
    if (! designed)
        for (auto& s : sections)
            s.c = {};

    designed = true;
    design (lowPassLo, BiquadCascade::lowPass, loHz);
    design (highPassLo, BiquadCascade::highPass, loHz);
    design (lowPassHi, BiquadCascade::lowPass, hiHz);
    design (highPassHi, BiquadCascade::highPass, hiHz);
    design (allPassHi, BiquadCascade::allPass, hiHz);
}

bool TessalineBandSplit::isGliding() noexcept
{
    for (auto& s : sections)
        for (auto& r : s.ramps)
            if (r.isRunning())
                return true;

    return false;
}

void TessalineBandSplit::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& middle,
                                  juce::AudioBuffer<float>& outside, int numSamples) noexcept
{
    const int channels = juce::jmin (2, input.getNumChannels());

    if (channels <= 0)
        return;

    // A mono block runs the left signal in both lanes and leaves the right state as it was.
    std::array<Lanes, numSections> rightS1 {}, rightS2 {};

    if (channels == 1)
        for (size_t k = 0; k < (size_t) numSections; ++k)
            rightS1[k] = sections[k].s1, rightS2[k] = sections[k].s2;

    const int right = channels - 1;

    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int n = juce::jmin (pieceLength, numSamples - start);

        // While coefficients move they change every few samples, at the same
        // samples as in a BiquadCascade; otherwise the rest runs in one go.
        for (int i = 0; i < n;)
        {
            std::array<bool, numSections> moving {};
            bool anyMoving = false;
            int len = juce::jmin (BiquadCascade::rampPieceLength, n - i);

            for (size_t k = 0; k < (size_t) numSections; ++k)
                if ((moving[k] = sections[k].isMoving()))
                {
                    sections[k].advance (len);
                    anyMoving = true;
                }

            if (! anyMoving)
                len = n - i;

            run (input.getReadPointer (0, start + i), input.getReadPointer (right, start + i),
                 middle.getWritePointer (0, start + i), middle.getWritePointer (right, start + i),
                 outside.getWritePointer (0, start + i), outside.getWritePointer (right, start + i), len);

            if (anyMoving)
                for (size_t k = 0; k < (size_t) numSections; ++k)
                    if (moving[k])
                        sections[k].snapToZero();

            i += len;
        }

        for (auto& s : sections)
            s.snapToZero();
    }

    if (channels == 1)
        for (size_t k = 0; k < (size_t) numSections; ++k)
        {
            sections[k].s1[1] = rightS1[k][1];
            sections[k].s2[1] = rightS2[k][1];
        }
}

namespace
{
template <typename Section, typename Lanes>
inline Lanes tick (Section& s, Lanes x) noexcept
{
    const Lanes y = (x * s.c[0]) + s.s1;
    s.s1 = (x * s.c[1]) - (y * s.c[3]) + s.s2;
    s.s2 = (x * s.c[2]) - (y * s.c[4]);
    return y;
}
} // namespace

void TessalineBandSplit::run (const float* inL, const float* inR, float* midL, float* midR, float* outL, float* outR,
                              int n) noexcept
{
    auto* sec = sections.data();

    for (int i = 0; i < n; ++i)
    {
        const Lanes x { (double) inL[i], (double) inR[i] };

        Lanes low = x;
        for (int k = firstSection[lowPassLo]; k < firstSection[highPassLo]; ++k) // the Lo low-pass, then the Hi all-pass
            low = tick (sec[k], low);

        Lanes upper = x;
        for (int k = firstSection[highPassLo]; k < firstSection[highPassHi]; ++k)
            upper = tick (sec[k], upper);

        Lanes high = upper;
        for (int k = firstSection[highPassHi]; k < firstSection[lowPassHi]; ++k)
            high = tick (sec[k], high);

        Lanes mid = upper;
        for (int k = firstSection[lowPassHi]; k < numSections; ++k)
            mid = tick (sec[k], mid);

        const Lanes out = low + high;
        // For a mono block both pointers of a pair are one channel: left is written last.
        midR[i] = (float) mid[1];
        outR[i] = (float) out[1];
        midL[i] = (float) mid[0];
        outL[i] = (float) out[0];
    }
}
