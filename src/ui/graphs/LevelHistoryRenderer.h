#pragma once

#include "base/LockFreeQueue.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <vector>

/** The scrolling core of a level history display: three rings (input level,
    output level and gain, all in dB) that share one write index, and an image
    that scrolls left by as many columns as new points arrived, so that only the
    new columns are stroked each frame.

    The owner supplies the scales (dB to y) and the colours, and decides when the
    display is paused; everything runs on the message thread. The queues are read
    by count: the smallest number ready in all three is taken from each, so the
    three rings never drift apart when the producer is midway through a triple.
*/
class LevelHistoryRenderer
{
public:
    /** Maps a value in dB to a y in the image. */
    using Scale = std::function<float (float)>;

    /** Colours of one layer at the five gradient stops, from the top down. */
    using StopColours = std::array<juce::Colour, 5>;

    struct Settings
    {
        Scale levelToY;
        Scale gainToY;
        /** The input queue must hold more than this many values before any is taken. */
        int intakeThreshold = 3;
        /** Bottom of the level scale; also where non-finite values are drawn. */
        float levelFloor = -60.0f;
    };

    /** The look of one render: one vertical gradient with five stops, recoloured
        per layer, and a two-colour gradient for the gain line. */
    struct Style
    {
        std::array<float, 5> stops { 0.0f, 0.47f, 0.5f, 0.53f, 1.0f };
        StopColours inputArea, inputLine, outputArea, outputLine;
        juce::Colour gainTop, gainBottom;
        float gainBottomY = 100.0f;
        float lineWidth = 1.2f;
        float gainLineWidth = 0.7f;
    };

    struct Queues
    {
        LockFreeQueue* input = nullptr;
        LockFreeQueue* gain = nullptr;
        LockFreeQueue* output = nullptr;
    };

    struct TraceEnds
    {
        float input, output, gain;
    };

    static constexpr int initialLength = 500;
    static constexpr int initialImageSize = 400;
    static constexpr float initialGain = 1.0f;
    static constexpr float resizedGain = 0.0f;
    static constexpr float initialLastY = 100.0f;

    explicit LevelHistoryRenderer (Settings settings);

    void setSettings (Settings newSettings);
    const Settings& getSettings() const noexcept { return settings; }

    /** Replaces the image by a rescaled copy of the new size and restarts the
        rings at the new width (levels at the floor, gains at 0, write index 0).
        Does nothing when the size is unchanged or not positive. */
    void setSize (int width, int height);

    /** The next render rebuilds the whole image from the rings. */
    void requestFullRedraw() noexcept { redrawAll = true; }
    bool isFullRedrawPending() const noexcept { return redrawAll; }

    /** Brings the image up to date: takes the new points (unless paused) and
        draws the new columns. Returns the number of points taken. */
    int render (const Queues& queues, bool paused, const Style& style);

    /** Moves the same number of points out of each queue into the rings and
        advances the write index; returns that number. */
    int takePoints (const Queues& queues);

    const juce::Image& getImage() const noexcept { return image; }

    int getLength() const noexcept { return (int) inputRing.size(); }
    int getWriteIndex() const noexcept { return writeIndex; }

    /** Ring entry under pixel column x of a display the given width wide; the
        newest entry is at the right edge. */
    int ringIndexForColumn (int x, int width) const noexcept;

    float inputAt (int index) const noexcept { return readRing (inputRing, index); }
    float outputAt (int index) const noexcept { return readRing (outputRing, index); }
    float gainAt (int index) const noexcept { return readRing (gainRing, index); }

    TraceEnds getTraceEnds() const noexcept { return ends; }

private:
    static float readRing (const std::vector<float>& ring, int index) noexcept;
    float levelY (float db) const;
    float gainY (float db) const;
    void drawColumns (int columns, const Style& style);

    Settings settings;
    juce::Image image { juce::Image::ARGB, initialImageSize, initialImageSize, true };
    std::vector<float> inputRing, outputRing, gainRing;
    int writeIndex = 0;
    TraceEnds ends { initialLastY, initialLastY, initialLastY };
    bool redrawAll = true;
};
