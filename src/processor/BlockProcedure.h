#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "base/MidiBytes.h"
#include "dsp/FlushDenormalsScope.h"
#include "dsp/SimpleLimiter.h"
#include "dsp/StereoHalfBandOversampler.h"

#include <array>
#include <atomic>
#include <memory>

class InternalPlugin;

/** The block procedure every processor runs around its processInternal:
    input strip, oversampling of the top-level processor, transport, MIDI, the dry
    copy, the load fade, modulators, the dry/wet mix, the slot chain, modulation,
    output strip, limiter, load figure and downsampling, in that order.

    It owns the state only the procedure uses (oversampler, work and dry buffers,
    fade and mix ramps, MIDI copies, activity levels, load figure, limiter and the
    keyboard state) and reaches the rest through its processor. Audio thread,
    except prepare() (under the processor's callback lock) and the accessors.
*/
class BlockProcedure
{
public:
    explicit BlockProcedure (InternalPlugin& processor);
    ~BlockProcedure();

    void prepare (double sampleRate, int hostBlock);
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
    {
        const FlushDenormalsScope noDenormals;
        processFlushed (buffer, midi);
    }
    /** process() for a caller that has already flushed denormals (a chain, for all its slots). */
    void processFlushed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** For a processor its owner runs inside the owner's own block: processInternal
        alone while the procedure would hand its samples back unchanged (see
        passesWorkUnchanged), keeping the block time and output levels other threads
        read; the whole procedure otherwise. */
    void processNested (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** Mixes the dry copy into the processed work buffer by "Mix" (and "Enabled") over a 5 ms ramp. */
    void applyDryWetMix (juce::AudioBuffer<float>& work);
    /** From processInternal: this block's dry copy, where one is kept, becomes the first
        numSamples of source's channels. */
    void replaceDryCopy (const juce::AudioBuffer<float>& source, int numSamples) noexcept;
    /** The dry copy replaceDryCopy gave the last block when it was numSamples long, else
        nullptr: for an owner that mixes this processor's dry itself. */
    const juce::AudioBuffer<float>* getReplacedDry (int numSamples) const noexcept
    {
        return replacedDrySamples == numSamples && numSamples > 0 ? &dryBuffer : nullptr;
    }
    /** Replaces the oversampler (allocates; prepare() builds it for the largest layout). */
    void rebuildOversampler (int channels, int hostBlock);

    int getOversamplingFactor() const noexcept { return oversamplingFactor; }
    /** True when blocks run through the oversampler. */
    bool isOversampling() const noexcept;
    double getEffectiveSampleRate() const noexcept { return effectiveRate; }
    int getEffectiveBlockSize() const noexcept { return effectiveBlockSize; }
    float getHostSampleRate() const noexcept { return baseSampleRate; }

    /** The share of the block's duration the last block took (more than 64 work samples). */
    float getCpuLoad() const noexcept { return cpuLoad.load(); }
    float getMidiInActivity() const noexcept { return midiInActivity; }
    float getMidiOutActivity() const noexcept { return midiOutActivity; }

    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    SimpleLimiter& getLimiter() noexcept { return limiter; }

    /** False sends every block through the full procedure (tests compare the two). */
    void setSteadyBlocksAllowed (bool allowed) noexcept { steadyBlocksAllowed = allowed; }

private:
    void processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** True when the block needs none of the steps that only act on a change: in one
        piece of at most two work channels, not flagged clear, no MIDI in or played on
        screen, no oversampling, not loading or busy, load fade settled at 0 dB and the
        mix at full wet (or left to the owner, which then needs no dry copy). */
    bool isSteadyBlock (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;
    /** processChunk for a block isSteadyBlock accepted, without the steps that would do nothing. */
    void processSteadyBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** True when a block would go through in one piece, without MIDI, and leave
        processInternal's samples as they are: prepared, not loading or busy, load fade
        and both strips settled at unity, and no chain, mix, modulation or oversampling
        of the processor's own. */
    bool passesWorkUnchanged (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;

    // The steps of one chunk, in order.
    void fillWorkBuffer (juce::AudioBuffer<float>& buffer, bool oversampled, int oversampledChannels);
    void followTransport (int hostSamples, double hostRate);
    void copyLocalMidi (const juce::MidiBuffer& midi);
    void keepDryCopy (int workSamples);
    /** Loading, busy or processing, with the dry copy each needs. */
    void choosePath (juce::MidiBuffer& midi);
    void crossfadeLoad (int workSamples);
    void runChainAndModulation (juce::MidiBuffer& midi);
    void finishWork (juce::MidiBuffer& midi, int hostSamples);
    void measureLoad (double elapsedSeconds, int hostSamples, double hostRate);
    /** Notes in the processor's lastBlockTicks that a block of hostSamples starts, reading
        the clock only once samplesPerStamp host samples have run since it last did. */
    void stampBlock (int hostSamples) noexcept
    {
        if (samplesSinceStamp >= samplesPerStamp)
            stampNow();

        samplesSinceStamp += hostSamples;
    }
    void stampNow() noexcept;
    void writeOutput (juce::AudioBuffer<float>& buffer, bool oversampled, int oversampledChannels, int workSamples);

    /** applyDryWetMix() once the processor is known not to be busy. */
    void mixDryIntoWork (juce::AudioBuffer<float>& work);
    /** "Mix" as a wet gain, 0 while "Enabled" is off. */
    float wetTarget() const noexcept;

    /** MIDI learn, input activity, Program Change stepping and the MIDI history. */
    void handleMidiInput (const juce::MidiBuffer& midi);
    /** Replaces the block's MIDI by what processing left in the local copy. */
    void updateMidiOutput (juce::MidiBuffer& midi, int numSamples);
    /** The block's notes into the keyboard state, read in place, then the on-screen ones into the block. */
    void updateKeyboardState (juce::MidiBuffer& midi) noexcept;

    static float midiLevelOf (MidiBytes m, float previous) noexcept;
    static float nextActivity (float activity, bool hadEvents, float lastLevel) noexcept;

    /** Channels of the largest layout the buses allow. */
    int getLargestLayoutChannels() const;
    /** Host samples one processed piece of a block holds at most. */
    int getMaxChunkLength() const noexcept;

    InternalPlugin& owner;

    float baseSampleRate = 44100.0f;
    double effectiveRate = 0.0;
    int effectiveBlockSize = 0;
    int hostBlockSize = 0;
    bool prepared = false;
    bool steadyBlocksAllowed = true;

    int32_t oversamplingFactor = 1;
    int32_t oversamplingThresholdRate = 96000;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    int32_t oversamplerChannels = 0;
    juce::AudioBuffer<float> workBuffer; // refers to the host's block or to the upsampled one
    int workChannels = 2;                // the largest layout's channels: at most this many are worked on
    juce::dsp::AudioBlock<float> upsampledBlock;
    // Stereo blocks are raised by the stereo half-band oversampler, which gives the framework
    // oversampler's floats to the bit with both channels in one vector; its frames are worked
    // on as two channels of raisedChannels and go back before they are brought down.
    StereoHalfBandOversampler stereoOversampler;
    juce::AudioBuffer<float> raisedChannels;
    float* raisedFrames = nullptr; // this block's frames of the stereo oversampler (null: the framework's took it)

    juce::AudioBuffer<float> dryBuffer;
    bool dryCopied = false; // this block's dry copy exists
    int replacedDrySamples = 0; // the length replaceDryCopy gave this block's dry copy (0: none)
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> loadFade, mixSmoother;
    /** The parameter edit count at which "Mix" and "Enabled" last gave a full-wet target
        (none yet: the largest count): until it moves, the steady check need not read them. */
    uint64_t fullWetAtEdits = ~uint64_t {};

    juce::MidiBuffer localMidi, chunkMidi, chunkOutput;
    float midiInActivity = 0.0f, midiOutActivity = 0.0f;
    int32_t lastProgramNumber = -1;
    std::atomic<float> cpuLoad { 0.0f };

    /** Readers ask whether a block ran in the last 100 ms; a stamp at most this much audio
        old answers that, and spares short blocks a clock read that was a share of their cost. */
    static constexpr double stampSeconds = 0.005;
    int samplesPerStamp = 1, samplesSinceStamp = 1;
    SimpleLimiter limiter;

    /** Notes played on an on-screen keyboard (keyboardState.noteOn/noteOff on the
        message thread), which the audio thread adds to its next block. */
    struct ScreenKeyboardNotes : juce::MidiKeyboardState::Listener
    {
        void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
        void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
        void push (const juce::MidiMessage& m) noexcept;
        /** Audio thread. */
        void addTo (juce::MidiBuffer& midi) noexcept;
        /** Audio thread: whether notes were pushed that addTo has not taken (a question, not a call). */
        bool hasUnread() const noexcept { return written.load (std::memory_order_relaxed) != taken; }

        static constexpr int capacity = 128;
        juce::AbstractFifo fifo { capacity };
        std::array<std::array<juce::uint8, 3>, capacity> events {};
        std::atomic<juce::Thread::ThreadID> feedingThread { nullptr }; // the thread passing a block's own notes
        std::atomic<int> written { 0 }; // notes pushed, counted once each is in the fifo (wraps)
        int taken = 0;                  // audio thread: the count addTo last took in
    };

    juce::MidiKeyboardState keyboardState;
    ScreenKeyboardNotes screenKeyboardNotes;

    JUCE_DECLARE_NON_COPYABLE (BlockProcedure)
};
