/*
 * Drives continuously changing displays from a refresh clock. Each frame calls handleFrame(),
 * which checks whether drawing is wanted, compares the time with lastRepaintTime, then asks for a
 * repaint or drops the frame. The component also passes show and hide events to showingChanged(),
 * while the proxy applies the same limit to a target it does not own.
 */
#include "SyncRepaintComponent.h"

#include "parameters/MySharedData.h"

namespace
{
// The clock's frames carry no timestamp.
double highResolutionSeconds() { return juce::Time::getMillisecondCounterHiRes() * 0.001; }
} // namespace

SyncRepaintComponent::SyncRepaintComponent()
    : sharedData (getSharedData()),
      clock (highResolutionSeconds),
      refresh (*this, [this] { handleFrame(); }, 0, [this] (bool showing) { showingChanged (showing); })
{
}

SyncRepaintComponent::~SyncRepaintComponent() = default;

bool SyncRepaintComponent::handleFrame()
{
    if (! isEnabled())
        return false;

    const auto now = clock();

    // At 40 repaints a second the gap is 25 ms, so with frames 16.7 ms apart every second one
    // passes, about 30 a second.
    if (now - lastRepaintTime < 1.0 / (double) maxFps)
        return false;

    lastRepaintTime = now;
    repaint();
    return true;
}

void SyncRepaintComponent::enableEdgeFade()
{
    setOpaque (false);
    setComponentEffect (&edgeFade);

    auto& soft = sharedData->edgeFadeImage;

    // The mask is kept in the shared data, so later calls find it valid and skip the drawing.
    if (! soft.isValid())
    {
        soft = juce::Image (juce::Image::SingleChannel, 128, 128, true);
        drawSoftEdgeImage (soft);
    }
}

//==============================================================================
SyncRepaintProxy::SyncRepaintProxy (juce::Component* targetToRepaint)
    : target (targetToRepaint),
      sharedData (getSharedData()),
      clock (highResolutionSeconds),
      refresh (*targetToRepaint, [this] { handleFrame(); })
{
}

SyncRepaintProxy::~SyncRepaintProxy() = default;

bool SyncRepaintProxy::handleFrame()
{
    if (sharedData->noGraphPainting || target == nullptr || ! target->isEnabled())
        return false;

    const auto t = clock();

    if (t - lastRepaintTime < 1.0 / (double) maxFps)
        return false;

    target->repaint();
    lastRepaintTime = t;
    return true;
}
