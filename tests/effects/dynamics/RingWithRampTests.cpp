/*
 * Tests the two functions that copy a block into and out of a circular buffer under a linear gain
 * ramp. Numbered buffers let each result tell which sample it came from, and a marker value shows
 * the places that were not written. Two tables each drive one parameterised test, and a last test
 * writes and reads the same ring in turn. The tables also fix a difference: a write wraps a
 * position outside the ring, while a read from such a position copies nothing.
 */
#include "dsp/RingWithRamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace ring_with_ramp_tests
{
namespace
{
// Negative on purpose: the numbered samples start at 0 or 1 and the gains lie between 0 and 1, so
// no copied sample can equal it.
constexpr float untouched = -7.0f;

/** A buffer whose channel ch, sample i holds first + 100 * ch + i. */
juce::AudioBuffer<float> numbered (int channels, int length, float first)
{
    juce::AudioBuffer<float> b (channels, length);

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, first + 100.0f * (float) ch + (float) i);

    return b;
}

juce::AudioBuffer<float> filled (int channels, int length, float value)
{
    juce::AudioBuffer<float> b (channels, length);

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, length);

    return b;
}

std::vector<float> channel (const juce::AudioBuffer<float>& b, int ch)
{
    return { b.getReadPointer (ch), b.getReadPointer (ch) + b.getNumSamples() };
}

struct WriteCase
{
    const char* name;
    int ringLength, ringChannels;
    int blockLength, blockChannels;
    int position;
    // Sample i gets startGain + (endGain - startGain) x i / blockLength, so the end gain itself is
    // not reached within the block: four samples from 0 to 1 get 0, 0.25, 0.5 and 0.75.
    float startGain, endGain;
    std::vector<float> expectedChannel0; // block sample values are 1 + i (channel 1: 101 + i)
};

class RingWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P (RingWrite, StoresTheBlockWrappedWithOneRamp)
{
    const auto& c = GetParam();
    auto ring = filled (c.ringChannels, c.ringLength, untouched);
    const auto block = numbered (c.blockChannels, c.blockLength, 1.0f);

    writeRingWithRamp (ring, c.position, block, c.startGain, c.endGain);

    const auto got = channel (ring, 0);
    ASSERT_EQ (got.size(), c.expectedChannel0.size());

    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR (got[i], c.expectedChannel0[i], 1.0e-5f) << "ring sample " << i;

    // Channels the block lacks are left alone; common ones get the same treatment.
    for (int ch = 1; ch < c.ringChannels; ++ch)
    {
        for (int i = 0; i < c.ringLength; ++i)
        {
            // Channel 0 tells which places the write reached, and the shared channels must be
            // written at just those. A sample written with gain 0 holds 0, not the marker, and so
            // counts as written.
            const bool shouldBeUntouched = ch >= c.blockChannels || c.expectedChannel0[(size_t) i] == untouched;
            EXPECT_EQ (ring.getSample (ch, i) == untouched, shouldBeUntouched) << "channel " << ch << ", sample " << i;
        }
    }
}

// Marks the places in the tables that must keep their old content.
const float u = untouched;

// Positions are taken modulo the ring length, also below zero: -17 in a ring of 8 is -17 + 24 = 7.
// When ten samples go into a ring of 4 from position 1, only samples 6 to 9 remain; sample 6 lands
// on (1 + 6) % 4 = 3 and keeps its ramp gain of 0.6, as if all ten had been written. The last
// argument builds the test names, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    Table,
    RingWrite,
    ::testing::Values (
        WriteCase { "ends exactly at the last sample", 8, 2, 3, 2, 5, 1.0f, 1.0f, { u, u, u, u, u, 1, 2, 3 } },
        WriteCase { "position past the end wraps", 8, 2, 2, 2, 8 + 3, 1.0f, 1.0f, { u, u, u, 1, 2, u, u, u } },
        WriteCase { "ramp continues across the wrap", 8, 2, 4, 2, 6, 0.0f, 1.0f, { 0.5f * 3, 0.75f * 4, u, u, u, u, 0.0f, 0.25f * 2 } },
        WriteCase { "negative position wraps", 8, 2, 3, 2, -2, 1.0f, 1.0f, { 3, u, u, u, u, u, 1, 2 } },
        WriteCase { "far negative position wraps", 8, 2, 1, 2, -17, 1.0f, 1.0f, { u, u, u, u, u, u, u, 1 } },
        WriteCase { "block longer than the ring keeps its newest samples", 4, 2, 10, 2, 1, 0.0f, 1.0f,
                    { 0.7f * 8, 0.8f * 9, 0.9f * 10, 0.6f * 7 } },
        WriteCase { "ring with more channels than the block", 6, 3, 2, 1, 0, 1.0f, 1.0f, { 1, 2, u, u, u, u } },
        WriteCase { "block with more channels than the ring", 6, 1, 2, 3, 4, 1.0f, 1.0f, { u, u, u, u, 1, 2 } },
        WriteCase { "empty block writes nothing", 4, 2, 0, 2, 1, 1.0f, 1.0f, { u, u, u, u } }),
    [] (const auto& testCase) { return juce::String (testCase.param.name).replaceCharacters (" -", "__").toStdString(); });

struct ReadCase
{
    const char* name;
    int ringLength, ringChannels;
    int blockLength, blockChannels;
    int position;
    float startGain, endGain;
    std::vector<float> expectedChannel0; // ring sample values are 1 + i (channel 1: 101 + i)
};

class RingRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P (RingRead, FillsTheBlockWrappedWithOneRamp)
{
    const auto& c = GetParam();
    const auto ring = numbered (c.ringChannels, c.ringLength, 1.0f);
    auto block = filled (c.blockChannels, c.blockLength, untouched);

    readRingWithRamp (block, ring, c.position, c.startGain, c.endGain);

    const auto got = channel (block, 0);
    ASSERT_EQ (got.size(), c.expectedChannel0.size());

    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR (got[i], c.expectedChannel0[i], 1.0e-5f) << "block sample " << i;

    // Block channels that the ring lacks keep their content; they are not cleared.
    for (int ch = c.ringChannels; ch < c.blockChannels; ++ch)
        for (int i = 0; i < c.blockLength; ++i)
            EXPECT_EQ (block.getSample (ch, i), untouched);
}

// Only the running position wraps, not the starting one: -1 and 8 in a ring of 8 leave the block
// as it was. From position 6 the values 7, 8, 1, 2 are read with the gains 0, 0.25, 0.5 and 0.75.
// A block longer than the ring repeats it.
INSTANTIATE_TEST_SUITE_P (
    Table,
    RingRead,
    ::testing::Values (
        ReadCase { "ends exactly at the last sample", 8, 2, 3, 2, 5, 1.0f, 1.0f, { 6, 7, 8 } },
        ReadCase { "position at the ring length reads nothing", 8, 2, 3, 2, 8, 1.0f, 1.0f, { u, u, u } },
        ReadCase { "position -1 reads nothing", 8, 2, 3, 2, -1, 1.0f, 1.0f, { u, u, u } },
        ReadCase { "ramp continues across the wrap", 8, 2, 4, 2, 6, 0.0f, 1.0f, { 0.0f, 0.25f * 8, 0.5f * 1, 0.75f * 2 } },
        ReadCase { "block longer than the ring goes round again", 3, 2, 7, 2, 1, 1.0f, 1.0f, { 2, 3, 1, 2, 3, 1, 2 } },
        ReadCase { "block with more channels than the ring", 4, 1, 2, 3, 0, 1.0f, 1.0f, { 1, 2 } },
        ReadCase { "ring with more channels than the block", 4, 3, 2, 1, 2, 1.0f, 1.0f, { 3, 4 } }),
    [] (const auto& testCase) { return juce::String (testCase.param.name).replaceCharacters (" -", "__").toStdString(); });

TEST (RingWithRamp, AWriteAndReadOfTheSamePlaceGiveTheBlockBack)
{
    // A ring of one measure written block after block and read back one block late,
    // as the effects that keep a history use it.
    auto ring = filled (2, 100, 0.0f);
    auto source = numbered (2, 37, 0.0f);
    auto back = filled (2, 37, 0.0f);
    int position = 0;

    // Ten blocks of 37 cover the ring of 100 several times. The third starts at 74, so 26 samples
    // fit before the end and 11 go to the front.
    for (int block = 0; block < 10; ++block)
    {
        writeRingWithRamp (ring, position, source, 1.0f, 1.0f);
        readRingWithRamp (back, ring, position, 1.0f, 1.0f);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 37; ++i)
                ASSERT_EQ (back.getSample (ch, i), source.getSample (ch, i)) << "block " << block;

        // Kept within the ring, because a read that starts outside it would copy nothing: 74 + 37
        // = 111 becomes 11.
        position = (position + 37) % 100;
    }
}
} // namespace

} // namespace ring_with_ramp_tests
