#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class WaveGenerator;

/** The icon shapes of waveform types 0 to 4 (sine, falling saw, rising saw, triangle, square). */
using WaveIcons = std::array<juce::Path, 5>;

/** One cycle of each basic waveform as the generator renders it (with its own
    shaping), scaled to width and about 0.45 x height either side of 0; nothing when
    either size is 0. Any thread: it only reads the generator. */
WaveIcons computeWaveIcons (WaveGenerator* generator, int width, int height);

/** Computes icon shapes for one chooser on a thread of its own, so a running
    oscillator's chooser never renders on the message thread. The worker only posts
    finished shapes; the message thread checks that the chooser still exists before
    handing them over. The destructor stops and joins the thread.
*/
class WaveIconWorker : private juce::Thread
{
public:
    using Delivery = std::function<void (const WaveIcons&)>;

    /** deliver runs on the message thread while owner exists. Message thread. */
    WaveIconWorker (juce::Component& owner, Delivery deliver);
    ~WaveIconWorker() override;

    /** Computes shapes for the generator at the size; a newer request replaces one not yet started. */
    void request (std::shared_ptr<WaveGenerator> generator, int width, int height);

    /** How many results have been posted so far. */
    int getNumPosted() const noexcept { return numPosted.load(); }

private:
    struct Target
    {
        juce::Component::SafePointer<juce::Component> owner;
        Delivery deliver;
    };

    struct Job
    {
        std::shared_ptr<WaveGenerator> generator;
        int width = 0, height = 0;
    };

    void run() override;

    std::shared_ptr<const Target> target; // made on the message thread; the worker only copies the pointer
    juce::CriticalSection jobLock;
    std::optional<Job> pending;
    std::atomic<int> numPosted { 0 };

    JUCE_DECLARE_NON_COPYABLE (WaveIconWorker)
};
