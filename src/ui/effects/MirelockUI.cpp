/*
 * Builds the panel, lays it out and keeps its picture, prompt and alerts in step with the
 * processor. A processor change message leads to updatePicture(), which queues a web request; the
 * reply comes back through clientChanged() and applyClipInfo(), which pick the cached thumbnail, a
 * download or a local picture. File choosers report to impulseFileChosen() and imageFileChosen().
 * resized() also decides which parts are visible, from the toggle buttons and flags, so code that
 * changes such a state calls it afterwards.
 */
#include "MirelockUI.h"
#include "processor/WebExchange.h"

#include "EffectEditor.h"
#include "MirelockPictures.h"
#include "PanelFileChoice.h"
#include "TransferCurve.h"
#include "effects/space/MirelockProcessor.h"
#include "library/PresetFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"
#include "parameters/MySharedData.h"
#include "ui/browser/SearchLayout.h"
#include "ui/foundation/ColourChanges.h"
#include "ui/foundation/StyleSheet.h"
#include "ui/graphs/PanelPainting.h"

namespace
{
const juce::Colour alertText { 0xffff8c00 };  // dark orange
const juce::Colour feedbackGlow { 0xffffa500 }; // orange
constexpr float alertFontHeight = 22.0f;

void setUpButton (juce::DrawableButton& b, juce::OwnedArray<juce::Drawable>& icons, juce::DrawablePath StyleSheet::* icon,
                  const juce::String& tooltip)
{
    // With a default look and feel that is not a StyleSheet, the button gets no picture but keeps
    // its tooltip and title.
    const auto* sheet = dynamic_cast<const StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // The array takes over the released copy and keeps it for the panel's lifetime.
    auto* image = sheet != nullptr ? icons.add ((sheet->*icon).createCopy().release()) : nullptr;
    // The last argument is the toggled-on picture, so a toggle button shows the same icon open and
    // closed.
    b.setImages (image, nullptr, nullptr, nullptr, image);
    b.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    b.setTooltip (tooltip);
    // The title is the tooltip's first line: "Load IR\nLoad your own..." gives "Load IR", and a
    // text without a line break is used whole.
    b.setTitle (tooltip.upToFirstOccurrenceOf ("\n", false, false));
    b.setWantsKeyboardFocus (false);
}

// Shared by the "Not Loaded" notice and the feedback alert. The box is filled at 70 % opacity, so
// what lies below still shows through.
void drawAlert (juce::Graphics& g, const juce::Component& c, juce::Rectangle<int> box, const juce::String& text)
{
    g.setColour (colourForPainting (c, StyleSheet::backgroundColourId).withAlpha (0.7f));
    g.fillRect (box);
    g.setColour (alertText);
    g.setFont (alertFontHeight);
    g.drawText (text, box, juce::Justification::centred, true);
}
} // namespace

juce::Component* MirelockProcessor::createUI()
{
    return new MirelockUI (this);
}

juce::AudioProcessorEditor* MirelockProcessor::createEditor()
{
    EffectEditorOptions options;
    options.seedBase = getSeedColour();
    options.maximumSize = juce::Point<int> (10000, 10000);
    options.freeAspect = true;
    return createEffectEditor (*this, createUI(), options);
}

//==============================================================================
MirelockUI::MirelockUI (MirelockProcessor* processorToShow)
    : processor (processorToShow)
    , sharedData (getSharedData())
    , outputMeter (processorToShow->getOutputStrip(), "Volume")
    , apiClient (std::make_unique<API_Adaptor>())
{
    jassert (processor != nullptr);
    pictureBox.setTag (juce::File (SharedConstants::userDownloadsFolder()).getFullPathName());
    pictureBox.showVignette = true;
    pictureBox.drawMode = 0; // one picture of the space, cropped to cover the panel
    pictureBox.setBufferedToImage (true); // the picture and its vignette change only with the picture or the size
    browser = std::make_unique<SearchLayout> (processor);

    // Other accounts leave both pointers null, which is why resized() tests them before use. The
    // account is asked again there, together with the debug switch, before the extras are shown.
    if (sharedData->isDeveloperAccount())
    {
        transferCurve = processor->getCompressor().createTransferCurve();
        equaliserPanel.reset (processor->getEqualiser().createUI());

        for (auto* extra : { static_cast<juce::Component*> (transferCurve.get()), equaliserPanel.get() })
            if (extra != nullptr)
                addAndMakeVisible (*extra);
    }

    addAndMakeVisible (outputMeter);
    outputMeter.setParam (processor->getParam (MirelockProcessor::outIndex), false);

    if (auto* fader = outputMeter.getSlider())
        setNameIfChanged (*fader, "V");

    outputMeter.setSliderVisible (true);

    paramPanel = std::make_unique<ParamPanel> (*processor);
    addAndMakeVisible (*paramPanel);
    paramPanel->setAlpha (0.85f);
    // Added after other children although it covers the whole panel; resized() sends it to the
    // back.
    addAndMakeVisible (pictureBox);
    addAndMakeVisible (*browser);
    browser->setAlpha (0.9f);

    setUpButton (loadButton, icons, &StyleSheet::folderIcon, "Load IR\nLoad your own impulse responses!");
    loadButton.setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    setUpButton (imageButton, icons, &StyleSheet::cameraIcon, "Image\nAdd an image of the space");
    imageButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff008000));
    setUpButton (controlsButton, icons, &StyleSheet::slidersIcon, "Show Controls");
    setUpButton (browserButton, icons, &StyleSheet::searchIcon, "Show Browser");

    // The toggle state is the only record of whether the column or the browser is open; resized()
    // reads it.
    for (auto* b : { &controlsButton, &browserButton })
        b->setClickingTogglesState (true);

    for (auto* b : { &loadButton, &imageButton, &controlsButton, &browserButton })
    {
        addAndMakeVisible (*b);
        b->addListener (this);
    }

    loadPrompt.setTooltip ("Load your own impulse responses!");
    loadPrompt.onClick = [this] { chooseImpulseResponse(); };
    addChildComponent (loadPrompt);

    feedbackAlert = std::make_unique<FeedbackAlert> (*processor, [this] { feedbackChanged(); });
    addChildComponent (*feedbackAlert);

    // Listening starts before updatePicture() can queue the first request, so its reply has a
    // listener.
    apiClient->addChangeListener (this);
    updatePicture();
    loadPrompt.setVisible (! processor->getConvolver().getImpulseResponseFile().existsAsFile());
    // Has to follow the creation of the children: setSize() calls resized(), which uses
    // paramPanel, browser and feedbackAlert without a null test.
    setSize (920, 460);
    processor->addChangeListener (this);
}

MirelockUI::~MirelockUI()
{
    processor->removeChangeListener (this);
    apiClient->removeChangeListener (this);
    // meterGlow is declared after outputMeter and so is destroyed before it. The meter holds only
    // a pointer to the effect and must let go of it first.
    outputMeter.setComponentEffect (nullptr);
    fileChooser.reset();
}

juce::Component* MirelockUI::getTransferCurve() const noexcept
{
    return transferCurve.get();
}

bool MirelockUI::developerExtrasShown() const
{
    return sharedData->isDeveloperAccount() && sharedData->showDebug;
}

//==============================================================================
void MirelockUI::resized()
{
    const int w = getWidth(), h = getHeight();

    pictureBox.setBounds (0, 0, w, h);
    // The picture fills the panel and would otherwise hide the children added before it.
    pictureBox.toBack();

    controlsButton.setBounds (buttonInset, buttonInset, controlsButtonSize, controlsButtonSize);
    const bool controlsOpen = controlsButton.getToggleState();
    // The column starts below its button: 4 + 25 + 4 = 33. In a panel of 920 by 460 it is 115 wide
    // and 460 - 33 - 4 = 423 tall; jmax keeps the height from going negative in a very low panel.
    const int columnTop = controlsButton.getBottom() + buttonInset;
    paramPanel->setBounds (buttonInset, columnTop, w / 8, juce::jmax (0, h - columnTop - buttonInset));
    paramPanel->setVisible (controlsOpen);
    outputMeter.setVisible (controlsOpen);

    browserButton.setBounds (w - browserButtonSize - buttonInset, buttonInset, browserButtonSize, browserButtonSize);
    browserButton.setAlwaysOnTop (true);
    const bool browserOpen = browserButton.getToggleState();
    const int browserTop = browserButton.getBottom() + buttonInset;
    // At 920 by 460 the browser starts at x 644, y 28, and is 276 wide and 428 tall.
    browser->setBounds ((int) (0.7 * w), browserTop, (int) (0.3 * w), juce::jmax (0, h - browserTop - buttonInset));
    // Working back from the browser's top puts this button on the browser button's row: 28 - 20 -
    // 4 = 4.
    loadButton.setBounds (browser->getX(), browser->getY() - browserButtonSize - buttonInset, browserButtonSize, browserButtonSize);
    loadButton.setAlwaysOnTop (true);
    browser->setVisible (browserOpen);
    loadButton.setVisible (browserOpen);

    const bool extras = developerExtrasShown();
    imageButton.setBounds (w / 2 - 140, h - 34, 30, 30);
    imageButton.setVisible (extras);

    if (transferCurve != nullptr)
    {
        transferCurve->setBounds (100, h - 100, 100, 100);
        transferCurve->setVisible (extras);
    }

    if (equaliserPanel != nullptr)
    {
        equaliserPanel->setBounds (300, 50, 300, 300);
        equaliserPanel->setVisible (extras);
    }

    // In the middle, or under the "Not Loaded" notice while that shows.
    const int promptY = impulseResponseMissing ? h / 2 + 28 : (h - promptHeight) / 2;
    // At a height of 460 the prompt sits at y 212, or at 258 while the notice fills 210 to 250.
    loadPrompt.setBounds ((w - promptWidth) / 2, promptY, promptWidth, promptHeight);
    loadPrompt.toFront (false);

    feedbackAlert->setBounds (getLocalBounds());
    // The order of the toFront() calls sets the stacking: the alert covers the prompt, and the
    // meter, raised last, stays above the alert. Passing false leaves the keyboard focus where it
    // is.
    feedbackAlert->toFront (false);

    // Uses the column's right edge, so the column must have its bounds by now. The meter takes the
    // bottom third: at 920 by 460 it is at x 123, y 306, 149 tall.
    outputMeter.setBounds (paramPanel->getRight() + buttonInset, 2 * h / 3, meterWidth, juce::jmax (0, h / 3 - 4));
    outputMeter.toFront (false);
}

void MirelockUI::paint (juce::Graphics& g)
{
    updateShiftedColours();
    g.setColour (getPaintColours().background.withAlpha (0.5f));
    g.fillRect (0, 0, leftBandWidth, getHeight());
}

// These notices are drawn after the children because the picture covers the whole panel and would
// hide anything drawn in paint().
void MirelockUI::paintOverChildren (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (impulseResponseMissing)
        drawAlert (g, *this, { w / 2 - 200, h / 2 - 20, 400, 40 }, "-= Not Loaded =-");

    if (processor->isFeedbackFlagged())
    {
        g.setColour (feedbackGlow);
        g.setFont (StyleSheet::captionFont());
        g.drawText ("Volume lowered", outputMeter.getRight() + 4, outputMeter.getBottom() - 20, 100, 20,
                    juce::Justification::centredLeft, true);
    }
}

// Called by the alert each time it appears or goes. Feedback brings the meter out even when the
// controls are folded away; once the flag is down, its visibility follows the controls button
// again.
void MirelockUI::feedbackChanged()
{
    if (processor->isFeedbackFlagged())
    {
        meterGlow.glowSize = 3.0f;
        meterGlow.glowColour = feedbackGlow;
        outputMeter.setComponentEffect (&meterGlow);
        outputMeter.setVisible (true);
    }
    else
    {
        outputMeter.setComponentEffect (nullptr);
        outputMeter.setVisible (controlsButton.getToggleState());
    }

    // The "Volume lowered" text is painted by the panel itself, so changing the meter alone would
    // not update it.
    repaint();
}

//==============================================================================
void MirelockUI::buttonClicked (juce::Button* b)
{
    if (b == &loadButton)
    {
        chooseImpulseResponse();
    }
    else if (b == &imageButton)
    {
        PanelFileChoice::launch (fileChooser, "Load Image", PanelFileChoice::pictureExtensions(),
                                 [safe = juce::Component::SafePointer<MirelockUI> (this)] (const juce::File& file)
                                 {
                                     // The chooser answers later, when the panel may already be
                                     // deleted; the SafePointer is null then and the result is
                                     // dropped.
                                     if (safe != nullptr)
                                         safe->imageFileChosen (file);
                                 });
    }
    else if (b == &controlsButton || b == &browserButton)
    {
        // The button has already flipped its toggle state when this is called, so resized() sees
        // the new one.
        resized();
    }
}

void MirelockUI::chooseImpulseResponse()
{
    PanelFileChoice::launch (fileChooser, "Load Impulse Response", PanelFileChoice::impulseResponseExtensions(),
                             [safe = juce::Component::SafePointer<MirelockUI> (this)] (const juce::File& file)
                             {
                                 if (safe != nullptr)
                                     safe->impulseFileChosen (file);
                             });
}

void MirelockUI::updateLoadPrompt()
{
    const bool none = ! processor->getConvolver().getImpulseResponseFile().existsAsFile();

    // Called on each processor change message, so the layout is redone only when the prompt really
    // appears or goes.
    if (none != loadPrompt.isVisible())
    {
        loadPrompt.setVisible (none);
        resized();
    }
}

void MirelockUI::impulseFileChosen (const juce::File& file)
{
    if (file == juce::File())
        return; // cancelled

    if (! PanelFileChoice::hasAcceptedExtension (file, PanelFileChoice::impulseResponseExtensions()))
    {
        PanelFileChoice::reportRefusal (file, file.isDirectory() ? "a folder is not an impulse response"
                                                                 : "not an impulse response (WAV, AIFF, FLAC or Ogg)");
        return;
    }

    // A failed load returns before the picture, the prompt or the preset's details are touched.
    if (! processor->loadImpulseResponseFile (file))
    {
        const auto error = processor->getConvolver().getLoadError();
        // Only the part after the first ": " is reported, so "hall.wav: bad header" gives "bad
        // header".
        PanelFileChoice::reportRefusal (file, error.isNotEmpty() ? error.fromFirstOccurrenceOf (": ", false, false)
                                                                  : juce::String ("the file could not be read as audio"));
        return;
    }

    // The picture belonged to the previous impulse response.
    clearPicture();
    updateLoadPrompt();

    const auto name = file.getFileNameWithoutExtension();
    // Runs before the tree is fetched, so the new names go into the tree as it stands after the
    // clearing.
    processor->clearPresetInfo();
    // A ValueTree refers to shared data, so properties set through this local variable reach the
    // tree it was copied from.
    auto meta = processor->getMetaTree();
    meta.setProperty ("product_name", processor->getName(), nullptr);
    // Written with two decimals: 1.5 becomes "1.50".
    meta.setProperty ("product_version", juce::String (processor->getVersionNumber(), 2), nullptr);
    meta.setProperty ("name", name, nullptr);
    meta.setProperty ("preset_name", name, nullptr);
    // The preset is a new one without a web identity. While "id" is absent, imageFileChosen()
    // shows a picture but does not send it as a thumbnail.
    meta.removeProperty ("id", nullptr);

    // A developer's preset is uploaded only after it was written and its file is found under the
    // new name.
    if (sharedData->isDeveloperAccount() && processor->writePresetFile().wasOk())
        if (const auto presetFile = findPresetFile (processor->getName(), name); presetFile.existsAsFile())
            processor->getApi().uploadPreset (meta, presetFile, false);
}

void MirelockUI::imageFileChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    if (! PanelFileChoice::hasAcceptedExtension (file, PanelFileChoice::pictureExtensions()))
    {
        PanelFileChoice::reportRefusal (file, file.isDirectory() ? "a folder is not a picture" : "not a picture (PNG or JPEG)");
        return;
    }

    pictureBox.setImageFile (file);

    // Whether the file holds a readable picture is known only after the box has tried to load it;
    // the extension test above does not look inside.
    if (! pictureBox.getPicture().isValid())
    {
        PanelFileChoice::reportRefusal (file, "the picture could not be read");
        return;
    }

    // Both are needed: the "id" property in the tree and a known asset number, -1 meaning none.
    if (const int asset = processor->getWebExchange().getAssetId(); processor->getMetaTree().hasProperty ("id") && asset != -1)
        apiClient->setAudioThumbnail (asset, file, false);
}

//==============================================================================
void MirelockUI::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == apiClient.get())
    {
        clientChanged();
        return;
    }

    if (source != processor)
        return;

    // Runs before the missing-file test, so clearPicture() below has the last word on what this
    // message leaves in the box.
    updatePicture();

    const auto irFile = processor->getConvolver().getImpulseResponseFile();
    // Missing means that a file is named but is not on disk. With no file named at all there is no
    // "Not Loaded" notice, only the prompt, which updateLoadPrompt() shows in both cases.
    const bool missing = irFile != juce::File() && ! irFile.existsAsFile();

    if (missing)
        clearPicture();

    // The flag also moves the prompt, so a change needs a new layout as well as a repaint.
    if (missing != impulseResponseMissing)
    {
        impulseResponseMissing = missing;
        resized();
        repaint();
    }

    updateLoadPrompt();
}

void MirelockUI::updatePicture()
{
    const int asset = processor->getWebExchange().getAssetId();

    // Only a new asset changes the picture: change messages come often (a picture the
    // user chose stays), and a reply is asked for once per asset.
    if (requestedAsset == asset)
        return;

    // Noted before the request goes out, because clientChanged() compares the reply with it. It
    // starts without a value, so the first call gets past the test above even when the asset is
    // -1.
    requestedAsset = asset;

    if (asset == -1)
        clearPicture();
    else
        apiClient->requestClipInfoById (asset, false);
}

void MirelockUI::clientChanged()
{
    const auto result = apiClient->findResultForUrl (API_Adaptor::endpointUrl (ApiPaths::getAudioInfo));

    if (result.url.isEmpty())
        return;

    // Taken out before the stale test, so that a rejected reply is not found again at the next
    // change message.
    apiClient->removeResult (result);
    const auto& names = result.url.getParameterNames();
    const int index = names.indexOf ("id");
    // The asset number is read back from the request's own address: "id=57" gives 57, and an
    // address without an id gives -1.
    const int repliedAsset = index >= 0 ? result.url.getParameterValues()[index].getIntValue() : -1;

    // A reply for an asset the preset no longer has is stale.
    if (! requestedAsset.has_value() || repliedAsset != *requestedAsset || repliedAsset != processor->getWebExchange().getAssetId())
        return;

    applyClipInfo (result.tree);
}

// Picks the picture in order: the local folder when the link is unusable, the cached file when it
// is already there, otherwise a download.
void MirelockUI::applyClipInfo (const juce::ValueTree& reply)
{
    const auto link = reply.getProperty ("thumb_link", juce::String()).toString();

    if (! MirelockPictures::isUsableLink (link))
    {
        showLocalPicture();
        return;
    }

    if (const auto cached = MirelockPictures::cacheFileForLink (link); cached.existsAsFile())
    {
        pictureBox.setImageFile (cached);
        processor->getMetaTree().setProperty ("thumb_fileName", cached.getFileName(), nullptr);
        return;
    }

    pictureBox.setImageSource (link); // the box downloads it into the same cache file
}

void MirelockUI::showLocalPicture()
{
    // Without a preset name this is empty; findLocalPicture() then finds nothing and the box is
    // cleared.
    const auto name = processor->getMetaTree().getProperty ("preset_name", juce::String()).toString();

    if (const auto file = MirelockPictures::findLocalPicture (name); file.existsAsFile())
        pictureBox.setImageFile (file);
    else
        clearPicture();
}

void MirelockUI::clearPicture()
{
    // The box can be filled from a link or from a file, so both are reset.
    pictureBox.setImageSource ({});
    pictureBox.setImageFile ({});
}

//==============================================================================
MirelockUI::ParamPanel::ParamPanel (MirelockProcessor& processorToShow)
{
    knobs.build (*this, processorToShow);

    for (auto* knob : knobs)
        knob->forceKnobShape = true;
}

void MirelockUI::ParamPanel::paint (juce::Graphics& g)
{
    updateShiftedColours();
    drawFramedPanel (g, getLocalBounds().toFloat(), getPaintColours().background.withAlpha (0.9f));
}

void MirelockUI::ParamPanel::resized()
{
    const int w = getWidth(), h = getHeight(), n = knobs.size();

    // The row height divides by n - 2, which would be zero for two knobs.
    if (n < 3)
        return;

    // For eight knobs in a column of 115 by 423: (423 - 8) / 6 = 69, so the first three knobs
    // start at y 0, 69 and 138 and are 65 tall.
    const int row = (h - 8) / (n - 2);

    for (int k = 0; k < 3; ++k)
        knobs.place (k, { 4, k * row, w - 8, row - 4 });

    const int top = 3 * row; // under knob 2 (at 2 row, row - 4 tall) and a 4 px gap
    // The height left is split in four: (423 - 207 - 8) / 4 = 52. The small knobs then start at y
    // 207, 259, 311 and 363, centred across the column.
    const int s = (h - top - 8) / 4;

    for (int k = 3; k <= n - 2; ++k)
        knobs.place (k, { w / 2 - s / 2, top + (k - 3) * s, s, s });
    // The last knob ("Out") gets no bounds: the meter's fader carries that parameter.
}

//==============================================================================
MirelockUI::FeedbackAlert::FeedbackAlert (MirelockProcessor& processorToWatch, std::function<void()> onChange)
    : processor (processorToWatch), changed (std::move (onChange))
{
    // The alert takes the presses itself, so while it shows they do not reach the controls it
    // covers.
    setInterceptsMouseClicks (true, false);
    startTimer (pollMs); // an atomic read three times a second, so it also runs while hidden
}

MirelockUI::FeedbackAlert::~FeedbackAlert()
{
    stopTimer();
}

void MirelockUI::FeedbackAlert::timerCallback()
{
    const bool raised = processor.isFeedbackFlagged();

    // The alert's own visibility serves as the last known state, so the callback runs only when
    // the flag has changed since.
    if (raised == isVisible())
        return;

    setVisible (raised);
    repaint();

    if (changed)
        changed();
}

void MirelockUI::FeedbackAlert::paint (juce::Graphics& g)
{
    if (processor.isFeedbackFlagged())
        drawAlert (g, *this, getLocalBounds(), "-= Feedback Detected =-");
}

void MirelockUI::FeedbackAlert::mouseDown (const juce::MouseEvent&)
{
    processor.setFeedbackFlag (false);
    // Hidden at once instead of at the next poll, which then finds flag and visibility equal and
    // does not report the change twice. If feedback is flagged again, a later poll brings the
    // alert back.
    setVisible (false);

    if (changed)
        changed();
}
