#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <thread>

namespace testing_support
{
/** Counts the host notifications of a set of parameters that one thread makes
    (the one that called watchCallingThread(), an audio thread): value changes and
    gesture begins and ends. The framework sends each under its parameter listener
    lock, taken once per notification: the one lock an audio block may take, so the
    thread's lock count must equal what this counts. */
class HostNotificationCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostNotificationCounter (const juce::Array<juce::AudioProcessorParameter*>& parametersToWatch)
        : parameters (parametersToWatch)
    {
        for (auto* p : parameters)
            p->addListener (this);
    }

    ~HostNotificationCounter() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    /** From now on, counts what the calling thread notifies (other threads, a loader, are left out). */
    void watchCallingThread() noexcept { watched = std::this_thread::get_id(); }

    std::size_t count() const noexcept { return (std::size_t) notifications.load(); }

private:
    void parameterValueChanged (int, float) override { countIfWatched(); }
    void parameterGestureChanged (int, bool) override { countIfWatched(); }

    void countIfWatched() noexcept
    {
        if (std::this_thread::get_id() == watched.load())
            ++notifications;
    }

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::atomic<std::thread::id> watched {};
    std::atomic<int> notifications { 0 };

    JUCE_DECLARE_NON_COPYABLE (HostNotificationCounter)
};
} // namespace testing_support
