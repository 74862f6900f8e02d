/*
 * Frames a processor's bar in a resizable window, keeps the bar's scale in step with the frame,
 * and stores width and seed colour between sessions. The constructor restores the settings once
 * the bar exists, because limits and aspect ratio come from the bar's size. Sizes travel both
 * ways: a new frame size rescales the bar, and a bar that changes its bounds makes the frame fit
 * again. Presses in Live mode and keys the bar does not take are handled here too.
 */
#include "ui/editor/AP_Editor.h"
#include "ui/controls/QM_Button.h"
#include "ui/editor/ColorChanger.h"
#include "ui/windows/SettingsWindow.h"

#include "parameters/MySharedData.h"
#include "processor/WebExchange.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"

#include <utility>

namespace
{
const juce::Identifier seedKey ("UISeedColor"), contrastKey ("contrast"), saturationKey ("sat"), widthKey ("width"),
    heightKey ("height");

constexpr float minimumFactor = 0.25f, maximumFactor = 2.5f, displayShare = 0.95f;

/** A saved seed: hexadecimal ARGB text only, and always opaque; anything else keeps the fallback. */
juce::Colour parseSeed (const juce::String& text, juce::Colour fallback)
{
    const auto t = text.trim();

    if (t.isEmpty() || t.length() > 8 || ! t.containsOnly ("0123456789abcdefABCDEF"))
        return fallback;

    // Short text works too: ff0000 parses with an alpha of zero, and forcing the alpha turns it
    // into solid red.
    return juce::Colour::fromString (t).withAlpha (1.0f);
}

bool isOne (MidiParam& p)
{
    return juce::approximatelyEqual (p.getValue(), 1.0f);
}
} // namespace

AP_Editor::AP_Editor (juce::Component* panel, juce::AudioPluginInstance* processorInstance)
    : juce::AudioProcessorEditor (processorInstance), bar (panel, processorInstance), shared (getSharedData()),
      processor (dynamic_cast<InternalPlugin*> (processorInstance))
{
    jassert (processor != nullptr);
    addAndMakeVisible (bar);

    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    restoreSettings();
    processor->getWebExchange().startUsageSessionOnce();

    // Presses on any child reach the "Live" handling.
    addMouseListener (this, true);
}

AP_Editor::~AP_Editor()
{
    removeMouseListener (this);
    // Saving comes first: it reads the seed colour now in force, which returnToUserSeedColour may
    // replace below.
    saveSettings();

    // An effect's colours last as long as its editor: the windows that stay go back to the user's.
    if (! processor->isEffectsHostMode())
        if (auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()); sheet != nullptr && sheet->returnToUserSeedColour())
            tellOtherWindowsOfNewColours (*sheet, *this);

    shared.reset();
}

bool AP_Editor::panelOffersMiniView() const
{
    const auto* panel = bar.getPanel();
    return panel != nullptr && (bool) panel->getProperties().getWithDefault ("miniview", false);
}

int AP_Editor::tallestUserAreaHeight()
{
    int tallest = 0;

    for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
        tallest = juce::jmax (tallest, d.userArea.getHeight());

    return tallest;
}

void AP_Editor::restoreSettings()
{
    const auto name = processor->getName();
    const auto tree = shared->copySettingsTree (name);
    auto* sheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    // The program's editor opens in the user's colours: the saved choice, else its own seed.
    if (processor->isEffectsHostMode() && sheet != nullptr)
    {
        // A tree without a seed yields the current colour's own text, and an invalid tree an empty
        // string, so both fall back on the current colour.
        const auto current = sheet->findColour (StyleSheet::seedColourId);
        const auto text = tree.isValid() ? tree.getProperty (seedKey, current.toString()).toString() : juce::String();
        sheet->setUserSeedColour (text.isNotEmpty() ? parseSeed (text, current) : current);
        tellOpenWindowsOfNewColours (*sheet, this);
    }

    // AP_Layout raises its base size to at least 300 by 200, so this height is not zero when the
    // ratio is taken.
    const auto naturalW = (float) bar.getWidth(), naturalH = (float) bar.getHeight();
    aspect = naturalW / naturalH;
    const bool mini = panelOffersMiniView();
    // Only a panel with a mini view may shrink below its natural size. A natural 608 by 430 then
    // allows 152 by 107 up to 1520 by 1075.
    const int minW = mini ? (int) (naturalW * minimumFactor) : (int) naturalW;
    const int minH = mini ? (int) (naturalH * minimumFactor) : (int) naturalH;
    const int maxW = (int) (naturalW * maximumFactor), maxH = (int) (naturalH * maximumFactor);

    setResizable (true, true);
    setResizeLimits (minW, minH, maxW, maxH);
    getConstrainer()->setFixedAspectRatio ((double) aspect);

    // A saved width that is text, not finite or out of range is clamped or ignored.
    const double saved = tree.isValid() ? (double) tree.getProperty (widthKey, (double) bar.getBaseWidth()) : (double) bar.getBaseWidth();

    if (std::isfinite (saved) && saved > 0.0)
    {
        // The height is worked out from the width, so the saved height is not read. On a display
        // with 1000 usable rows the cap below gives a height of 950 and a width of 950 times the
        // ratio.
        const int width = (int) juce::jlimit ((double) minW, (double) maxW, saved);
        setSize (width, (int) ((float) width / aspect));

        // No display known: no cap.
        if (const int tallest = tallestUserAreaHeight(); tallest > 0 && getHeight() > tallest)
            setSize ((int) (aspect * displayShare * (float) tallest), (int) (displayShare * (float) tallest));
    }

    bar.resized();
}

void AP_Editor::saveSettings()
{
    const auto name = processor->getName();
    const auto* sheet = dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    auto seedColour = juce::LookAndFeel::getDefaultLookAndFeel().findColour (StyleSheet::seedColourId);

    // The program's editor stores the user's choice, never the seed an effect's window has set.
    if (processor->isEffectsHostMode() && sheet != nullptr && sheet->getUserSeedColour().has_value())
        seedColour = *sheet->getUserSeedColour();

    const auto seed = seedColour.toString();
    const int w = getWidth(), h = getHeight();
    bool written = false;

    shared->updateSettingsTree (name, [&] (juce::ValueTree& tree)
    {
        if (! tree.isValid())
            return;

        tree.setProperty (seedKey, seed, nullptr);
        tree.setProperty (contrastKey, 0.0, nullptr);
        tree.setProperty (saturationKey, 0.0, nullptr);
        tree.setProperty (widthKey, w, nullptr);
        tree.setProperty (heightKey, h, nullptr);
        written = true;
    });

    // An invalid tree leaves the flag false, and nothing is saved.
    if (written)
        shared->saveSettingsTree (name);
}

//==============================================================================
void AP_Editor::resized()
{
    if (bar.getHeight() <= 0)
        return;

    aspect = (float) bar.getWidth() / (float) bar.getHeight();

    if (auto* limits = getConstrainer(); limits != nullptr && limits->getFixedAspectRatio() > 0.0)
        limits->setFixedAspectRatio ((double) aspect);

    // With a base width of 600, a frame 908 wide gives 1.5. Below 0.985, which here is a frame
    // narrower than 599, the bar is no longer scaled.
    const float scale = (float) (getWidth() - 8) / bar.getBaseWidth();

    if (scale >= minimumScale)
    {
        bar.compactView = false;
        bar.setTransform (juce::AffineTransform::scale (scale));
        bar.resized();
        const int wanted = (int) ((float) (bar.getY() + bar.getHeight()) * scale + 4.0f);

        // setSize runs this method again; the comparison ends that once the height fits.
        if (getHeight() != wanted)
            setSize (getWidth(), wanted);
    }
    else if (panelOffersMiniView())
    {
        // The layout reads this flag in its resized, so it has to be set first; the panel then
        // takes the frame's whole area without a transform.
        bar.compactView = true;
        bar.setTransform ({});
        bar.resized();
    }
    else
    {
        // Without a mini view a frame this narrow springs back to the bar's natural size.
        bar.setTransform ({});
        bar.resized();
        setSize (bar.getWidth(), bar.getHeight());
    }

    bar.sheenDirty = true;
}

void AP_Editor::childBoundsChanged (juce::Component* child)
{
    if (child == &bar)
        resized();
}

//==============================================================================
void AP_Editor::mouseDown (const juce::MouseEvent& e)
{
    // The Live button's own clicks switch the mode; they are no press that plays.
    juce::Component& liveButton = bar.getLiveButton();
    const bool onLiveButton = e.originalComponent == &liveButton || liveButton.isParentOf (e.originalComponent);

    if (isOne (processor->getLiveParam()) && ! onLiveButton)
    {
        // Remembers that this press began a gesture, so that mouseUp ends one only if it was
        // begun.
        livePressHeld = true;
        auto& enabled = processor->getEnabledParam();
        enabled.beginGesture();
        enabled.setValueInternal (1.0f, true);
    }
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    if (! std::exchange (livePressHeld, false))
        return;

    auto& enabled = processor->getEnabledParam();
    enabled.endGesture();

    // If Live was switched off during the press, the processor stays enabled.
    if (isOne (processor->getLiveParam()))
        enabled.setValueInternal (0.0f, true);
}

bool AP_Editor::keyPressed (const juce::KeyPress& key)
{
    // The bar, and through it the panel, gets the first say. What is left is judged by its
    // description: "A" has one character and stops here, while "spacebar" or "ctrl + A" is passed
    // on.
    if (bar.keyPressed (key))
        return true;

    // The popups' own windows may not have the keyboard focus (a window manager, or none,
    // keeps it on the window that was clicked): Escape here closes them too.
    if (key == juce::KeyPress::escapeKey && closeOpenPopups())
        return true;

    // Plain characters stop here; named keys and combinations go on to the host.
    return key.getTextDescription().length() == 1;
}

bool AP_Editor::closeOpenPopups()
{
    bool closed = false;

    if (auto* picker = ColorChanger::getSharedIfExists(); picker != nullptr && picker->isVisible())
    {
        // The picker is shared, so it is hidden and not deleted.
        picker->setVisible (false);
        closed = true;
    }

    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* top = desktop.getComponent (i);
        auto* window = dynamic_cast<SettingsWindow*> (top);

        // The window may be a desktop component itself or a direct child of one; deeper levels are
        // not searched.
        for (int j = 0; window == nullptr && top != nullptr && j < top->getNumChildComponents(); ++j)
            window = dynamic_cast<SettingsWindow*> (top->getChildComponent (j));

        // Windows that belong to another processor stay open.
        if (window != nullptr && window->isShowing() && window->getOwner() == processor)
        {
            window->closeLater();
            closed = true;
        }
    }

    return closed;
}

bool AP_Editor::keyStateChanged (bool isKeyDown)
{
    return bar.keyStateChanged (isKeyDown);
}
