/*
 * Supplies what the filter models have in common: mode and topology names, default knob
 * descriptors, creation of a model from its index, lookup tables for cascades of stages, output
 * weights per mode, and fallback loops for stereo blocks. An index chosen elsewhere goes through
 * createTopology(), which returns a newly built model owned by the caller. The two tables are
 * computed on first use and then only read, so all models share them. The stereo functions run on
 * the left model and drive the right one through a reference, which keeps the pair in step.
 */
#include "FilterTopology.h"

#include "AdvancedComb.h"
#include "BiquadFilter.h"
#include "CleanSVF.h"
#include "CombResonator.h"
#include "FilterMath.h"
#include "FormantFilter.h"
#include "Korg35Filter.h"
#include "LadderFilter.h"
#include "LinearSVF.h"
#include "MetamorphFilter.h"
#include "MirrorSVF.h"
#include "ModernLadderFilter.h"
#include "MorphFilter.h"
#include "MultiPeakFilter.h"
#include "OberheimFilter.h"
#include "SallenKeyFilter.h"
#include "SaturatedSVF.h"
#include "SaturatedStageSVF.h"
#include "SkewedMirror.h"
#include "UnifiedSVF.h"

namespace FilterMode
{
juce::String getDisplayName (int mode)
{
    switch (mode)
    {
        case lowPass:
            return "LP";
        case highPass:
            return "HP";
        case bandPass:
            return "BP";
        case notch:
            return "Notch";
        case lowShelf:
            return "LShelf";
        case highShelf:
            return "HShelf";
        case peak:
            return "Peak";
        case lowBandHigh:
            return "LP-BP-HP";
        case lowNotchHigh:
            return "LP-Notch-HP";
        case shelfPeakShelf:
            return "LS-Peak-HS";
        // An unknown mode gives an empty string, which getShortName() passes on unchanged.
        default:
            return {};
    }
}

juce::String getShortName (int mode)
{
    // Just the two shelves have a shorter form ("LShelf" becomes "LS"); the other modes reuse
    // their display name.
    if (mode == lowShelf)
        return "LS";

    if (mode == highShelf)
        return "HS";

    return getDisplayName (mode);
}
} // namespace FilterMode

//==============================================================================
FilterTopology::FilterTopology()
{
    parameterInfo[0] = { "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz" };
    parameterInfo[1] = { "Res", 0.01f, 10.0f, 0.707f, 2.0f, {} };
    parameterInfo[2] = { "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%" };
    parameterInfo[3] = { "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB" };

    // The gain set shares its first and last knobs with the plain set. They are copies, so
    // parameterInfo must be filled in before this point, and a later change to one set does not
    // reach the other.
    gainParameterInfo[0] = parameterInfo[0];
    gainParameterInfo[1] = { "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB" };
    gainParameterInfo[2] = { "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%" };
    gainParameterInfo[3] = parameterInfo[3];
}

void FilterTopology::setFilterMode (int mode) noexcept
{
    // Stored before the update, so that coefficients depending on the mode are worked out from the
    // new value.
    filterMode = mode;
    updateCoefficients();
}

const TopologyParameterInfo& FilterTopology::getParameterInfo (int knob, bool gainSet) const noexcept
{
    // The result is a reference, so the answer for a knob out of range needs an object that
    // outlives the call.
    static const TopologyParameterInfo empty;

    if (! juce::isPositiveAndBelow (knob, numKnobs))
        return empty;

    return gainSet ? gainParameterInfo[(size_t) knob] : parameterInfo[(size_t) knob];
}

double FilterTopology::getOutputWeight (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) numOutputWeights) ? outputWeights[(size_t) index] : 0.0;
}

//==============================================================================
std::unique_ptr<FilterTopology> createTopology (int topologyIndex)
{
    switch (topologyIndex)
    {
        case 1:
            return std::make_unique<SaturatedSVF>();
        case 2:
            return std::make_unique<SaturatedStageSVF>();
        case 3:
            return std::make_unique<UnifiedSVF>();
        case 11:
            return std::make_unique<LadderFilter>();
        case 12:
            return std::make_unique<ModernLadderFilter>();
        case 13:
            return std::make_unique<LinearSVF>();
        case 16:
            return std::make_unique<MirrorSVF>();
        case 17:
            return std::make_unique<SkewedMirror>();
        case 18:
            return std::make_unique<MorphFilter>();
        case 9:
            return std::make_unique<CombResonator>();
        case 10:
            return std::make_unique<AdvancedComb>();
        case 14:
            return std::make_unique<MetamorphFilter>();
        case 15:
            return std::make_unique<FormantFilter>();
        case 4:
            return std::make_unique<OberheimFilter>();
        case 5:
            return std::make_unique<Korg35Filter>();
        case 6:
            return std::make_unique<BiquadFilter>();
        case 7:
            return std::make_unique<SallenKeyFilter>();
        case 8:
            return std::make_unique<MultiPeakFilter>();
        // Index 0 shares the fallback, so a negative or unknown index still yields a working model
        // rather than null.
        case 0:
        default:
            return std::make_unique<CleanSVF>();
    }
}

juce::String getTopologyDisplayName (int topologyIndex)
{
    switch (topologyIndex)
    {
        case 1:
            return "Analog";
        case 2:
            return "Warm";
        case 7:
            return "Harsh";
        case 8:
            return "Harmonic";
        case 10:
            return "Metallic";
        case 11:
            return "Vintage Ladder";
        case 12:
            return "Fat Ladder";
        case 13:
            return "Clean";
        case 14:
            return "Metamorph";
        case 15:
            return "Formant";
        case 16:
            return "Mirror";
        case 18:
            return "Morph";
        // Indices 0, 3, 4, 5, 6, 9 and 17 can be created but have no name here, so a caller must
        // expect an empty string for them. "Clean" belongs to 13, the LinearSVF, not to CleanSVF.
        default:
            return {};
    }
}

//==============================================================================
namespace
{
constexpr int stageRootRows = 8;
constexpr int stageRootColumns = 256;
} // namespace

const float* getStageRootTable()
{
    // Function-local static: built once, safe against concurrent first calls.
    static const auto table = []
    {
        std::array<float, stageRootRows * stageRootColumns> t {};

        // Row r holds the (r + 1)th root of values running evenly from 0.1 to 20, so r + 1 equal
        // stages multiply back to the whole value. The last column of row 1 is sqrt (20) = 4.472,
        // and two such stages give 20 again.
        for (int r = 0; r < stageRootRows; ++r)
            for (int j = 0; j < stageRootColumns; ++j)
                t[(size_t) (r * stageRootColumns + j)] = std::pow ((float) j / 255.0f * 19.9f + 0.1f, 1.0f / (float) (r + 1));

        return t;
    }();

    return table.data();
}

const float* getButterworthQTable()
{
    static const auto table = []
    {
        std::array<float, FilterTopology::maxStages * FilterTopology::maxStages> t {};

        // Row n - 1 holds the Qs of an n-stage cascade in its first n columns. The rest of the row
        // stays 0 and must not be read as a Q.
        for (int n = 1; n <= FilterTopology::maxStages; ++n)
            for (int i = 0; i < n; ++i)
                t[(size_t) ((n - 1) * FilterTopology::maxStages + i)] = FilterMath::butterworthStageQ (i, n);

        return t;
    }();

    return table.data();
}

float interpolatedButterworthQ (float stages, int stage) noexcept
{
    constexpr auto maxStages = FilterTopology::maxStages;
    // Zero and negative stage counts become a tiny positive one, so whole is 0 and the result
    // comes from the one-stage row.
    const auto a = juce::jmax (stages, 0.001f);
    const auto whole = juce::jmin ((int) a, maxStages);
    const auto frac = juce::jlimit (0.0f, 1.0f, a - (float) whole);
    const auto* table = getButterworthQTable();

    // At the maximum count there is no longer cascade to blend towards, so both rows become the
    // last one and frac no longer matters.
    const auto upperRow = juce::jmin (whole + 1, maxStages) - 1;
    const auto upper = table[upperRow * maxStages + juce::jmin (stage, whole, maxStages - 1)];

    // A stage that only the longer cascade has takes its Q unblended. This also keeps whole = 0
    // from reading a row before the table.
    if (stage >= whole)
        return upper;

    const auto lower = table[(whole - 1) * maxStages + stage];
    // For 2.5 stages and stage 0, whole is 2 and frac 0.5: halfway between 0.5412 (two stages) and
    // 0.5176 (three stages) is 0.5294.
    return (1.0f - frac) * lower + frac * upper;
}

float readStageRoot (int numStages, float position) noexcept
{
    const auto row = juce::jlimit (0, stageRootRows - 1, numStages - 1);
    // The negated test sends NaN to column 0 along with zero and negatives, and the upper limit
    // comes before the cast so that a huge position cannot overflow the int. Position 0.5 gives
    // column 128, which for two stages reads sqrt (10.089), about 3.176.
    const auto column = ! (position > 0.0f) ? 0 : juce::jlimit (0, stageRootColumns - 1, (int) (juce::jmin (position, 1.0f) * 255.0f + 0.5f));
    return getStageRootTable()[row * stageRootColumns + column];
}

void FilterTopology::fillSingleResponseWeights (std::array<double, numOutputWeights>& w, int mode) noexcept
{
    // Clearing first lets each case set just its non-zero weights, with nothing left over from the
    // previous mode.
    w.fill (0.0);

    switch (mode)
    {
        case FilterMode::highPass:
            w[highPassWeightIndex] = 1.0;
            break;
        case FilterMode::bandPass:
            w[bandPassWeightIndex] = 1.0;
            break;
        case FilterMode::notch:
            // A notch is the sum of the low-pass and high-pass outputs, which leaves out the band
            // between them.
            w[lowPassWeightIndex] = w[highPassWeightIndex] = 1.0;
            break;
        case FilterMode::lowShelf:
            w[inputWeight] = w[lowPassGainWeight] = 1.0;
            break;
        case FilterMode::highShelf:
            w[inputWeight] = w[highPassGainWeight] = 1.0;
            break;
        case FilterMode::peak:
            w[inputWeight] = w[bandPassGainWeight] = 1.0;
            break;
        // Low-pass, unknown modes and the combined modes that fillModeWeights() resolves itself
        // all end up here.
        default:
            w[lowPassWeightIndex] = 1.0;
            break;
    }
}

void FilterTopology::fillModeWeights (std::array<double, numOutputWeights>& w, int mode) noexcept
{
    switch (mode)
    {
        case FilterMode::lowNotchHigh:
            fillSingleResponseWeights (w, FilterMode::notch);
            break;
        case FilterMode::lowBandHigh:
            w.fill (0.0);
            w[lowPassWeightIndex] = w[highPassWeightIndex] = 0.5;
            w[bandPassWeightIndex] = 1.0;
            break;
        case FilterMode::shelfPeakShelf:
            w.fill (0.0);
            w[inputWeight] = w[lowPassGainWeight] = w[bandPassGainWeight] = w[highPassGainWeight] = 1.0;
            break;
        default:
            fillSingleResponseWeights (w, mode);
            break;
    }
}

void FilterTopology::processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept
{
    // Both channels advance one sample per turn, and each model touches its own channel alone.
    for (int i = 0; i < numSamples; ++i)
    {
        left[i] = processSample (left[i]);
        right[i] = rightModel.processSample (right[i]);
    }
}

void FilterTopology::processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // Knob values are read just where the flag is set; elsewhere both models keep their last
        // ones. They are applied before the sample at the same index is filtered, so a change at i
        // = 3 is first heard in sample 3.
        if (knobs.set[i])
        {
            setParameters (knobs.cutoff[i], knobs.resonance[i], knobs.drive[i], knobs.order[i]);
            rightModel.setParameters (knobs.cutoff[i], knobs.resonance[i], knobs.drive[i], knobs.order[i]);
        }

        processStereo (rightModel, left + i, right + i, 1);
    }
}
