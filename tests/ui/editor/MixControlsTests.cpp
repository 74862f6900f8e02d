/*
 * Drives the tempo controls of the mix page on a processor supplied by the base fixture: tapped
 * tempos, the tempo knob, and following a host's tempo. A test first calls open() or
 * openAsVst3WithSyncOn(), since mix is null before that. Host tempos are written into the
 * processor's shared play head and followTransport() brings the page up to date; knob changes go
 * the other way, from parameter to transport. Tests let the hand-off or the message loop run
 * before they check either direction.
 */
#include "MainEditorTestSupport.h"

#include "ui/editor/MixControls.h"
#include "ui/windows/DesktopEventSupport.h"
#include "support/MessageLoop.h"

namespace mix_controls_tests
{
using namespace main_editor_testing;

namespace
{
class MixControlsTest : public MainEditorTest
{
protected:
    // The page goes first because it was built on the processor the base class tears down. The
    // plug-in type is a static setting, so it is cleared here too, even for a test that stopped
    // half way.
    void TearDown() override
    {
        mix.reset();
        MainEditorTest::TearDown();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }

    void open()
    {
        mix = std::make_unique<MixControls> (processor.get());
        mix->setBounds (0, 0, 300, 523);
    }

    /** The page of a processor made as a VST3 makes it, following the host's tempo. */
    void openAsVst3WithSyncOn()
    {
        // AudioProcessor reads the type in its constructor, so it must be set before make_unique.
        // The old processor is destroyed first, so the two never exist together.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor.reset();
        processor = std::make_unique<TopLevelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        // A failed ASSERT returns only from this helper and leaves mix null, so callers check
        // HasFatalFailure() before they touch the page.
        ASSERT_TRUE (processor->waitForLoader (testing_support::patientWaitMs));
        processor->setFollowHostTransport (true);
        open();
    }

    CustomPlayHead& transport() { return processor->sharedState().playHead; }

    /** What a host's block does with the host's tempo while the transport follows it. */
    void hostTempo (double bpm)
    {
        transport().position.setBpm (bpm);
        transport().publish();
    }

    std::unique_ptr<MixControls> mix;
};
} // namespace

// The tempo is 60000 divided by the spacing: 500 ms gives 120 and 400 ms gives 150. 100 ms would
// be 600 and is held at 300; 5000 ms would be 12 and is raised to 20.
TEST_F (MixControlsTest, TwoTapsSetTheTransportTempoFromTheirSpacingWithin20To300)
{
    open();

    struct Case
    {
        double spacingMs, bpm;
    };

    for (const auto c : { Case { 500.0, 120.0 }, Case { 100.0, 300.0 }, Case { 5000.0, 20.0 }, Case { 400.0, 150.0 } })
    {
        // Times are passed in, so nothing waits. Each pass reuses the page: its first tap must
        // open a new pair, not close one with the last tap of the pass before.
        mix->tap (10000.0);
        EXPECT_EQ (mix->getTapButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff008000)) << "waiting for the second tap";
        mix->tap (10000.0 + c.spacingMs);
        EXPECT_NEAR (mix->getTransportBpm(), c.bpm, 1.0e-3) << c.spacingMs;
        EXPECT_EQ (mix->getTapButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff808080));
    }
}

TEST_F (MixControlsTest, TheStandaloneProgramGreysSyncAndTheTempoKnobSetsTheTransport)
{
    open();
    ASSERT_TRUE (mix->isStandaloneForm());
    EXPECT_FALSE (mix->getSyncButton().isEnabled());
    EXPECT_TRUE (mix->getBpmKnob().isEnabled());

    auto& bpm = mix->getBpmParam();
    bpm.beginGesture();
    bpm.setUnnormalisedValue (150.0f);
    bpm.endGesture();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return std::abs (mix->getTransportBpm() - 150.0) < 1.0e-3; }));
}

TEST_F (MixControlsTest, APlugInWithSyncOnFollowsHostTemposWithinATickAndStaysOn)
{
    openAsVst3WithSyncOn();
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_FALSE (mix->isStandaloneForm());
    EXPECT_TRUE (mix->getSyncButton().isEnabled());
    EXPECT_TRUE (mix->getSyncButton().getToggleState());
    EXPECT_FALSE (mix->getBpmKnob().isEnabled()) << "the host sets the tempo";

    struct Case
    {
        double host;
        // A host tempo of 50 shows as 60 here while the transport keeps 50. 92.5 may round either
        // way, which the tolerance of 0.5 allows.
        float knob; // whole numbers within 60..240
    };

    for (const auto c : { Case { 120.0, 120.0f }, Case { 92.5, 92.5f }, Case { 50.0, 60.0f }, Case { 120.0, 120.0f } })
    {
        SCOPED_TRACE (c.host);
        hostTempo (c.host);
        mix->followTransport();
        ASSERT_TRUE (testing_support::waitForHandOff (*processor));
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        // By this second tick whatever the first one set off has been delivered. Had the page's
        // own knob update come back as a user's change, following would now be off.
        mix->followTransport();
        ASSERT_TRUE (testing_support::waitForHandOff (*processor));
        ASSERT_TRUE (testing_support::deliverPostedMessages());

        EXPECT_NEAR (mix->getBpmParam().getModulatedValue(), c.knob, 0.5f);
        EXPECT_TRUE (processor->getFollowHostTransport()) << "its own updates never switch following off";
        EXPECT_TRUE (mix->getSyncButton().getToggleState());
        EXPECT_NEAR (mix->getTransportBpm(), c.host, 1.0e-6) << "the transport keeps the host's tempo";
    }

    // Sync off: the knob is the user's again, and moving it sets the transport.
    mix->getSyncButton().setToggleState (false, juce::dontSendNotification);
    // dontSendNotification changes the state without a click, so the handler is run by hand, after
    // the state it would find.
    mix->getSyncButton().onClick();
    EXPECT_FALSE (processor->getFollowHostTransport());
    EXPECT_TRUE (mix->getBpmKnob().isEnabled());

    auto& bpm = mix->getBpmParam();
    bpm.beginGesture();
    bpm.setUnnormalisedValue (140.0f);
    bpm.endGesture();
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return std::abs (mix->getTransportBpm() - 140.0) < 1.0e-3; }));
}

TEST_F (MixControlsTest, HoldingTheGreyedTempoKnobNeverTakesAPlugInOffTheHostTempo)
{
    // A user pressing the greyed knob while the host's tempo moves: the page's own
    // whole-number updates arrive during that press and must not read as the user's.
    openAsVst3WithSyncOn();
    ASSERT_FALSE (HasFatalFailure());
    mix->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    mix->setVisible (true);

    auto& knob = mix->getBpmKnob();
    const auto centre = knob.getLocalBounds().getCentre();
    const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE (testing_support::mouseThroughPeer (knob, centre, {}));
    ASSERT_TRUE (testing_support::mouseThroughPeer (knob, centre, held));
    ASSERT_TRUE (knob.isMouseButtonDown (true));

    int step = 0;

    for (const double host : { 92.5, 50.0, 133.3, 250.0, 120.0 })
    {
        SCOPED_TRACE (host);
        hostTempo (host);
        // Each pass drags 10 pixels further up, to 50 in the fifth, between the host's change and
        // the page's tick, so that user movement and host updates interleave.
        testing_support::mouseThroughPeer (knob, centre.translated (0, -10 * ++step), held);
        mix->followTransport();
        ASSERT_TRUE (testing_support::waitForHandOff (*processor));
        ASSERT_TRUE (testing_support::deliverPostedMessages());
        mix->followTransport();
        ASSERT_TRUE (testing_support::waitForHandOff (*processor));
        ASSERT_TRUE (testing_support::deliverPostedMessages());

        EXPECT_TRUE (processor->getFollowHostTransport());
        EXPECT_TRUE (mix->getSyncButton().getToggleState());
        EXPECT_NEAR (mix->getTransportBpm(), host, 1.0e-6) << "the transport keeps the host's tempo";
        EXPECT_NEAR (mix->getBpmParam().getModulatedValue(), juce::jlimit (60.0, 240.0, host), 0.5);
    }

    testing_support::mouseThroughPeer (knob, centre, {});
    mix->removeFromDesktop();
}

TEST_F (MixControlsTest, ATappedTempoReadsWithOneDecimalWholeInItsBox)
{
    open();
    const auto box = juce::Rectangle<int> (mix->getTapButton().getX(), mix->getBpmKnob().getY() + 10, 2 * mix->getTapButton().getWidth(),
                                           mix->getBpmKnob().getHeight() - 30);
    const auto font = StyleSheet::withProductFace (juce::Font (50.0f), *mix);

    struct Case
    {
        double spacingMs;
        const char* shown;
    };

    // 756 ms is 79.365 BPM, shown as 79.4; whole tempos keep their ".0".
    for (const auto c : { Case { 756.0, "79.4" }, Case { 500.0, "120.0" }, Case { 100.0, "300.0" }, Case { 5000.0, "20.0" } })
    {
        mix->tap (10000.0);
        mix->tap (10000.0 + c.spacingMs);
        const auto text = MixControls::tempoText (mix->getTransportBpm());
        EXPECT_EQ (text, c.shown) << c.spacingMs;

        // Drawn as the page draws it, every character is there and none stands for a cut.
        juce::GlyphArrangement glyphs;
        // With one line allowed, text too wide for the box is squeezed and then cut with an
        // ellipsis, which would make the collected characters differ from the text.
        glyphs.addFittedText (font, text, (float) box.getX(), (float) box.getY(), (float) box.getWidth(), (float) box.getHeight(),
                              juce::Justification::centred, 1);
        juce::String drawn;

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            drawn << juce::String::charToString (glyphs.getGlyph (i).getCharacter());

        EXPECT_EQ (drawn.removeCharacters (" "), text) << c.spacingMs;
    }
}

} // namespace mix_controls_tests
