#pragma once

#include <juce_graphics/juce_graphics.h>

/** A software ARGB image cleared to transparent black whose pixels come straight from
    the system's zeroed pages, so making one costs no pass over its memory: a page is
    first touched when something draws on it. The heap's own clear touches every byte
    once the allocator has begun reusing freed pictures of that size, which made each
    large picture a graph keeps cost a megabyte of writes before it was ever drawn.
    Draws, reads, copies and rescales as the framework's software image does. */
namespace zero_page_image
{
juce::Image create (int width, int height);
} // namespace zero_page_image
