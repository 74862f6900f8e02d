#pragma once

#include "KnobArray.h"
#include "parameters/MidiLearner.h"
#include "ui/controls/AudioLevelIndicator.h"
#include "ui/foundation/ColorShiftingComponent.h"
#include "ui/graphs/ImageBox.h"

#include <memory>
#include <optional>

class API_Adaptor;
class MirelockProcessor;
class MySharedData;
class TransferCurve;
struct ApiResult;

/** The Mirelock panel: a picture of the space whose impulse response is loaded,
    with a fold-out column of knobs and the output meter, a fold-out preset browser
    with the button that loads the user's own impulse response, and overlays for a
    missing impulse response and for feedback. While no impulse response is loaded a
    "Load IR" button in the middle says what the panel needs.

    The picture comes from the web service (the thumbnail of the preset's asset),
    from the local picture folder, or from a file a developer chooses. Web requests
    are queued on the panel's own client: the message thread never waits for them,
    and the picture changes when the reply's change message arrives. Message thread.
*/
class MirelockUI : public ColorShiftingComponent, public juce::Button::Listener, public juce::ChangeListener
{
public:
    class ParamPanel;
    class FeedbackAlert;

    explicit MirelockUI (MirelockProcessor* processorToShow);
    ~MirelockUI() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Shows the picture of the current asset: asks the web service once per asset for
        its thumbnail link; without an asset the picture is cleared. */
    void updatePicture();
    /** The impulse-response chooser's result: an accepted audio file becomes the
        impulse response and the preset's name; anything else is refused with a message. */
    void impulseFileChosen (const juce::File& file);
    /** The picture chooser's result: an accepted picture is shown (and, for an asset,
        queued as its thumbnail). */
    void imageFileChosen (const juce::File& file);

    ImageBox& getPictureBox() noexcept { return pictureBox; }
    ParamPanel& getParamPanel() noexcept { return *paramPanel; }
    FeedbackAlert& getFeedbackAlert() noexcept { return *feedbackAlert; }
    AudioLevelIndicator& getOutputMeter() noexcept { return outputMeter; }
    juce::Component& getBrowser() noexcept { return *browser; }
    juce::DrawableButton& getLoadButton() noexcept { return loadButton; }
    /** "Load IR" in the middle of the panel while no impulse response is loaded. */
    juce::TextButton& getLoadPrompt() noexcept { return loadPrompt; }
    juce::DrawableButton& getImageButton() noexcept { return imageButton; }
    juce::DrawableButton& getControlsButton() noexcept { return controlsButton; }
    juce::DrawableButton& getBrowserButton() noexcept { return browserButton; }
    juce::Component* getTransferCurve() const noexcept;
    juce::Component* getEqualiserPanel() const noexcept { return equaliserPanel.get(); }
    API_Adaptor& getClient() noexcept { return *apiClient; }
    bool isShowingNotLoaded() const noexcept { return impulseResponseMissing; }

    static constexpr int buttonInset = 4, controlsButtonSize = 25, browserButtonSize = 20, meterWidth = 25;
    static constexpr int leftBandWidth = 70;
    static constexpr int promptWidth = 140, promptHeight = 36;

private:
    void clientChanged();
    void applyClipInfo (const juce::ValueTree& reply);
    void showLocalPicture();
    void clearPicture();
    void feedbackChanged();
    /** Shows the prompt while the processor has no impulse response file it can read. */
    void updateLoadPrompt();
    void chooseImpulseResponse();
    bool developerExtrasShown() const;

    MirelockProcessor* processor;
    std::shared_ptr<MySharedData> sharedData;
    juce::OwnedArray<juce::Drawable> icons;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    juce::TextButton loadPrompt { "Load IR" };
    juce::DrawableButton imageButton { "art", juce::DrawableButton::ImageFitted };
    AudioLevelIndicator outputMeter;
    juce::DrawableButton controlsButton { "controls", juce::DrawableButton::ImageFitted };
    juce::DrawableButton browserButton { "controls", juce::DrawableButton::ImageFitted };
    ImageBox pictureBox;
    std::unique_ptr<API_Adaptor> apiClient;
    std::unique_ptr<juce::Component> browser;
    std::unique_ptr<TransferCurve> transferCurve;
    std::unique_ptr<juce::Component> equaliserPanel;
    std::unique_ptr<FeedbackAlert> feedbackAlert;
    std::unique_ptr<ParamPanel> paramPanel;
    MidiGlowEffect meterGlow;
    std::unique_ptr<juce::FileChooser> fileChooser;

    std::optional<int> requestedAsset; // the asset whose thumbnail was asked for last
    bool impulseResponseMissing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MirelockUI)
};

/** The fold-out column: one knob per parameter, the last ("Out") left to the meter's fader. */
class MirelockUI::ParamPanel : public ColorShiftingComponent
{
public:
    explicit ParamPanel (MirelockProcessor& processorToShow);

    void paint (juce::Graphics&) override;
    void resized() override;

    const KnobArray& getKnobs() const noexcept { return knobs; }

private:
    KnobArray knobs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamPanel)
};

/** Covers the panel while the processor's feedback flag is up (polled every 333 ms);
    a press clears the flag, which lets the output through again. */
class MirelockUI::FeedbackAlert : public juce::Component, private juce::Timer
{
public:
    FeedbackAlert (MirelockProcessor& processorToWatch, std::function<void()> onChange);
    ~FeedbackAlert() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    static constexpr int pollMs = 333;

private:
    void timerCallback() override;

    MirelockProcessor& processor;
    std::function<void()> changed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeedbackAlert)
};
