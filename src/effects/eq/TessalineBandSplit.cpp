#include "TessalineBandSplit.h"

namespace
{
// An eighth-order Linkwitz-Riley filter is a fourth-order Butterworth twice over;
// the sum of its low- and high-pass is the all-pass of one Butterworth.
constexpr std::array<double, 4> butterworthTwiceQs { (double) 0.5411961f, (double) 1.3065630f, (double) 0.5411961f,
                                                     (double) 1.3065630f };

// JUCE's filters clear state this small (and state that is not a number) at the end of each block.
constexpr double snapThreshold = 1.0e-8f;

/** Clears the lanes of v that are this small, except those keep marks, as JUCE's filters do. */
template <typename Vector, typename Mask>
void snap (Vector& v, Mask keep) noexcept
{
    const Mask large = (v < -snapThreshold) | (v > snapThreshold);
    v = (Vector) ((Mask) v & (large | keep));
}
} // namespace

//==============================================================================
bool TessalineBandSplit::SectionRamps::advanceIfMoving (int len) noexcept
{
    bool moving = false;

    for (size_t k = 0; k < 5; ++k)
    {
        auto& r = ramps[k];

        if (r.isRunning() || left[k] != r.target)
        {
            // Two steps a sample, the right channel one step ahead of the left.
            left[k] = r.advance (2 * len - 1);
            right[k] = r.advance (1);
            moving = true;
        }
    }

    return moving;
}

//==============================================================================
TessalineBandSplit::TessalineBandSplit()
{
    // Until the first design every section is a plain wire.
    for (auto& s : sections)
        s.left[0] = s.right[0] = 1.0;

    packAll();
}

void TessalineBandSplit::prepare (double sampleRate, int maxBlockSize)
{
    rate = sampleRate;
    pieceLength = juce::jmax (1, maxBlockSize);
    reset();
}

void TessalineBandSplit::reset() noexcept
{
    for (auto* group : { &tree.splitLo, &tree.splitHi })
        for (auto& s : *group)
            s.s1 = s.s2 = Quad {};

    for (auto& s : tree.allPassHi)
        s.s1 = s.s2 = Pair {};
}

void TessalineBandSplit::pack (QuadSection& q, int first, int second) noexcept
{
    const auto& a = sections[(size_t) first];
    const auto& b = sections[(size_t) second];

    // Whole vectors are written so that the loop's loads are served from them.
    for (size_t j = 0; j < 5; ++j)
        q.c[j] = Quad { a.left[j], a.right[j], b.left[j], b.right[j] };
}

void TessalineBandSplit::packAll() noexcept
{
    for (int j = 0; j < 4; ++j)
    {
        pack (tree.splitLo[(size_t) j], firstSection[lowPassLo] + j, firstSection[highPassLo] + j);
        pack (tree.splitHi[(size_t) j], firstSection[highPassHi] + j, firstSection[lowPassHi] + j);
    }

    for (int j = 0; j < 2; ++j)
    {
        const auto& a = sections[(size_t) (firstSection[allPassHi] + j)];

        for (size_t c = 0; c < 5; ++c)
            tree.allPassHi[(size_t) j].c[c] = Pair { a.left[c], a.right[c] };
    }
}

void TessalineBandSplit::snapToZero (const std::array<bool, numSections>& which) noexcept
{
    auto inQuad = [&] (QuadSection& q, int first, int second)
    {
        const bool a = which[(size_t) first], b = which[(size_t) second];

        if (a || b)
        {
            using Mask = decltype (q.s1 < q.s1);
            const Mask keep { a ? 0 : -1, a ? 0 : -1, b ? 0 : -1, b ? 0 : -1 };
            snap (q.s1, keep);
            snap (q.s2, keep);
        }
    };

    for (int j = 0; j < 4; ++j)
    {
        inQuad (tree.splitLo[(size_t) j], firstSection[lowPassLo] + j, firstSection[highPassLo] + j);
        inQuad (tree.splitHi[(size_t) j], firstSection[highPassHi] + j, firstSection[lowPassHi] + j);
    }

    for (int j = 0; j < 2; ++j)
        if (which[(size_t) (firstSection[allPassHi] + j)])
        {
            using Mask = decltype (tree.allPassHi[0].s1 < tree.allPassHi[0].s1);
            snap (tree.allPassHi[(size_t) j].s1, Mask {});
            snap (tree.allPassHi[(size_t) j].s2, Mask {});
        }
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
    {
        for (auto& s : sections)
            s.left = s.right = {};

        packAll();
    }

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
    if (channels == 1)
        monoBackup = tree;

    const int right = channels - 1;

    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const int n = juce::jmin (pieceLength, numSamples - start);

        // While coefficients move they change every few samples, at the same
        // samples as in a BiquadCascade; otherwise the rest runs in one go.
        for (int i = 0; i < n;)
        {
            const int step = juce::jmin (BiquadCascade::rampPieceLength, n - i);
            std::array<bool, numSections> moved {};
            bool anyMoved = false;

            for (size_t k = 0; k < (size_t) numSections; ++k)
                anyMoved = (moved[k] = sections[k].advanceIfMoving (step)) || anyMoved;

            if (anyMoved)
                packAll();

            // Settled filters run on to the next point of a fixed grid, where their quiet
            // states go to zero: the same samples at every block size.
            const int len = anyMoved ? step : juce::jmin (n - i, snapInterval - sinceSnap);

            run (tree, input.getReadPointer (0, start + i), input.getReadPointer (right, start + i),
                 middle.getWritePointer (0, start + i), middle.getWritePointer (right, start + i),
                 outside.getWritePointer (0, start + i), outside.getWritePointer (right, start + i), len);

            // As each filter does at the end of its own pieces.
            if (anyMoved)
                snapToZero (moved);

            sinceSnap += len;

            if (sinceSnap >= snapInterval)
            {
                std::array<bool, numSections> all;
                all.fill (true);
                snapToZero (all);
                sinceSnap = 0;
            }

            i += len;
        }
    }

    if (channels == 1)
    {
        auto keepRight = [] (auto& now, const auto& was)
        {
            for (size_t k = 0; k < now.size(); ++k)
                for (int lane = 1; lane < (int) sizeof (now[k].s1) / (int) sizeof (double); lane += 2)
                {
                    now[k].s1[lane] = was[k].s1[lane];
                    now[k].s2[lane] = was[k].s2[lane];
                }
        };

        keepRight (tree.splitLo, monoBackup.splitLo);
        keepRight (tree.splitHi, monoBackup.splitHi);
        keepRight (tree.allPassHi, monoBackup.allPassHi);
    }
}

//==============================================================================
// Four-lane doubles pay off where the processor has wide registers; elsewhere
// the same code runs two lanes at a time. The choice is made once at start-up, not
// through an ifunc, whose resolver runs before a sanitizer's runtime is ready.
__attribute__ ((always_inline)) inline void TessalineBandSplit::runBody (Tree& t, const float* inL, const float* inR,
                                                                          float* midL, float* midR, float* outL, float* outR,
                                                                          int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double l = inL[i], r = inR[i];

        // Lo low-pass beside Lo high-pass: { low L, low R, upper L, upper R }.
        Quad lo { l, r, l, r };

        for (auto& s : t.splitLo)
        {
            const Quad y = (lo * s.c[0]) + s.s1;
            s.s1 = (lo * s.c[1]) - (y * s.c[3]) + s.s2;
            s.s2 = (lo * s.c[2]) - (y * s.c[4]);
            lo = y;
        }

        Pair low { lo[0], lo[1] };

        for (auto& s : t.allPassHi)
        {
            const Pair y = (low * s.c[0]) + s.s1;
            s.s1 = (low * s.c[1]) - (y * s.c[3]) + s.s2;
            s.s2 = (low * s.c[2]) - (y * s.c[4]);
            low = y;
        }

        // Hi high-pass beside Hi low-pass on the upper part: { high L, high R, middle L, middle R }.
        Quad hi { lo[2], lo[3], lo[2], lo[3] };

        for (auto& s : t.splitHi)
        {
            const Quad y = (hi * s.c[0]) + s.s1;
            s.s1 = (hi * s.c[1]) - (y * s.c[3]) + s.s2;
            s.s2 = (hi * s.c[2]) - (y * s.c[4]);
            hi = y;
        }

        // For a mono block both pointers of a pair are one channel: left is written last.
        midR[i] = (float) hi[3];
        outR[i] = (float) (low[1] + hi[1]);
        midL[i] = (float) hi[2];
        outL[i] = (float) (low[0] + hi[0]);
    }
}

__attribute__ ((target ("avx2"))) void TessalineBandSplit::runWide (Tree& t, const float* inL, const float* inR, float* midL,
                                                                    float* midR, float* outL, float* outR, int n) noexcept
{
    runBody (t, inL, inR, midL, midR, outL, outR, n);
}

void TessalineBandSplit::runNarrow (Tree& t, const float* inL, const float* inR, float* midL, float* midR, float* outL,
                                    float* outR, int n) noexcept
{
    runBody (t, inL, inR, midL, midR, outL, outR, n);
}

namespace
{
bool hasWideRegisters() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

const bool wideRegisters = hasWideRegisters();
} // namespace

void TessalineBandSplit::run (Tree& t, const float* inL, const float* inR, float* midL, float* midR, float* outL,
                              float* outR, int n) noexcept
{
    (wideRegisters ? runWide : runNarrow) (t, inL, inR, midL, midR, outL, outR, n);
}
