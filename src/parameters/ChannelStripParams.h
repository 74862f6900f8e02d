#pragma once

#include "base/LevelMetering.h"
#include "base/LockFreeQueue.h"
#include "MidiParam.h"
#include "ParameterEdits.h"
#include "dsp/RmsWindow.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

class MySharedData;

/** The "Volume", "Pan", "Mute" and "Solo" group of a processor's input or
    output: volume and pan applied with 100 ms gain ramps, RMS and peak levels
    over 100 ms windows for the meters, and copies of the processed samples in
    two lock-free queues for displays.

    Timing follows the rate the strip actually runs at (prepare()); an input
    strip runs at the host rate while the output strip of an oversampled
    processor runs at the oversampled rate. Without a prepared rate it falls
    back to the shared sample rate.
*/
class ChannelStripParams
{
public:
    explicit ChannelStripParams (const juce::String& stripName);
    ~ChannelStripParams();

    /** The rate and block size process() will be called with. */
    void prepare (double sampleRate, int blockSize);

    /** Applies gains and measures one block in place (audio thread). */
    void process (juce::AudioBuffer<float>& buffer) noexcept
    {
        if (! skipsIdleBlock (buffer))
            processSteps (buffer);
    }
    /** process(), with the level windows reading the followed strip's samples while the
        block comes out equal to what that strip took (see followLevelsOf). Returns the
        largest magnitude of the block as it leaves, over all its channels, when the
        comparison measured it (at most two channels, no NaN), else -1. */
    float processFollowingIfEqual (juce::AudioBuffer<float>& buffer) noexcept
    {
        return skipsIdleBlock (buffer) ? -1.0f : followingSteps (buffer);
    }

    void updateTiming() noexcept;
    void updateGains() noexcept;

    /** True when process() would leave the samples as they are: both gains settled at
        exactly 1 after taking up the current volume, pan and mute (audio thread). */
    bool leavesSamplesUnchanged() noexcept;
    /** beginFollowedBlock (numSamples), then leavesSamplesUnchanged(): a slot's strip as its
        block begins (audio thread). */
    bool beginBlock (int numSamples) noexcept;
    /** What process() does to a block right after leavesSamplesUnchanged() said true:
        the meters and queues take it, nothing else changes. */
    void measure (const juce::AudioBuffer<float>& buffer) noexcept;

    /** Off the audio thread: the level windows may read another strip's samples instead of
        copying the same ones again (null for none; the other strip may go away first). */
    void followLevelsOf (const ChannelStripParams* other);
    /** Off the audio thread: lets go of windows' samples no longer followed or read. */
    void releaseUnfollowedLevels();
    /** Audio thread, before the followed strip takes a block of numSamples. */
    void beginFollowedBlock (int numSamples) noexcept
    {
        // Windows that sit out this block as they did the last have nothing to begin.
        if (measuring || isReadInBlock())
            beginFollowedSteps (numSamples);
    }
    /** measure() of a block which, if the followed strip took a block since
        beginFollowedBlock, is exactly the one it took. */
    void measureFollowing (const juce::AudioBuffer<float>& buffer) noexcept;
    /** The rings a strip's level windows push into, for another strip to follow. */
    struct LevelRings
    {
        RmsWindow::Ring::Ptr left, right;
    };

    /** Off the audio thread: the rings this strip's level windows push into (not while
        it is prepared). */
    LevelRings getLevelRings() const;
    /** Off the audio thread: followLevelsOf, for the strip whose rings these are. */
    void followLevelRings (const LevelRings& rings);
    /** Audio thread, for a strip followLevelRings gave another's rings: the next block
        process() takes is exactly the last block of numSamples that source took (null:
        nothing is known of it), so the level windows may read source's samples while
        they are the same. Holds for that one call to process(), or until endTakingFrom(). */
    void takeNextBlockFrom (const ChannelStripParams* source, int numSamples) noexcept;
    void endTakingFrom() noexcept { sourceOfNext = nullptr; }
    /** Audio thread, for such a strip, before the strip it takes blocks from takes one
        of numSamples. */
    void beforeSourceTakes (int numSamples) noexcept
    {
        leftWindow.beforeFollowedTakes (numSamples);
        rightWindow.beforeFollowedTakes (numSamples);
    }

    /** True when the level windows took the strip's last block: false while nothing
        reads the strip's levels (see LevelMetering), when the levels are left as they
        were. Any thread. */
    bool measuresLevels() const noexcept { return levelsCurrent.load (std::memory_order_acquire); }

    /** Message thread: a reader on this strip's levels; the strip measures while one is
        held (from its next block). It may outlive the strip. */
    LevelMetering::StripReader makeLevelReader() const { return LevelMetering::StripReader (readerCount); }
    /** Any thread: whether a reader on this strip, or on every strip, is held now. */
    bool isRead() const noexcept { return readers->load (std::memory_order_acquire) > 0 || LevelMetering::anyReader(); }

    /** Audio thread: true when a block would find nothing to do in this strip while the
        parameter edit count stands at edits: its level windows sat out the last block and
        no meter reads it, its gains rest at unity, and no display reads its samples. */
    bool isIdleAt (uint64_t edits) const noexcept
    {
        return ! measuring && restingAtEdits == edits && leftGain.getTargetValue() == 1.0f && rightGain.getTargetValue() == 1.0f
               && pan.isInverted() == gainInputsPanInverted && displaysIdle() && ! isRead();
    }

    /** Audio thread: true while no display reads the strip's queues (both full, unread). */
    bool displaysIdle() const noexcept { return feeds[0].idle() && feeds[1].idle(); }

    /** True while both level windows read the followed strip's samples. */
    bool isFollowingLevels() const noexcept { return leftWindow.isFollowing() && rightWindow.isFollowing(); }

    /** Channel 0 or 1, or -1 for the mean of both. */
    float getRmsLevel (int channel) const noexcept;
    float getPeakLevel (int channel) const noexcept;
    /** getRmsLevel and getPeakLevel together, from one pass over each window read. */
    RmsWindow::Levels getLevels (int channel) const noexcept;

    void handleMidiLearn (const juce::MidiBuffer& midi);

    void saveState (juce::ValueTree tree);
    void loadState (juce::ValueTree tree);

    MidiParam& getVolume() noexcept { return volume; }
    MidiParam& getPan() noexcept { return pan; }
    MidiParam& getMute() noexcept { return mute; }
    MidiParam& getSolo() noexcept { return solo; }
    LockFreeQueue::Ptr getLeftQueue() const { return leftQueue; }
    LockFreeQueue::Ptr getRightQueue() const { return rightQueue; }
    void setMuted (bool shouldBeMuted) noexcept;
    bool isMuted() const noexcept { return muted; }
    const juce::String& getName() const noexcept { return name; }
    void setGroupName (const juce::String& newGroupName) { groupName = newGroupName; }
    const juce::String& getGroupName() const noexcept { return groupName; }
    int32_t getStripIndex() const noexcept { return stripIndex; }
    float getTargetGain (int channel) const noexcept;
    int getRampLengthSamples() const noexcept { return rampLength; }
    int getWindowLength() const noexcept { return leftWindow.getWindowLength(); }

    /** Pan gain in dB of one side for a normalised pan position (centre 0.5 gives 0 dB). */
    static float panGainDb (float normalisedPan, bool leftSide) noexcept;

private:
    double getRate() const noexcept;
    int getBlockSize() const noexcept;
    void take (const juce::AudioBuffer<float>& buffer, bool sameAsFollowed) noexcept;
    /** True when nothing the gains follow can have moved since the last block and both
        ramps are at rest: a block then only takes the settled gains. */
    bool gainsSettled() const noexcept;
    /** Notes whether the gains just taken up are at rest (see restingAtEdits). */
    void noteResting() noexcept;
    /** What the level windows do with a block whose gains are applied. */
    enum class Take
    {
        nothing,
        push,
        followIfEqual
    };

    /** Returns what processFollowingIfEqual does (-1 unless Take::followIfEqual). */
    float applyGainsAndTake (juce::AudioBuffer<float>& buffer, Take take) noexcept;
    /** process() for a block the windows sit out: the gains alone, and the display feeds. */
    void applyGainsOnly (juce::AudioBuffer<float>& buffer) noexcept;
    void processSteps (juce::AudioBuffer<float>& buffer) noexcept;
    float followingSteps (juce::AudioBuffer<float>& buffer) noexcept;
    void beginFollowedSteps (int numSamples) noexcept;

    /** Audio thread: true when the last block left the strip nothing to do (gains at rest at
        unity, windows sitting out, displays full and unread) and this one finds it so too,
        and then takes the block as process() would: by leaving it as it is. */
    bool skipsIdleBlock (const juce::AudioBuffer<float>& buffer) noexcept
    {
        if (idleAtEdits != ParameterEdits::count() || ! displaysIdle() || isReadInBlock()
            || buffer.getNumChannels() < 2)
            return false;

        sourceOfNext = nullptr;
        return true;
    }

    /** Audio thread: whether something reads the strip's levels in the block running now:
        asked once per block (see LevelMetering::BlockScope), so that all the strip's calls
        in it agree. */
    inline bool isReadInBlock() noexcept
    {
        const auto block = LevelMetering::currentBlock();

        if (block != 0 && block == answeredBlock)
            return readInBlock;

        answeredBlock = block;
        readInBlock = readers->load (std::memory_order_acquire) > 0 || LevelMetering::isOn();
        return readInBlock;
    }

    /** Audio thread: whether the windows take this block (isReadInBlock). Windows
        that sat out blocks are filled with silence first, so that a meter opened meanwhile
        rises from nothing instead of showing what they held before. */
    inline bool measures() noexcept;
    void resumeMeasuring() noexcept;
    void pauseMeasuring() noexcept;

    /** A display queue as the audio thread feeds it: once found full it is not looked at
        again (its position sits far from everything else a block touches) until its
        reader has raised the flag here, in the strip's own memory. */
    struct DisplayFeed
    {
        LockFreeQueue* queue = nullptr;
        bool full = false;             // audio thread
        std::atomic<bool> read { false }; // raised by the queue's reader
        /** How many more values the queue takes now (0 while it stands full). */
        int room() noexcept;
        /** Appends the newest count values of data (count no more than room()). */
        void write (const float* data, int count) noexcept;
        void noteFull() noexcept;
        /** Found full and not read since: no display reads this queue. */
        bool idle() const noexcept { return full && ! read.load (std::memory_order_acquire); }
    };
    static_assert (sizeof (DisplayFeed) <= 16, "both feeds share the 32 bytes aligned below");

    /** Feeds the displays a block: a stereo block goes into both queues with the same
        count, so that a reader taking equal counts from both keeps the pairs together. */
    inline void writeFeeds (const juce::AudioBuffer<float>& buffer) noexcept;
    /** writeFeeds past its first look, for a block some queue may take. */
    void writeOpenFeeds (const juce::AudioBuffer<float>& buffer) noexcept;

    std::shared_ptr<MySharedData> sharedData;
    const LevelMetering::ReaderCount readerCount;
    RmsWindow leftWindow, rightWindow;
    LockFreeQueue::Ptr leftQueue, rightQueue;
    // Both on one cache line: a settled block asks all four flags (displaysIdle).
    alignas (32) DisplayFeed feeds[2];
    // The readers of this strip's levels (readerCount's), and the answer this block took.
    const std::atomic<int>* readers = nullptr;
    uint32_t answeredBlock = 0;
    bool readInBlock = false;
    int unpairedSamples = 0; // written while one queue had room and the other none
    // Audio thread: the strip whose last block process() takes next, and its length.
    const ChannelStripParams* sourceOfNext = nullptr;
    int samplesOfNext = 0;
    int32_t lastBlockSize = 0;
    bool measuring = true; // audio thread: the windows took the last block
    std::atomic<bool> levelsCurrent { true };
    std::atomic<bool> muted { false };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> leftGain, rightGain;

    // Read every block: beside the gains rather than past the parameters.
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    int rampLength = 0;

    struct GainInputs
    {
        bool silent;
        float pan, volumeDb;
        bool operator== (const GainInputs& o) const noexcept { return silent == o.silent && pan == o.pan && volumeDb == o.volumeDb; }
    };

    std::optional<GainInputs> lastGainInputs; // audio thread, once prepared
    // The parameter edit count lastGainInputs was read at, and pan's inversion then:
    // while neither moved, the inputs stand without reading them again.
    uint64_t gainInputsEdits = 0;
    bool gainInputsPanInverted = false;
    // The edit count at which the gains were last found at rest with the timing settled:
    // while it and pan's inversion stand, they stay so (no inputs to read, no ramp to run).
    uint64_t restingAtEdits = noEdits;
    // Audio thread: the edit count at which a block last found nothing to do (see skipsIdleBlock).
    uint64_t idleAtEdits = noEdits;
    static constexpr uint64_t noEdits = ~uint64_t { 0 };
    // Set once prepare() gave both a rate and a block size: the timing cannot move
    // until the next prepare().
    bool timingSettled = false;
    float rampTimeMs = 100.0f;
    juce::String name, groupName;
    MidiParam volume, pan;
    int32_t stripIndex = 0;
    MidiParam mute, solo;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStripParams)
};
