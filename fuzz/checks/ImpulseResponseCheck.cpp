/*
 * Writes the input bytes to a scratch file and takes it through the loading steps in order: check,
 * sample count, read, shaping for the engine, convolution. Each step works on what the one before
 * returned, and the first broken rule ends the run with its message. The file has to stay on disk
 * until the read is done; from the verdict of the check on, one lambda deletes it at every return.
 */
#include "OutsideInputChecks.h"

#include "dsp/StereoPartitionedConvolver.h"
#include "effects/space/ImpulseResponseFiles.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace impulse_response_check
{
/** The name a file of these bytes would have: the audio formats are found by extension. */
const char* extensionFor (const void* data, size_t size)
{
    // The size is tested first, so memcmp never reads past a short input: the three bytes "fLa"
    // match nothing and end up as .wav.
    const auto startsWith = [&] (const char* magic) { return size >= 4 && std::memcmp (data, magic, 4) == 0; };

    if (startsWith ("FORM"))
        return ".aiff";

    if (startsWith ("fLaC"))
        return ".flac";

    if (startsWith ("OggS"))
        return ".ogg";

    return ".wav";
}

bool allFinite (const float* samples, int n)
{
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (samples[i]))
            return false;

    return true;
}
} // namespace impulse_response_check

namespace outside_input_checks
{
juce::String impulseResponse (const void* data, size_t size, const juce::File& scratch)
{
    using namespace impulse_response_check;
    namespace Files = ImpulseResponseFiles;
    // As the convolution effect loads a response (its longest and its smallest engine
    // block), for a session at 48 kHz.
    constexpr double maxSeconds = 3.0;
    constexpr double engineRate = 48000.0;
    constexpr int engineBlock = 256;

    const auto file = scratch.getChildFile (juce::String ("response") + extensionFor (data, size));
    scratch.createDirectory();

    if (! file.replaceWithData (data, size) && size > 0)
        return {};

    const auto checked = Files::checkAudioFile (file);
    const auto cleanUp = [&] (const juce::String& verdict)
    {
        file.deleteFile();
        return verdict;
    };

    if (! checked.info.has_value())
    {
        if (checked.refusal.isEmpty())
            return cleanUp ("a file was refused without a reason");

        // The argument is evaluated before cleanUp runs, so the file is still there when the read
        // is tried.
        return cleanUp (Files::readResponse (file, 0).has_value() ? "a refused file was read" : "");
    }

    const auto info = *checked.info;

    // The rate test is a negated range, so a NaN rate, which fails both comparisons, is caught
    // too.
    if (! (info.sampleRate >= Files::minSampleRate && info.sampleRate <= Files::maxSampleRate) || info.channels < 1
        || info.channels > Files::maxChannels || info.length < 1)
        return cleanUp ("a file outside the limits was taken");

    const auto length = Files::samplesToRead (info, maxSeconds);

    // floor drops a part sample: at 44100 Hz the bound is 132300, and at 11025.5 Hz 33076.5
    // becomes 33076.
    if (length > (juce::int64) std::floor (maxSeconds * info.sampleRate) || length > info.length)
        return cleanUp ("more samples are read than the file holds within its seconds");

    const auto read = Files::readResponse (file, (size_t) length);

    if (! read.has_value())
        return cleanUp ("a checked file was not read");

    const auto& response = read->samples;

    if (response.getNumChannels() != 1 || response.getNumSamples() < 1 || response.getNumSamples() > length)
        return cleanUp ("the response read is longer than asked for");

    const auto shaped = Files::shapedForEngine (response, read->rate, engineRate, true);
    // Three seconds at 48000 Hz are 144000 samples and two more are tolerated, so 144002 passes
    // and 144003 does not.
    const auto longest = (int) std::ceil (maxSeconds * engineRate) + 2;

    if (shaped.getNumSamples() < 1 || shaped.getNumSamples() > longest)
        return cleanUp ("the response made for the engine has " + juce::String (shaped.getNumSamples()) + " samples");

    if (! allFinite (shaped.getReadPointer (0), shaped.getNumSamples()))
        return cleanUp ("the response made for the engine is not finite");

    // The convolver made of it plays an impulse and then a steady signal, as a signal through the effect would.
    StereoPartitionedConvolver convolver (shaped.getReadPointer (0), shaped.getNumSamples(), engineBlock);
    std::vector<float> left ((size_t) engineBlock), right ((size_t) engineBlock);

    // The output overwrites the input buffers, so both are filled anew for each block. Block 0 is
    // a lone 1.0 in silence; blocks 1 to 3 hold 0.5 on the left and -0.5 on the right, still with
    // 1.0 as first sample.
    for (int block = 0; block < 4; ++block)
    {
        std::fill (left.begin(), left.end(), block == 0 ? 0.0f : 0.5f);
        std::fill (right.begin(), right.end(), block == 0 ? 0.0f : -0.5f);
        left[0] = right[0] = 1.0f;
        convolver.process (left.data(), right.data(), left.data(), right.data(), engineBlock);

        if (! allFinite (left.data(), engineBlock) || ! allFinite (right.data(), engineBlock))
            return cleanUp ("the convolver's output is not finite");
    }

    return cleanUp ({});
}
} // namespace outside_input_checks
