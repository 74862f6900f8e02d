/*
 * Carries a chosen file from the dialog to the convolver. launch opens the chooser and hands its
 * result to a callback; loadChosenImpulseResponse checks such a file, imports a copy and loads
 * that copy, reporting refusals on the way.
 */
#include "PanelFileChoice.h"

#include "base/Notices.h"
#include "effects/space/ConvolutionProcessor.h"
#include "effects/space/ImpulseResponseFiles.h"

namespace PanelFileChoice
{
const juce::StringArray& impulseResponseExtensions()
{
    static const juce::StringArray extensions { ".wav", ".aif", ".aiff", ".flac", ".ogg" };
    return extensions;
}

const juce::StringArray& pictureExtensions()
{
    static const juce::StringArray extensions { ".png", ".jpg", ".jpeg" };
    return extensions;
}

bool hasAcceptedExtension (const juce::File& file, const juce::StringArray& extensions)
{
    // The extension includes its dot, as the lists do; existsAsFile rules out folders, even one
    // named like an audio file.
    return file.existsAsFile() && extensions.contains (file.getFileExtension(), true);
}

juce::String chooserPattern (const juce::StringArray& extensions)
{
    // Both letter cases: some systems' dialogs match patterns case-sensitively.
    juce::StringArray patterns;

    for (const auto& e : extensions)
    {
        patterns.add ("*" + e);
        patterns.add ("*" + e.toUpperCase());
    }

    return patterns.joinIntoString (";");
}

void launch (std::unique_ptr<juce::FileChooser>& holder, const juce::String& title, const juce::StringArray& extensions,
             std::function<void (const juce::File&)> onChosen)
{
    // Assigning destroys a chooser still held from an earlier call, and holder must outlive the
    // open dialog.
    holder = std::make_unique<juce::FileChooser> (title, juce::File(), chooserPattern (extensions), true);
    holder->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [callback = std::move (onChosen)] (const juce::FileChooser& chooser)
                         {
                             if (callback)
                                 callback (chooser.getResult());
                         });
}

void reportRefusal (const juce::File& file, const juce::String& why)
{
    showDisplayMessage (file.getFileName() + ": " + why);
}

bool loadChosenImpulseResponse (ConvolutionProcessor& convolver, const juce::File& file)
{
    // An empty File means the dialog was cancelled, which is no error and gets no message.
    if (file == juce::File())
        return false;

    if (! hasAcceptedExtension (file, impulseResponseExtensions()))
    {
        reportRefusal (file, file.isDirectory() ? "a folder is not an impulse response"
                                                : "not an impulse response (WAV, AIFF, FLAC or Ogg)");
        return false;
    }

    juce::String refusal;
    const auto copy = ImpulseResponseFiles::importChosenFile (file, ConvolutionProcessor::maxSeconds, &refusal);

    // Either step may fail. If the import succeeds but the load does not, refusal is still empty
    // and the general text below is used.
    if (copy == juce::File() || ! convolver.loadImpulseResponse (copy))
    {
        const auto why = refusal.isNotEmpty() ? refusal : juce::String ("the file could not be read as audio");
        // The reason is both kept in the convolver and shown to the user; the extension refusal
        // above only shows it.
        convolver.setLoadError (file.getFileName() + ": " + why);
        reportRefusal (file, why);
        return false;
    }

    return true;
}
} // namespace PanelFileChoice
