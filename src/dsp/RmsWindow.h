#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

/** Sliding-window level detector: the RMS and the peak of the last W samples as
    of the last push. A push only copies the samples into a ring; the levels are
    measured from the ring when read, summed in double, so the audio thread pays
    one copy per sample and a reader gets the exact window. Reads from another
    thread retry while a push overwrites the samples they read (a sequence lock).
    Nothing is measured until a length is set.

    A window can follow another window's ring: while the samples it is given are
    exactly those the other window has just taken, it reads them there instead of
    copying them a second time (see pushOrFollow). */
class RmsWindow
{
public:
    /** The samples a window has taken, in a ring indexed by absolute position; counted,
        so that a window following it keeps it alive. */
    struct alignas (64) Ring : juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Ring>;
        Ring (int windowLength, size_t ringLength) : length (windowLength), samples (ringLength, 0.0f) {}

        const int32_t length; // of the window that pushes into it
        std::vector<float> samples;
        // The pushing thread announces the positions it is about to overwrite (claimed)
        // before writing them and publishes them (written) after.
        std::atomic<int64_t> written { 0 }, claimed { 0 };
        // Set to -1 by a following window as its block begins (a store, so it does not
        // wait for this line); the first change of written after that notes here where
        // written stood. The follower reads both once the push has brought the line back.
        std::atomic<int64_t> blockStart { 0 };
    };

    RmsWindow() = default;

    /** Sets the window length W (> 0) and clears the window (allocates; not while
        another thread reads the levels). */
    void setWindowLength (int newLength);
    int getWindowLength() const noexcept { return windowLength; }

    void pushSample (float x) noexcept;
    void pushSamples (const float* data, int numSamples) noexcept;
    /** Scales data in place by gain as juce::AudioBuffer::applyGain does (0 clears it,
        1 leaves it) and pushes the result, writing the ring in the same pass. */
    void pushScaled (float* data, int numSamples, float gain) noexcept;
    /** pushScaled on two windows at once (a stereo block): one pass a channel and the
        pair's bookkeeping once. */
    static void pushScaledPair (RmsWindow& left, RmsWindow& right, float* leftData, float* rightData, int numSamples,
                                float leftGain, float rightGain) noexcept;

    /** The ring this window's pushes go into (null before a length is set). Not while
        the length changes. */
    Ring::Ptr getRing() const noexcept { return own; }

    /** Any thread but the audio thread: the ring this window may follow (null for none).
        A ring given up is let go only once the audio thread has stopped reading it and
        no reader is inside it (see releaseUnfollowedRings). */
    void setFollowedRing (Ring::Ptr ring);
    /** Any thread but the audio thread: lets go of given-up rings nothing reads any more. */
    void releaseUnfollowedRings();

    /** Audio thread, before the window whose ring this one follows takes a block of
        numSamples: notes where that ring stands. */
    void beginFollowedBlock (int numSamples) noexcept;
    /** Audio thread: takes a block as pushSamples does. sameAsFollowed: the followed
        window has just taken these very samples, if it took any since beginFollowedBlock.
        Once W samples in a row went into both rings alike, this window reads the
        followed ring instead of copying them; it copies the window back into its own
        ring when the samples part. */
    void pushOrFollow (const float* data, int numSamples, bool sameAsFollowed) noexcept;
    /** pushOrFollow for samples that may or may not be those the followed window has just
        taken: they count as the same only where they compare equal, bit for bit. Returns
        the samples' largest magnitude when the comparison read them all and found no NaN,
        else -1. */
    float pushOrFollowIfEqual (const float* data, int numSamples) noexcept;
    /** pushOrFollow (data, numSamples, true) for a window that reads the followed ring and
        goes on reading it: done only when the followed window took exactly numSamples
        samples since beginFollowedBlock and nothing before them, else nothing is done
        and false returned (then pushOrFollow takes the block). */
    bool takeFollowedBlock (int numSamples) noexcept;
    /** takeFollowedBlock on two windows at once (a stereo block): both blocks or neither. */
    static bool takeFollowedPair (RmsWindow& left, RmsWindow& right, int numSamples) noexcept;

    /** What followPairIfEqual did: whether it took both blocks, and then their largest
        magnitude over both (-1 with a NaN among them). */
    struct PairTaken
    {
        bool taken = false;
        float peak = -1.0f;
    };

    /** pushOrFollowIfEqual on two windows at once, for windows that read their followed rings
        and go on reading them: done only when each followed window took exactly numSamples
        samples since beginFollowedBlock and nothing before them, and each block equals what
        it took, bit for bit; else nothing is taken (pushOrFollowIfEqual then takes each). */
    static PairTaken followPairIfEqual (RmsWindow& left, RmsWindow& right, const float* leftData, const float* rightData,
                                        int numSamples) noexcept;
    /** Audio thread, for a window given its followed samples by pushLastOf: takes up a
        followed ring set since its last block (what beginFollowedBlock does first). */
    void takeUpFollowedRing() noexcept;
    /** Audio thread, for a window given its followed samples by pushLastOf, before the
        followed window takes a block of numSamples: stops following where that block
        could overwrite what a copy back needs. */
    void beforeFollowedTakes (int numSamples) noexcept
    {
        if (followed != nullptr && numSamples > ownLength - windowLength)
            stopFollowing();
    }
    /** Audio thread: takes a block as pushSamples does, for samples that are exactly the
        last numSamples samples source took. Where source's ring is the one this window
        may follow, it is followed once W samples in a row went in so, and then read
        there, with nothing copied, while each block is the last one it took. */
    void pushLastOf (const RmsWindow& source, const float* data, int numSamples) noexcept;
    /** True while the window reads the followed ring. */
    bool isFollowing() const noexcept { return (mode.load (std::memory_order_acquire) & 1) != 0; }

    struct Levels
    {
        float rms = 0.0f, peak = 0.0f;
    };

    /** Safe from any thread: the levels as of the last push (costs a pass over the window). */
    float getRms() const noexcept { return read().rms; }
    float getPeak() const noexcept { return read().peak; }
    /** Both levels from one pass over the window. */
    Levels getLevels() const noexcept { return read(); }

    /** The RMS of a block, summed as the windows sum (within 1e-6 of a sum in double). */
    static float rmsOf (const float* data, int numSamples) noexcept;

private:
    Levels read() const noexcept;
    /** The levels of the window of ring ending at position end, read sample by sample. */
    Levels measure (const Ring& ring, int64_t end) const noexcept;
    void pushOwn (const float* data, int numSamples) noexcept;
    /** Whether a push of numSamples goes straight into the own ring in one run, with
        nothing followed or noted: the usual block. */
    bool pushesInOneRun (int numSamples) const noexcept
    {
        return followed == nullptr && notedCandidate == nullptr && numSamples > 0 && numSamples <= ownLength - writeIndex;
    }
    /** The usual block's push (pushesInOneRun): copy is handed the ring's run to fill. */
    template <typename Copy>
    void pushInOneRun (int numSamples, Copy&& copy) noexcept;
    /** Where the followed ring stood as the block began, when the block can be taken by
        moving along it (see takeFollowedBlock). */
    bool followedBlockStart (int numSamples, int64_t& before) const noexcept;
    /** Takes such a block: the window now ends numSamples further along the followed ring. */
    void moveAlongFollowed (int64_t before, int numSamples) noexcept;
    /** Where position falls in a ring as long as the own one (carried on from the last found). */
    int32_t indexInRing (int64_t position) noexcept;
    void startFollowing (Ring* ring, int64_t offset) noexcept;
    /** Where the candidate noted by beginFollowedBlock stood as the block began, and
        whether it can be followed at all: read once the followed window has pushed. */
    void settleCandidate() noexcept;
    /** Publishes a change of the ring's written position (pushing thread). */
    static void publishWritten (Ring& ring, int64_t end) noexcept;
    /** Copies the window from the followed ring into the own one and reads that again. */
    void stopFollowing() noexcept;

    static constexpr int ringSlack = 512;

public:
    /** The fewest samples past the window any ring keeps (see beforeFollowedTakes). */
    static constexpr int shortestSlack = ringSlack;

private:

    // What the audio thread reads every block, together so that it finds them on two
    // neighbouring cache lines: the own ring as pushes use it (its Ring keeps what
    // followers and readers look at), the followed ring and the alike run.
    Ring* ownRing = nullptr;
    float* ownSamples = nullptr;
    int32_t ownLength = 0;   // of the own ring
    int32_t writeIndex = 0;  // where the next push starts in it, while not following
    int32_t windowLength = 0;
    Ring* followed = nullptr;
    Ring* blockCandidate = nullptr;
    Ring* notedCandidate = nullptr; // by beginFollowedBlock, not yet looked at
    int64_t candidateBefore = 0;
    // Where candidateBefore falls in the candidate's ring (which is as long as the own
    // one), carried on from the position it was last found for, so that a steady block
    // finds it without a division.
    int64_t indexedPosition = 0;
    int32_t candidateIndex = 0;
    // Samples taken so far (in the own ring's positions); a reader's window ends here.
    std::atomic<int64_t> taken { 0 };
    std::atomic<int64_t> followOffset { 0 }; // followed position minus own position
    // Set off the audio thread, numbered; the audio thread says which number it has
    // seen (seenGeneration).
    std::atomic<Ring*> candidate { nullptr };
    std::atomic<uint64_t> candidateGeneration { 0 };
    uint64_t lastGeneration = 0; // audio thread
    Ring* runRing = nullptr;     // audio thread
    int64_t runOffset = 0, runLength = 0; // alike samples in a row

    Ring::Ptr own; // the last samples pushed
    // Even while reading the own ring, odd while following: readers pick a ring by it
    // and start again when it changed under them.
    std::atomic<uint64_t> mode { 0 };
    std::atomic<Ring*> followedForReaders { nullptr };
    mutable std::atomic<int> readers { 0 };

    std::atomic<uint64_t> seenGeneration { 0 };
    juce::SpinLock followLock; // orders the non-audio threads that set and release
    Ring::Ptr candidateRef;
    std::vector<Ring::Ptr> givenUp;

    // What a reader falls back on while pushes keep overtaking it.
    mutable std::atomic<float> lastRms { 0.0f }, lastPeak { 0.0f };
};
