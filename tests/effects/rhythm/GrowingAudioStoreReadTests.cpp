#include "base/DeferredRelease.h"
#include "effects/rhythm/GrowingAudioStore.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace growing_audio_store_read_tests
{
namespace
{
/** Fills the first n samples of both channels the way the audio thread would, through a view. */
void record (GrowingAudioStore& store, int n, float base)
{
    juce::AudioBuffer<float> view;
    ASSERT_TRUE (store.view (view, n));

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            view.setSample (ch, i, base + (float) i * 1.0e-6f);
}
} // namespace

TEST (GrowingAudioStoreReading, AHandleKeepsItsStoreAliveAfterALargerOneIsSwappedInAndTheOldReleased)
{
    // Large enough for the allocator to hand the memory back to the system on release,
    // so a reader left with a plain pointer would fault.
    constexpr int n = 600000;
    GrowingAudioStore store;
    store.reserve (n);
    record (store, n, 0.25f);

    const auto handle = store.read();
    ASSERT_TRUE (handle.isValid());
    ASSERT_EQ (handle.getNumSamples(), n);

    juce::AudioBuffer<float> view;
    EXPECT_FALSE (store.view (view, 2 * n));
    EXPECT_TRUE (store.service()) << "a larger store swapped in";

    testing_support::runMessageLoopUntil ([] { return DeferredRelease::collect() == 0; });

    const float* left = handle.getReadPointer (0);
    const float* right = handle.getReadPointer (1);
    ASSERT_NE (left, nullptr);
    ASSERT_NE (right, nullptr);
    EXPECT_EQ (left[0], 0.25f);
    EXPECT_EQ (right[n - 1], 0.25f + (float) (n - 1) * 1.0e-6f);
    EXPECT_EQ (handle.getReadPointer (2), nullptr);
}

TEST (GrowingAudioStoreReading, TheLengthIsWhatTheAudioSideLastViewedNeverMoreThanTheStoreHolds)
{
    GrowingAudioStore store;
    EXPECT_FALSE (store.read().isValid()) << "no store yet";
    EXPECT_EQ (store.read().getReadPointer (0), nullptr);

    store.reserve (5000);
    EXPECT_EQ (store.read().getNumSamples(), 0) << "nothing viewed yet";

    juce::AudioBuffer<float> view;
    ASSERT_TRUE (store.view (view, 1200));
    EXPECT_EQ (store.read().getNumSamples(), 1200);

    ASSERT_TRUE (store.view (view, 4800));
    EXPECT_EQ (store.read().getNumSamples(), 4800);

    EXPECT_FALSE (store.view (view, 9000)) << "a failed view changes nothing";
    EXPECT_EQ (store.read().getNumSamples(), 4800);
}

} // namespace growing_audio_store_read_tests
