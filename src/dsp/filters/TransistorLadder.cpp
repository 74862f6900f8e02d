#include "TransistorLadder.h"

#include "CutoffRuns.h"
#include "StereoLanes.h"

#include <complex>
#include <limits>
#include <typeinfo>

namespace
{
constexpr double inputLevel = 0.75; // the input stage's gain into the ladder
constexpr double leak = 0.999999;
} // namespace

TransistorLadder::TransistorLadder (Character character)
    : driveScale (character.driveScale),
      feedbackScale (character.feedbackScale),
      maxIterations (character.maxIterations),
      convergedExit (character.convergedExit),
      makeUpGain (character.makeUpGain),
      responseLimit (character.responseLimit)
{
    gainParameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
}

void TransistorLadder::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    knobResonance = knobDrive = knobOrder = std::numeric_limits<float>::quiet_NaN();
    reset();
    updateCoefficients();
}

void TransistorLadder::reset() noexcept
{
    poleState.fill (0.0);
}

void TransistorLadder::setFilterMode (int mode) noexcept
{
    filterMode = mode;
    knobResonance = knobDrive = knobOrder = std::numeric_limits<float>::quiet_NaN();
    fillSingleResponseWeights (outputWeights, mode);
    updateCoefficients();
}

void TransistorLadder::setParameters (float newCutoff, float newResonance, float newDrive, float newOrder) noexcept
{
    cutoff = newCutoff;
    driveGain = 1.0f + driveScale * newDrive / 100.0f;

    if (FilterMode::isGainMode (filterMode))
    {
        gainLinear = FilterMath::pow10 (newResonance / 20.0f);
        resonance = 0.707f;
        poles = 1.0f + 3.0f * newOrder / 100.0f; // the Shape knob
    }
    else
    {
        resonance = newResonance;
        poles = newOrder / 12.0f;
    }

    updateCoefficients();
    knobResonance = newResonance;
    knobDrive = newDrive;
    knobOrder = newOrder;
}

void TransistorLadder::setCutoffTerms (float newCutoff, const CutoffTerms& terms, double root) noexcept
{
    cutoff = newCutoff;
    coefficient = terms.coefficient;
    poleGain = terms.g;
    inversePoleDenominator = terms.inverseG;
    poleRatio = terms.a;
    ladderGainH = terms.h;
    linearRoot = root;
}

bool TransistorLadder::takeParametersFrom (const TransistorLadder& other) noexcept
{
    // The two ladders differ in their constants.
    if (typeid (other) != typeid (*this) || &other == this || other.filterMode != filterMode || other.sampleRate != sampleRate || sampleRate <= 0.0)
        return false;

    // What setParameters() writes, in this mode, and all that updateCoefficients() derives.
    cutoff = other.cutoff;
    driveGain = other.driveGain;
    resonance = other.resonance;
    poles = other.poles;

    if (FilterMode::isGainMode (filterMode))
        gainLinear = other.gainLinear;

    coefficient = other.coefficient;
    resonanceUsed = other.resonanceUsed;
    tapWeight = other.tapWeight;
    shapeBlend = other.shapeBlend;
    ladderGainFix = other.ladderGainFix;
    taps = other.taps;
    feedback = other.feedback;
    poleGain = other.poleGain;
    inversePoleDenominator = other.inversePoleDenominator;
    poleRatio = other.poleRatio;
    ladderGainH = other.ladderGainH;
    linearRoot = other.linearRoot;
    knobResonance = other.knobResonance;
    knobDrive = other.knobDrive;
    knobOrder = other.knobOrder;
    return true;
}

TransistorLadder::LadderTaps TransistorLadder::getLadderTaps (const std::array<double, numOutputWeights>& w, double boost, bool gainMode,
                                                             const std::array<double, 5>& poleTaps, double shape, double ladderGain, double makeUp) noexcept
{
    if (gainMode)
    {
        const auto low = w[FilterTopology::lowPassGainWeight] * boost;
        const auto high = w[FilterTopology::highPassGainWeight] * boost;
        const auto band = w[FilterTopology::bandPassGainWeight] * boost;
        const auto one = 1.0 - shape;

        // x + (y1 (1 - v) + y4 v) low + ((x - y1) (1 - v) + HP v) high + ((2 y1 - 2 y2) (1 - v) + BP v) band
        return { makeUp * (1.0 + one * high),
                 makeUp * ladderGain * one * (low - high + 2.0 * band),
                 makeUp * ladderGain * one * -2.0 * band,
                 0.0,
                 makeUp * ladderGain * shape * low,
                 makeUp * ladderGain * shape * high,
                 makeUp * ladderGain * shape * band };
    }

    const auto mix = poleTaps[4] * makeUp;
    return { mix * w[FilterTopology::inputWeight],
             makeUp * poleTaps[1],
             makeUp * poleTaps[2],
             makeUp * poleTaps[3],
             mix * w[FilterTopology::lowPassWeightIndex],
             mix * w[FilterTopology::highPassWeightIndex],
             mix * w[FilterTopology::bandPassWeightIndex] };
}

void TransistorLadder::updateCoefficients() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const auto rate = (float) sampleRate;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    coefficient = FilterMath::warp (fc / rate);
    resonanceUsed = resonance;

    // Below one pole and above four the nearest end holds.
    const auto e = (double) juce::jlimit (1.0f, 4.0f, poles);

    for (int k = 0; k < 5; ++k)
        tapWeight[(size_t) k] = juce::jmax (0.0, 1.0 - std::abs (e - (double) k));

    shapeBlend = (double) juce::jlimit (0.0f, 1.0f, (poles - 1.0f) / 3.0f);

    // In the gain modes the ladder's part is added to the dry input, so it must come at the
    // input's own level whatever the drive; the drive then only colours it.
    ladderGainFix = 1.0 / (inputLevel * (double) driveGain);

    // Everything the per-sample loop needs that only moves with a knob or the mode.
    const auto g = (double) coefficient;
    const auto k = (double) getFeedbackGain();
    const auto a = g / (g + 1.0);
    feedback = k;
    poleGain = g;
    inversePoleDenominator = 1.0 / (g + 1.0);
    poleRatio = a;
    ladderGainH = a * a * a * a;
    linearRoot = 1.0 / (1.0 + k * ladderGainH);
    taps = getLadderTaps (outputWeights, (double) gainLinear - 1.0, FilterMode::isGainMode (filterMode), tapWeight, shapeBlend, ladderGainFix, makeUpGain ? 1.0 + k : 1.0);
}

template <bool modern>
float TransistorLadder::processLadder (float input) noexcept
{
    auto s0 = poleState[0], s1 = poleState[1], s2 = poleState[2], s3 = poleState[3];

    // A non-finite state would silence the ladder for good.
    if (! (std::isfinite (s0) && std::isfinite (s1) && std::isfinite (s2) && std::isfinite (s3)))
        s0 = s1 = s2 = s3 = 0.0;

    noiseSeed = noiseSeed * 1103515245u + 12345u;
    const auto noise = modern ? (double) (noiseSeed & 0x7FFFFFFFu) / 2147483647.0 - 0.5
                              : (double) (noiseSeed & 0x7FFFFFFFu) * 4.65661287e-10 - 0.5;

    const auto g = poleGain;
    const auto inverseG = inversePoleDenominator;
    const auto a = poleRatio;
    const auto a2 = a * a;
    const auto a3 = a2 * a;
    const auto h = ladderGainH;
    const auto k = feedback;

    // The part of the fourth pole's output that comes from the states.
    const auto S = (((s0 * a + s1) * a + s2) * a + s3) * inverseG;

    const auto d = (double) driveGain;
    auto xin = inputLevel * FilterMath::softClip (d * (double) input);
    xin += (std::abs (xin) * 1.0e-5 * (0.2 * d + 1.0) + k * 1.0e-6) * noise;

    // y = h (xin - clip (k y)) + S for the fourth pole's output y, bracketed by S +- 2. The
    // start is the root with the clipper taken as linear: exact for small signals, so the
    // loop mostly ends at its first test.
    auto lo = S - 2.0, hi = S + 2.0;
    auto y = juce::jlimit (lo, hi, (h * xin + S) * linearRoot);
    auto clipped = 0.0, clippedAt = std::numeric_limits<double>::quiet_NaN();

    for (int iteration = 0; iteration < maxIterations; ++iteration)
    {
        const auto c = FilterMath::softClip (juce::jlimit (-20.0, 20.0, k * y));
        clipped = c;
        clippedAt = y;
        const auto err = y - h * xin + c * h - S;

        if (std::abs (err) < 1.0e-7)
            break;

        (err >= 0.0 ? hi : lo) = y;
        auto slope = 1.0 + k * h * (1.0 - c * c);

        if (std::abs (slope) < 1.0e-6)
            slope = (modern ? slope > 0.0 : slope >= 0.0) ? 1.0e-6 : -1.0e-6;

        y -= juce::jlimit (-0.25, 0.25, err / slope);

        if (y < lo || y > hi)
            y = (lo + hi) * 0.5;

        if (modern && std::abs (hi - lo) < 1.0e-10)
            break;
    }

    if (! std::isfinite (y))
        y = S;

    // The loop's last clipper value serves when y has not moved since (and was not held to +-20).
    const auto u = xin - (y == clippedAt && std::abs (k * y) <= 20.0 ? clipped : FilterMath::softClip (k * y));

    // Each pole's output is u a^n plus a part from the states, so all four follow u at once.
    const auto p1 = s0 * inverseG;
    const auto p2 = (p1 * g + s1) * inverseG;
    const auto p3 = (p2 * g + s2) * inverseG;
    const auto y1 = u * a + p1;
    const auto y2 = u * a2 + p2;
    const auto y3 = u * a3 + p3;
    const auto y4 = u * h + S;
    poleState[0] = (2.0 * y1 - s0) * leak;
    poleState[1] = (2.0 * y2 - s1) * leak;
    poleState[2] = (2.0 * y3 - s2) * leak;
    poleState[3] = (2.0 * y4 - s3) * leak;

    const auto highPass = u - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
    const auto bandPass = 4.0 * y2 - 8.0 * y3 + 4.0 * y4;

    const auto& t = taps;
    const auto out = (float) (t.x * (double) input + t.y1 * y1 + t.y2 * y2 + t.y3 * y3 + t.y4 * y4 + t.highPass * highPass + t.bandPass * bandPass);
    return std::isfinite (out) ? out : 0.0f;
}

template float TransistorLadder::processLadder<false> (float) noexcept;
template float TransistorLadder::processLadder<true> (float) noexcept;

// processLadder()'s operations in its order, lane by lane, each lane with its own model's
// coefficients, taps and dither; a lane that leaves the Newton loop early keeps its values
// while the other one goes on.
template <bool modern>
void TransistorLadder::processLadderStereo (TransistorLadder& other, float* left, float* right, int numSamples, const KnobRun* knobs) noexcept
{
    using namespace stereo_lanes;
    Pair tapX, tapY1, tapY2, tapY3, tapY4, tapHigh, tapBand, g, inverseG, a, a2, a3, h, k, kh, root, d, noiseLevel, noiseFloor;

    // Each lane's coefficients from its model; again wherever a run sets new knobs.
    const auto loadCoefficients = [&]
    {
        const auto& tl = taps;
        const auto& tr = other.taps;
        tapX = pair (tl.x, tr.x);
        tapY1 = pair (tl.y1, tr.y1);
        tapY2 = pair (tl.y2, tr.y2);
        tapY3 = pair (tl.y3, tr.y3);
        tapY4 = pair (tl.y4, tr.y4);
        tapHigh = pair (tl.highPass, tr.highPass);
        tapBand = pair (tl.bandPass, tr.bandPass);
        g = pair (poleGain, other.poleGain);
        inverseG = pair (inversePoleDenominator, other.inversePoleDenominator);
        a = pair (poleRatio, other.poleRatio);
        a2 = a * a;
        a3 = a2 * a;
        h = pair (ladderGainH, other.ladderGainH);
        k = pair (feedback, other.feedback);
        kh = k * h;
        root = pair (linearRoot, other.linearRoot);
        d = pair ((double) driveGain, (double) other.driveGain);
        noiseLevel = both (0.2) * d + both (1.0);
        noiseFloor = k * both (1.0e-6);
    };

    loadCoefficients();

    const auto zero = _mm_setzero_pd(), allLanes = _mm_cmpeq_pd (zero, zero);
    const auto one = both (1.0), two = both (2.0), four = both (4.0), six = both (6.0), eight = both (8.0), half = both (0.5);
    const auto clipLimit = both (20.0), stepLimit = both (0.25), leakLanes = both (leak), tiny = both (1.0e-6);

    auto s0 = pair (poleState[0], other.poleState[0]);
    auto s1 = pair (poleState[1], other.poleState[1]);
    auto s2 = pair (poleState[2], other.poleState[2]);
    auto s3 = pair (poleState[3], other.poleState[3]);

    const auto nextNoise = [] (uint32_t& seed)
    {
        seed = seed * 1103515245u + 12345u;
        return modern ? (double) (seed & 0x7FFFFFFFu) / 2147483647.0 - 0.5
                      : (double) (seed & 0x7FFFFFFFu) * 4.65661287e-10 - 0.5;
    };

    // A cutoff moving under still knobs changes only the cutoff's own terms: they are worked out
    // for a stretch of the run at once, in vectors, as updateCoefficients() would one by one.
    constexpr int stretch = 64;
    alignas (16) float warped[stretch + 4];
    alignas (16) double termG[stretch], termInverseG[stretch], termA[stretch], termA2[stretch], termA3[stretch], termH[stretch], termKh[stretch],
        termRoot[stretch];
    int stretchStart = -stretch, stretchEnd = -stretch;
    auto stretchFeedback = 0.0; // the feedback termKh and termRoot were worked out with
    auto rightShares = false; // the right model holds all the left one's values
    int heldTerms = -1; // the stretch sample whose terms the lanes play but the models have not yet taken

    // The models take the cutoff terms the lanes have been playing.
    const auto settleTerms = [&]
    {
        if (heldTerms < 0)
            return;

        const auto i = heldTerms - stretchStart;
        const CutoffTerms terms { warped[i], termG[i], termInverseG[i], termA[i], termH[i] };
        setCutoffTerms (knobs->cutoff[heldTerms], terms, termRoot[i]);
        other.setCutoffTerms (knobs->cutoff[heldTerms], terms, termRoot[i]);
        heldTerms = -1;
    };

    const auto fillStretch = [&] (int start)
    {
        const auto length = std::min (stretch, numSamples - start);
        const auto rate = (float) sampleRate;
        cutoff_runs::warpCutoffs<cutoff_runs::Scale::divideByRate> (knobs->cutoff + start, length, 0.48f * rate, rate, warped);
        const auto runFeedback = both (feedback);

        for (int i = 0; i < length; i += 2)
        {
            const auto gi = pair ((double) warped[i], (double) warped[i + 1]);
            const auto g1 = gi + one;
            const auto ai = gi / g1;
            const auto hTerm = ai * ai * ai * ai;
            const auto a2Term = ai * ai;
            _mm_store_pd (termG + i, gi);
            _mm_store_pd (termInverseG + i, one / g1);
            _mm_store_pd (termA + i, ai);
            _mm_store_pd (termA2 + i, a2Term);
            _mm_store_pd (termA3 + i, a2Term * ai);
            _mm_store_pd (termH + i, hTerm);
            _mm_store_pd (termKh + i, runFeedback * hTerm);
            _mm_store_pd (termRoot + i, one / (one + runFeedback * hTerm));
        }

        stretchStart = start;
        stretchEnd = start + length;
        stretchFeedback = feedback;
    };

    for (int n = 0; n < numSamples; ++n)
    {
        if (knobs != nullptr && knobs->set[n])
        {
            const auto cutoffOnly = sampleRate > 0.0 && knobs->resonance[n] == knobResonance && knobs->drive[n] == knobDrive && knobs->order[n] == knobOrder;

            if (cutoffOnly && rightShares && feedback == stretchFeedback && n < stretchEnd)
            {
                // Both lanes play the stretch's terms (loadCoefficients()'s values and order);
                // the models take them once the stretch or the run ends.
                const auto i = n - stretchStart;
                g = both (termG[i]);
                inverseG = both (termInverseG[i]);
                a = both (termA[i]);
                a2 = both (termA2[i]);
                a3 = both (termA3[i]);
                h = both (termH[i]);
                kh = both (termKh[i]);
                root = both (termRoot[i]);
                heldTerms = n;
            }
            else if (cutoffOnly)
            {
                settleTerms();

                if (n >= stretchEnd)
                    fillStretch (n);

                const auto i = n - stretchStart;
                const CutoffTerms terms { warped[i], termG[i], termInverseG[i], termA[i], termH[i] };
                setCutoffTerms (knobs->cutoff[n], terms, feedback == stretchFeedback ? termRoot[i] : 1.0 / (1.0 + feedback * termH[i]));

                if (rightShares)
                    other.setCutoffTerms (knobs->cutoff[n], terms, linearRoot);
            }
            else
            {
                settleTerms();
                setParameters (knobs->cutoff[n], knobs->resonance[n], knobs->drive[n], knobs->order[n]);
                rightShares = false;
            }

            if (heldTerms < 0)
            {
                if (! rightShares && ! (rightShares = other.takeParametersFrom (*this)))
                    other.setParameters (knobs->cutoff[n], knobs->resonance[n], knobs->drive[n], knobs->order[n]);

                loadCoefficients();
            }
        }

        // A non-finite state would silence the ladder for good: cleared per lane.
        const auto finiteStates = _mm_cmpeq_pd (((s0 - s0) + (s1 - s1)) + ((s2 - s2) + (s3 - s3)), zero);

        if (stereo_lanes::lanes (finiteStates) != 3)
        {
            s0 = _mm_and_pd (finiteStates, s0);
            s1 = _mm_and_pd (finiteStates, s1);
            s2 = _mm_and_pd (finiteStates, s2);
            s3 = _mm_and_pd (finiteStates, s3);
        }

        const auto noiseLeft = nextNoise (noiseSeed);
        const auto noise = pair (noiseLeft, nextNoise (other.noiseSeed));
        const auto input = pair ((double) left[n], (double) right[n]);

        const auto S = (((s0 * a + s1) * a + s2) * a + s3) * inverseG;
        auto xin = both (inputLevel) * softClip (d * input);
        xin = xin + (abs (xin) * both (1.0e-5) * noiseLevel + noiseFloor) * noise;

        auto lo = S - two, hi = S + two;
        auto y = limit (lo, hi, (h * xin + S) * root);
        auto clipped = zero, clippedAt = both (std::numeric_limits<double>::quiet_NaN());
        auto active = allLanes;

        for (int iteration = 0; iteration < maxIterations; ++iteration)
        {
            // A lane that has left holds its y, so its c comes out as before.
            const auto c = softClip (limit (zero - clipLimit, clipLimit, k * y));
            clipped = c;
            clippedAt = y;
            const auto err = ((y - h * xin) + c * h) - S;
            active = _mm_andnot_pd (_mm_cmplt_pd (abs (err), both (1.0e-7)), active);

            if (stereo_lanes::lanes (active) == 0)
                break;

            const auto rising = _mm_cmpge_pd (err, zero);
            hi = select (_mm_and_pd (active, rising), y, hi);
            lo = select (_mm_andnot_pd (rising, active), y, lo);
            auto slope = one + kh * (one - c * c);
            const auto flat = _mm_cmplt_pd (abs (slope), tiny);

            if (stereo_lanes::lanes (flat) != 0)
                slope = select (flat, select (modern ? _mm_cmpgt_pd (slope, zero) : _mm_cmpge_pd (slope, zero), tiny, zero - tiny), slope);

            auto next = y - limit (zero - stepLimit, stepLimit, err / slope);
            next = select (_mm_or_pd (_mm_cmplt_pd (next, lo), _mm_cmpgt_pd (next, hi)), (lo + hi) * half, next);
            y = select (active, next, y);

            if (modern)
            {
                active = _mm_andnot_pd (_mm_cmplt_pd (abs (hi - lo), both (1.0e-10)), active);

                if (stereo_lanes::lanes (active) == 0)
                    break;
            }
        }

        const auto finiteY = isFinite (y);

        if (stereo_lanes::lanes (finiteY) != 3)
            y = select (finiteY, y, S);

        const auto ky = k * y;
        const auto reuse = _mm_and_pd (_mm_cmpeq_pd (y, clippedAt), _mm_cmple_pd (abs (ky), clipLimit));
        const auto u = xin - (stereo_lanes::lanes (reuse) == 3 ? clipped : select (reuse, clipped, softClip (ky)));

        const auto p1 = s0 * inverseG;
        const auto p2 = (p1 * g + s1) * inverseG;
        const auto p3 = (p2 * g + s2) * inverseG;
        const auto y1 = u * a + p1;
        const auto y2 = u * a2 + p2;
        const auto y3 = u * a3 + p3;
        const auto y4 = u * h + S;
        const auto n0 = (two * y1 - s0) * leakLanes;
        const auto n1 = (two * y2 - s1) * leakLanes;
        const auto n2 = (two * y3 - s2) * leakLanes;
        const auto n3 = (two * y4 - s3) * leakLanes;

        const auto highPass = u - four * y1 + six * y2 - four * y3 + y4;
        const auto bandPass = four * y2 - eight * y3 + four * y4;
        const auto sum = tapX * input + tapY1 * y1 + tapY2 * y2 + tapY3 * y3 + tapY4 * y4 + tapHigh * highPass + tapBand * bandPass;
        const auto outLeft = (float) stereo_lanes::left (sum);
        const auto outRight = (float) stereo_lanes::right (sum);
        left[n] = std::isfinite (outLeft) ? outLeft : 0.0f;
        right[n] = std::isfinite (outRight) ? outRight : 0.0f;
        s0 = n0;
        s1 = n1;
        s2 = n2;
        s3 = n3;
    }

    settleTerms();
    poleState = { stereo_lanes::left (s0), stereo_lanes::left (s1), stereo_lanes::left (s2), stereo_lanes::left (s3) };
    other.poleState = { stereo_lanes::right (s0), stereo_lanes::right (s1), stereo_lanes::right (s2), stereo_lanes::right (s3) };
}

template void TransistorLadder::processLadderStereo<false> (TransistorLadder&, float*, float*, int, const KnobRun*) noexcept;
template void TransistorLadder::processLadderStereo<true> (TransistorLadder&, float*, float*, int, const KnobRun*) noexcept;

// The small-signal response of the same structure: the input stage's gain, the ladder with
// its feedback, and the taps in use.
float TransistorLadder::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    const auto fc = cutoff < 20.0f ? 20.0f : juce::jmin (cutoff, 0.48f * rate);
    const auto f = juce::jlimit (0.0f, 0.499f * rate, frequency);
    const auto e = std::tan (juce::MathConstants<double>::pi * (double) f / (double) rate) / (double) FilterMath::warp (fc / rate);
    const auto k = (double) getFeedbackGain();

    const Complex p (1.0, e);
    const auto p4 = p * p * p * p;

    if (std::norm (p4) < 1.0e-10)
        return 1.0f;

    const auto den = 1.0 + k / p4;

    if (std::norm (den) < 1.0e-10)
        return 1.0f;

    const auto u = 1.0 / den;
    const auto y1 = u / p, y2 = y1 / p, y3 = y2 / p, y4 = y3 / p;
    const auto highPass = u - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4;
    const auto bandPass = 4.0 * y2 - 8.0 * y3 + 4.0 * y4;

    const auto ladderGain = inputLevel * (double) driveGain;
    const auto& t = taps;
    const auto h = t.x + ladderGain * (t.y1 * y1 + t.y2 * y2 + t.y3 * y3 + t.y4 * y4 + t.highPass * highPass + t.bandPass * bandPass);
    const auto m = (float) std::abs (h);
    return std::isfinite (m) ? juce::jmin (m, responseLimit) : 0.0f;
}
