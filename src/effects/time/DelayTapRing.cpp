/*
 * Keeps a stereo history and, sample by sample, stores the input, reads an echo from behind it and
 * adds that echo back into the ring. The scratch block carries the input from write() to
 * process(), which overwrites it with the echo, so write() has to come first for each block. The
 * write position wraps, while writeCount keeps counting and shows what was written before
 * forgetHistory().
 */
#include "DelayTapRing.h"

#include <cmath>

void DelayTapRing::prepare (int ringLength, int blockSize, int fade)
{
    prepared = true;
    fadeLength = juce::jmax (1, fade);
    fadeLeft = 0;

    if (ringLength != ring.getNumSamples() || ring.getNumChannels() != 2)
    {
        ring.setSize (2, juce::jmax (2, ringLength));
        ring.clear();
        writePosition = 0;
        writeCount = staleBefore = 0;
    }

    if (blockSize != scratch.getNumSamples())
    {
        scratch.setSize (2, juce::jmax (1, blockSize));
        scratch.clear();
    }
}

void DelayTapRing::setBlockLength (int n)
{
    if (n != scratch.getNumSamples())
        scratch.setSize (2, n, true, true, true);
}

void DelayTapRing::write (const juce::AudioBuffer<float>& input, int n)
{
    n = juce::jmin (n, scratch.getNumSamples());
    const int channels = input.getNumChannels();

    for (int ch = 0; ch < 2; ++ch)
    {
        if (channels > 0)
            scratch.copyFrom (ch, 0, input, juce::jmin (ch, channels - 1), 0, n);
        else
            scratch.clear (ch, 0, n);
    }
}

void DelayTapRing::limitTimes (double& delay, double& offset, int ringLength) noexcept
{
    const double room = (double) (ringLength - 1);
    // The offset is limited first and the delay gets the room that is left: a ring of 1000 with
    // delay 900 and offset 300 has room 999, keeps the offset and cuts the delay to 699.
    offset = juce::jlimit (0.0, juce::jmax (0.0, room - 1.0), std::isfinite (offset) ? offset : 0.0);
    delay = juce::jlimit (1.0, juce::jmax (1.0, room - offset), std::isfinite (delay) ? delay : 1.0);
}

void DelayTapRing::process (int n, double delay, double offset, float feedback) noexcept
{
    const int length = getRingLength();

    if (n <= 0)
        return;

    // A block that cannot be read is silence, never the previous block again.
    if (n > scratch.getNumSamples() || length < 2)
    {
        scratch.clear();
        return;
    }

    limitTimes (delay, offset, length);
    previousDelay = delay;
    lastOffset = offset;

    // Whole samples behind the input, as the read point floor (w - delay - offset) lies.
    const int targetBehind = juce::jlimit (1, length - 1, (int) std::ceil (delay + offset));
    // Feedback lands in a cell newer than the one read, so echoes repeat at the delay alone: delay
    // 100 and offset 20 read 120 behind, write back 20 behind and sound at 120, 220 and 320.
    const int feedbackBehind = juce::jlimit (0, targetBehind - 1, (int) std::ceil (offset));

    float* io[] { scratch.getWritePointer (0), scratch.getWritePointer (1) };
    float* cells[] { ring.getWritePointer (0), ring.getWritePointer (1) };
    const float feedbackStep = (feedback - lastFeedback) / (float) n;
    const auto fadeScale = 1.0f / (float) fadeLength;
    int w = writePosition;

    auto indexBehind = [length] (int position, int behind) { return position >= behind ? position - behind : position - behind + length; };

    for (int i = 0; i < n; ++i)
    {
        // A moved read point fades over from the old one; a move during a fade waits for its end.
        if (fadeLeft == 0 && targetBehind != readBehind)
        {
            fadingBehind = readBehind;
            readBehind = targetBehind;
            fadeLeft = fadeLength;
        }

        // The running number of this sample, which does not wrap as w does; less readBehind it
        // gives the number of the sample being read, to compare with staleBefore.
        const int64_t count = writeCount + i;
        const int r = indexBehind (w, readBehind);
        const bool staleRead = count - readBehind < staleBefore;
        // With a fade of 4 samples g runs 0, 0.25, 0.5, 0.75, and is 1 once the fade is over.
        const float g = fadeLeft > 0 ? (float) (fadeLength - fadeLeft) * fadeScale : 1.0f;
        const int old = indexBehind (w, fadingBehind);
        const bool staleOld = count - fadingBehind < staleBefore;
        const float fb = lastFeedback + feedbackStep * (float) i;
        const int back = indexBehind (w, feedbackBehind);

        for (int ch = 0; ch < 2; ++ch)
        {
            float* cell = cells[ch];
            // The input goes in before the feedback is added: with no offset both use this cell,
            // and the other order would erase the feedback.
            cell[w] = io[ch][i];

            if (staleRead)
                cell[r] = 0.0f;

            float y = cell[r];

            if (fadeLeft > 0)
            {
                if (staleOld)
                    cell[old] = 0.0f;

                y = y * g + cell[old] * (1.0f - g);
            }

            cell[back] += y * fb;
            io[ch][i] = y;
        }

        if (fadeLeft > 0)
            --fadeLeft;

        if (++w == length)
            w = 0;
    }

    lastFeedback = feedback;
    writePosition = w;
    writeCount += n;
}
