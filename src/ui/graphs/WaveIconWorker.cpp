/*
 * Turns one rendered cycle of each waveform type into a path, either on the calling thread or
 * through a background thread. A request waits in a single slot guarded by jobLock; run() empties
 * the slot, computes without holding the lock and posts the result to the message thread. The
 * posted message shares ownership of the target, so it can still run after the worker is gone.
 */
#include "WaveIconWorker.h"

#include "modulation/WaveGenerator.h"

WaveIcons computeWaveIcons (WaveGenerator* generator, int width, int height)
{
    WaveIcons icons;

    if (generator == nullptr || width <= 0 || height <= 0)
        return icons;

    // Two points per pixel, but at least 64: width 20 gives 64 points, width 100 gives 200.
    const int n = 2 * width <= 64 ? 64 : 2 * width;
    juce::AudioBuffer<float> cycle (1, n);
    const auto w = (float) width, h = (float) height;

    for (int type = 0; type < (int) icons.size(); ++type)
    {
        generator->renderWaveCycle (cycle, n, type);
        const auto* s = cycle.getReadPointer (0);
        auto& path = icons[(size_t) type];
        path.preallocateSpace (3 * n);

        for (int i = 0; i < n; ++i)
        {
            const auto v = std::isfinite (s[i]) ? juce::jlimit (-100.0f, 100.0f, s[i]) : 0.0f;
            // y grows downwards, hence the minus: a sample of 1 at height 40 lands at y = -18.
            const juce::Point<float> p ((float) i / (float) n * w, -v * 0.45f * h);

            if (i == 0)
                path.startNewSubPath (p);
            else
                path.lineTo (p);
        }

        // A nearly flat line must not be stretched into a tall one when fitted into an icon.
        if (const auto b = path.getBounds(); b.getWidth() > 0.0f && b.getHeight() > 0.0f && b.getHeight() < 0.1f)
        {
            // The upright stroke is a tenth of the path's width tall: a width of 100 gives bounds
            // at least 10 high.
            path.startNewSubPath (0.0f, -0.05f * b.getWidth());
            path.lineTo (0.0f, 0.05f * b.getWidth());
        }
    }

    return icons;
}

//==============================================================================
WaveIconWorker::WaveIconWorker (juce::Component& owner, Delivery deliver)
    : juce::Thread ("Wave icons")
    , target (std::make_shared<const Target> (Target { &owner, std::move (deliver) }))
{
}

WaveIconWorker::~WaveIconWorker()
{
    signalThreadShouldExit();
    notify();
    stopThread (-1); // an icon computation is short: always joined, never killed
}

void WaveIconWorker::request (std::shared_ptr<WaveGenerator> generator, int width, int height)
{
    {
        const juce::ScopedLock sl (jobLock);
        pending = Job { std::move (generator), width, height };
    }

    if (! isThreadRunning())
        startThread (juce::Thread::Priority::low);
    else
        notify();
}

void WaveIconWorker::run()
{
    while (! threadShouldExit())
    {
        std::optional<Job> job;

        {
            const juce::ScopedLock sl (jobLock);
            job.swap (pending);
        }

        if (! job.has_value())
        {
            // A notify() that came just after the swap is remembered by the thread's event, so
            // this wait returns at once and the job is not missed.
            wait (-1);
            continue;
        }

        auto icons = computeWaveIcons (job->generator.get(), job->width, job->height);
        job.reset(); // the generator is released here, not on the message thread

        if (threadShouldExit())
            break;

        ++numPosted;
        juce::MessageManager::callAsync ([t = target, result = std::move (icons)]
                                         {
            if (t->owner != nullptr)
                t->deliver (result); });
    }
}
