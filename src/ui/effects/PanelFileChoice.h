#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class ConvolutionProcessor;

/** The file choices of the convolution panels: which chosen files are taken, the
    chooser that offers them, and the message for a refused one. A file is taken
    only when it is a file (not a folder) and its extension, in any letter case, is
    exactly one the engine reads or one of the picture types. */
namespace PanelFileChoice
{
/** ".wav", ".aif", ".aiff", ".flac", ".ogg": what the convolution engine reads. */
const juce::StringArray& impulseResponseExtensions();
/** ".png", ".jpg", ".jpeg". */
const juce::StringArray& pictureExtensions();

/** True when file is an existing file whose extension is one of extensions, ignoring case. */
bool hasAcceptedExtension (const juce::File& file, const juce::StringArray& extensions);

/** "*.wav;*.WAV;..." for a chooser's pattern. */
juce::String chooserPattern (const juce::StringArray& extensions);

/** Opens a file chooser (files only) asynchronously; the chosen file, or an empty
    File when the user cancels, goes to onChosen on the message thread. The chooser
    lives in holder until the next one replaces it. */
void launch (std::unique_ptr<juce::FileChooser>& holder, const juce::String& title, const juce::StringArray& extensions,
             std::function<void (const juce::File&)> onChosen);

/** Tells the user why file was not taken. */
void reportRefusal (const juce::File& file, const juce::String& why);

/** The impulse-response rule for a chosen file: refused (with a message) when it is
    no accepted audio file; otherwise what the engine uses of it is copied into the
    user's impulse-response folder and the copy is loaded in the background. Returns
    true when the copy was handed to the engine. */
bool loadChosenImpulseResponse (ConvolutionProcessor& convolver, const juce::File& file);
} // namespace PanelFileChoice
