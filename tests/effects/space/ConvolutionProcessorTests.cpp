#include "effects/space/ConvolutionProcessor.h"

#include "ImpulseFixtures.h"
#include "base/SharedConstants.h"
#include "effects/EffectTestSupport.h"
#include "effects/space/ImpulseResponseFiles.h"
#include "online/OnlineTestFixture.h"
#include "support/ThreadCpuTime.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <thread>

#include <unistd.h>

namespace convolution_processor_tests
{
using namespace effect_testing;
using namespace ir_testing;

namespace
{
// At this rate the limits used below are whole sample counts: three seconds is 144000 samples and
// the 50 ms crossfade is 2400.
constexpr double rate = 48000.0;
constexpr int block = 512;

// Returns the processor's response, sample by sample, because the input is one unit sample at
// index 0 of each channel and zero elsewhere. Whatever the processor still holds from earlier
// input is added to the result, so settle it first. A response longer than length is cut off in
// the returned buffer.
juce::AudioBuffer<float> impulseThrough (juce::AudioProcessor& p, int length, int blockSize = block)
{
    juce::AudioBuffer<float> signal (2, length);
    signal.clear();
    signal.setSample (0, 0, 1.0f);
    signal.setSample (1, 0, 1.0f);
    juce::MidiBuffer midi;
    processInBlocks ([&] (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }, signal, blockSize);
    return signal;
}

/** Silence through p until its fades have settled. */
void settle (juce::AudioProcessor& p, double fs = rate)
{
    juce::AudioBuffer<float> silence (2, block);
    juce::MidiBuffer midi;

    // The division rounds down to whole blocks: at 48 kHz 14400 / 512 gives 28 blocks, or 14336
    // samples, a little under 0.3 s. That is still several times the 50 ms crossfade.
    for (int i = 0; i < (int) (0.3 * fs) / block; ++i)
    {
        // processBlock works in place, so the buffer holds output after each call. Without
        // clearing it again, that output would go back in as the next input.
        silence.clear();
        p.processBlock (silence, midi);
    }
}

/** The largest difference between channel ch of out and expected followed by silence. */
float deviation (const juce::AudioBuffer<float>& out, int ch, const std::vector<float>& expected)
{
    float worst = 0.0f;

    // Samples beyond the end of expected are compared with zero, so a tail that should not be
    // there counts as an error too. If out is shorter than expected, the remaining taps go
    // unchecked, so callers ask for more samples than the response has.
    for (int i = 0; i < out.getNumSamples(); ++i)
        worst = juce::jmax (worst, std::abs (out.getSample (ch, i) - (i < (int) expected.size() ? expected[(size_t) i] : 0.0f)));

    return worst;
}

// Searches from the end and returns the index of the last sample above the threshold, or -1 when
// the channel is silent or empty. For a response of n samples that sound to the end, the answer is
// n - 1.
int lastAudibleSample (const juce::AudioBuffer<float>& out, int ch)
{
    for (int i = out.getNumSamples(); --i >= 0;)
        if (std::abs (out.getSample (ch, i)) > 1.0e-9f)
            return i;

    return -1;
}

/** A minimal 16-bit WAV header announcing dataBytes of samples. */
juce::MemoryBlock wavHeader (juce::uint32 dataBytes, juce::uint32 sampleRate, juce::uint16 channels = 1)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The sum is unsigned and wraps for very large claims: 0xfffffff0 bytes of data give a RIFF
    // size of 20. Only the data size further down then carries the large claim.
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) sampleRate);
    // Bytes per second, at two bytes a sample: mono at 48000 Hz gives 96000. With 65535 channels
    // the product wraps, which is acceptable here because such a header exists only to be refused.
    out.writeInt ((int) (sampleRate * 2u * channels));
    out.writeShort ((short) (2 * channels));
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    return out.getMemoryBlock();
}
} // namespace

// Gives each test its own folders and server through the base class, plus a shared transport at
// the rate the tests assume. Tests that need another shared rate for a while put a second scoped
// transport on top.
class ConvolverTest : public online_testing::OnlineTest
{
protected:
    juce::File packFile (const juce::String& name) const { return ImpulseResponseFiles::packFolder().getChildFile (name); }
    // A path in a sibling folder, for files that exist but that a stored reference must not be
    // able to open.
    juce::File outside (const juce::String& name) const { return dataFolder.getUserFolder().getParentDirectory().getChildFile ("elsewhere").getChildFile (name); }

    ScopedSharedTransport transport { rate, 120.0, 4 };
};

//==============================================================================
TEST_F (ConvolverTest, AnImpulseReturnsTheTrimmedNormalisedFirstChannelOnBothChannelsWithNoLatency)
{
    // The zero inside the taps must survive, since trimming may only remove silence at the two
    // ends. With five taps expected, a trim that dropped it would move 0.3 from sample 4 to sample
    // 3.
    const std::vector<float> taps { 0.5f, -0.25f, 0.125f, 0.0f, 0.3f };
    const auto file = packFile ("taps.wav");
    // The second channel starts with the opposite sign, so using it, or mixing it in, would change
    // the output from the first sample on.
    ASSERT_TRUE (writeWav (file, { padded (taps), padded ({ -1.0f, 1.0f }) }, rate));

    ConvolutionProcessor convolver;
    EXPECT_EQ (convolver.getName(), "Impulse Tester");
    EXPECT_EQ (convolver.getUniqueId(), 36);
    EXPECT_FALSE (convolver.getUsesDefaultPreset());
    ASSERT_EQ (convolver.getNumParams(), 1);
    EXPECT_EQ (convolver.getParam (0)->getValueObject(), convolver.getMixParam().getValueObject());

    ASSERT_TRUE (convolver.loadImpulseResponse (file));
    prepareAndSettle (convolver, rate, block);
    EXPECT_EQ (convolver.getLatencySamples(), 0) << "the engine adds no delay, so none is reported";
    settle (convolver);

    // 2048 samples are far more than the five taps, so the comparison also proves that the rest is
    // silent.
    const auto out = impulseThrough (convolver, 2048);
    const auto expected = normalised (taps);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (deviation (out, ch, expected), 1.0e-5f) << "channel " << ch << " follows the file's first channel from sample 0";
}

TEST_F (ConvolverTest, BlocksOfAnySizeGiveTheFullConvolutionWithNoLatency)
{
    // Small blocks too, below the block the engine is prepared for: a long response, so
    // that every part of the engine's partition is heard.
    const auto taps = decayingNoise (0.25, rate, 7);
    const auto file = packFile ("long room.wav");
    ASSERT_TRUE (writeWav (file, { taps }, rate));
    const auto h = normalised (taps);

    juce::AudioBuffer<float> input (2, 14000);
    // A fixed seed makes the run repeatable. Both channels draw different values, and the second
    // is at half level, so exchanged or mixed channels would show.
    juce::Random random (11);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, (random.nextFloat() - 0.5f) * (ch == 0 ? 1.0f : 0.5f));

    // The convolution in double, for the last 2000 samples (the response reaches back 12000).
    const int first = input.getNumSamples() - 2000;
    // Holds one value for each of the last 2000 samples, so index 0 belongs to sample 12000. There
    // the 12000 taps reach back to sample 1, so every value compared depends on the whole
    // response.
    std::array<std::vector<double>, 2> expected;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = first; i < input.getNumSamples(); ++i)
        {
            double sum = 0.0;

            // The output at i is the sum of h[k] times the input k samples earlier. The k <= i
            // bound treats everything before the first sample as silence.
            for (int k = 0; k < (int) h.size() && k <= i; ++k)
                sum += (double) h[(size_t) k] * input.getSample (ch, i - k);

            expected[(size_t) ch].push_back (sum);
        }

    // 17 and 300 are not powers of two, so their blocks begin at ever different places within the
    // engine's partitions. Each size gets a new convolver, so no state carries over from the last
    // one.
    for (int blockSize : { 1, 17, 64, 128, 300, 1024 })
    {
        ConvolutionProcessor convolver;
        ASSERT_TRUE (convolver.loadImpulseResponse (file));
        prepareAndSettle (convolver, rate, blockSize);
        // settle sends blocks of 512 whatever size was prepared, so for the smaller sizes this
        // also hands the processor more samples at once than it was prepared for.
        settle (convolver);
        EXPECT_EQ (convolver.getLatencySamples(), 0) << "blocks of " << blockSize;
        convolver.reset(); // the settling silence leaves nothing, but start from a clean engine

        auto out = input;
        juce::MidiBuffer midi;
        processInBlocks ([&] (juce::AudioBuffer<float>& b) { convolver.processBlock (b, midi); }, out, blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            double worst = 0.0;

            for (int i = first; i < out.getNumSamples(); ++i)
                worst = juce::jmax (worst, std::abs (out.getSample (ch, i) - expected[(size_t) ch][(size_t) (i - first)]));

            EXPECT_LT (worst, 2.0e-5) << "blocks of " << blockSize << ", channel " << ch;
        }
    }
}

TEST_F (ConvolverTest, SoundsAsTheFrameworksEngineLoadedTheSameWayToWithinRoundingAtEveryRateAndBlock)
{
    // Recorded at 44.1 kHz, so other rates resample it; silence before and after to trim,
    // a loud level to normalise, and a second channel that must not be heard.
    auto taps = decayingNoise (0.3, 44100.0, 5);

    for (auto& t : taps)
        t *= 3.0f;

    const auto file = packFile ("room 44k.wav");
    ASSERT_TRUE (writeWav (file, { padded (taps, 700, 900), padded ({ 1.0f }) }, 44100.0));
    const auto info = ImpulseResponseFiles::readAudioInfo (file);
    ASSERT_TRUE (info.has_value());

    // The last pair is a host that sends more than it announced: 3000 samples to a processor
    // prepared for 512. The other pairs send exactly the prepared size.
    const struct
    {
        int prepared, host;
    } blocks[] { { 1, 1 }, { 17, 17 }, { 64, 64 }, { 512, 512 }, { 2048, 2048 }, { 8192, 8192 }, { 512, 3000 } };

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto [prepared, host] : blocks)
        {
            SCOPED_TRACE (juce::String (fs) + " Hz, prepared " + juce::String (prepared) + ", blocks of " + juce::String (host));
            // Shadows the fixture's 48 kHz transport for this pass, so that the response is
            // resampled and cut for the rate being tested.
            const ScopedSharedTransport here (fs, 120.0, 4);

            juce::dsp::Convolution peer;
            // The size argument limits how many samples of the file are read. Taking it from the
            // same function and the same maximum makes both engines start from the same stretch of
            // the recording; a different cut would change the length and the normalising gain.
            peer.loadImpulseResponse (file, juce::dsp::Convolution::Stereo::no, juce::dsp::Convolution::Trim::yes,
                                      (size_t) ImpulseResponseFiles::samplesToRead (*info, ConvolutionProcessor::maxSeconds),
                                      juce::dsp::Convolution::Normalise::yes);
            // Prepared as the convolver prepared it, and given the same pieces of a host block.
            // It reads the file on a thread of its own: prepared again until it has the
            // response, so that preparing builds the only engine.
            const juce::dsp::ProcessSpec spec { fs, (juce::uint32) juce::jmax (prepared, ConvolutionProcessor::minEngineBlock), 2 };
            ASSERT_TRUE (testing_support::waitUntil ([&]
            {
                peer.prepare (spec);
                // An engine with no response loaded yet holds a single unit sample, so a size of 1
                // means the file has not arrived.
                return peer.getCurrentIRSize() > 1;
            }));

            ConvolutionProcessor convolver;
            ASSERT_TRUE (convolver.loadImpulseResponse (file));
            prepareAndSettle (convolver, fs, prepared);
            // Equal lengths show that both sides trimmed and resampled alike. Were they to differ,
            // the comparison of samples below would fail without telling why.
            ASSERT_EQ (convolver.getImpulseResponseLength(), peer.getCurrentIRSize());
            settle (convolver, fs); // past the fade-in after preparing
            convolver.reset();      // both engines start from silence

            // Blocks below 64 samples get a quarter of a second: at 48 kHz and one sample a block
            // that is already 12000 calls for each engine. Larger blocks get 1.5 s, well past the
            // end of the 0.3 s response.
            juce::AudioBuffer<float> input (2, (int) ((host < 64 ? 0.25 : 1.5) * fs));
            juce::Random random (host);

            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                input.setSample (0, i, random.nextFloat() * 2.0f - 1.0f);
                input.setSample (1, i, (random.nextFloat() - 0.5f) * 0.3f);
            }

            auto ours = input, theirs = input;
            juce::MidiBuffer midi;
            processInBlocks ([&] (juce::AudioBuffer<float>& b) { convolver.processBlock (b, midi); }, ours, host);
            processInBlocks ([&] (juce::AudioBuffer<float>& b)
            {
                // The engine may not be given more samples than it was prepared for, so a host
                // block is cut up in order. For 3000 samples prepared for 512 that makes five
                // pieces of 512 and one of 440. Where prepared equals host, there is one piece.
                for (int start = 0; start < b.getNumSamples(); start += prepared)
                {
                    juce::dsp::AudioBlock<float> piece (b.getArrayOfWritePointers(), 2, (size_t) start,
                                                        (size_t) juce::jmin (prepared, b.getNumSamples() - start));
                    peer.process (juce::dsp::ProcessContextReplacing<float> (piece));
                }
            }, theirs, host);

            for (int ch = 0; ch < 2; ++ch)
            {
                // The tolerance is relative to the loudest sample of the reference, so a quiet
                // channel is held to the same precision as a loud one: a peak of 0.5 allows an
                // error of 0.000005. Requiring an audible peak stops near-silence from passing as
                // agreement.
                const float peak = theirs.getMagnitude (ch, 0, theirs.getNumSamples());
                float worst = 0.0f;

                for (int i = 0; i < ours.getNumSamples(); ++i)
                    worst = juce::jmax (worst, std::abs (ours.getSample (ch, i) - theirs.getSample (ch, i)));

                EXPECT_GT (peak, 0.01f) << "channel " << ch;
                EXPECT_LT (worst, 1.0e-5f * peak) << "channel " << ch;
            }
        }
}

TEST_F (ConvolverTest, AResponseLongerThanThreeSecondsIsCutToThreeSecondsAtTheSharedRate)
{
    const auto file = packFile ("long.wav");
    ASSERT_TRUE (writeWav (file, { decayingNoise (5.0, rate) }, rate));

    ConvolutionProcessor convolver;
    ASSERT_TRUE (convolver.loadImpulseResponse (file));
    prepareAndSettle (convolver, rate, block);
    settle (convolver);
    // The file holds 240000 samples, and 3 * 48000 of them are kept.
    EXPECT_EQ (convolver.getImpulseResponseLength(), 144000);

    // 150000 samples leave 6000 after the cut, so a response that ran on would be heard. The last
    // kept index is 143999; the lower bound leaves some room because the final samples of decaying
    // noise may be close to zero.
    const auto out = impulseThrough (convolver, 150000);
    EXPECT_GT (lastAudibleSample (out, 0), 143000);
    EXPECT_LE (lastAudibleSample (out, 0), 143999);
}

TEST_F (ConvolverTest, ANewResponseSwapsInAtABlockStartWithA50MsLinearCrossfade)
{
    // Single taps of opposite sign: a steady input gives +0.125 before and -0.125 after,
    // and the crossfade is the straight line between them.
    const auto before = packFile ("plus.wav"), after = packFile ("minus.wav");
    ASSERT_TRUE (writeWav (before, { padded ({ 1.0f }) }, rate));
    ASSERT_TRUE (writeWav (after, { padded ({ -1.0f }) }, rate));

    constexpr int smallBlock = 64;
    ConvolutionProcessor convolver;
    ASSERT_TRUE (convolver.loadImpulseResponse (before));
    prepareAndSettle (convolver, rate, smallBlock);
    juce::AudioBuffer<float> b (2, smallBlock);
    juce::MidiBuffer midi;
    std::vector<float> heard;

    // Sends a constant 1 to both channels and appends the first channel's output to heard. The
    // buffer is refilled for each block because processing overwrites it. Only whole blocks are
    // appended, which is what lets an index into heard be used to tell the position within a
    // block.
    auto playSteady = [&] (int blocks)
    {
        for (int i = 0; i < blocks; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (b.getWritePointer (ch), 1.0f, smallBlock);

            convolver.processBlock (b, midi);
            heard.insert (heard.end(), b.getReadPointer (0), b.getReadPointer (0) + smallBlock);
        }
    };

    playSteady ((int) (0.3 * rate) / smallBlock);
    ASSERT_NEAR (heard.back(), 0.125f, 1.0e-6f);
    // From here on heard covers only what follows the request for the second response, and it
    // still starts on a block boundary.
    heard.clear();
    ASSERT_TRUE (convolver.loadImpulseResponse (after));

    // Blocks go on until the new response fades in, however long the loading thread
    // takes to prepare it on a loaded machine.
    const auto giveUp = juce::Time::getMillisecondCounter() + (juce::uint32) testing_support::patientWaitMs;

    // The fade moves by 0.25 / 2400 a sample, so the first block containing it ends near 0.118,
    // below 0.124, and stops the loop. The short sleep between blocks leaves processor time for
    // the loading thread.
    while ((heard.empty() || heard.back() > 0.124f) && juce::Time::getMillisecondCounter() < giveUp)
    {
        playSteady (1);
        juce::Thread::sleep (1);
    }

    // 75 more blocks, or 4800 samples, which covers the whole fade of 2400 samples and the 100
    // checked after it.
    playSteady ((int) (0.1 * rate) / smallBlock);
    // Finds the first sample of the fade: one step down from 0.125 is about 0.124896, already
    // under 0.1249. The threshold must stay above that value, or start would fall a sample late
    // and fail the block check. If there was no fade, start equals the size and the next assertion
    // stops the test.
    const auto start = (int) std::distance (heard.begin(), std::find_if (heard.begin(), heard.end(), [] (float x) { return x < 0.1249f; }));
    ASSERT_LT (start, (int) heard.size());
    EXPECT_EQ (start % smallBlock, 0) << "the swap waits for a block to start";

    const int fadeLength = (int) (0.05 * rate);
    ASSERT_GE ((int) heard.size(), start + fadeLength + 100);

    for (int k = 0; k < fadeLength + 100; ++k)
    {
        // The old response's share, already one step down at the first sample: 2399/2400 at k = 0,
        // one half at k = 1199, where the two cancel to zero, and 0 from k = 2399 on, where the
        // output stays at -0.125.
        const float old = juce::jmax (0.0f, 1.0f - (float) (k + 1) / (float) fadeLength);
        ASSERT_NEAR (heard[(size_t) (start + k)], 0.125f * old - 0.125f * (1.0f - old), 1.0e-5f) << k << " samples in";
    }
}

TEST_F (ConvolverTest, AfterResetSavingWritesNoFileButTheEngineKeepsConvolving)
{
    const std::vector<float> taps { 1.0f, 0.5f };
    const auto file = packFile ("ir.wav");
    ASSERT_TRUE (writeWav (file, { padded (taps) }, rate));

    ConvolutionProcessor convolver;
    ASSERT_TRUE (convolver.loadImpulseResponse (file));
    prepareAndSettle (convolver, rate, block);
    settle (convolver);

    juce::ValueTree saved ("state");
    convolver.saveExtraState (saved);
    EXPECT_EQ (saved.getProperty ("file").toString(), "ir.wav") << "a bare name, never a local path";

    // Forgets which file was loaded but leaves the response in the engine. The two are checked
    // separately: first the saved state and the file, then the sound.
    convolver.reset();
    juce::ValueTree afterReset ("state");
    convolver.saveExtraState (afterReset);
    EXPECT_FALSE (afterReset.hasProperty ("file"));
    EXPECT_EQ (convolver.getImpulseResponseFile(), juce::File());

    settle (convolver);
    // The taps 1 and 0.5 have a root sum of squares of about 1.118, so scaled to 0.125 overall
    // they come out near 0.1118 and 0.0559.
    EXPECT_LT (deviation (impulseThrough (convolver, 1024), 0, normalised (taps)), 1.0e-5f);
}

TEST_F (ConvolverTest, PreparingAtTheSameRateKeepsTheResponseANewRateReadsTheFileAgain)
{
    const auto file = packFile ("ir.wav");
    ASSERT_TRUE (writeWav (file, { padded ({ 1.0f, 0.5f }) }, rate));

    ConvolutionProcessor convolver;
    ASSERT_TRUE (convolver.loadImpulseResponse (file));
    // The response has to be taken in before the file is overwritten below, otherwise even the
    // pass at the same rate would find the new contents.
    prepareAndSettle (convolver, rate, block);

    // The file changes on disk: only a new rate reads it again.
    ASSERT_TRUE (writeWav (file, { padded ({ 1.0f, -0.5f }) }, rate));

    // The sign of the second tap tells which version is playing: positive for the one read first,
    // negative for the one now on disk. The order of the pairs matters, since the unchanged rate
    // must come before the new one.
    for (const auto& [fs, secondTapSign] : { std::pair { rate, 1.0f }, std::pair { 44100.0, -1.0f } })
    {
        SCOPED_TRACE (fs);
        prepareAndSettle (convolver, fs, block);
        settle (convolver, fs);
        const auto out = impulseThrough (convolver, 1024);
        // At 44.1 kHz the 48 kHz file is resampled, which spreads the taps over neighbouring
        // samples. So only signs and rough levels are checked, at about half or less of the
        // unresampled 0.1118 and 0.0559.
        EXPECT_GT (out.getSample (0, 0), 0.05f);
        EXPECT_GT (out.getSample (0, 1) * secondTapSign, 0.02f);
    }
}

//==============================================================================
TEST_F (ConvolverTest, StoredReferencesOpenOnlyAudioFilesInsideTheImpulseResponseFolders)
{
    const auto user = ImpulseResponseFiles::userFolder();
    const auto good = padded ({ 1.0f, 0.5f });

    // Some of the references to be refused point at real files, such as ../../x.wav seen from the
    // pack folder, or sub/deep.wav inside it. Their refusal therefore cannot be put down to a
    // missing file.
    for (const auto& f : { packFile ("ir.wav"), packFile ("Big_Hall.wav"), user.getChildFile ("mine.wav"),
                           packFile ("sub").getChildFile ("deep.wav"), outside ("x.wav"), outside ("ir-outside.wav"),
                           ImpulseResponseFiles::packFolder().getParentDirectory().getParentDirectory().getChildFile ("x.wav"),
                           ImpulseResponseFiles::packFolder().getParentDirectory().getParentDirectory().getChildFile ("a.wav") })
        ASSERT_TRUE (writeWav (f, { good }, rate)) << f.getFullPathName();

    // The right name in the right folder, but not audio: finding the file is not enough for it to
    // be accepted.
    ASSERT_TRUE (packFile ("text.wav").replaceWithText ("RIFF? no, just text"));

    const struct
    {
        // The stored reference is tried first, and the preset name is a fallback: "Big Hall" finds
        // Big_Hall.wav once missing.wav is not found. Absolute paths count by file name alone,
        // while relative ones with folders in them, even sub/deep.wav, give nothing.
        juce::String stored, presetName;
        // An empty File means that nothing may be loaded.
        juce::File expected;
    } table[] {
        { "ir.wav", {}, packFile ("ir.wav") },
        { "mine.wav", {}, user.getChildFile ("mine.wav") },
        { "missing.wav", "Big Hall", packFile ("Big_Hall.wav") },
        { packFile ("ir.wav").getFullPathName(), {}, packFile ("ir.wav") },
        { "C:\\Users\\x\\ir.wav", {}, packFile ("ir.wav") },   // a Windows path: its file name
        { "/Users/x/ir.wav", {}, packFile ("ir.wav") },        // another machine's path: its file name
        // Hostile references reach nothing outside the folders.
        { "../../x.wav", {}, {} },
        { "../../../elsewhere/x.wav", {}, {} },
        { "/etc/passwd", {}, {} },
        { outside ("ir-outside.wav").getFullPathName(), {}, {} },
        { "C:\\x\\nothing.wav", {}, {} },
        { "sub/deep.wav", {}, {} },
        { "missing.wav", "../../a", {} },
        { "missing.wav", "..", {} },
        { "text.wav", {}, {} },
        { "..", {}, {} },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.stored + " / " + row.presetName);
        ConvolutionProcessor convolver;
        juce::ValueTree tree ("state");
        tree.setProperty ("file", row.stored, nullptr);

        if (row.presetName.isNotEmpty())
            tree.setProperty ("preset_name", row.presetName, nullptr);

        convolver.loadExtraState (tree);
        EXPECT_EQ (convolver.getImpulseResponseFile(), row.expected);

        juce::ValueTree saved ("state");
        convolver.saveExtraState (saved);
        // The default "none" comes back only if the property is absent, so a refused reference is
        // shown to leave no entry at all instead of an empty one.
        EXPECT_EQ (saved.getProperty ("file", "none").toString(), row.expected == juce::File() ? "none" : row.expected.getFileName());
    }
}

TEST_F (ConvolverTest, BadFilesLeaveTheResponseOrGiveItsFirstChannelCutToThreeSeconds)
{
    const auto goodFile = packFile ("good.wav");
    ASSERT_TRUE (writeWav (goodFile, { padded ({ 1.0f, 0.5f }) }, rate));

    juce::MemoryBlock goodBytes;
    ASSERT_TRUE (goodFile.loadFileAsData (goodBytes));

    const auto empty = packFile ("empty.wav");
    ASSERT_TRUE (empty.replaceWithData (nullptr, 0));
    const auto text = packFile ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    const auto truncated = packFile ("truncated.wav");
    // 30 bytes are fewer than even the smallest header, 44 bytes, so the format description cannot
    // be complete.
    ASSERT_TRUE (truncated.replaceWithData (goodBytes.getData(), 30));

    const auto tenMinutes = packFile ("ten minutes.wav");
    // 4.8 million samples at 8 kHz. The three seconds kept are 24000 samples of the file, which
    // become 144000 at the shared rate.
    ASSERT_TRUE (writeWav (tenMinutes, { decayingNoise (600.0, 8000.0) }, 8000.0));

    std::vector<std::vector<float>> eight (8, padded ({ 1.0f, -0.5f }));
    // Only the first channel has three taps; the others have two and an opposite sign. A length of
    // 3 thus already shows which channel was used.
    eight[0] = padded ({ 1.0f, 0.5f, 0.25f });
    const auto eightChannels = packFile ("eight.wav");
    ASSERT_TRUE (writeWav (eightChannels, eight, rate));

    // 1 GB: one second of noise, then a sparse tail the header counts as samples.
    const auto huge = packFile ("huge.wav");
    {
        const juce::int64 size = 1LL << 30;
        // The header itself takes 44 bytes, so the data size it announces matches the final length
        // of the file exactly.
        auto bytes = wavHeader ((juce::uint32) (size - 44), (juce::uint32) rate);
        juce::Random r (9);

        for (int i = 0; i < (int) rate; ++i)
        {
            const auto s = (juce::int16) (r.nextInt (20000) - 10000);
            bytes.append (&s, 2);
        }

        ASSERT_TRUE (huge.replaceWithData (bytes.getData(), bytes.getSize()));
        // Here truncate lengthens the file. The added bytes read as zeros, so after the 48000
        // noise samples the recording is silent.
        ASSERT_EQ (::truncate (huge.getFullPathName().toRawUTF8(), (off_t) size), 0);
    }

    // Headers written by hand: a few hundred bytes that claim whatever they like.
    auto crafted = [&] (const juce::String& name, juce::uint32 dataBytes, juce::uint32 sampleRate, juce::uint16 channels, int payloadBytes)
    {
        const auto file = packFile (name);
        auto bytes = wavHeader (dataBytes, sampleRate, channels);
        // The payload is zeroed and its size is independent of the size in the header, so a header
        // can claim more than follows it.
        juce::MemoryBlock payload ((size_t) payloadBytes, true);
        bytes.append (payload.getData(), payload.getSize());
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // returns a file.
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    };

    const auto readOnly = packFile ("read only.wav");
    ASSERT_TRUE (writeWav (readOnly, { padded ({ 1.0f, 0.0f, -0.75f }) }, rate));
    ASSERT_TRUE (readOnly.setReadOnly (true));

    const auto other = packFile ("other.wav");
    ASSERT_TRUE (writeWav (other, { padded ({ 1.0f, 0.0f, 0.0f, -0.5f }) }, rate));

    // In the refused rows the header and the contents disagree, or a value is out of range:
    // cut.wav announces 96000 bytes, one second, and holds 1000. An accepted row must give a
    // length other than 2, the length of good.wav, because the wait further down watches for the
    // length to change.
    const struct
    {
        const char* name;
        juce::File file;
        bool loads;
        int length;          // of the response in use afterwards, 0: not checked
        // An empty word asks nothing of the wording; a refused row must still produce some
        // message.
        const char* because; // a word of the refusal, when refused
    } table[] {
        { "missing", packFile ("missing.wav"), false, 0, "exist" },
        { "empty", empty, false, 0, "empty" },
        { "not audio", text, false, 0, "audio" },
        { "truncated header", truncated, false, 0, "audio" },
        { "rate 2^31-1, data claiming 4 GB", crafted ("forged.wav", 0xfffffff0u, 0x7fffffffu, 1, 256), false, 0, "rate" },
        { "rate 4 kHz", crafted ("slow.wav", 2000, 4000, 1, 2000), false, 0, "rate" },
        { "rate 768 kHz", crafted ("fast.wav", 2000, 768000, 1, 2000), false, 0, "rate" },
        { "rate 0", crafted ("zero.wav", 2000, 0, 1, 2000), false, 0, "" },
        { "65535 channels", crafted ("wide.wav", 0x7ffe0000u, 48000, 65535, 256), false, 0, "channels" },
        { "data claiming 4 GB at 48 kHz", crafted ("claims.wav", 0xfffffff0u, 48000, 1, 256), false, 0, "samples" },
        { "truncated data", crafted ("cut.wav", 96000, 48000, 1, 1000), false, 0, "shorter" },
        { "ten minutes at 8 kHz", tenMinutes, true, 144000, "" },
        { "eight channels", eightChannels, true, 3, "" },
        { "1 GB", huge, true, 0, "" },
        { "read-only", readOnly, true, 3, "" },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        ConvolutionProcessor convolver;
        // Every row starts with a good response playing, so a refusal can be seen to leave that
        // response in place.
        ASSERT_TRUE (convolver.loadImpulseResponse (goodFile));
        prepareAndSettle (convolver, rate, block);
        settle (convolver);
        const int before = convolver.getImpulseResponseLength();
        juce::MidiBuffer midi;
        auto process = [&] (juce::AudioBuffer<float>& b) { convolver.processBlock (b, midi); };

        // Whoever offers the file (the message thread, say) only reads its header: counted
        // in the thread's processor time, which reading a whole file would take and a
        // loaded machine does not stretch.
        const auto start = testing_support::threadCpuSeconds();
        EXPECT_EQ (convolver.loadImpulseResponse (row.file), row.loads);
        EXPECT_LT (testing_support::threadCpuSeconds() - start, 0.15);
        EXPECT_EQ (convolver.getImpulseResponseFile(), row.loads ? row.file : goodFile) << "nothing unreadable is remembered";
        EXPECT_EQ (convolver.getLoadError().isEmpty(), row.loads);

        if (! row.loads)
        {
            EXPECT_TRUE (convolver.getLoadError().containsIgnoreCase (row.because)) << convolver.getLoadError();
            // The condition is never true, so this plays on to its limit and gives a file accepted
            // by mistake time to replace the response before the checks.
            runUntil (process, block, rate, [] { return false; }, 100);
            EXPECT_EQ (convolver.getImpulseResponseLength(), before);
            EXPECT_LT (deviation (impulseThrough (convolver, 1024), 0, normalised ({ 1.0f, 0.5f })), 1.0e-5f);

            // The engine's loader is still there for the next file.
            ASSERT_TRUE (convolver.loadImpulseResponse (other));
            EXPECT_TRUE (convolver.getLoadError().isEmpty());
            // Four taps differ from the two of good.wav, so the length shows when the new response
            // is in use.
            ASSERT_TRUE (runUntil (process, block, rate, [&] { return convolver.getImpulseResponseLength() == 4; }));
            EXPECT_LT (deviation (impulseThrough (convolver, 1024), 0, normalised ({ 1.0f, 0.0f, 0.0f, -0.5f })), 1.0e-5f);
            continue;
        }

        // Loading goes on after loadImpulseResponse has returned, so blocks must keep running
        // until the length changes.
        ASSERT_TRUE (runUntil (process, block, rate, [&] { return convolver.getImpulseResponseLength() != before; }));
        EXPECT_LE (convolver.getImpulseResponseLength(), 144000);

        if (row.length > 0)
        {
            EXPECT_EQ (convolver.getImpulseResponseLength(), row.length);
        }

        if (row.file == eightChannels)
        {
            // Measured on output channel 1, which would carry a negative second tap if it took the
            // file's second channel.
            EXPECT_LT (deviation (impulseThrough (convolver, 1024), 1, normalised ({ 1.0f, 0.5f, 0.25f })), 1.0e-5f)
                << "the first channel, on both channels";
        }
    }
}

//==============================================================================
// The loader reads a file some time after its check: a file replaced in between by a
// forged header must be refused again when it is opened for reading.
TEST_F (ConvolverTest, AFileReplacedAfterItsCheckIsRefusedWhenOpenedForReading)
{
    const auto file = packFile ("replaced.wav");
    ASSERT_TRUE (writeWav (file, { padded ({ 1.0f, 0.5f }) }, rate));
    ASSERT_TRUE (ImpulseResponseFiles::checkAudioFile (file).info.has_value());
    // The untouched file opens, so the failures below come from the forged header and not from the
    // function refusing everything.
    EXPECT_NE (ImpulseResponseFiles::openCheckedReader (file), nullptr);

    for (const juce::uint32 forgedRate : { 1u, 768000u })
    {
        auto bytes = wavHeader (2000, forgedRate);
        // As many bytes as the header announces, which leaves the sample rate as the only thing to
        // object to.
        juce::MemoryBlock payload (2000, true);
        bytes.append (payload.getData(), payload.getSize());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        EXPECT_EQ (ImpulseResponseFiles::openCheckedReader (file), nullptr) << forgedRate << " Hz";
    }
}

TEST_F (ConvolverTest, AResponseMissingHereIsFetchedOffTheLoaderThreadAndOnlyTheAwaitedDownloadLoads)
{
    juce::MemoryBlock wavBytes;
    {
        const auto source = outside ("served.wav");
        ASSERT_TRUE (writeWav (source, { padded ({ 1.0f, 0.25f }) }, rate));
        ASSERT_TRUE (source.loadFileAsData (wavBytes));
    }

    const juce::String link = "files/API/Media/1/Mirelock/Big_Hall.wav";
    online_testing::StandInServer::Reply info;
    info.body = online_testing::StandInServer::textBlock (R"({"download_link":")" + server.getBaseUrl() + link + R"("})");
    info.held = true; // until the load has returned: a loader that waited for it would wait for ever
    server.setReply ("clip/get_audio_info/", info);
    server.setFile (link, wavBytes);
    // The file lands under the preset name, with a space, and not under the Big_Hall.wav of the
    // link.
    const auto landing = packFile ("Big Hall.wav");

    ConvolutionProcessor convolver;
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([] { return true; }));

    // An earlier finished download of something else is still in the client's results.
    const auto other = SharedConstants::userDownloadsFolder().getChildFile ("other").getChildFile ("Other.wav");
    ASSERT_TRUE (writeWav (other, { padded ({ 1.0f, -0.25f }) }, rate));
    convolver.getApi().storeResult (juce::URL (other), other.getFullPathName());

    juce::ValueTree tree ("state");
    // ir.wav does not exist in this test, so the search moves on to the preset name, which is
    // missing as well and has to be fetched.
    tree.setProperty ("file", "ir.wav", nullptr);
    tree.setProperty ("preset_name", "Big Hall", nullptr);
    // Should the loader wait for the web service, the reply goes out after the patient wait and
    // the load returns only then.
    std::atomic<bool> loaded { false };
    // A plain bool is enough: the other thread writes it and this one reads it only after the
    // join. The loaded flag is atomic because both threads use it while running.
    bool loadedBeforeTheReply = false;
    // This needs a thread of its own, since loadExtraState occupies the current one. A loader that
    // waited for the reply would keep loaded false until the wait gives up; the reply then goes
    // out, so the test fails and does not hang.
    std::thread releaser ([&]
    {
        loadedBeforeTheReply = testing_support::waitUntil ([&] { return loaded.load(); });
        server.releaseHeldReplies();
    });

    convolver.loadExtraState (tree);
    loaded = true;
    releaser.join();
    EXPECT_TRUE (loadedBeforeTheReply) << "the loader does not wait for the web service";

    // The message loop waits until the download has landed, so both finished downloads
    // are handled in one walk, newest first.
    testing_support::waitUntil ([&] { return landing.existsAsFile() && ! convolver.getApi().isDownloading(); });

    juce::Thread::sleep (200);
    ASSERT_TRUE (landing.existsAsFile());
    // Zero results means that both finished downloads have been handled. Only then does the loaded
    // file show which of them was chosen.
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return convolver.getApi().getNumResults() == 0; }));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return convolver.getImpulseResponseFile() == landing; }))
        << "the awaited download, not an older one";

    const auto asked = server.getRequests ("clip/get_audio_info/");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].field ("file"), "Big Hall");
    EXPECT_EQ (asked[0].field ("pack"), "Mirelock");
    // A single request each for the information and for the file shows that nothing was asked for
    // twice.
    EXPECT_EQ (server.getRequests (link).size(), 1u);

    // It loads once: the same download reported again is no longer awaited.
    convolver.reset();
    // The reset before this cleared the remembered file, so loading the download a second time
    // would make it appear again.
    convolver.getApi().storeResult (juce::URL (landing), landing.getFullPathName());
    convolver.getApi().sendChangeMessage();
    // Change messages are delivered later by the message loop. Without this step the check below
    // would run before the report had been handled and would prove nothing.
    ASSERT_TRUE (testing_support::deliverPostedMessages());
    EXPECT_EQ (convolver.getImpulseResponseFile(), juce::File());
}

} // namespace convolution_processor_tests
