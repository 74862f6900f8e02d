#include "toplevel/BrindlexProcessor.h"
#include "effects/EffectFactory.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "hosting_unit/ChainTestSupport.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace fresh_processor_tests
{
// A processor as it comes up, before anyone touched it: every parameter sits at its
// default, and a host reads the same default and value.

namespace
{
struct NamedParam
{
    juce::String where;
    MidiParam* param;
};

void addStrip (std::vector<NamedParam>& out, const juce::String& where, ChannelStripParams& strip)
{
    for (auto* p : { &strip.getVolume(), &strip.getPan(), &strip.getMute(), &strip.getSolo() })
        out.push_back ({ where, p });
}

/** Every parameter of a processor: the ones the host sees, the base's, the channel
    strips', and for a top-level processor those of its chain and of every slot. */
std::vector<NamedParam> everyParameter (InternalPlugin& p)
{
    std::vector<NamedParam> out;

    for (auto* hostParam : p.getParameters())
        if (auto* m = dynamic_cast<MidiParam*> (hostParam))
            out.push_back ({ "host", m });

    for (auto* m : { &p.getEnabledParam(), &p.getMixParam(), &p.getLiveParam() })
        out.push_back ({ "base", m });

    addStrip (out, "input strip", p.getInputStrip());
    addStrip (out, "output strip", p.getOutputStrip());

    if (auto* chain = p.getExistingEffectsHost())
    {
        out.push_back ({ "chain", &chain->getMixParam() });
        out.push_back ({ "chain", &chain->getEnableParam() });

        for (int i = 0; i < chain->getNumSlots(); ++i)
        {
            auto* slot = chain->getEffect (i);
            const auto where = "slot " + juce::String (i);

            for (auto* m : { &slot->getEnabledParam(), &slot->getMixParam(), &slot->getLiveParam() })
                out.push_back ({ where, m });

            addStrip (out, where + " strip", slot->strip);

            for (int k = 0; k < slot->getNumParams(); ++k)
                out.push_back ({ where + " proxy", slot->getParam (k) });
        }
    }

    return out;
}

struct ProcessorRow
{
    juce::String what;
    std::function<std::unique_ptr<InternalPlugin>()> make;
    int effectId = -1;
};

std::vector<ProcessorRow> everyProcessor()
{
    std::vector<ProcessorRow> rows {
        { "top-level processor", [] { return std::make_unique<BrindlexProcessor>(); } },
        { "plug-in entry", [] { return std::unique_ptr<InternalPlugin> (dynamic_cast<InternalPlugin*> (createPluginFilter())); } },
    };

    for (int id = 0; id < 256; ++id)
        if (createInternalPlugin (id) != nullptr)
            rows.push_back ({ "effect " + juce::String (id), [id] { return createInternalPlugin (id); }, id });

    return rows;
}

/** The few controls a fresh effect starts away from where a reset puts them: the
    flanger starts deeper, faster and wider than its reset settings; the delay starts
    fully wet with quieter taps, a little feedback, a longer first tap and its tap
    filters set apart (presets were voiced from that start); the glitch machine starts
    with a half-measure length, 8 repeats, no chances and a half pitch ramp, and a reset
    puts them at mid travel (no ramp). */
struct StartApart
{
    int effectId;
    const char* name;
    bool startIsNormalised; // the start is given on the host's scale, else in units
    float start, resetDefault;
};

constexpr StartApart startsApart[] {
    { 8, "Amp", false, 8.0f, 3.0f },
    { 8, "Freq", true, 0.1f, 0.17f },
    { 8, "Spread", false, 150.0f, 100.0f },
    { 11, "Length", false, 0.5f, 0.2f },
    { 11, "Repeats", false, 8.0f, 8.5f },
    { 11, "Decay", false, 0.2f, 1.5f },
    { 11, "Reverse Chance", false, 0.0f, 50.0f },
    { 11, "Pitch Chance", false, 0.0f, 50.0f },
    { 11, "Pitch Ramp", false, 50.0f, 0.0f },
    { 4, "Wet", false, 0.0f, -8.967682f },
    { 4, "Gain 1", false, -10.0f, -6.0f },
    { 4, "Gain 2", false, -10.0f, -6.0f },
    { 4, "Feedback 1", false, 0.5f, 0.0f },
    { 4, "Feedback 2", false, 0.5f, 0.0f },
    { 4, "Time 1", false, 0.5f, 0.25f },
    { 4, "Sweep 1", false, 3000.0f, 1000.0f },
    { 4, "Sweep 2", false, 18000.0f, 1000.0f },
    { 4, "Res 1", true, 0.5f, 0.707f },
    { 4, "Res 2", true, 0.2f, 0.707f },
    { 4, "Filter Gain 1", true, 0.5f, 0.0f },
    { 4, "Filter Gain 2", true, 0.5f, 0.0f },
    { 4, "Filter Shape 1", true, 0.5f, 12.0f },
    { 4, "Filter Shape 2", true, 0.5f, 12.0f },
    // The bit crusher starts at 2 bits with quiet noise, no hold and a wider image, and
    // fully wet; a reset gives 16 bits, -20 dB, a short hold, the image as it is and half wet.
    { 17, "Mix", false, 100.0f, 50.0f },
    { 17, "Noise", false, -60.0f, -20.0f },
    { 17, "Bits", false, 2.0f, 16.0f },
    { 17, "Rate Reduction", false, 1.0f, 1.4070351f },
    { 17, "Spread", false, 150.0f, 100.0f },
    { 17, "Filter Slope", false, 1.0f, 5.05f }, // shows the filter LFO's rate
};

const StartApart* findStartApart (int effectId, const juce::String& where, const juce::String& name)
{
    // A host proxy of a base parameter shares its value and default.
    if (where != "host" && ! (where == "base" && name == "Mix"))
        return nullptr;

    for (const auto& s : startsApart)
        if (s.effectId == effectId && name == s.name)
            return &s;

    return nullptr;
}

/** RMS of the output over the RMS of a 0.5 sine at 1 kHz, after a settling time. */
float sineGain (const std::function<void (juce::AudioBuffer<float>&)>& process, double rate, int blockSize)
{
    const int settleBlocks = (int) (0.3 * rate) / blockSize;
    const int measureBlocks = 20;
    double in = 0.0, out = 0.0;
    long n = 0;

    for (int block = 0; block < settleBlocks + measureBlocks; ++block)
    {
        juce::AudioBuffer<float> b (2, blockSize);

        for (int i = 0; i < blockSize; ++i, ++n)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * (double) n / rate));

        juce::AudioBuffer<float> input (b);
        process (b);

        if (block < settleBlocks)
            continue;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                in += (double) input.getSample (ch, i) * input.getSample (ch, i);
                out += (double) b.getSample (ch, i) * b.getSample (ch, i);
            }
    }

    return (float) std::sqrt (out / in);
}

/** Parameters that deliberately start away from their default: a fresh instance sounds
    as its start value says, a host reset takes them to the default. */
struct DeliberateStart
{
    int effectId;
    const char* name;
    float start, defaultValue; // in the parameter's units
};

const DeliberateStart deliberateStarts[] {
    // Compressor: a fresh instance already acts on material at speaking level.
    { 40, "Threshold", -15.0f, -12.0f },
    { 40, "Ratio", 0.5f, 0.1f },    // 2:1; no default of its own, so a reset goes to the range start
    { 40, "Attack", 1.0f, 5.0f },   // starts fast, a reset gives the gentler 5 ms
    { 40, "Release", 50.0f, 100.0f },
    { 40, "Use Peak", 0.0f, 1.0f }, // starts on RMS detection, a reset picks peak
    // Tessaline: fast detector times; Attack and Smooth have no default of their own, so a
    // reset goes to the range start (0 ms); Release resets to 50 ms, detection to peak.
    { 19, "Attack", 1.0f, 0.0f },
    { 19, "Release", 10.0f, 50.0f },
    { 19, "Smooth", 1.0f, 0.0f },
    { 19, "Use Peak", 0.0f, 1.0f },
    // Quindle: four bands spread over the spectrum, the idle six in the middle, each knob
    // labelled and ranged by the band's mode (peak) as a reload labels it. A reset gives the
    // mode's defaults: no boost and no spread, and the mode's 1000 Hz on the cutoff knob's
    // frequency scale.
    { 6, "Freq 1", 94.4f, 1000.0f },
    { 6, "Freq 2", 429.1f, 1000.0f },
    { 6, "Freq 3", 1452.4f, 1000.0f },
    { 6, "Freq 4", 4939.7f, 1000.0f },
    { 6, "Freq 5", 800.0f, 1000.0f },
    { 6, "Freq 6", 800.0f, 1000.0f },
    { 6, "Freq 7", 800.0f, 1000.0f },
    { 6, "Freq 8", 800.0f, 1000.0f },
    { 6, "Freq 9", 800.0f, 1000.0f },
    { 6, "Freq 10", 800.0f, 1000.0f },
    { 6, "Res 1", 2.0f, 0.0f },
    { 6, "Res 2", 2.0f, 0.0f },
    { 6, "Res 3", 2.0f, 0.0f },
    { 6, "Res 4", 2.0f, 0.0f },
    { 6, "Res 5", 2.0f, 0.0f },
    { 6, "Res 6", 2.0f, 0.0f },
    { 6, "Res 7", 2.0f, 0.0f },
    { 6, "Res 8", 2.0f, 0.0f },
    { 6, "Res 9", 2.0f, 0.0f },
    { 6, "Res 10", 2.0f, 0.0f },
    { 6, "Drive 1", 0.5f, 0.0f },
    { 6, "Drive 2", 0.5f, 0.0f },
    { 6, "Drive 3", 0.5f, 0.0f },
    { 6, "Drive 4", 0.5f, 0.0f },
    { 6, "Drive 5", 0.5f, 0.0f },
    { 6, "Drive 6", 0.5f, 0.0f },
    { 6, "Drive 7", 0.5f, 0.0f },
    { 6, "Drive 8", 0.5f, 0.0f },
    { 6, "Drive 9", 0.5f, 0.0f },
    { 6, "Drive 10", 0.5f, 0.0f },
    // Stereoizer: a fresh one widens the whole range; a reset narrows it to 200 Hz .. 8 kHz.
    { 54, "Min Freq", 20.0f, 200.0f },
    { 54, "Max Freq", 20000.0f, 8000.0f },
    // Crossover equaliser: no frequency default of its own, so a reset goes to the range start.
    { 5, "Freq Lo", 200.0f, 20.0f },
    { 5, "Freq Hi", 8000.0f, 20.0f },
    // Multiband compressor: its proxies share the compressors' values and defaults.
    { 3, "Lo Threshold", -15.0f, -12.0f },
    { 3, "Lo Ratio", 0.5f, 0.1f },
    { 3, "Lo Attack", 1.0f, 5.0f },
    { 3, "Lo Release", 50.0f, 100.0f },
    { 3, "Mid Threshold", -15.0f, -12.0f },
    { 3, "Mid Ratio", 0.5f, 0.1f },
    { 3, "Mid Attack", 1.0f, 5.0f },
    { 3, "Mid Release", 50.0f, 100.0f },
    { 3, "Hi Threshold", -15.0f, -12.0f },
    { 3, "Hi Ratio", 0.5f, 0.1f },
    { 3, "Hi Attack", 1.0f, 5.0f },
    { 3, "Hi Release", 50.0f, 100.0f },
    // Fuzzwhorl: its compressor proxies as above.
    { 18, "Threshold", -15.0f, -12.0f },
    { 18, "Ratio", 0.5f, 0.1f },
};

const DeliberateStart* findDeliberateStart (int effectId, const juce::String& where, const juce::String& name)
{
    if (where != "host")
        return nullptr;

    for (const auto& row : deliberateStarts)
        if (row.effectId == effectId && name == row.name)
            return &row;

    return nullptr;
}
} // namespace

//==============================================================================
TEST (FreshProcessor, EveryParameterStartsAtItsDefaultAndTheHostReadsBoth)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    std::vector<int> deliberateSeen (std::size (deliberateStarts), 0);

    for (const auto& row : everyProcessor())
    {
        auto processor = row.make();
        ASSERT_NE (processor, nullptr) << row.what;
        const int effectId = row.what.startsWith ("effect ") ? row.what.fromFirstOccurrenceOf (" ", false, false).getIntValue() : -1;

        for (const auto& [where, param] : everyParameter (*processor))
        {
            SCOPED_TRACE (row.what + ", " + where + ": " + param->getName (100));
            const auto& range = param->getNormalisableRange();
            const float tolerance = 1.0e-4f * (range.end - range.start);

            if (const auto* deliberate = findDeliberateStart (effectId, where, param->getName (100)))
            {
                ++deliberateSeen[(size_t) (deliberate - deliberateStarts)];

                // Value and default reach the host on the same skewed scale the sound uses.
                EXPECT_NEAR (param->getModulatedValue(), deliberate->start, tolerance);
                EXPECT_NEAR (range.convertFrom0to1 (param->getValue()), deliberate->start, tolerance);
                EXPECT_NEAR (range.convertFrom0to1 (param->getDefaultValue()), deliberate->defaultValue, tolerance);
                continue;
            }

            if (const auto* apart = findStartApart (row.effectId, where, param->getName (100)))
            {
                EXPECT_NEAR (apart->startIsNormalised ? param->getValue() : param->getModulatedValue(), apart->start, tolerance);
                EXPECT_NEAR (range.convertFrom0to1 (param->getDefaultValue()), apart->resetDefault, tolerance);
                continue;
            }

            // The host's default is a normalised value like getValue(): the same place on the same scale.
            EXPECT_NEAR (param->getValue(), param->getDefaultValue(), 1.0e-5f);
            EXPECT_NEAR (param->getModulatedValue(), range.convertFrom0to1 (param->getDefaultValue()), tolerance);
        }
    }

    for (size_t i = 0; i < deliberateSeen.size(); ++i)
        EXPECT_EQ (deliberateSeen[i], 1) << "effect " << deliberateStarts[i].effectId << ": " << deliberateStarts[i].name;
}

TEST (FreshProcessor, TheHostSeesThePadAndControlsAtTheirMiddle)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    const auto& params = plugin->getParameters();

    for (int index : { 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 })
    {
        SCOPED_TRACE (params[index]->getName (100));
        EXPECT_FLOAT_EQ (params[index]->getDefaultValue(), 0.5f);
        EXPECT_FLOAT_EQ (params[index]->getValue(), 0.5f);
    }
}

TEST (FreshProcessor, ANewGainPassesASineAtZeroDecibels)
{
    const testing_support::ScopedTempDataFolder dataFolder;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;

    {
        SCOPED_TRACE ("made by the factory");
        auto gain = createInternalPlugin (43);
        ASSERT_NE (gain, nullptr);
        gain->prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;
        EXPECT_NEAR (sineGain ([&] (auto& b) { gain->processBlock (b, midi); }, rate, blockSize), 1.0f, 1.0e-3f);
    }

    {
        SCOPED_TRACE ("loaded into a slot");
        EffectsHost chain (nullptr);
        ASSERT_TRUE (chain.loadIntoFreeSlot (chain_testing::gainDescription()));
        auto* slot = chain.getEffect (0);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return slot->isNative() && ! slot->isBusyModule(); }));
        chain.prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;
        EXPECT_NEAR (sineGain ([&] (auto& b) { chain.processBlock (b, midi); }, rate, blockSize), 1.0f, 1.0e-3f);
        EXPECT_NEAR (slot->getNativeModule()->getParam (0)->getModulatedValue(), 0.0f, 1.0e-3f);
    }

    testing_support::runMessageLoopFor (20);
    DeferredRelease::collect();
}

} // namespace fresh_processor_tests
