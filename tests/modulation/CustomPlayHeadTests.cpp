/*
 * Checks a transport that either counts its own musical time or copies a host's. Tests write to
 * the position member and call publish, or let advance and copyPositionFrom move it, and then read
 * snapshots through getPosition. Two further tests cover which processor may move the transport
 * and how a tempo set from the UI reaches the next block. The last one races a writing thread
 * against a reading one.
 */
#include "parameters/CustomPlayHead.h"

#include <gtest/gtest.h>
#include <thread>

namespace custom_play_head_tests
{
namespace
{
// Dereferences two optionals without a check, so it is only for play heads that have a position
// with a ppq.
double ppqOf (const CustomPlayHead& p) { return *p.getPosition()->getPpqPosition(); }
double barStartOf (const CustomPlayHead& p) { return *p.getPosition()->getPpqPositionOfLastBarStart(); }

TEST (CustomPlayHead, StartsAt120BpmIn44AndPlaying)
{
    CustomPlayHead p;
    const auto pos = *p.getPosition();
    EXPECT_EQ (*pos.getBpm(), 120.0);
    EXPECT_EQ (pos.getTimeSignature()->numerator, 4);
    EXPECT_EQ (*pos.getPpqPosition(), 0.0);
    EXPECT_TRUE (pos.getIsPlaying());
    // Sample time is absent at the start; the first advance or a host that supplies it fills it
    // in.
    EXPECT_FALSE (pos.getTimeInSamples().hasValue());
    EXPECT_FALSE (pos.getLoopPoints().hasValue());
    EXPECT_FALSE (p.canControlTransport());
}

TEST (CustomPlayHead, AdvanceMovesOneQuarterPer24000SamplesAt120And48k)
{
    CustomPlayHead p;
    // 24000 samples at 48 kHz last 0.5 s, which at 120 bpm is one quarter note. The previous ppq
    // is the one from before this block, 0.
    p.advance (24000, 48000.0f);
    EXPECT_NEAR (ppqOf (p), 1.0, 1.0e-9);
    EXPECT_EQ (*p.getPosition()->getTimeInSamples(), 24000);
    EXPECT_NEAR (*p.getPosition()->getTimeInSeconds(), 0.5, 1.0e-9);
    EXPECT_EQ (p.getPreviousPpq(), 0.0);

    p.setBpm (60.0f);
    // One second at 60 bpm adds one more quarter, taking the ppq from 1 to 2.
    p.advance (48000, 48000.0f);
    EXPECT_NEAR (ppqOf (p), 2.0, 1.0e-6);
    EXPECT_NEAR (p.getPreviousPpq(), 1.0, 1.0e-9);
}

TEST (CustomPlayHead, BarStartMovesOnlyWhenPpqExceedsTheBar)
{
    CustomPlayHead p;
    // 4.0 quarters exactly: not beyond the bar yet.
    for (int i = 0; i < 4; ++i)
        p.advance (24000, 48000.0f);

    EXPECT_NEAR (ppqOf (p), 4.0, 1.0e-6);
    EXPECT_EQ (barStartOf (p), 0.0);

    // 240 samples add 0.01 of a quarter, so the ppq is now 4.01 and the bar start steps to 4.
    p.advance (240, 48000.0f);
    EXPECT_EQ (barStartOf (p), 4.0);
}

TEST (CustomPlayHead, BeatInBarAndBeatsPerBar)
{
    CustomPlayHead p;
    // 5.5 lies 1.5 quarters past the bar start at 4, which is inside the second beat. An edit to
    // position needs publish before it is read back.
    p.position.setPpqPosition (5.5);
    p.publish();
    EXPECT_EQ (p.getBeatInBar(), 2);

    p.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    p.position.setPpqPosition (13.2);
    p.publish();
    EXPECT_EQ (p.getBeatInBar(), 7);
    EXPECT_EQ (p.getBeatsPerBar(), 7);

    // A numerator of 0 must not be used as a divisor; the beat falls back to 1.
    p.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 0, 4 });
    p.publish();
    EXPECT_EQ (p.getBeatInBar(), 1);

    p.position.setTimeSignature ({});
    p.publish();
    EXPECT_EQ (p.getBeatsPerBar(), 4);
}

// Stands in for a host. While info is unset it reports no position at all, which is a different
// case from a position with missing fields.
struct FakeHost : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    juce::Optional<PositionInfo> info;
};

TEST (CustomPlayHead, CopiesTheHostPositionAndKeepsWhatTheHostDoesNotGive)
{
    CustomPlayHead p;
    p.advance (48000, 48000.0f); // ppq 2
    p.copyPositionFrom (nullptr);
    EXPECT_NEAR (ppqOf (p), 2.0, 1.0e-9);

    FakeHost host;
    p.copyPositionFrom (&host); // no position at all: unchanged
    EXPECT_NEAR (ppqOf (p), 2.0, 1.0e-9);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (96.0);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    info.setPpqPosition (17.5);
    info.setPpqPositionOfLastBarStart (15.0);
    info.setIsPlaying (false);
    info.setTimeInSamples (1000);
    host.info = info;
    p.copyPositionFrom (&host);

    auto pos = *p.getPosition();
    EXPECT_EQ (*pos.getBpm(), 96.0);
    EXPECT_EQ (p.getBeatsPerBar(), 3);
    EXPECT_EQ (*pos.getPpqPosition(), 17.5);
    EXPECT_EQ (*pos.getPpqPositionOfLastBarStart(), 15.0);
    EXPECT_FALSE (pos.getIsPlaying());
    EXPECT_EQ (*pos.getTimeInSamples(), 1000);
    EXPECT_FALSE (pos.getTimeInSeconds().hasValue()) << "what the host does not give is absent";

    juce::AudioPlayHead::PositionInfo sparse; // no ppq, tempo or signature
    sparse.setIsPlaying (true);
    host.info = sparse;
    p.copyPositionFrom (&host);
    pos = *p.getPosition();
    EXPECT_EQ (*pos.getPpqPosition(), 17.5) << "keeps the previous ppq";
    EXPECT_EQ (*pos.getBpm(), 96.0) << "keeps the tempo";
    EXPECT_EQ (p.getBeatsPerBar(), 3) << "keeps the time signature";
    // Unlike ppq, tempo and signature, the bar start is not carried over: without one from the
    // host it returns to 0.
    EXPECT_EQ (*pos.getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_FALSE (pos.getTimeInSamples().hasValue());
}
} // namespace

namespace
{
TEST (CustomPlayHead, OnlyTheHolderMovesItAndAStaleHolderIsReplaced)
{
    CustomPlayHead p;
    // Only the addresses matter; they serve as the identities of two processors.
    int a = 0, b = 0;
    EXPECT_TRUE (p.claim (&a));
    EXPECT_FALSE (p.claim (&b)) << "a second processor reads but does not advance";
    EXPECT_TRUE (p.claim (&a));

    // Longer than a holder may stay quiet before its claim lapses.
    juce::Thread::sleep (300);
    EXPECT_TRUE (p.claim (&b)) << "a holder that stopped asking loses the transport";
    EXPECT_FALSE (p.claim (&a));

    // Releasing frees the transport at once, so the next claim needs no wait.
    p.release (&b);
    EXPECT_TRUE (p.claim (&a));
}

TEST (CustomPlayHead, TempoFromTheUiIsSeenAtOnceAndTakenOverByTheNextBlock)
{
    CustomPlayHead p;
    p.setBpm (90.0f);
    EXPECT_EQ (*p.getPosition()->getBpm(), 90.0);
    p.advance (48000, 48000.0f);
    // One second at 90 bpm is 1.5 quarters, so the block already ran at the new tempo. Only then
    // does the position member itself hold 90.
    EXPECT_NEAR (*p.getPosition()->getPpqPosition(), 1.5, 1.0e-6);
    EXPECT_EQ (*p.position.getBpm(), 90.0);
}

TEST (CustomPlayHead, ReadersAlwaysSeeWholePositions)
{
    CustomPlayHead p;
    // Tempo and ppq have to be equal and published before the writer starts, or the first reads
    // would count as torn.
    p.position.setBpm (100.0);
    p.position.setPpqPosition (100.0);
    p.publish();
    std::atomic<bool> stop { false };

    std::thread writer ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Tempo and position move together: ppq always equals bpm here.
            p.position.setBpm (100.0 + (i % 50));
            p.position.setPpqPosition (100.0 + (i % 50));
            p.publish();
        }
    });

    int torn = 0;

    for (int i = 0; i < 200000; ++i)
    {
        const auto pos = *p.getPosition();

        // An exact comparison is right here, because both values come from the same expression;
        // any difference means a mix of two publications.
        if (*pos.getPpqPosition() != *pos.getBpm())
            ++torn;
    }

    // The writer loops until it sees this flag, so it must be set before join.
    stop = true;
    writer.join();
    EXPECT_EQ (torn, 0);
}
} // namespace

} // namespace custom_play_head_tests
