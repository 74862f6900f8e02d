#include "QM_Plugin_Standalone_Window.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>

QM_Plugin_Standalone_Window::QM_Plugin_Standalone_Window (juce::AudioProcessor& processor)
    : DocumentWindow (processor.getName(), juce::Colours::black, DocumentWindow::allButtons, true),
      sharedData (getSharedData())
{
    editor.reset (processor.createEditorIfNeeded());
    jassert (editor != nullptr);

    setTitleBarHeight (titleBarHeight);
    setResizable (true, false);

    // Placed as if the editor were at least this large; the content then sets the
    // real size, keeping the top-left corner.
    centreWithSize (juce::jmax (editor->getWidth(), minimumPlacementWidth),
                    juce::jmax (editor->getHeight(), minimumPlacementHeight));
    setWantsKeyboardFocus (true);

    // The window keeps its own ownership of the editor out: the member deletes it,
    // after the window has let go of it (see the destructor).
    setContentNonOwned (editor.get(), true);
    editor->resized();
    setVisible (true);
}

QM_Plugin_Standalone_Window::~QM_Plugin_Standalone_Window()
{
    sharedData.reset();
    clearContentComponent();

    // The processor forgets its editor before the editor goes.
    if (editor != nullptr)
        editor->processor.editorBeingDeleted (editor.get());

    editor.reset();
}

void QM_Plugin_Standalone_Window::paint (juce::Graphics& g)
{
    // The title bar included; its buttons draw themselves and no title text is drawn.
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}

void QM_Plugin_Standalone_Window::maximiseButtonPressed()
{
    if (editor == nullptr)
        return;

    if (! boundsWhenMaximised.isEmpty() && getBounds() == boundsWhenMaximised)
    {
        boundsWhenMaximised = {};
        setBounds (boundsBeforeMaximise);
        return;
    }

    // The editor keeps its shape, so the screen's width alone would make it taller than the
    // screen: the window grows only as far as both sides fit.
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());

    if (display == nullptr)
        return;

    const auto* limits = editor->getConstrainer();
    const double aspect = limits != nullptr && limits->getFixedAspectRatio() > 0.0
                              ? limits->getFixedAspectRatio()
                              : (double) editor->getWidth() / (double) juce::jmax (1, editor->getHeight());
    const int widest = limits != nullptr ? limits->getMaximumWidth() : display->userArea.getWidth();

    auto frame = getBorderThickness();
    frame.setTop (frame.getTop() + getTitleBarHeight());
    boundsBeforeMaximise = getBounds();
    const auto area = display->userArea;
    setBounds (maximisedBounds (area, aspect, widest, frame));

    // The editor settles its height to its panels (a few pixels off its shape's), and the
    // window follows it: narrowed while that is still too tall, then centred.
    for (int attempt = 0; attempt < 4 && getHeight() > area.getHeight(); ++attempt)
        setSize (getWidth() - (int) std::ceil ((double) (getHeight() - area.getHeight()) * aspect) - 1, getHeight());

    setCentrePosition (area.getCentre());
    setTopLeftPosition (getBounds().constrainedWithin (area).getPosition());
    boundsWhenMaximised = getBounds();
}

juce::Rectangle<int> QM_Plugin_Standalone_Window::maximisedBounds (juce::Rectangle<int> area, double editorAspect, int widestEditor,
                                                                   juce::BorderSize<int> frame)
{
    const int roomW = area.getWidth() - frame.getLeftAndRight();
    const int roomH = area.getHeight() - frame.getTopAndBottom();
    int w = juce::jmin (roomW, widestEditor, (int) std::floor ((double) roomH * editorAspect));
    w = juce::jmax (1, w);
    const int h = juce::jmin (roomH, (int) std::floor ((double) w / editorAspect));
    return juce::Rectangle<int> (w + frame.getLeftAndRight(), h + frame.getTopAndBottom()).withCentre (area.getCentre());
}

void QM_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
