#pragma once

#include "ColorShiftingComponent.h"
#include "EdgeFadeFilter.h"
#include "RefreshClock.h"

#include <functional>
#include <memory>

class MySharedData;

/** Seconds on the high-resolution clock; tests put their own ticks in its place. */
using RepaintClock = std::function<double()>;

/** A display that changes continuously (meters, scopes, history graphs): it
    repaints itself on the editors' refresh clock, at most maxFps times a second
    and only while it is showing and enabled. Subclasses may switch its edge fade on.
*/
class SyncRepaintComponent : public ColorShiftingComponent
{
public:
    SyncRepaintComponent();
    ~SyncRepaintComponent() override;

    /** The rule for one frame of the clock; true when it asked for a repaint. */
    bool handleFrame();

    void setClock (RepaintClock newClock) { clock = std::move (newClock); }

protected:
    /** Called as the component starts or stops showing (itself, a parent or its window). */
    virtual void showingChanged (bool /*showing*/) {}

    /** Fades the rendering out towards the edges; subclasses call it in their constructors. */
    void enableEdgeFade();

    EdgeFadeFilter edgeFade { 0.03f };

private:
    double lastRepaintTime = 0.0;
    float maxFps = 40.0f;
    std::shared_ptr<MySharedData> sharedData;
    RepaintClock clock;
    RefreshAttachment refresh;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SyncRepaintComponent)
};

/** The same capped repaint on the refresh clock for a component that cannot
    derive from SyncRepaintComponent; skipped while graph painting is switched off. */
class SyncRepaintProxy
{
public:
    explicit SyncRepaintProxy (juce::Component* targetToRepaint);
    ~SyncRepaintProxy();

    /** The rule for one frame of the clock; true when it asked for a repaint. */
    bool handleFrame();

    void setClock (RepaintClock newClock) { clock = std::move (newClock); }

private:
    double lastRepaintTime = 0.0;
    juce::Component* target;
    float maxFps = 40.0f;
    std::shared_ptr<MySharedData> sharedData;
    RepaintClock clock;
    RefreshAttachment refresh;

    JUCE_DECLARE_NON_COPYABLE (SyncRepaintProxy)
};
