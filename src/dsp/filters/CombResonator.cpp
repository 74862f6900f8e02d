#include "CombResonator.h"

#include "FilterMath.h"
#include "StereoLanes.h"

#include <typeinfo>

CombResonator::CombResonator()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Res", 0.1f, 20.0f, 1.0f, 2.0f, {} };
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    parameterInfo[3] = { "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%" };

    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[2] = { "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%" };
    gainParameterInfo[3] = parameterInfo[3];
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& spec)
{
    comb.prepare (spec.sampleRate);
    dampingState = 0.0f;
}

void CombResonator::reset() noexcept
{
    comb.reset();
    dampingState = 0.0f;
}

void CombResonator::setTargetPitch (float frequencyHz) noexcept
{
    if (comb.setPitch (frequencyHz))
        dampingState = 0.0f;
}

void CombResonator::setParameters (float cutoff, float newResonance, float drive, float order) noexcept
{
    CombResonator::setTargetPitch (cutoff);

    if (newResonance != resonanceKnob)
    {
        resonanceKnob = resonance = newResonance;
        feedback = (juce::jlimit (0.1f, 20.0f, newResonance) - 0.1f) * 0.999f / 19.9f;
    }

    // The knobs are percentages: drive 0.1..10 with unity at mid travel, brightness 0..10.
    if (drive != driveKnob)
    {
        driveKnob = drive;
        inputDrive = juce::jlimit (0.1f, 10.0f, FilterMath::pow10 ((drive - 50.0f) / 50.0f));
    }

    const auto rate = (float) comb.getSampleRate();

    if (order != brightnessKnob || rate != dampingRate)
    {
        brightnessKnob = order;
        dampingRate = rate;
        const auto b = juce::jlimit (0.0f, 10.0f, order / 10.0f);
        dampingCutoff = juce::jlimit (20.0f, 0.45f * rate, 20.0f * FilterMath::pow10 (0.3f * b));
        const auto w = juce::MathConstants<float>::twoPi * dampingCutoff / rate;
        dampingCoefficient = w / (w + 1.0f);
        dampingDelay = (1.0f - dampingCoefficient) / dampingCoefficient;
    }
}

float CombResonator::processSample (float x) noexcept
{
    const auto r = dampingCoefficient;
    const auto a = comb.read (juce::jmax (comb.getDelaySamples() - dampingDelay, 1.0f));

    const auto l = dampingState + (a - dampingState) * r;
    auto b = comb.blockDc (l);

    // A non-finite value would otherwise circle in the loop for good.
    if (! std::isfinite (b) || ! std::isfinite (x))
    {
        reset();
        return 0.0f;
    }

    if (FilterMath::isSilent (x))
    {
        // A decaying loop would otherwise end up denormal.
        if (std::abs (b) < 1.0e-20f)
            b = 0.0f;

        comb.flushDcBlocker();
    }

    dampingState = b;
    const auto y = feedback * b + x * inputDrive;
    comb.write (y);
    // Held at its peak: more drive never plays quieter.
    return FilterMath::softClipHeld (y);
}

// Flattened: a sample at a time, both models' processSample() inline.
[[gnu::flatten]] void CombResonator::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Two distinct models of this class run as lanes; anything else model by model.
    if (typeid (rightModel) != typeid (*this) || &rightModel == this)
    {
        FilterTopology::processStereo (rightModel, left, right, numSamples);
        return;
    }

    auto& other = static_cast<CombResonator&> (rightModel);

    // A sample or two (a knob moving every sample) costs less model by model than the
    // vectors' set-up.
    if (numSamples < 4)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = CombResonator::processSample (left[i]);
            right[i] = other.CombResonator::processSample (right[i]);
        }

        return;
    }

    processLanes (other, left, right, numSamples);
}

//==============================================================================
/** Each sample's pitch, delay and read position for one model over a stretch of a run. */
struct CombResonator::RunReads
{
    static constexpr int maxLength = 64;
    alignas (16) std::array<float, maxLength> pitch, delay, position;
};

/** A block with the knobs at rest: every sample reads at the same place. */
struct CombResonator::HeldReads
{
    static constexpr bool readsMove = false;
    float left, right;

    float leftAt (int) const noexcept { return left; }
    float rightAt (int) const noexcept { return right; }
    void apply (int) const noexcept {}
};

/** A stretch of a run over which both models' pitches glide. */
struct CombResonator::GlidingReads
{
    static constexpr bool readsMove = true;
    CombResonator& leftModel;
    CombResonator& rightModel;
    const RunReads& leftReads;
    const RunReads& rightReads;

    float leftAt (int i) const noexcept { return leftReads.position[(size_t) i]; }
    float rightAt (int i) const noexcept { return rightReads.position[(size_t) i]; }

    /** Both models' pitches as setParameters() leaves them at a sample. */
    void apply (int i) const noexcept
    {
        const auto k = (size_t) i;
        leftModel.comb.glideTo (leftReads.pitch[k], leftReads.delay[k]);
        rightModel.comb.glideTo (rightReads.pitch[k], rightReads.delay[k]);
    }
};

void CombResonator::processLanes (CombResonator& other, float* left, float* right, int numSamples) noexcept
{
    const HeldReads reads { juce::jmax (comb.getDelaySamples() - dampingDelay, 1.0f), juce::jmax (other.comb.getDelaySamples() - other.dampingDelay, 1.0f) };
    runLanes (other, left, right, numSamples, reads);
}

int CombResonator::glideThrough (const float* pitches, const float* delays, int numSamples, RunReads& reads) const noexcept
{
    auto pitch = comb.getPitch(), delay = comb.getDelaySamples();

    for (int i = 0; i < numSamples; ++i)
    {
        const auto k = (size_t) i;

        // CombDelay::setPitch(): a pitch it holds already changes nothing.
        if (pitches[k] != pitch)
        {
            if (CombDelay::jumps (delay, delays[k]))
                return i;

            pitch = pitches[k];
            delay = delays[k];
        }

        reads.pitch[k] = pitch;
        reads.delay[k] = delay;
        reads.position[k] = juce::jmax (delay - dampingDelay, 1.0f);
    }

    return numSamples;
}

void CombResonator::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    // Two distinct models of this class at one rate (their pitches' delays are worked out
    // once) run as lanes; anything else model by model.
    if (typeid (rightModel) != typeid (*this) || &rightModel == this
        || comb.getSampleRate() != static_cast<CombResonator&> (rightModel).comb.getSampleRate())
    {
        FilterTopology::processStereoRun (rightModel, knobs, left, right, numSamples);
        return;
    }

    auto* other = static_cast<CombResonator*> (&rightModel);

    // Up to the first change both models run on the knobs they hold.
    int i = 0;

    while (i < numSamples && ! knobs.set[i])
        ++i;

    if (i > 0)
        processStereo (*other, left, right, i);

    RunReads leftReads, rightReads;
    alignas (16) std::array<float, RunReads::maxLength> pitches, delays;
    const auto rate = (float) comb.getSampleRate();
    int latest = i; // the sample whose knobs the models take

    while (i < numSamples)
    {
        if (knobs.set[i])
            latest = i;

        // The stretch's first sample the ordinary way: a new Res, Drive or Brightness, or a
        // pitch jump that clears the lines, happens here.
        const auto resonanceNow = knobs.resonance[latest], driveNow = knobs.drive[latest], orderNow = knobs.order[latest];
        setParameters (knobs.cutoff[latest], resonanceNow, driveNow, orderNow);
        other->setParameters (knobs.cutoff[latest], resonanceNow, driveNow, orderNow);

        // Then the samples over which only the pitch moves: their held pitches and delays
        // four at a time, then the glide of each model's line.
        int length = 0;

        for (; length < RunReads::maxLength && i + length < numSamples; ++length)
        {
            const auto j = i + length;

            if (knobs.set[j])
            {
                if (knobs.resonance[j] != resonanceNow || knobs.drive[j] != driveNow || knobs.order[j] != orderNow)
                    break;

                latest = j;
            }

            pitches[(size_t) length] = knobs.cutoff[latest];
        }

        for (int j = length; j < RunReads::maxLength && (j & 3) != 0; ++j)
            pitches[(size_t) j] = pitches[(size_t) length - 1];

        const auto highest = _mm_set1_ps (0.45f * rate), lowest = _mm_set1_ps (20.0f);

        for (int j = 0; j < length; j += 4)
        {
            // CombDelay::heldPitch(), then the delay: rate / pitch.
            const auto f = _mm_loadu_ps (pitches.data() + j);
            const auto small = _mm_cmplt_ps (f, lowest);
            const auto held = _mm_or_ps (_mm_and_ps (small, lowest), _mm_andnot_ps (small, _mm_min_ps (highest, f)));
            _mm_store_ps (pitches.data() + j, held);
            _mm_store_ps (delays.data() + j, _mm_div_ps (_mm_set1_ps (rate), held));
        }

        // A NaN Res, Drive or Brightness never compares equal: such a sample runs alone.
        const auto knobsHeld = resonanceNow == resonanceKnob && driveNow == driveKnob && orderNow == brightnessKnob
                               && other->resonanceKnob == resonanceKnob && other->driveKnob == driveKnob && other->brightnessKnob == brightnessKnob;
        const auto gliding = knobsHeld ? juce::jmin (glideThrough (pitches.data(), delays.data(), length, leftReads),
                                                     other->glideThrough (pitches.data(), delays.data(), length, rightReads))
                                       : 0;

        if (gliding == 0)
        {
            processStereo (*other, left + i, right + i, 1);
            ++i;
            continue;
        }

        const GlidingReads reads { *this, *other, leftReads, rightReads };
        runLanes (*other, left + i, right + i, gliding, reads);
        reads.apply (gliding - 1);
        i += gliding;
    }
}

template <typename Reads>
void CombResonator::runLanes (CombResonator& other, float* left, float* right, int numSamples, const Reads& reads) noexcept
{
    using namespace stereo_lanes;

    // processSample() for both models in lanes 0 and 1 of a float vector, operation for
    // operation; each line is read and written on its own.
    const auto lanePair = CombDcLanes::pair;
    CombDcLanes dc (comb, other.comb);
    const auto r = lanePair (dampingCoefficient, other.dampingCoefficient);
    const auto fb = lanePair (feedback, other.feedback);
    const auto drive = lanePair (inputDrive, other.inputDrive);

    auto damping = lanePair (dampingState, other.dampingState);

    const auto storeStates = [&]
    {
        alignas (16) float dampings[4];
        _mm_store_ps (dampings, damping);
        dc.store (comb, other.comb);
        dampingState = dampings[0];
        other.dampingState = dampings[1];
    };

    const auto loadStates = [&]
    {
        dc.load (comb, other.comb);
        damping = lanePair (dampingState, other.dampingState);
    };

    const auto signMask = _mm_set1_ps (-0.0f);
    const auto peak = _mm_set1_ps (1.4933f);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = loadFloats (left + i, right + i);

        // A non-finite input takes processSample()'s own path (its reset clears the line).
        if ((_mm_movemask_ps (isFiniteFloat (x)) & bothLanes) != bothLanes)
        {
            storeStates();
            reads.apply (i);
            left[i] = processSample (left[i]);
            right[i] = other.processSample (right[i]);
            loadStates();
            continue;
        }

        const auto a = lanePair (comb.read (reads.leftAt (i)), other.comb.read (reads.rightAt (i)));

        // The next sample's read positions are worked out while this one's loop runs.
        if constexpr (Reads::readsMove)
        {
            if (i + 1 < numSamples)
            {
                comb.prepareRead (reads.leftAt (i + 1));
                other.comb.prepareRead (reads.rightAt (i + 1));
            }
        }

        const auto l = _mm_add_ps (damping, _mm_mul_ps (_mm_sub_ps (a, damping), r));
        auto b = dc.block (l);

        const auto finite = isFiniteFloat (b);
        const auto silent = _mm_cmplt_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (1.0e-15f));

        if ((_mm_movemask_ps (silent) & bothLanes) != 0)
            b = dc.settleSilent (b, silent);

        damping = b;
        const auto y = _mm_add_ps (_mm_mul_ps (fb, b), _mm_mul_ps (x, drive));

        // FilterMath::softClipHeld()
        const auto clipped = softClipFloats (_mm_min_ps (peak, _mm_max_ps (_mm_xor_ps (peak, signMask), y)));

        alignas (16) float ys[4];
        _mm_store_ps (ys, y);
        storeFloats (clipped, left + i, right + i);

        if (const auto finiteBits = _mm_movemask_ps (finite) & bothLanes; finiteBits != bothLanes)
        {
            storeStates();
            writeOrResetLanes (*this, other, comb, other.comb, finiteBits, ys, left + i, right + i);
            loadStates();
            continue;
        }

        comb.write (ys[0]);
        other.comb.write (ys[1]);
    }

    storeStates();
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate) const noexcept
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto w = juce::MathConstants<double>::twoPi * (double) frequency;
    const auto c = (double) feedback;
    const auto combTerm = std::sqrt (c * c + 1.0 - 2.0 * c * std::cos (w * (double) comb.getDelaySamples() / (double) rate));
    const auto q = 1.0 - (double) dampingCoefficient;
    const auto damping = std::sqrt (q * q + 1.0 - 2.0 * q * std::cos (w / (double) rate));

    return (float) ((damping > 1.0e-10 ? (double) dampingCoefficient / damping : 1.0) * (combTerm > 1.0e-10 ? 1.0 / combTerm : 1.0));
}
