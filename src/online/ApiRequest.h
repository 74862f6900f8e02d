#pragma once

#include <juce_core/juce_core.h>

/** One request waiting in a web client's queue. */
struct ApiRequest
{
    enum Kind
    {
        postRequest = 1, // POST whose reply is cached
        messageOnly = 2, // performing it only sends a change message
        download = 3,    // download into the file named by text
        upload = 4       // POST with the long upload time-out, reply cached
    };

    juce::URL url;
    int kind = postRequest;
    juce::String text; // full path of the target file for downloads, else empty
    juce::String headers; // extra request headers, fixed on the caller's thread when queued
};
