#pragma once

/** Marks an object that runs as a node of the audio graph (a slot's audio node). */
class AudioNode
{
public:
    virtual ~AudioNode() = default;
};
