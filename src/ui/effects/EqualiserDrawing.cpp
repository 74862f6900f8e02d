/*
 * Turns response magnitudes that the equaliser has already computed into paths, and looks up the
 * colours of its bands. Nothing is computed or scaled to pixels here, so the caller must have
 * current curves and fit the paths to its own area.
 */
#include "EqualiserDrawing.h"

#include "base/SharedConstants.h"
#include "base/ProductColours.h"
#include "effects/eq/QuindleEQAP.h"
#include "ui/foundation/StyleSheet.h"

#include <cmath>

namespace
{
// Zero, negative and NaN magnitudes fail the comparison and give the floor, so log10 never sees
// them: 1 gives 0 dB, 0.5 about -6 dB.
float magnitudeDb (double m) noexcept { return (float) (m > 0.0 ? juce::jmax (-100.0, 20.0 * std::log10 (m)) : -100.0); }
} // namespace

juce::Path equaliser_drawing::bandPath (const QuindleEQAP& equaliser, int b)
{
    const auto* filter = equaliser.getBand (b);
    const auto* response = equaliser.getBandResponse (b);
    const int points = equaliser.getNumCurvePoints();
    juce::Path path;

    // A size mismatch means the magnitudes don't belong to the current number of points.
    if (filter == nullptr || ! (filter->bandSet.load() && filter->bandEnabled.load()) || points == 0
        || response->magnitudes.size() != points)
        return path;

    const auto& axis = SharedConstants::melFrequencyRange();
    const int mode = filter->getFilterMode();
    const float base = (mode == FilterMode::lowShelf || mode == FilterMode::highShelf || mode == FilterMode::peak) ? -24.0f : 0.0f;
    const auto& extrema = response->extrema;
    path.startNewSubPath (0.0f, base);
    // Moves forward only, so the extrema must be sorted by pointIndex; an entry out of order would
    // hold back all after it.
    int next = 0;

    for (int j = 0; j < points; ++j)
    {
        path.lineTo ((float) j, magnitudeDb (response->magnitudes[j]));

        // Where the curve moves fast between two points, its extremes there too.
        for (; next < extrema.size() && extrema.getReference (next).pointIndex == j; ++next)
        {
            const auto& e = extrema.getReference (next);
            // Puts the frequency on the same x scale as j: proportion 0.5 of 400 points is x 200.
            path.lineTo ((float) points * axis.convertTo0to1 (e.minimumFrequency), magnitudeDb (e.minimum));
            path.lineTo ((float) points * axis.convertTo0to1 (e.maximumFrequency), magnitudeDb (e.maximum));
        }
    }

    path.lineTo ((float) (points - 1), base);
    return path;
}

juce::Path equaliser_drawing::summedPath (const QuindleEQAP& equaliser)
{
    const auto& magnitudes = equaliser.getSummedMagnitudes();
    juce::Path path;

    if (magnitudes.isEmpty())
        return path;

    path.startNewSubPath (0.0f, magnitudeDb (magnitudes[0]));

    for (int j = 1; j < magnitudes.size(); ++j)
        path.lineTo ((float) j, magnitudeDb (magnitudes[j]));

    return path;
}

juce::Colour equaliser_drawing::bandColour (int b)
{
    return findProductColour (StyleSheet::firstEqualiserBandColourId + b, StyleSheet::defaultEqualiserBandColour (b));
}

// bandColour adds the band to the first colour id, so each band needs a colour of its own.
static_assert (QuindleEQAP::numBands == StyleSheet::numEqualiserBandColours);
