#pragma once

#include <juce_core/juce_core.h>

#include <functional>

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

/** A query that several threads share: read and written only as whole copies,
    each under a short lock, so no reader ever sees half of a change. */
class GuardedSearchQuery
{
public:
    GuardedSearchQuery() = default;

    SearchQuery get() const
    {
        const juce::ScopedLock sl (lock);
        return query;
    }

    void set (const SearchQuery& newQuery)
    {
        const juce::ScopedLock sl (lock);
        query = newQuery;
    }

    /** Changes the query in place (under the lock, so keep it short) and returns the result. */
    SearchQuery update (const std::function<void (SearchQuery&)>& change)
    {
        const juce::ScopedLock sl (lock);
        change (query);
        return query;
    }

private:
    juce::CriticalSection lock;
    SearchQuery query;

    JUCE_DECLARE_NON_COPYABLE (GuardedSearchQuery)
};
