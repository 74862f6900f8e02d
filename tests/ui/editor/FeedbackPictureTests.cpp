#include "MainEditorTestSupport.h"

#include "ui/effects/PanelTestSupport.h"

#include "effects/drive/BitCrusherProcessor.h"
#include "effects/spectral/RingModProcessor.h"
#include "effects/spectral/StereoizerProcessor.h"
#include "effects/time/FlangerProcessor.h"
#include "ui/editor/VrelGraph.h"
#include "ui/effects/CircleScope.h"
#include "ui/foundation/RefreshClock.h"
#include "ui/graphs/Goniometer.h"

#include <cmath>
#include <functional>

namespace feedback_picture_tests
{
// Every picture that draws over its own last frame, fed a steady tone for half a
// minute of frames: the trail must fade, not pile up into one flat saturated wash.
namespace
{
using namespace main_editor_testing;

constexpr double rate = 48000.0;
constexpr int framesToRun = 30 * RefreshClock::framesPerSecond;
constexpr int samplesPerFrame = (int) rate / RefreshClock::framesPerSecond;
constexpr int scopeValuesPerFrame = 6;

/** A steady stereo tone, one frame's worth at a time, the right channel a little behind. */
class Tone
{
public:
    void next (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, phase += step)
        {
            buffer.setSample (0, i, 0.7f * std::sin (phase));

            if (buffer.getNumChannels() > 1)
                buffer.setSample (1, i, 0.7f * std::sin (phase + 1.3f));
        }

        phase = std::fmod (phase, juce::MathConstants<float>::twoPi);
    }

private:
    float phase = 0.0f;
    const float step = juce::MathConstants<float>::twoPi * 220.0f / (float) rate;
};

/** The share of a picture's pixels that are lit well above the black behind and about equal
    to all eight neighbours: a wash. A trace, even a thick one, is thin and has edges. */
double flatSaturatedShare (const juce::Image& picture)
{
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    int flat = 0, total = 0;

    auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 16 && std::abs (a.getGreen() - b.getGreen()) <= 16
            && std::abs (a.getBlue() - b.getBlue()) <= 16;
    };

    for (int y = 1; y + 1 < pixels.height; ++y)
        for (int x = 1; x + 1 < pixels.width; ++x, ++total)
        {
            const auto c = pixels.getPixelColour (x, y);
            const auto strongest = juce::jmax (c.getRed(), c.getGreen(), c.getBlue());

            if (strongest < 48)
                continue;

            bool same = true;

            for (int dy = -1; dy <= 1 && same; ++dy)
                for (int dx = -1; dx <= 1 && same; ++dx)
                    same = near (c, pixels.getPixelColour (x + dx, y + dy));

            flat += same ? 1 : 0;
        }

    return total > 0 ? (double) flat / (double) total : 0.0;
}

/** An effect's panel with the picture found in it, the effect fed the tone block by block. */
struct EffectPicture
{
    int effectTypeId;
    const char* name;
    bool drawsInPaint; // the scope draws its frame when painted, the goniometers on their step
};

class FeedbackPicture : public MainEditorTest
{
protected:
    /** The effect made and prepared, its panel built; each frame a block of the tone goes
        through the effect and the picture takes a step; what the panel shows at the end. */
    juce::Image runEffect (const EffectPicture& row)
    {
        auto effect = panel_testing::makeEffect (row.effectTypeId);
        effect_testing::prepareAndSettle (*effect, rate, samplesPerFrame);
        std::unique_ptr<juce::Component> panel (effect->createUI());
        juce::Component* picture = nullptr;

        if (auto* scope = panel_testing::findDescendant<CircleScope> (*panel))
            picture = scope;
        else if (auto* gonio = panel_testing::findDescendant<Goniometer> (*panel))
            picture = gonio;

        if (picture == nullptr)
        {
            ADD_FAILURE() << "no feedback picture in the panel";
            return {};
        }

        Tone tone;
        juce::AudioBuffer<float> buffer (2, samplesPerFrame);
        juce::MidiBuffer midi;
        auto* ring = dynamic_cast<RingModProcessor*> (effect.get());
        const auto scopeTone = panel_testing::sine (scopeValuesPerFrame * framesToRun, 0.8f, 37.0f);

        for (int frame = 0; frame < framesToRun; ++frame)
        {
            tone.next (buffer);
            effect->processBlock (buffer, midi);

            // The scope's values, a steady wave, as many a frame as a display a little slower
            // than the refresh clock takes.
            if (ring != nullptr)
                ring->displayQueue->write (scopeTone.data() + frame * scopeValuesPerFrame, scopeValuesPerFrame);

            if (row.drawsInPaint)
                panel_testing::paintOf (*picture);
            else if (auto* graph = dynamic_cast<XY_Graph*> (picture))
                graph->renderGraph();
        }

        auto shown = panel_testing::paintOf (*picture);
        panel.reset();
        effect->releaseResources();
        return shown;
    }

    /** The pad with its four points, fed the processor's history of the tone (a value every
        fiftieth sample, as the processor writes it). */
    juce::Image runPad()
    {
        VrelGraph pad (processor.get());
        pad.setBounds (0, 0, 400, 400);
        auto queue = processor->getHistoryQueue();
        Tone tone;
        juce::AudioBuffer<float> buffer (1, samplesPerFrame);

        for (int frame = 0; frame < framesToRun; ++frame)
        {
            tone.next (buffer);

            for (int i = 0; i < samplesPerFrame; i += 50)
                queue->pushSingle (buffer.getSample (0, i));

            pad.renderGraph();
        }

        return panel_testing::paintOf (pad);
    }

    testing_support::ScopedDefaultStyleSheet sheet;
    effect_testing::ScopedSharedTransport transport { rate, 120.0, 4 };
};

const EffectPicture effectPictures[] {
    { FlangerProcessor::effectTypeId, "the Flanger's goniometer", false },
    { StereoizerProcessor::effectTypeId, "the Stereoizer's goniometer", false },
    { BitCrusherProcessor::effectTypeId, "the BitCrusher's goniometer", false },
    { RingModProcessor::effectTypeId, "the RingMod scope", true },
};

// Under a steady tone a trace takes a small part of its picture; a flood fills it.
constexpr double floodBound = 0.1;
} // namespace

TEST_F (FeedbackPicture, ASteadyToneForHalfAMinuteLeavesATraceNotAFlatWash)
{
    snapshots::Sheet pictures ("Feedback pictures after 30 s of a steady tone", 3, 640, 440);

    for (const auto& row : effectPictures)
    {
        SCOPED_TRACE (row.name);
        const auto shown = runEffect (row);
        ASSERT_TRUE (shown.isValid());
        EXPECT_LT (flatSaturatedShare (shown), floodBound);
        pictures.add (row.name, shown);
    }

    {
        SCOPED_TRACE ("the pad");
        const auto pad = runPad();
        EXPECT_LT (flatSaturatedShare (pad), floodBound);
        pictures.add ("the pad", pad);
    }

    pictures.save ("feedback-pictures");
}

} // namespace feedback_picture_tests
