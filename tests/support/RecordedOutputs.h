#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** Outputs recorded once into a file under tests/data and compared with later runs, so a
    change that should not move a single sample is held to that. A record is a sequence
    of cases: the case's name, optionally its length, then each channel's samples. */
namespace testing_support
{
/** Runs the stereo signal through the processor in place, in blocks whose lengths cycle
    through blockSizes as hosts may vary them; beforeBlock (start, n) runs before each
    block (automation). Returns the keepLength samples from keepFrom on. */
template <typename BeforeBlock>
juce::AudioBuffer<float> runInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& signal, const std::vector<int>& blockSizes,
                                      BeforeBlock beforeBlock, int keepFrom, int keepLength)
{
    const int maxBlock = *std::max_element (blockSizes.begin(), blockSizes.end());
    const int total = signal.getNumSamples();
    juce::AudioBuffer<float> block (2, maxBlock);
    juce::MidiBuffer midi;
    std::size_t nextSize = 0;

    for (int start = 0; start < total;)
    {
        const int n = juce::jmin (blockSizes[nextSize++ % blockSizes.size()], total - start);
        beforeBlock (start, n);
        block.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal, ch, start, n);

        midi.clear();
        processor.processBlock (block, midi);

        for (int ch = 0; ch < 2; ++ch)
            signal.copyFrom (ch, start, block, ch, 0, n);

        start += n;
    }

    juce::AudioBuffer<float> kept (2, keepLength);

    for (int ch = 0; ch < 2; ++ch)
        kept.copyFrom (ch, 0, signal, ch, keepFrom, keepLength);

    return kept;
}

/** When the environment variable names a file, runs every case into it and returns true
    (the caller skips the comparison); false otherwise. */
template <typename Table, typename NameOf, typename Run>
bool recordCasesIfAsked (const char* variable, const Table& table, NameOf nameOf, Run run, bool withLength)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (variable, {});

    if (path.isEmpty())
        return false;

    juce::File target (path);
    target.deleteFile();
    juce::FileOutputStream out (target);
    EXPECT_TRUE (out.openedOk()) << path;

    for (const auto& c : table)
    {
        const juce::AudioBuffer<float> b = run (c);
        out.writeString (nameOf (c));

        if (withLength)
            out.writeInt (b.getNumSamples());

        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                out.writeFloat (b.getSample (ch, i));
    }

    return true;
}

/** Reads the next case's samples and expects each of out's within tolerance, relative to
    the recorded value where that exceeds 1; reports the count and the worst error. */
inline void expectMatchesRecordedSamples (juce::InputStream& in, const juce::AudioBuffer<float>& out, float tolerance)
{
    const int length = out.getNumSamples();
    int mismatches = 0;
    float worst = 0.0f;
    int worstIndex = -1;

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const float expected = in.readFloat();
            const float error = std::abs (out.getSample (ch, i) - expected);

            if (! (error <= tolerance * juce::jmax (1.0f, std::abs (expected))))
            {
                ++mismatches;

                if (! (error <= worst))
                {
                    worst = error;
                    worstIndex = ch * length + i;
                }
            }
        }
    }

    EXPECT_EQ (mismatches, 0) << "worst error " << worst << " at channel " << worstIndex / juce::jmax (1, length) << ", sample "
                              << worstIndex % juce::jmax (1, length);
}

/** Runs every case and compares it with the record in the reference file. check, if any,
    looks at each run as well. */
template <typename Table, typename NameOf, typename Run, typename Check>
void expectCasesMatchRecording (const juce::File& reference, const Table& table, NameOf nameOf, Run run, float tolerance,
                                bool withLength, Check check)
{
    juce::FileInputStream in (reference);
    ASSERT_TRUE (in.openedOk()) << reference.getFullPathName();

    for (const auto& c : table)
    {
        const juce::String name = nameOf (c);
        SCOPED_TRACE (name);
        ASSERT_EQ (in.readString(), name) << "the record holds other cases; record it again";

        const juce::AudioBuffer<float> out = run (c);

        if (withLength)
        {
            ASSERT_EQ (in.readInt(), out.getNumSamples());
        }

        check (out);
        expectMatchesRecordedSamples (in, out, tolerance);
    }
}
} // namespace testing_support
