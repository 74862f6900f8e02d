#include "dsp/BandLimitedStepSet.h"
#include "dsp/BandLimitedTableBuilder.h"

#include <gtest/gtest.h>

#include <complex>

namespace band_limited_step_set_tests
{
namespace
{
/** Fraction of a signal's energy at or above a frequency (cycles per sample), by a zero-padded DFT. */
double energyFractionAbove (const std::vector<float>& x, double frequency)
{
    const int n = (int) x.size() * 4;
    double total = 0.0, above = 0.0;

    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum;

        for (size_t j = 0; j < x.size(); ++j)
            sum += (double) x[j] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * (double) k * (double) j / (double) n);

        const double e = std::norm (sum);
        total += e;

        if ((double) k / (double) n >= frequency)
            above += e;
    }

    return above / total;
}

TEST (BandLimitedStepSet, ElevenTablesOfTheExpectedLengthsStartAtOneAndFadeOut)
{
    const int lengths[] = { 89, 178, 357, 718, 1437, 2875, 5750, 11500, 23000, 46000, 92000 };
    const auto& set = BandLimitedStepSet::getInstance();

    ASSERT_EQ (BandLimitedTableBuilder::getMasterTable().size(), 161u);
    EXPECT_EQ (BandLimitedTableBuilder::getMasterTable().front(), 1.0f);
    EXPECT_NEAR (BandLimitedTableBuilder::getMasterTable().back(), 0.0f, 1.0e-3f) << "the residual settles";

    for (int i = 0; i < BandLimitedStepSet::numSteps; ++i)
    {
        const auto* step = set.getStep (i);
        ASSERT_NE (step, nullptr);
        EXPECT_EQ (step->length, lengths[i]) << i;
        ASSERT_EQ ((int) step->table.size(), step->length);
        EXPECT_FLOAT_EQ (step->table.front(), 1.0f) << i;

        // The last tenth fades linearly, without reaching 0 inside the table.
        const int f = (int) ((float) step->length * 0.9f);
        const float lastFactor = 1.0f / (float) (step->length - f);
        EXPECT_GT (std::abs (step->table.back()), 0.0f) << i;
        EXPECT_LE (std::abs (step->table.back()), lastFactor) << i;
    }

    EXPECT_EQ (set.getStep (-1), nullptr);
    EXPECT_EQ (set.getStep (11), nullptr);
}

TEST (BandLimitedStepSet, StepsAreBandLimitedToTheirCutoff)
{
    // The step's derivative is the band-limited impulse; entry i passes up to about 0.1125 x cutoff
    // cycles per sample (the master table's sinc spans 8.9 samples per zero crossing, stretched
    // by 1 / (2 x cutoff)).
    for (int i : { 1, 2, 3 })
    {
        const auto& step = *BandLimitedStepSet::getInstance().getStep (i);
        std::vector<float> impulse;

        for (int k = 1; k < (int) ((float) step.length * 0.9f); ++k)
            impulse.push_back (step.table[(size_t) k - 1] - step.table[(size_t) k]);

        const double edge = 0.1125 * BandLimitedStepSet::cutoffs[(size_t) i];
        // What remains above the band is the floor of the linear stretching (about -27 dB); a naive
        // step would have nearly all of its energy there.
        EXPECT_LT (energyFractionAbove (impulse, 1.25 * edge), 5.0e-3) << i;
        EXPECT_GT (energyFractionAbove (impulse, 0.25 * edge), 0.1) << "not simply a slow ramp: " << i;
    }
}

TEST (BandLimitedTableBuilder, CutoffIsClampedAndLaterBuildersShareTheMaster)
{
    const BandLimitedTableBuilder first; // builds the master unless an earlier one did
    const auto master = BandLimitedTableBuilder::getMasterTable();
    ASSERT_EQ (master.size(), 161u);

    BandLimitedTableBuilder other;
    other.zeroCrossings = 3;
    other.oversampling = 2.0f;
    other.buildMasterTable();
    EXPECT_EQ (BandLimitedTableBuilder::getMasterTable(), master) << "the first builder's master stays";
    EXPECT_EQ (other.output.getNumSamples(), 161);

    other.oversampling = 4.0f;
    other.setCutoff (2.0f);
    EXPECT_EQ (other.cutoff, 1.0f);
    EXPECT_EQ (other.output.getNumSamples(), 80);

    other.setCutoff (0.0f);
    EXPECT_EQ (other.cutoff, 0.001f);
    EXPECT_EQ (other.output.getNumSamples(), 80500);
    EXPECT_FLOAT_EQ (other.output.getSample (0, 0), 1.0f);
}
} // namespace

} // namespace band_limited_step_set_tests
