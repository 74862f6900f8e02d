#include "RmsWindow.h"

#include <cmath>

void RmsWindow::setWindowLength (int newLength)
{
    if (newLength == windowLength || newLength <= 0)
        return;

    windowLength = newLength;
    position = 0;
    sumOfSquares = 0.0;
    rms = 0.0;
    peakIndex = 0;
    publishedRms = 0.0f;
    publishedPeak = 0.0f;

    const auto needed = (size_t) newLength * 2;

    if (samples.size() < needed)
    {
        samples.resize (needed);
        squares.resize (needed);
        peakQueue.resize (needed);
    }

    std::fill (samples.begin(), samples.end(), 0.0f);
    std::fill (squares.begin(), squares.end(), 0.0);
    queueHead = queueTail = 0;
}

void RmsWindow::push (float x) noexcept
{
    const auto length = (int32_t) samples.size();

    if (length == 0 || windowLength == 0)
        return;

    auto wrap = [length] (int32_t i) { return i < 0 ? i + length : (i >= length ? i - length : i); };

    const auto leaving = wrap (position - windowLength);
    const auto square = (double) x * (double) x;

    samples[(size_t) position] = x;
    sumOfSquares = std::max (0.0, sumOfSquares - squares[(size_t) leaving] + square);
    squares[(size_t) position] = square;

    if (queueHead != queueTail && peakQueue[(size_t) queueHead] == leaving)
        queueHead = wrap (queueHead + 1);

    const auto magnitude = std::abs (x);

    while (queueHead != queueTail && magnitude >= std::abs (samples[(size_t) peakQueue[(size_t) wrap (queueTail - 1)]]))
        queueTail = wrap (queueTail - 1);

    peakQueue[(size_t) queueTail] = position;
    queueTail = wrap (queueTail + 1);
    peakIndex = peakQueue[(size_t) queueHead];

    position = wrap (position + 1);
}

void RmsWindow::updateRms() noexcept
{
    if (windowLength > 0)
        rms = std::sqrt (std::max (0.0, sumOfSquares) / (double) windowLength);

    publishedRms.store ((float) rms, std::memory_order_relaxed);
    publishedPeak.store (currentPeak(), std::memory_order_relaxed);
}

void RmsWindow::pushSample (float x) noexcept
{
    push (x);
    updateRms();
}

void RmsWindow::pushSamples (const float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        push (data[i]);

    updateRms();
}

float RmsWindow::currentPeak() const noexcept
{
    if (peakIndex >= 0 && peakIndex < (int32_t) samples.size())
        return std::abs (samples[(size_t) peakIndex]);

    return 0.0f;
}
