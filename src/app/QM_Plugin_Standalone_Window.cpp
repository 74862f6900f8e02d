#include "QM_Plugin_Standalone_Window.h"

#include "parameters/MySharedData.h"
#include "ui/foundation/StyleSheet.h"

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

void QM_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
