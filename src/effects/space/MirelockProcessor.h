#pragma once

#include "ConvolutionProcessor.h"
#include "effects/dynamics/CompressorProcessor.h"
#include "effects/eq/MultiBandEQProcessor.h"

/** The Mirelock convolution reverb: a copy of the input convolved with an impulse
    response, pre-delayed by up to 200 ms, shaped by a four-band equaliser and a
    compressor with fixed settings, and mixed with the dry signal. The impulse
    response comes from the preset's asset or from a file the user chooses, which
    is kept in the user's impulse-response folder so that presets can name it.

    Threads: the audio thread runs the blocks on buffers sized in prepare; impulse
    responses are read off the audio thread (see ConvolutionProcessor). */
class MirelockProcessor : public InternalPlugin
{
public:
    static constexpr int effectTypeId = 39;
    /** The top of the PreDelay range. */
    static constexpr float maxPreDelayMs = 200.0f;

    enum ParameterIndex
    {
        mixIndex, pushIndex, preDelayIndex, hiIndex, midHiIndex, midIndex, lowIndex, outIndex, numParameters
    };

    MirelockProcessor();
    ~MirelockProcessor() override;

    const juce::String getName() const override { return "Mirelock"; }
    void prepareInternal (double sampleRate, int blockSize) override;
    /** The base's block, then silence while the feedback flag is up. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using InternalPlugin::processBlock;
    void processSlotBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processInternal (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void loadExtraState (juce::ValueTree tree) override;
    void saveExtraState (juce::ValueTree tree) override;
    /** Developer accounts only: uploads the impulse response when it is a file of the
        impulse-response folders that opens as audio, and records the reply as the asset. */
    void uploadAsset() override;
    juce::Component* createUI() override;
    /** The editor in the effect's own palette: the default look and feel takes a slate seed, darkened;
        it resizes freely up to 10000 x 10000. */
    juce::AudioProcessorEditor* createEditor() override;
    static juce::Colour getSeedColour() { return juce::Colour (0xff202530).withBrightness (0.1f); }
    /** How long the effect rings after its input stops: the longest pre-delay and the
        impulse response the engine convolves with. */
    double getTailLengthSeconds() const override;
    void setPlayHead (juce::AudioPlayHead* newPlayHead) override;

    /** Message thread: the file the user chose. When it opens as audio, what the
        engine uses of it is copied into the user's impulse-response folder and that
        copy becomes the impulse response; otherwise nothing changes. */
    bool loadImpulseResponseFile (const juce::File& file);

    /** Feedback: while the flag is up every output block is silent. Only the editor's
        alert clears it; nothing in the processor raises it. Any thread. */
    bool isFeedbackFlagged() const noexcept { return feedbackFlag.load (std::memory_order_acquire); }
    void setFeedbackFlag (bool raised) noexcept { feedbackFlag.store (raised, std::memory_order_release); }

    ConvolutionProcessor& getConvolver() noexcept { return convolver; }
    CompressorProcessor& getCompressor() noexcept { return compressor; }
    MultiBandEQProcessor& getEqualiser() noexcept { return equaliser; }

private:
    void silenceIfFeedbackFlagged (juce::AudioBuffer<float>& buffer) noexcept;
    /** Audio thread: forgets what a bad block left in the wet path. */
    void clearWetPath() noexcept;

    MultiBandEQProcessor equaliser;
    CompressorProcessor compressor;
    ConvolutionProcessor convolver;
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> preDelayRing;
    int preDelayWritePosition = 0;
    std::atomic<bool> feedbackFlag { false };
    const std::shared_ptr<MySharedData> shared { getSharedData() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MirelockProcessor)
};
