#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

/** Describes one knob of a filter model to the user interface. */
struct TopologyParameterInfo
{
    juce::String name; // empty: leave the knob as it is
    float min = 0.0f;
    float max = 0.0f;
    float defaultValue = 0.0f;
    float centre = -1.0f; // value at mid travel; negative means linear travel
    juce::String unit;
};

//==============================================================================
/** The filter modes shared by every model; each model decides what a mode means for it. */
namespace FilterMode
{
enum : int
{
    none = 0,
    lowPass = 1,
    highPass = 2,
    bandPass = 3,
    notch = 4,
    lowShelf = 5,
    highShelf = 6,
    peak = 7,
    unused = 8,
    lowBandHigh = 9,
    lowNotchHigh = 10,
    shelfPeakShelf = 11
};

/** In the gain modes the second knob is a boost in dB. */
constexpr bool isGainMode (int mode) noexcept
{
    return mode == lowShelf || mode == highShelf || mode == peak || mode == shelfPeakShelf;
}

/** "LP", "HP", … as the editors show them; empty for 0, 8 and unknown modes. */
juce::String getDisplayName (int mode);

/** As getDisplayName(), but "LS" and "HS" for the shelves. */
juce::String getShortName (int mode);
} // namespace FilterMode

//==============================================================================
/**
    A single-channel filter model: prepared for a sample rate, given four knob
    values and a mode, it turns one input sample into one output sample.

    Knob order: 0 cutoff in Hz, 1 resonance (the boost in dB in a gain mode),
    2 drive, 3 slope in dB. Models are built off the audio thread (they own
    strings); processSample() and setParameters() never allocate.
*/
class FilterTopology
{
public:
    static constexpr int maxStages = 8;
    static constexpr int numKnobs = 4;

    /** Output weights of the state-variable models, in this order. */
    enum OutputWeight
    {
        inputWeight = 0,
        lowPassWeightIndex,
        bandPassWeightIndex,
        highPassWeightIndex,
        lowPassGainWeight,
        bandPassGainWeight,
        highPassGainWeight,
        numOutputWeights
    };

    FilterTopology();

    /** Fills the output weights of the seven single-response modes; any other mode is a low-pass. */
    static void fillSingleResponseWeights (std::array<double, numOutputWeights>& weights, int mode) noexcept;
    /** The same for every mode: low/notch/high is the notch, low/band/high half the low- and
        high-pass with the band, shelf/peak/shelf the input with all three gain parts. */
    static void fillModeWeights (std::array<double, numOutputWeights>& weights, int mode) noexcept;
    virtual ~FilterTopology() = default;

    /** Stores the rate and clears the signal state; call before the first sample. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;

    /** Clears the signal state, keeping controls and coefficients. */
    virtual void reset() noexcept = 0;

    virtual float processSample (float input) noexcept = 0;

    /** Runs this model on the left channel and `rightModel`, a model of the same topology
        index with the same knobs, on the right, over a block. Models that can run both
        channels in one vector override it; the result equals calling processSample() on
        each model in turn. */
    virtual void processStereo (FilterTopology& rightModel, float* left, float* right, int numSamples) noexcept;

    /** Knob values that move during a run of samples, one per sample: where set[i] is true,
        both models take cutoff[i], resonance[i], drive[i] and order[i] before sample i; where
        it is false they keep what they hold (the values there are not read). */
    struct KnobRun
    {
        const float* cutoff;
        const float* resonance;
        const float* drive;
        const float* order;
        const bool* set;
    };

    /** processStereo() over a run whose knobs move sample by sample. The result equals
        calling setParameters() on this model and then on `rightModel` where a sample's knobs
        are set, and processStereo() on that sample alone. Models whose knob updates are costly
        override it, to work out a run's per-sample values together. */
    virtual void processStereoRun (FilterTopology& rightModel, const KnobRun& knobs, float* left, float* right, int numSamples) noexcept;

    /** The four knob values, in the units of the descriptor set of the current mode. */
    virtual void setParameters (float cutoff, float resonance, float drive, float order) noexcept = 0;

    virtual void updateCoefficients() noexcept = 0;

    /** Recomputes the cascade from the stored order; nothing for single-stage models. */
    virtual void updateStages() noexcept {}

    /** Linear magnitude of the current response; leaves the signal state alone. */
    virtual float getMagnitudeForFrequency (float frequency, float sampleRate) const noexcept = 0;

    /** Tunes the model to a pitch; only the comb models use it. */
    virtual void setTargetPitch (float /*frequencyHz*/) noexcept {}

    virtual void setFilterMode (int mode) noexcept;

    virtual bool isMorphType() const noexcept { return false; }

    //==============================================================================
    int getFilterMode() const noexcept { return filterMode; }

    /** 0 for a left-channel model, 1 for a right-channel one. */
    void setChannelPosition (float position) noexcept { channelPosition = position; }
    float getChannelPosition() const noexcept { return channelPosition; }

    /** The descriptor of a knob in the ordinary or the gain set; an empty one for a bad knob. */
    const TopologyParameterInfo& getParameterInfo (int knob, bool gainSet) const noexcept;

    /** The descriptor a consumer shows for a knob in the given mode. */
    const TopologyParameterInfo& getParameterInfoForMode (int knob, int mode) const noexcept
    {
        return getParameterInfo (knob, FilterMode::isGainMode (mode));
    }

    double getOutputWeight (int index) const noexcept;

protected:
    int32_t filterMode = FilterMode::lowPass;
    std::array<float, maxStages> stageCoefficient {};
    std::array<float, maxStages> stageDamping { 0.707f };
    std::array<float, maxStages> stageGain { 1.0f };
    std::array<double, numOutputWeights> outputWeights {};
    std::array<TopologyParameterInfo, numKnobs> parameterInfo;
    std::array<TopologyParameterInfo, numKnobs> gainParameterInfo;
    float channelPosition = 0.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterTopology)
};

//==============================================================================
/** Number of topology indexes createTopology() knows. */
constexpr int numFilterTopologies = 19;

/** The index every holder starts with ("Clean"). */
constexpr int defaultFilterTopology = 13;

/** A new model for a topology index; any index outside 0..18 gives a CleanSVF. */
std::unique_ptr<FilterTopology> createTopology (int topologyIndex);

/** The menu name of a topology, empty for the models reached only from stored state. */
juce::String getTopologyDisplayName (int topologyIndex);

/** 8 rows by 256 floats, row-major: row r holds the (r + 1)-th root of q, q spread over 0.1..20. */
const float* getStageRootTable();

/** Qualities of the stages of Butterworth cascades of second-order sections, 8 by 8 floats,
    row-major: row n - 1 holds the n stages of an n-stage cascade (zeros after them). */
const float* getButterworthQTable();

/** Quality of stage i of a cascade of a fractional number of stages (as the Slope knob
    gives them): whole counts read the Butterworth row; between two counts the qualities
    move from one row to the next, and the partly blended last stage carries the quality
    of the larger cascade. */
float interpolatedButterworthQ (float stages, int stage) noexcept;

/** The share of a total quality (normalised position p: 0 is q = 0.1, 1 is q = 20)
    carried by each stage of an n-stage cascade, read from the stage root table. */
float readStageRoot (int numStages, float position) noexcept;
