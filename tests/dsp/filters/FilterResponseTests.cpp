#include "FilterTestHarness.h"
#include "support/ThreadCpuTime.h"

#include <gtest/gtest.h>

namespace filter_response_tests
{
using namespace filter_test;

namespace
{
constexpr int window = 4096;

/** Magnitudes agree to 0.05 dB down to -80 dB and to 1 dB down to -100 dB, where what is
    left of the settling transient starts to count; deeper only "deep" is asked. A model
    whose own error is a level apart from the response's (a loop solved in single
    precision) also agrees within that error, however many dB it makes where the response
    is deep. */
::testing::AssertionResult agrees (double expectedDb, double measuredDb, double toleranceBelow60 = 0.05, double errorFloor = 0.0)
{
    const auto tolerance = expectedDb >= -60.0 ? 0.05 : expectedDb >= -80.0 ? toleranceBelow60 : 1.0;
    const auto error = std::abs (juce::Decibels::decibelsToGain (expectedDb, -400.0) - juce::Decibels::decibelsToGain (measuredDb, -400.0));

    if (expectedDb < -100.0 ? measuredDb < -95.0 : std::abs (expectedDb - measuredDb) <= tolerance || error <= errorFloor)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "expected " << expectedDb << " dB, measured " << measuredDb << " dB";
}

struct ResponseCase
{
    int topology;
    const char* model;
    int mode;
    float level; // resonance, or the boost in dB in a gain mode
    float knob2; // spread, drive or morph
    std::vector<float> slopes;
    double rate = 48000.0;
    float channelPosition = 0.0f;
    int settle = window; // samples before measuring
    double amplitude = 1.0; // small for the saturating models
};

const std::vector<float> allSlopes { 12.0f, 18.0f, 24.0f, 48.0f, 96.0f };

// Unified takes the fourth knob as a stage count, so every Slope value runs its eight stages.
const std::vector<float> unifiedStageCounts { 1.0f, 1.5f, 2.0f, 3.0f, 8.0f };

std::vector<ResponseCase> makeResponseCases()
{
    std::vector<ResponseCase> cases;

    for (auto [topology, name] : { std::pair { 0, "Clean" }, std::pair { 13, "Linear" }, std::pair { 3, "Unified" }, std::pair { 18, "Morph" } })
    {
        const auto& slopes = topology == 3 ? unifiedStageCounts : allSlopes;

        for (int mode = 1; mode <= 4; ++mode)
            cases.push_back ({ topology, name, mode, 0.707f, 0.0f, slopes });

        for (int mode = 5; mode <= 7; ++mode)
            for (auto boost : { -9.0f, 9.0f })
                cases.push_back ({ topology, name, mode, boost, 0.0f, slopes });

        if (topology != 3)
            cases.push_back ({ topology, name, 1, 4.0f, 0.0f, allSlopes });
    }

    // Res is the quality of each of Unified's stages: several of them ring for long at 4, and
    // eight of them lift the input's own rounding noise above the deepest levels measured.
    cases.push_back ({ 3, "Unified", 1, 4.0f, 0.0f, { 1.0f, 1.5f, 2.0f, 3.0f }, 48000.0, 0.0f, 16 * window });

    // Rates other than 48 kHz, and the knob response the spread moves (left and right model).
    cases.push_back ({ 13, "Linear", 1, 0.707f, 0.0f, { 12.0f, 48.0f }, 44100.0 });
    cases.push_back ({ 13, "Linear", 2, 0.707f, 0.0f, { 12.0f, 48.0f }, 96000.0 });
    cases.push_back ({ 0, "Clean", 1, 0.707f, 100.0f, { 12.0f, 24.0f } });
    cases.push_back ({ 0, "Clean", 3, 0.707f, 100.0f, { 12.0f, 24.0f }, 48000.0, 1.0f });

    // Unified with its global feedback working, and where the loop gain is held below one.
    for (int mode = 1; mode <= 4; ++mode)
    {
        cases.push_back ({ 3, "Unified", mode, 1.0f, 60.0f, unifiedStageCounts });
        cases.push_back ({ 3, "Unified", mode, 2.0f, 60.0f, unifiedStageCounts, 48000.0, 0.0f, 16 * window });
    }

    // Morph modes across the morph travel.
    for (auto m : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f })
    {
        cases.push_back ({ 18, "Morph", 9, 0.707f, m, allSlopes });
        cases.push_back ({ 18, "Morph", 10, 0.707f, m, allSlopes });
        cases.push_back ({ 18, "Morph", 11, 6.0f, m, allSlopes });
    }

    // The saturating and mirror models. The saturating ones are measured small, where they
    // are linear: their curves show the linear stages with the small-signal gain of what
    // saturates. Each model's curve follows the output mix it plays in every mode, 0 and 8
    // to 11 included. 84 dB runs seven stages, the Butterworth row before the last.
    const std::vector<float> cascadeSlopes { 12.0f, 18.0f, 24.0f, 48.0f, 84.0f, 96.0f };
    const std::vector<float> poleSlopes { 12.0f, 18.0f, 24.0f, 30.0f, 36.0f, 48.0f, 96.0f };
    const std::vector<float> shapes { 0.0f, 50.0f, 100.0f }; // the ladders' fourth knob in the gain modes

    struct NewModel
    {
        int topology;
        const char* name;
        double amplitude;
        bool ladder;
        std::vector<int> otherModes;
    };

    for (const auto& m : { NewModel { 1, "Analog", 1.0e-3, false, { 0, 8, 9, 10, 11 } },
                           NewModel { 2, "Warm", 1.0e-2, false, { 0, 8, 9, 10, 11 } },
                           NewModel { 16, "Mirror", 1.0, false, { 0, 9, 10, 11 } },
                           NewModel { 17, "SkewedMirror", 1.0, false, { 8, 9, 10, 11 } },
                           NewModel { 11, "VintageLadder", 1.0e-2, true, { 0, 8, 11 } },
                           NewModel { 12, "FatLadder", 1.0e-2, true, { 0, 9, 11 } } })
    {
        const auto& slopes = m.ladder ? poleSlopes : cascadeSlopes;
        const auto gainKnob3 = m.ladder ? shapes : cascadeSlopes;
        const auto add = [&] (int mode, float level, float knob2, const std::vector<float>& knob3, double rate = 48000.0)
        {
            // Warm's stages each remove DC with a slow tracker (2000 samples); cascaded, they
            // settle the start of the tone for long.
            const auto settle = m.topology == 2 ? 16 * window : window;
            cases.push_back ({ m.topology, m.name, mode, level, knob2, knob3, rate, 0.0f, settle, m.amplitude });
        };

        for (int mode = 1; mode <= 4; ++mode)
            add (mode, 0.707f, 0.0f, slopes);

        for (int mode = 5; mode <= 7; ++mode)
            for (auto boost : { -9.0f, 9.0f })
                add (mode, boost, 30.0f, gainKnob3);

        add (1, 4.0f, 0.0f, slopes);
        add (3, 4.0f, 40.0f, slopes);

        for (auto mode : m.otherModes)
            add (mode, FilterMode::isGainMode (mode) ? 6.0f : 0.707f, 0.0f, FilterMode::isGainMode (mode) ? gainKnob3 : slopes);

        for (auto rate : { 44100.0, 96000.0, 192000.0 })
        {
            add (1, 2.0f, 0.0f, { 12.0f, 48.0f }, rate);
            add (6, 6.0f, 50.0f, m.ladder ? shapes : std::vector<float> { 12.0f, 48.0f }, rate);
        }
    }

    // Formant: knob 3 picks the vowel (12 dB is vowel 0, 96 dB vowel 4); the bands add with
    // their phases. Metamorph at whole stage counts (a partly blended stage is drawn with
    // its blend as an exponent), in every mode at 1 kHz, its morph position there.
    const std::vector<float> vowels { 12.0f, 22.5f, 33.0f, 54.0f, 75.0f, 96.0f };
    const std::vector<float> wholeStages { 12.0f, 24.0f, 48.0f, 96.0f };

    for (auto res : { 0.3f, 0.707f, 4.0f })
        cases.push_back ({ 15, "Formant", 1, res, 50.0f, vowels });

    for (auto rate : { 44100.0, 96000.0, 192000.0 })
        cases.push_back ({ 15, "Formant", 1, 2.0f, 0.0f, vowels, rate });

    for (auto mode : { 1, 2, 3, 4, 9, 10 })
        cases.push_back ({ 14, "Metamorph", mode, mode == 1 ? 3.0f : 0.707f, 0.0f, wholeStages });

    for (auto mode : { 5, 6, 7, 11 })
        for (auto boost : { -9.0f, 9.0f })
            cases.push_back ({ 14, "Metamorph", mode, boost, 50.0f, wholeStages });

    for (auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        cases.push_back ({ 14, "Metamorph", 9, 2.0f, 0.0f, { 12.0f, 48.0f }, rate });
        cases.push_back ({ 14, "Metamorph", 7, 6.0f, 100.0f, { 12.0f, 48.0f }, rate });
    }

    // Sallen-Key, Korg35, Oberheim, biquad and multi-peak, every mode they play. The
    // saturating ones are measured small; Korg35's drive reaches 20 times its compensation,
    // so it is measured smaller still. Oberheim's gain-mode knob is also its resonance: its
    // bell at +9 dB stacks eight stages of high Q, beyond what stays small.
    struct PlainModel
    {
        int topology;
        const char* name;
        double amplitude;
        std::vector<int> modes;
        std::vector<float> knob3;
        std::vector<float> knob2;
        std::vector<float> levels;
        std::vector<float> boosts;
    };

    const std::vector<int> everyMode { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

    for (const auto& m : { PlainModel { 7, "SallenKey", 1.0e-4, everyMode, { 0.0f, 50.0f, 100.0f }, { 0.0f, 30.0f }, { 0.3f, 0.707f, 2.0f }, { -6.0f, 1.5f } },
                           PlainModel { 5, "Korg35", 1.0e-5, { 1, 3 }, { 12.0f }, { 0.0f, 3.0f, 100.0f }, { 0.0f, 0.2f, 0.5f, 0.99f, 10.0f }, {} },
                           PlainModel { 4, "Oberheim", 1.0e-4, everyMode, cascadeSlopes, { 0.0f, 10.0f }, { 0.707f, 3.0f }, { -9.0f, 1.0f } },
                           PlainModel { 6, "Biquad", 1.0, everyMode, cascadeSlopes, { -12.0f, 0.0f, 6.0f }, { 0.3f, 0.707f, 4.0f }, { -9.0f, 9.0f } },
                           PlainModel { 8, "MultiPeak", 1.0e-3, everyMode, { 12.0f }, { 0.0f, 50.0f }, { 0.05f, 0.707f, 4.0f }, { -24.0f, -9.0f, 9.0f } } })
    {
        for (auto mode : m.modes)
        {
            const auto gainSet = FilterMode::isGainMode (mode);
            // The biquad's gain set takes the quality on its third knob.
            const auto knob2 = gainSet && m.topology == 6 ? std::vector<float> { 0.707f, 3.0f } : m.knob2;

            for (auto level : gainSet && ! m.boosts.empty() ? m.boosts : m.levels)
                for (auto k2 : knob2)
                    cases.push_back ({ m.topology, m.name, mode, level, k2, m.knob3, 48000.0, 0.0f, window, m.amplitude });
        }

        for (auto rate : { 44100.0, 96000.0, 192000.0 })
        {
            cases.push_back ({ m.topology, m.name, 1, 2.0f, 0.0f, { m.knob3.front(), m.knob3.back() }, rate, 0.0f, window, m.amplitude });
            cases.push_back ({ m.topology, m.name, 3, 0.707f, m.knob2.back(), { m.knob3.front(), m.knob3.back() }, rate, 0.0f, window, m.amplitude });
        }
    }

    return cases;
}

class FilterMeasuredResponse : public ::testing::TestWithParam<const char*>
{
};

// A frequency x mode x slope table per model: sine levels measured through the model
// against what it reports for its response curve. Unified reports the exact response of its
// stages and loop rather than the plain stage-power formula, which ignores how the negative
// feedback lowers the pass band (up to 6 dB) and can even turn negative.
TEST_P (FilterMeasuredResponse, MatchesTheReportedMagnitude)
{
    const juce::String modelName (GetParam());

    for (const auto& c : makeResponseCases())
    {
        if (modelName != c.model)
            continue;

        SCOPED_TRACE ("mode " + std::to_string (c.mode) + " level " + std::to_string (c.level) + " knob2 " + std::to_string (c.knob2)
                      + " at " + std::to_string ((int) c.rate) + " Hz, channel " + std::to_string (c.channelPosition));

        for (auto slope : c.slopes)
        {
            auto model = makeModel (c.topology, c.rate, { c.mode, 1000.0f, c.level, c.knob2, slope }, c.channelPosition);

            for (auto wanted : { 60.0, 150.0, 300.0, 500.0, 700.0, 900.0, 1000.0, 1100.0, 1400.0, 2000.0, 3000.0, 5000.0, 9000.0, 14000.0 })
            {
                const auto f = binFrequency (wanted, c.rate, window);
                const auto expected = toDb (model->getMagnitudeForFrequency ((float) f, (float) c.rate));
                const auto measured = toDb (c.amplitude < 1.0 ? measureFundamentalGain (*model, f, c.rate, c.amplitude, c.settle, window)
                                                               : measureSineGain (*model, f, c.rate, c.settle, window));
                // Analog's loop is solved in single precision: its deep notches are read to 0.5 dB, and
                // everywhere it is off by up to about 6e-6 of the input (-104 dB). Its stages' detune is
                // drawn afresh for each instance, so a notch's flank may fall on any level measured.
                const auto analog = c.topology == 1;
                EXPECT_TRUE (agrees (expected, measured, analog ? 0.5 : 0.05, analog ? 1.0e-5 : 0.0)) << "slope " << slope << " dB at " << f << " Hz";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Models, FilterMeasuredResponse, ::testing::Values ("Clean", "Linear", "Unified", "Morph", "Analog", "Warm", "Mirror", "SkewedMirror", "VintageLadder", "FatLadder", "Formant", "Metamorph", "SallenKey", "Korg35", "Oberheim", "Biquad", "MultiPeak"), [] (const auto& testInfo)
                          { return std::string (testInfo.param); });

//==============================================================================
struct ModelModes
{
    int topology;
    const char* model;
    std::vector<int> modes;
    // Output level over input level that one knob moved over its range may reach.
    double quietestDb = -60.0;
    double loudestDb = 40.0;
    bool gainBounded = true; // whether extreme settings keep the output near the input's level
    float peakBound = 300.0f; // loudest peak over the input's peak at extreme settings
};

void PrintTo (const ModelModes& c, std::ostream* os) { *os << c.model; }

const std::vector<ModelModes> modelModes {
    { 0, "Clean", { 1, 2, 3, 4, 5, 6, 7 } },
    { 13, "Linear", { 1, 2, 3, 4, 5, 6, 7 } },
    // Every Slope value runs Unified's eight stages, and Res is the quality of each: a 20 Hz
    // cutoff all but silences it, and high Res lifts the cutoff by up to about 150 dB (its
    // state guard is what bounds that). Its own tests check that it cannot run away.
    { 3, "Unified", { 1, 2, 3, 4, 5, 6, 7 }, -100.0, 140.0, false },
    { 18, "Morph", { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
    { 1, "Analog", { 1, 2, 3, 4, 5, 6, 7 } },
    { 2, "Warm", { 1, 2, 3, 4, 5, 6, 7, 9, 11 } },
    // At Res 10 and 96 dB the mirror pair stacks eight stages of quality 10 (its damping
    // floor) on a band edge: loud, but linear and stable.
    { 16, "Mirror", { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, -60.0, 40.0, true, 1000.0f },
    { 17, "SkewedMirror", { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
    { 11, "VintageLadder", { 1, 2, 3, 4, 5, 6, 7 } },
    { 12, "FatLadder", { 1, 2, 3, 4, 5, 6, 7 } },
    // The combs ring (Res 20 keeps 0.999 of each period), and Metallic's output is its loop
    // filter's: at a 20 Hz cutoff little of the input gets through.
    { 9, "CombResonator", { 1, 2, 3, 4, 5, 6, 7 }, -60.0, 40.0 },
    { 10, "AdvancedComb", { 1, 2, 3, 4, 5, 6, 7 }, -80.0, 40.0 },
    { 14, "Metamorph", { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
    { 15, "Formant", { 1, 2, 3, 4, 5, 6, 7 } },
    { 7, "SallenKey", { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
    { 5, "Korg35", { 1, 7 } },
    // Oberheim's output gain 1 + 0.15 (drive - 1) acts in each stage, on its dry part too:
    // at full drive eight stages lift the shelves' pass band by up to about 60 dB.
    { 4, "Oberheim", { 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 }, -60.0, 40.0, true, 1000.0f },
    { 6, "Biquad", { 0, 1, 2, 3, 4, 5, 6, 7 } },
    { 8, "MultiPeak", { 0, 1, 2, 3, 4, 5, 6, 7 } },
};

class FilterDescriptorRanges : public ::testing::TestWithParam<ModelModes>
{
};

// Loud input (peak 10) at every combination of knob ends and defaults, at two rates:
// nothing non-finite and nothing that runs away.
TEST_P (FilterDescriptorRanges, ExtremeSettingsStayFiniteAndBounded)
{
    const auto& c = GetParam();
    constexpr float inputPeak = 10.0f;
    // The loudest legitimate case is a 24 dB shelf boost summed over eight stages (about
    // +42 dB); a model that runs away ends far above this.
    const auto bound = c.peakBound * inputPeak;

    for (auto rate : { 44100.0, 96000.0, 192000.0 })
    {
        const auto input = makeTestSignal (4096, inputPeak, rate);
        std::vector<float> output (input.size());

        for (auto mode : c.modes)
        {
            const auto reference = createTopology (c.topology);

            for (const auto& s : descriptorCorners (*reference, mode))
            {
                auto model = makeModel (c.topology, rate, s);
                runModel (*model, input.data(), output.data(), (int) input.size());
                const auto summary = summarise (output);

                EXPECT_TRUE (summary.allFinite) << "mode " << mode << " cutoff " << s.cutoff << " knob1 " << s.resonance << " knob2 " << s.drive << " slope " << s.slope << " at " << rate;

                if (c.gainBounded)
                {
                    EXPECT_LE (summary.peak, bound) << "mode " << mode << " cutoff " << s.cutoff << " knob1 " << s.resonance << " knob2 " << s.drive << " slope " << s.slope << " at " << rate;
                }
            }
        }
    }
}

// Each knob moved over its whole range with the others at their defaults: the model
// keeps making sound (no setting silences it or breaks it).
TEST_P (FilterDescriptorRanges, EveryKnobPositionIsAudible)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const auto input = makeTestSignal (8192, 1.0f, rate);
    const auto inputRms = summarise (input).rms;
    std::vector<float> output (input.size());

    for (auto mode : c.modes)
    {
        const auto reference = createTopology (c.topology);

        for (int knob = 0; knob < 4; ++knob)
        {
            const auto& info = reference->getParameterInfoForMode (knob, mode);

            for (int step = 0; step <= 8; ++step)
            {
                FilterSettings s { mode,
                                   reference->getParameterInfoForMode (0, mode).defaultValue,
                                   reference->getParameterInfoForMode (1, mode).defaultValue,
                                   reference->getParameterInfoForMode (2, mode).defaultValue,
                                   reference->getParameterInfoForMode (3, mode).defaultValue };
                const auto value = info.min + (info.max - info.min) * (float) step / 8.0f;
                (knob == 0 ? s.cutoff : knob == 1 ? s.resonance
                                    : knob == 2   ? s.drive
                                                  : s.slope) = value;

                auto model = makeModel (c.topology, rate, s);
                runModel (*model, input.data(), output.data(), (int) input.size());
                const auto summary = summarise (output, 2048);

                EXPECT_TRUE (summary.allFinite) << "mode " << mode << " " << info.name << " " << value;
                EXPECT_GT (toDb (summary.rms / inputRms), c.quietestDb) << "mode " << mode << " " << info.name << " " << value;
                EXPECT_LT (toDb (summary.rms / inputRms), c.loudestDb) << "mode " << mode << " " << info.name << " " << value;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Models, FilterDescriptorRanges, ::testing::ValuesIn (modelModes));
} // namespace

namespace
{
//==============================================================================
struct BuiltModel
{
    int topology;
    const char* model;
    std::vector<int> modes;
};

void PrintTo (const BuiltModel& c, std::ostream* os) { *os << c.model; }

const std::vector<BuiltModel> builtModels {
    { 0, "Clean", { 1, 2, 3, 4, 5, 6, 7 } },
    { 3, "Unified", { 1, 2, 3, 4, 5, 6, 7 } },
    { 13, "Linear", { 1, 2, 3, 4, 5, 6, 7 } },
    { 18, "Morph", { 1, 4, 7, 9, 10, 11 } },
    { 1, "Analog", { 1, 2, 3, 4, 5, 6, 7 } },
    { 2, "Warm", { 1, 2, 3, 4, 5, 6, 7, 9, 11 } },
    { 16, "Mirror", { 1, 2, 3, 4, 5, 6, 7, 9 } },
    { 17, "SkewedMirror", { 1, 2, 3, 4, 5, 6, 7 } },
    { 11, "VintageLadder", { 1, 2, 3, 4, 5, 6, 7 } },
    { 12, "FatLadder", { 1, 2, 3, 4, 5, 6, 7 } },
    { 9, "CombResonator", { 1, 5 } },
    { 10, "AdvancedComb", { 1, 2, 3, 4, 5, 6, 7 } },
    { 14, "Metamorph", { 1, 2, 3, 4, 5, 6, 7, 9, 10, 11 } },
    { 15, "Formant", { 1, 7 } },
    { 7, "SallenKey", { 1, 2, 3, 4, 5, 6, 7, 9, 11 } },
    { 5, "Korg35", { 1 } },
    { 4, "Oberheim", { 1, 2, 3, 4, 5, 6, 7, 9, 11 } },
    { 6, "Biquad", { 1, 2, 3, 4, 5, 6, 7 } },
    { 8, "MultiPeak", { 1, 2, 3, 4, 5, 6, 7 } },
};

class FilterNonFiniteRecovery : public ::testing::TestWithParam<BuiltModel>
{
};

// A NaN or infinite burst at the input (a broken plug-in upstream, a bad file) must not
// silence or poison a model: within one block of a sine after it, every sample is finite
// again and the sine comes through.
TEST_P (FilterNonFiniteRecovery, SineAfterABurstIsFiniteWithinOneBlock)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const float burst[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0e30f, std::numeric_limits<float>::quiet_NaN() };

    for (auto mode : c.modes)
    {
        const auto reference = createTopology (c.topology);
        FilterSettings s { mode, 1000.0f, FilterMode::isGainMode (mode) ? 6.0f : 2.0f, reference->getParameterInfoForMode (2, mode).defaultValue, 24.0f };
        auto model = makeModel (c.topology, rate, s);

        for (auto x : burst)
            model->processSample (x);

        std::vector<float> output (3 * block);

        for (size_t i = 0; i < output.size(); ++i)
            output[i] = model->processSample (0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 700.0 * (double) i / rate));

        const std::vector<float> afterFirstBlock (output.begin() + block, output.end());
        const auto summary = summarise (afterFirstBlock);
        EXPECT_TRUE (summary.allFinite) << "mode " << mode;
        EXPECT_GT (summary.rms, 0.01) << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P (Models, FilterNonFiniteRecovery, ::testing::ValuesIn (builtModels));

class FilterKnobHistory : public ::testing::TestWithParam<BuiltModel>
{
};

// Models keep what they derive from a knob until that knob moves (a cutoff sweep then skips
// the rest): whatever knobs came before, a model moved to new knobs, mode or rate must sound
// as a new model set to them. Each case moves one of them on a playing model, resets its
// signal state and compares the output with a new model's.
TEST_P (FilterKnobHistory, MovedModelSoundsAsANewOne)
{
    const auto& c = GetParam();

    // Analog draws its detune per instance: no new model sounds exactly as another.
    if (c.topology == 1)
        GTEST_SKIP();

    constexpr double rate = 48000.0;
    const auto signal = makeTestSignal (1024, 0.5f, rate, 3);

    const auto render = [&] (FilterTopology& model)
    {
        model.reset();
        std::vector<float> out (signal.size());
        runModel (model, signal.data(), out.data(), (int) out.size());
        return out;
    };

    for (auto mode : c.modes)
    {
        const auto gainMode = FilterMode::isGainMode (mode);
        const auto reference = createTopology (c.topology);
        const auto& driveInfo = reference->getParameterInfoForMode (2, mode);
        const auto& slopeInfo = reference->getParameterInfoForMode (3, mode);
        // Within the fourth knob's own range (Slope, or the combs' brightness and tuning).
        const auto slopeAt = [&] (float t) { return slopeInfo.max > slopeInfo.min ? slopeInfo.min + t * (slopeInfo.max - slopeInfo.min) : 12.0f + t * 84.0f; };
        const FilterSettings settings { mode, 1000.0f, gainMode ? 6.0f : 2.0f, driveInfo.defaultValue, slopeAt (0.25f) };

        auto otherDrive = settings, otherCutoff = settings, otherResonance = settings, otherSlope = settings, otherMode = settings;
        otherDrive.drive = driveInfo.min + 0.8f * (driveInfo.max - driveInfo.min);
        otherCutoff.cutoff = 3000.0f;
        otherResonance.resonance = gainMode ? -6.0f : 0.707f;
        otherSlope.slope = slopeAt (0.6f);
        otherMode.mode = c.modes[(size_t) ((std::find (c.modes.begin(), c.modes.end(), mode) - c.modes.begin() + 1) % (long) c.modes.size())];

        const std::pair<const char*, FilterSettings> moves[] {
            { "cutoff", otherCutoff }, { "resonance", otherResonance }, { "drive", otherDrive }, { "slope", otherSlope }, { "mode", otherMode }, { "rate", settings },
        };

        for (const auto& [what, knobs] : moves)
        {
            const auto newRate = std::string (what) == "rate" ? 96000.0 : rate;
            auto fresh = makeModel (c.topology, newRate, knobs);
            const auto expected = render (*fresh);

            auto model = makeModel (c.topology, rate, settings);

            for (int i = 0; i < 64; ++i)
                model->processSample (signal[(size_t) i]);

            if (newRate != rate)
                model->prepare ({ newRate, 512, 1 });

            model->setFilterMode (knobs.mode);
            model->setParameters (knobs.cutoff, knobs.resonance, knobs.drive, knobs.slope);
            const auto output = render (*model);

            double worst = 0.0;

            for (size_t i = 0; i < output.size(); ++i)
                worst = std::max (worst, (double) std::abs (output[i] - expected[i]));

            // The ladders add a dither of about 1e-6 from a running noise source.
            EXPECT_LT (worst, 1.0e-4) << "mode " << mode << ", another " << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Models, FilterKnobHistory, ::testing::ValuesIn (builtModels));
} // namespace

namespace
{
//==============================================================================
using testing_support::threadCpuSeconds;

class FilterDenormals : public ::testing::TestWithParam<BuiltModel>
{
};

// Without the host's flush-to-zero, a loud burst followed by a long silence must not leave a
// model's states crawling through the denormal range, where every operation costs many times
// its normal time: each stretch of the silence after the burst (long enough for the slowest
// decay, a DC tracker, to pass below the smallest normal double) costs about what silence
// costs a fresh model. Denormal arithmetic costs tens of times the normal; a shared machine
// can make a few stretches several times slower, so two may stray and the bound is 10x.
TEST_P (FilterDenormals, SilenceAfterALoudBurstCostsWhatSilenceCosts)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int stretch = 8192;
    constexpr int tailStretches = 256; // 2^21 samples, 44 s

    const auto reference = createTopology (c.topology);
    const FilterSettings s { 1, 200.0f, 5.0f, reference->getParameterInfoForMode (2, 1).defaultValue, 48.0f };
    std::vector<float> buffer ((size_t) stretch);
    juce::String report;

    // A denormal tail is slow every time; a busy machine only now and then. So a fresh
    // model gets up to three tries, and a fault fails all of them.
    const auto attempt = [&]
    {
        auto model = makeModel (c.topology, rate, s);

        const auto timeStretch = [&] (auto fill)
        {
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = fill (i);

            const auto start = threadCpuSeconds();

            for (auto& x : buffer)
                x = model->processSample (x);

            return threadCpuSeconds() - start;
        };

        const auto silence = [] (size_t) { return 0.0f; };
        std::vector<double> before;

        for (int i = 0; i < 16; ++i)
            before.push_back (timeStretch (silence));

        std::sort (before.begin(), before.end());
        const auto silenceCost = before[before.size() / 2];

        juce::Random random (3);
        timeStretch ([&] (size_t) { return 2.0f * random.nextFloat() - 1.0f; });

        std::vector<double> after;

        for (int i = 0; i < tailStretches; ++i)
            after.push_back (timeStretch (silence));

        std::sort (after.begin(), after.end());
        report = "fresh " + juce::String (silenceCost * 1.0e9 / stretch) + " ns/sample, after the burst up to "
               + juce::String (after.back() * 1.0e9 / stretch) + " ns/sample";
        return after[after.size() - 3] < 10.0 * silenceCost;
    };

    bool cheap = false;

    for (int tries = 0; tries < 3 && ! cheap; ++tries)
        cheap = attempt();

    EXPECT_TRUE (cheap) << report;
    EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float x) { return std::isfinite (x); }));
}

INSTANTIATE_TEST_SUITE_P (Models, FilterDenormals, ::testing::ValuesIn (builtModels));
} // namespace

} // namespace filter_response_tests
