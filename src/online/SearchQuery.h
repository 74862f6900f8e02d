#pragma once

#include <juce_core/juce_core.h>

/** The search the web client keeps as its last query; the preset browser fills it
    and reads the page numbers of each reply back into it. Copied by value. */
struct SearchQuery
{
    juce::String search;
    juce::String productName;
    juce::String artist;
    int artistId = -1; // wins over artist when not -1
    juce::String genre;
    juce::String packName;
    int packId = -1; // wins over packName when not -1
    float bpmLow = 0.0f, bpmHigh = 0.0f; // 0: no bound
    juce::String type;
    int page = 1;
    int pageCount = 1;
    int kind = 0; // 0 clips and clip packs, 1 clip packs, 2 presets and preset packs, 3 preset packs
    bool useOnline = true;
    bool useLocal = true;
};
