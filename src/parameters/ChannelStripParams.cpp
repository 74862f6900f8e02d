#include "ChannelStripParams.h"

#include "MySharedData.h"
#include "base/LevelMetering.h"
#include "ParameterEdits.h"

namespace
{
std::atomic<int32_t> stripCounter { 0 };

constexpr int displayQueueSize = 10000;
// A quarter of a display queue: far longer than a reader takes between its two queues.
constexpr int unpairedLimit = displayQueueSize / 4;

float decibelsToGainOrZero (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

void makeToggle (MidiParam& p, juce::Colour colour)
{
    p.getValueObject()->isInteger = true;
    p.buttonMode = 1;
    p.setDefaultValue (0.0f, true);
    p.getValueObject()->setColour (colour, true);
}
} // namespace

ChannelStripParams::ChannelStripParams (const juce::String& stripName)
    : sharedData (getSharedData()),
      readerCount (std::make_shared<std::atomic<int>> (0)),
      leftQueue (new LockFreeQueue()),
      rightQueue (new LockFreeQueue()),
      name (stripName),
      volume ("Volume", { -80.0f, 6.0f }),
      pan ("Pan", { -100.0f, 100.0f }),
      stripIndex (stripCounter++),
      mute ("Mute", { 0.0f, 1.0f }),
      solo ("Solo", { 0.0f, 1.0f })
{
    sharedData->ensureDefaultStyleSheet();

    readers = readerCount.get();
    leftQueue->setSize (displayQueueSize);
    rightQueue->setSize (displayQueueSize);
    feeds[0].queue = leftQueue.get();
    feeds[1].queue = rightQueue.get();
    leftQueue->setReadMark (&feeds[0].read);
    rightQueue->setReadMark (&feeds[1].read);
    leftGain.setCurrentAndTargetValue (0.0f);
    rightGain.setCurrentAndTargetValue (0.0f);

    volume.setUnits ("dB");
    volume.setSkewForCentre (-12.0);
    volume.setDefaultValue (0.0f, false);
    volume.setUnnormalisedValue (0.0f);

    pan.setUnits ("%");
    pan.setDefaultValue (0.5f, true);
    pan.setUnnormalisedValue (0.0f);

    // The product palette fixes these two colours (yellow mute, light blue solo).
    makeToggle (mute, juce::Colour (0xffffff00));
    makeToggle (solo, juce::Colour (0xffadd8e6));
    solo.setParamName ("S");
}

ChannelStripParams::~ChannelStripParams()
{
    // Readers may keep the queues: they must stop raising flags in this strip.
    leftQueue->setReadMark (nullptr);
    rightQueue->setReadMark (nullptr);
}

int ChannelStripParams::DisplayFeed::room() noexcept
{
    if (full)
    {
        if (! read.load (std::memory_order_acquire))
            return 0; // still full: nobody has taken anything out

        full = false;
    }

    const int free = queue->getFreeSpace() - 1;

    if (free > 0)
        return free;

    noteFull();
    return full ? 0 : queue->getFreeSpace() - 1;
}

void ChannelStripParams::DisplayFeed::write (const float* data, int count) noexcept
{
    if (count > 0 && queue->write (data, count) <= 0)
        noteFull();
}

void ChannelStripParams::DisplayFeed::noteFull() noexcept
{
    // The flag is cleared before the queue is looked at again, so a read that the
    // look misses raises it afterwards (see LockFreeQueue::markRead).
    read.store (false, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_seq_cst);
    full = queue->getFreeSpace() <= 1;
}

inline void ChannelStripParams::writeFeeds (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Both found full and not read since (no display is open): nothing to look at.
    if (displaysIdle() && buffer.getNumChannels() >= 2)
        return;

    writeOpenFeeds (buffer);
}

void ChannelStripParams::writeOpenFeeds (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    if (channels == 1)
    {
        const int count = juce::jmin (n, feeds[0].room());
        feeds[0].write (buffer.getReadPointer (0) + n - count, count);
        return;
    }

    if (channels < 2)
        return;

    const int leftRoom = feeds[0].room();
    const int rightRoom = feeds[1].room();

    if (leftRoom > 0 && rightRoom > 0)
    {
        unpairedSamples = 0;
        const int count = juce::jmin (n, leftRoom, rightRoom);
        feeds[0].write (buffer.getReadPointer (0) + n - count, count);
        feeds[1].write (buffer.getReadPointer (1) + n - count, count);
        return;
    }

    if (leftRoom == 0 && rightRoom == 0)
        return;

    // One queue has room and the other none: a reader that takes both in turn may be
    // between its two reads, and one more block in only one of them would part every
    // later pair. A queue that stays full that long has no reader, and the other goes on alone.
    unpairedSamples = juce::jmin (unpairedSamples + n, unpairedLimit);

    if (unpairedSamples < unpairedLimit)
        return;

    auto& open = leftRoom > 0 ? feeds[0] : feeds[1];
    const int count = juce::jmin (n, leftRoom + rightRoom);
    open.write (buffer.getReadPointer (leftRoom > 0 ? 0 : 1) + n - count, count);
}

void ChannelStripParams::prepare (double sampleRate, int blockSize)
{
    preparedRate = sampleRate;
    preparedBlockSize = blockSize;
    timingSettled = false;
    restingAtEdits = noEdits;
    idleAtEdits = noEdits;
    updateTiming(); // sizes the level windows here rather than on the audio thread
    // Both prepared: nothing the timing follows can move before the next prepare().
    timingSettled = preparedRate > 0.0 && preparedBlockSize > 0;
}

double ChannelStripParams::getRate() const noexcept
{
    return preparedRate > 0.0 ? preparedRate : sharedData->deviceSetup.sampleRate;
}

int ChannelStripParams::getBlockSize() const noexcept
{
    return preparedBlockSize > 0 ? preparedBlockSize : sharedData->deviceSetup.bufferSize;
}

void ChannelStripParams::updateTiming() noexcept
{
    if (timingSettled)
        return;

    const auto rate = (int) getRate();
    const auto blockSize = getBlockSize();
    const int windowLength = rate / 10;

    if (blockSize == lastBlockSize && windowLength == leftWindow.getWindowLength())
        return;

    lastBlockSize = blockSize;
    leftWindow.setWindowLength (windowLength);
    rightWindow.setWindowLength (windowLength);
    rampLength = (int) std::floor (rampTimeMs / 1000.0f * (float) rate);

    for (auto* ramp : { &leftGain, &rightGain })
    {
        // A running ramp goes on from where it stands over the new length.
        const auto current = ramp->getCurrentValue();
        const auto target = ramp->getTargetValue();
        ramp->reset (rampLength);
        ramp->setCurrentAndTargetValue (current);
        ramp->setTargetValue (target);
    }
}

float ChannelStripParams::panGainDb (float normalisedPan, bool leftSide) noexcept
{
    const auto p = juce::jlimit (0.01f, 0.99f, normalisedPan);
    return leftSide ? 6.0f - 3.0f / (1.0f - p) : 6.0f - 3.0f / p;
}

void ChannelStripParams::setMuted (bool shouldBeMuted) noexcept
{
    muted = shouldBeMuted;
    ParameterEdits::note();
}

void ChannelStripParams::updateGains() noexcept
{
    // No value anywhere changed since the inputs were read: they stand. Counted before
    // they are read, so that a change made while reading them is seen next block.
    const auto edits = ParameterEdits::count();
    const bool panInverted = pan.isInverted();

    if (lastGainInputs.has_value() && edits == gainInputsEdits && panInverted == gainInputsPanInverted)
        return;

    gainInputsEdits = edits;
    gainInputsPanInverted = panInverted;

    // The targets follow from these alone: unchanged, they stand (and cost no powers).
    const GainInputs inputs { mute.getModulatedValue() != 0.0f || muted.load(), pan.getValue(), volume.getModulatedValue() };

    if (lastGainInputs.has_value() && inputs == *lastGainInputs)
        return;

    lastGainInputs = inputs;
    float leftTarget = 0.0f, rightTarget = 0.0f;

    if (! inputs.silent)
    {
        const auto p = inputs.pan;
        const auto volumeGain = decibelsToGainOrZero (inputs.volumeDb);
        leftTarget = volumeGain * decibelsToGainOrZero (panGainDb (p, true));
        rightTarget = volumeGain * decibelsToGainOrZero (panGainDb (p, false));
    }

    if (! juce::approximatelyEqual (leftTarget, leftGain.getTargetValue()))
        leftGain.setTargetValue (leftTarget);

    if (! juce::approximatelyEqual (rightTarget, rightGain.getTargetValue()))
        rightGain.setTargetValue (rightTarget);
}

float ChannelStripParams::getTargetGain (int channel) const noexcept
{
    return channel == 0 ? leftGain.getTargetValue() : rightGain.getTargetValue();
}

bool ChannelStripParams::leavesSamplesUnchanged() noexcept
{
    // Settled: the timing has its rate and the ramps are at their targets.
    if (gainsSettled())
        return leftGain.getTargetValue() == 1.0f && rightGain.getTargetValue() == 1.0f;

    updateTiming();
    updateGains();
    noteResting();

    return getRate() != 0.0 && ! leftGain.isSmoothing() && ! rightGain.isSmoothing()
           && leftGain.getCurrentValue() == 1.0f && rightGain.getCurrentValue() == 1.0f;
}

bool ChannelStripParams::beginBlock (int numSamples) noexcept
{
    beginFollowedBlock (numSamples);
    return leavesSamplesUnchanged();
}

void ChannelStripParams::measure (const juce::AudioBuffer<float>& buffer) noexcept
{
    take (buffer, false);
}

void ChannelStripParams::measureFollowing (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (! measures())
    {
        writeFeeds (buffer);
        return;
    }

    const int n = buffer.getNumSamples();

    // Both windows reading their followed rings mostly only move on with them.
    if (buffer.getNumChannels() == 2 && RmsWindow::takeFollowedPair (leftWindow, rightWindow, n))
    {
        writeFeeds (buffer);
        return;
    }

    RmsWindow* windows[] = { &leftWindow, &rightWindow };

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);

        // A window that reads the followed ring mostly only moves on with it.
        if (! windows[ch]->takeFollowedBlock (n))
            windows[ch]->pushOrFollow (data, n, true);
    }

    writeFeeds (buffer);
}

void ChannelStripParams::take (const juce::AudioBuffer<float>& buffer, bool sameAsFollowed) noexcept
{
    if (measures())
    {
        const int n = buffer.getNumSamples();
        RmsWindow* windows[] = { &leftWindow, &rightWindow };

        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
            windows[ch]->pushOrFollow (buffer.getReadPointer (ch), n, sameAsFollowed);
    }

    writeFeeds (buffer);
}

// Asked by every strip call of every block: kept small enough to be inlined, with the
// rare transitions out of line.
inline bool ChannelStripParams::measures() noexcept
{
    if (isReadInBlock())
    {
        if (! measuring)
            resumeMeasuring();

        return true;
    }

    if (measuring)
        pauseMeasuring();

    return false;
}

[[gnu::cold, gnu::noinline]] void ChannelStripParams::pauseMeasuring() noexcept
{
    measuring = false;
    levelsCurrent.store (false, std::memory_order_release);
}

[[gnu::cold, gnu::noinline]] void ChannelStripParams::resumeMeasuring() noexcept
{
    // Through the plain push, which also stops any following: what the windows held, or a
    // followed ring, says nothing of the blocks they sat out.
    static constexpr int chunk = 512;
    static const float silence[chunk] {};

    for (auto* window : { &leftWindow, &rightWindow })
        for (int left = window->getWindowLength(); left > 0; left -= chunk)
            window->pushSamples (silence, juce::jmin (chunk, left));

    measuring = true;
    idleAtEdits = noEdits;
    levelsCurrent.store (true, std::memory_order_release);
}

void ChannelStripParams::followLevelsOf (const ChannelStripParams* other)
{
    leftWindow.setFollowedRing (other != nullptr ? other->leftWindow.getRing() : nullptr);
    rightWindow.setFollowedRing (other != nullptr ? other->rightWindow.getRing() : nullptr);
}

ChannelStripParams::LevelRings ChannelStripParams::getLevelRings() const
{
    return { leftWindow.getRing(), rightWindow.getRing() };
}

void ChannelStripParams::followLevelRings (const LevelRings& rings)
{
    leftWindow.setFollowedRing (rings.left);
    rightWindow.setFollowedRing (rings.right);
}

void ChannelStripParams::takeNextBlockFrom (const ChannelStripParams* source, int numSamples) noexcept
{
    if (! measures())
    {
        sourceOfNext = nullptr;
        return;
    }

    leftWindow.takeUpFollowedRing();
    rightWindow.takeUpFollowedRing();
    // A source that sat out its last block (nothing reads it) took nothing to read there.
    sourceOfNext = source != nullptr && source->measuring ? source : nullptr;
    samplesOfNext = numSamples;
}

void ChannelStripParams::releaseUnfollowedLevels()
{
    leftWindow.releaseUnfollowedRings();
    rightWindow.releaseUnfollowedRings();
}

void ChannelStripParams::beginFollowedSteps (int numSamples) noexcept
{
    if (! measures())
        return;

    leftWindow.beginFollowedBlock (numSamples);
    rightWindow.beginFollowedBlock (numSamples);
}

bool ChannelStripParams::gainsSettled() const noexcept
{
    // What updateTiming, updateGains and the ramps' skip would leave as they are.
    return restingAtEdits == ParameterEdits::count() && pan.isInverted() == gainInputsPanInverted;
}

void ChannelStripParams::noteResting() noexcept
{
    // The count updateGains has just read the inputs at: an edit after it moves the count.
    const bool resting = timingSettled && lastGainInputs.has_value() && ! leftGain.isSmoothing() && ! rightGain.isSmoothing()
                         && leftGain.getCurrentValue() == leftGain.getTargetValue()
                         && rightGain.getCurrentValue() == rightGain.getTargetValue();
    restingAtEdits = resting ? gainInputsEdits : noEdits;
}

void ChannelStripParams::processSteps (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto* const source = sourceOfNext;
    sourceOfNext = nullptr;

    if (! measures())
    {
        applyGainsOnly (buffer);
        return;
    }

    if (! gainsSettled())
    {
        applyGainsAndTake (buffer, Take::push);
        return;
    }

    // One pass a channel: the settled gain goes into the block and the level window at once.
    // A block flagged clear keeps its flag and its zeros, as a gain of 1 leaves them.
    const int n = buffer.getNumSamples();
    const int channels = juce::jmin (2, buffer.getNumChannels());
    const bool cleared = buffer.hasBeenCleared();
    auto* const* data = buffer.getArrayOfReadPointers();

    if (channels == 2)
    {
        // Unity leaves the block as the source took it: the windows may read it there.
        if (source != nullptr && n == samplesOfNext && ! cleared && buffer.getNumChannels() == 2
            && leftGain.getTargetValue() == 1.0f && rightGain.getTargetValue() == 1.0f)
        {
            leftWindow.pushLastOf (source->leftWindow, data[0], n);
            rightWindow.pushLastOf (source->rightWindow, data[1], n);
            writeFeeds (buffer);
            return;
        }

        auto* left = const_cast<float*> (data[0]);
        auto* right = const_cast<float*> (data[1]);
        RmsWindow::pushScaledPair (leftWindow, rightWindow, left, right, n, cleared ? 1.0f : leftGain.getTargetValue(),
                                   cleared ? 1.0f : rightGain.getTargetValue());
    }
    else if (channels > 0)
    {
        leftWindow.pushScaled (const_cast<float*> (data[0]), n, cleared ? 1.0f : leftGain.getTargetValue());
    }

    writeFeeds (buffer);
}

void ChannelStripParams::applyGainsOnly (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! gainsSettled())
    {
        applyGainsAndTake (buffer, Take::nothing);
        return;
    }

    // Unity, the usual case, leaves the block as it is.
    const float gains[] = { leftGain.getTargetValue(), rightGain.getTargetValue() };
    const bool unity = gains[0] == 1.0f && gains[1] == 1.0f;

    if (! unity)
        for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
            buffer.applyGain (ch, 0, buffer.getNumSamples(), gains[ch]); // leaves a block flagged clear as it is

    writeFeeds (buffer);

    // Nothing of this block was the strip's to do: neither are the next ones while it stays so.
    idleAtEdits = unity && displaysIdle() && buffer.getNumChannels() >= 2 ? restingAtEdits : noEdits;
}

float ChannelStripParams::followingSteps (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! measures())
    {
        applyGainsOnly (buffer);
        return -1.0f;
    }

    if (! gainsSettled())
        return applyGainsAndTake (buffer, Take::followIfEqual);

    // applyGainsAndTake's work for gains at rest: no ramp, no timing or inputs to read again.
    const int n = buffer.getNumSamples();

    // At unity a stereo block that is still what both followed windows took moves them on
    // along those rings, after one comparison loop over both channels.
    if (buffer.getNumChannels() == 2 && leftGain.getTargetValue() == 1.0f && rightGain.getTargetValue() == 1.0f)
    {
        if (const auto pair = RmsWindow::followPairIfEqual (leftWindow, rightWindow, buffer.getReadPointer (0),
                                                            buffer.getReadPointer (1), n);
            pair.taken)
        {
            writeFeeds (buffer);
            return pair.peak;
        }
    }

    RmsWindow* const windows[] = { &leftWindow, &rightWindow };
    const float gains[] = { leftGain.getTargetValue(), rightGain.getTargetValue() };
    float peak = juce::isPositiveAndNotGreaterThan (buffer.getNumChannels(), 2) ? 0.0f : -1.0f;

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        buffer.applyGain (ch, 0, n, gains[ch]); // leaves a block flagged clear as it is
        const auto* data = buffer.getReadPointer (ch);
        const auto channelPeak = windows[ch]->pushOrFollowIfEqual (data, n);
        peak = channelPeak < 0.0f || peak < 0.0f ? -1.0f : std::max (peak, channelPeak);
    }

    writeFeeds (buffer);
    return peak;
}

float ChannelStripParams::applyGainsAndTake (juce::AudioBuffer<float>& buffer, Take take) noexcept
{
    idleAtEdits = noEdits;

    const bool followIfEqual = take == Take::followIfEqual;

    updateTiming();
    updateGains();

    if (getRate() == 0.0)
        return -1.0f;

    const int n = buffer.getNumSamples();
    const float leftBefore = leftGain.getCurrentValue();
    const float leftAfter = leftGain.skip (n);
    const float rightBefore = rightGain.getCurrentValue();
    const float rightAfter = rightGain.skip (n);
    noteResting();

    struct Side
    {
        float before, after;
        RmsWindow& window;
    };

    const Side sides[] = { { leftBefore, leftAfter, leftWindow }, { rightBefore, rightAfter, rightWindow } };

    // Known only when every channel is measured below.
    float peak = followIfEqual && juce::isPositiveAndNotGreaterThan (buffer.getNumChannels(), 2) ? 0.0f : -1.0f;

    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        const auto& side = sides[ch];

        if (! buffer.hasBeenCleared())
            buffer.applyGainRamp (ch, 0, n, side.before, side.after);

        const auto* data = buffer.getReadPointer (ch);

        if (followIfEqual)
        {
            const auto channelPeak = side.window.pushOrFollowIfEqual (data, n);
            peak = channelPeak < 0.0f || peak < 0.0f ? -1.0f : std::max (peak, channelPeak);
        }
        else if (take == Take::push)
        {
            side.window.pushSamples (data, n);
        }
    }

    writeFeeds (buffer);
    return peak;
}

float ChannelStripParams::getRmsLevel (int channel) const noexcept
{
    switch (channel)
    {
        case 0: return leftWindow.getRms();
        case 1: return rightWindow.getRms();
        case -1: return (leftWindow.getRms() + rightWindow.getRms()) * 0.5f;
        default: return 0.0f;
    }
}

float ChannelStripParams::getPeakLevel (int channel) const noexcept
{
    switch (channel)
    {
        case 0: return leftWindow.getPeak();
        case 1: return rightWindow.getPeak();
        case -1: return (leftWindow.getPeak() + rightWindow.getPeak()) * 0.5f;
        default: return 0.0f;
    }
}

RmsWindow::Levels ChannelStripParams::getLevels (int channel) const noexcept
{
    switch (channel)
    {
        case 0: return leftWindow.getLevels();
        case 1: return rightWindow.getLevels();
        case -1:
        {
            const auto l = leftWindow.getLevels(), r = rightWindow.getLevels();
            return { (l.rms + r.rms) * 0.5f, (l.peak + r.peak) * 0.5f };
        }
        default: return {};
    }
}

void ChannelStripParams::handleMidiLearn (const juce::MidiBuffer& midi)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->handleIncomingMidi (midi, {}, p->getValue());
}

void ChannelStripParams::saveState (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->saveState (tree);
}

void ChannelStripParams::loadState (juce::ValueTree tree)
{
    for (auto* p : { &volume, &pan, &mute, &solo })
        p->loadState (tree);
}
