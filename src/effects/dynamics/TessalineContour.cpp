/*
 * Turns two editable banks of input/output level points into gain for a compressor-like stage.
 * Edits and loaded states change the points under each bank's lock, and refillCurveTable then
 * samples the piecewise curve into a new table and publishes it. On the audio side, acquireTables
 * supplies the tables, BlendedCurve::update mixes them by the morph, and getGains looks up
 * detected levels in the result. A change to the points is therefore heard only after a refill,
 * and update has to run before getGains.
 */
#include "TessalineContour.h"

#include "dsp/VectorMaths.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Levels map linearly from this range to 0..1: -60 dB is 0, -20 dB is about 0.667 and 0 dB is 1.
// The 60s in refillCurveTable rely on the same span.
constexpr float pointMinDb = -60.0f;
constexpr float pointMaxDb = 0.0f;

float normalisedLevel (const MidiParam& p)
{
    return p.getValue();
}

} // namespace

//==============================================================================
ContourPoint::ContourPoint()
    : in_dB ("none", juce::NormalisableRange<float> (pointMinDb, pointMaxDb)),
      out_dB ("none", juce::NormalisableRange<float> (pointMinDb, pointMaxDb))
{
    for (auto* p : { &in_dB, &out_dB })
    {
        p->setRange (pointMinDb, pointMaxDb);
        p->setUnits ("dB");
        // A stored point without a value keeps a fresh point's 0 dB.
        p->setDefaultValue (1.0f, true);
    }

    in_dB.setIdentifier ("in_dB");
    in_dB.setParamName ("in_dB");
    out_dB.setIdentifier ("out_dB");
    out_dB.setParamName ("out_dB");
    setLevels (0.0f, 0.0f);
}

void ContourPoint::setLevels (float inputDb, float outputDb)
{
    in_dB.setUnnormalisedValue (juce::jlimit (pointMinDb, pointMaxDb, inputDb));
    out_dB.setUnnormalisedValue (juce::jlimit (pointMinDb, pointMaxDb, outputDb));
}

void ContourPoint::restoreLevelRanges()
{
    // A stored state brings its own range; the curve maths needs -60..0 dB.
    for (auto* p : { &in_dB, &out_dB })
    {
        // The level is read in dB before the range is replaced, because the same normalised value
        // means another level in another range: 0.5 is -40 dB in -80..0 but -30 dB in -60..0.
        const auto db = p->getModulatedValue();
        p->setRange (pointMinDb, pointMaxDb);
        p->setUnits ("dB");
        p->setUnnormalisedValue (std::isfinite (db) ? juce::jlimit (pointMinDb, pointMaxDb, db) : pointMaxDb);
    }
}

void ContourPoint::saveState (juce::ValueTree tree)
{
    in_dB.saveState (tree);
    out_dB.saveState (tree);
    tree.setProperty ("active", active, nullptr);
    tree.setProperty ("curve_x", curve_x, nullptr);
    tree.setProperty ("curve_y", curve_y, nullptr);
    tree.setProperty ("curveType", curveType, nullptr);
}

// Properties absent from the tree leave the current bend and flags as they are, so an older or
// partial state still loads.
void ContourPoint::loadState (juce::ValueTree tree)
{
    in_dB.loadState (tree);
    out_dB.loadState (tree);
    restoreLevelRanges();

    active = (bool) tree.getProperty ("active", active);
    curve_x = (float) tree.getProperty ("curve_x", curve_x);
    curve_y = (float) tree.getProperty ("curve_y", curve_y);
    curveType = (int) tree.getProperty ("curveType", curveType);
}

//==============================================================================
void TessalineContour::BlendedCurve::update (const Tables& tables, float newMorph) noexcept
{
    // The tables last seen stay alive until the audio thread acquires newer ones, so a
    // new table never has the address of the one it replaces.
    if (filled && tables.a == a && tables.b == b && newMorph == morph)
        return;

    // The addresses and the morph form the cache key for the early return above, so the blend is
    // recomputed only when one of them changes.
    a = tables.a;
    b = tables.b;
    morph = newMorph;
    filled = true;

    // A missing table is the identity, as in Tables.
    auto outputDb = [] (const CurveTable* t, int i)
    {
        // Tables hold attenuation as positive dB, hence the minus sign: an entry of 11.5 is an
        // output level of -11.5 dB.
        return t != nullptr ? -t->entries[(size_t) i] : levelFloorDb * (1.0f - (float) i / (float) (curveTableSize - 1));
    };

    // The mix is made in dB, not in linear gain: -10 dB and -30 dB at morph 0.5 give -20 dB.
    for (int i = 0; i < curveTableSize; ++i)
        entries[(size_t) i].level = (1.0f - morph) * outputDb (a, i) + morph * outputDb (b, i);

    for (size_t i = 0; i + 1 < entries.size(); ++i)
        entries[i].slope = entries[i + 1].level - entries[i].level;

    // Input at the top of the range lands on this entry, which has no successor to slope towards.
    entries.back().slope = 0.0f;
}

void TessalineContour::BlendedCurve::getGains (const float* levels, float* gains, int n) const noexcept
{
    using namespace vector_maths;

    constexpr float lastIndex = (float) (curveTableSize - 1);
    const Floats floor = splat (levelFloorDb), top = splat (0.0f);
    const Ints lastEntry = Ints {} + (curveTableSize - 1);

    for (int start = 0; start < n; start += lanes)
    {
        const int count = juce::jmin (lanes, n - start);
        // Lanes beyond a short last group stay zero and so fall to the floor, which keeps the
        // lookup below valid for them too.
        Floats level {};

        if (count == lanes)
            std::memcpy (&level, levels + start, sizeof (level));
        else
            for (int j = 0; j < count; ++j)
                level[j] = levels[start + j];

        // -60 dB and below (and anything not a positive number) sit on the first entry.
        Floats c = level > 0.0f ? 6.0205999f * log2Fast (level) : floor;
        c = c < floor ? floor : c;
        c = c > top ? top : c;

        // Maps the floor to position 0 and 0 dB to the last entry; a level of 0.1 is -20 dB and
        // lands two thirds of the way up.
        const Floats pos = lastIndex * (1.0f - c / levelFloorDb);
        Ints i0 = __builtin_convertvector (pos, Ints);
        // The index is clamped at both ends because the lookup below does no range check of its
        // own.
        i0 = i0 < 0 ? Ints {} : i0;
        i0 = i0 > lastEntry ? lastEntry : i0;
        const Floats f = pos - __builtin_convertvector (i0, Floats);
        Floats out, slope;

        for (int j = 0; j < lanes; ++j)
        {
            const auto& e = entries[(size_t) i0[j]];
            out[j] = e.level;
            slope[j] = e.slope;
        }

        // Gain is output minus the clamped input, so levels under the floor get the floor's gain
        // and levels over 0 dB get the gain at 0 dB.
        const Floats db = out + slope * f - c;
        // The factor is log2(10) / 20, turning dB into a power of two: -6.02 dB gives about 0.5.
        // The comparison is false for NaN, which therefore yields a gain of zero.
        const Floats g = db > -100.0f ? exp2Fast (db * 0.16609640f) : Floats {};

        if (count == lanes)
            std::memcpy (gains + start, &g, sizeof (g));
        else
            for (int j = 0; j < count; ++j)
                gains[start + j] = g[j];
    }
}

//==============================================================================
TessalineContour::TessalineContour()
{
    for (int bank = 0; bank < 2; ++bank)
    {
        banks[index (bank)].points.ensureStorageAllocated (10);
        fillDefaults (bank);
        refillCurveTable (bank);
    }
}

void TessalineContour::fillDefaults (int bank)
{
    // Listed in rising input order, which evaluateBank depends on. The middle point lifts -40 dB
    // by 20 dB, while the last lowers 0 dB by 3 dB.
    static constexpr std::array<std::array<float, 2>, 3> defaults { { { -60.0f, -60.0f }, { -40.0f, -20.0f }, { 0.0f, -3.0f } } };
    auto& b = banks[index (bank)];
    const juce::ScopedLock sl (b.lock);

    for (const auto& d : defaults)
        b.points.add (new ContourPoint())->setLevels (d[0], d[1]);
}

int TessalineContour::getNumPoints (int bank) const
{
    auto& b = banks[index (bank)];
    const juce::ScopedLock sl (b.lock);
    return b.points.size();
}

// Works in normalised levels on both axes. Outside the first and last points the output is held
// flat, and an empty bank passes the input through. With the default points, x = 0.667 (-20 dB) is
// halfway between the last two and returns about 0.808, or -11.5 dB.
float TessalineContour::evaluateBank (float x, int bank) const
{
    auto& b = banks[index (bank)];
    const juce::ScopedLock sl (b.lock);
    const auto& pts = b.points;
    const int n = pts.size();

    if (n == 0)
        return x;

    if (x <= normalisedLevel (pts[0]->in_dB))
        return normalisedLevel (pts[0]->out_dB);

    if (x >= normalisedLevel (pts[n - 1]->in_dB))
        return normalisedLevel (pts[n - 1]->out_dB);

    int k = 0;

    // Stops at the last point not above x, so where inner points share an input level the later
    // one decides and the curve steps there.
    while (k + 1 < n && normalisedLevel (pts[k + 1]->in_dB) <= x)
        ++k;

    const auto& pk = *pts[k];
    const auto& pj = *pts[juce::jmin (k + 1, n - 1)];
    const float inK = normalisedLevel (pk.in_dB), inJ = normalisedLevel (pj.in_dB);
    const float outK = normalisedLevel (pk.out_dB), outJ = normalisedLevel (pj.out_dB);

    // Keeps a zero or negative span out of the division below.
    if (inJ <= inK)
        return outK;

    const float t = (x - inK) / (inJ - inK);

    if (pk.curveType == 1)
    {
        const float u = juce::jlimit (0.0f, 1.0f, t);
        // A quadratic Bezier with end heights 0 and 1 and curve_y as its control height. At 0.5 it
        // is the straight line; at 1 the middle of the segment rises from 0.5 to 0.75.
        return outK + (2.0f * pk.curve_y * (u - u * u) + u * u) * (outJ - outK);
    }

    return outK + (outJ - outK) * t;
}

void TessalineContour::refillCurveTable (int bank)
{
    // Each refill fills a fresh table and publishes it only when complete, so a reader never meets
    // a half-written curve.
    juce::ReferenceCountedObjectPtr<CurveTable> table (new CurveTable());

    for (int i = 0; i < curveTableSize; ++i)
    {
        const float x = (float) i / (float) (curveTableSize - 1);
        const float y = evaluateBank (x, bank);
        // A bend loaded from a file may leave the range or not be a number at all.
        table->entries[(size_t) i] = std::isfinite (y) ? juce::jlimit (0.0f, 60.0f, 60.0f - 60.0f * y)
                                                       : 60.0f - 60.0f * x;
    }

    tables[index (bank)].publish (table);
}

TessalineContour::Tables TessalineContour::acquireTables() noexcept
{
    return { tables[0].acquire(), tables[1].acquire() };
}

// Counted references are held in the locals for the whole evaluation, so a table published
// meanwhile cannot free the ones being read.
float TessalineContour::getCurveGainDb (float level, float morph) const
{
    const auto tableA = tables[0].getLatest();
    const auto tableB = tables[1].getLatest();
    return Tables { tableA.get(), tableB.get() }.getCurveGainDb (level, morph);
}

void TessalineContour::collectGarbage()
{
    for (auto& t : tables)
        t.collect();
}

//==============================================================================
void TessalineContour::saveBanks (juce::ValueTree tree)
{
    for (int bank = 0; bank < 2; ++bank)
    {
        auto& b = banks[index (bank)];
        const juce::ScopedLock sl (b.lock);
        // The count governs loading: children left in the tree by an earlier, longer bank are
        // ignored because loadBank reads only indices below it.
        tree.setProperty ("numCntlPoints" + suffix (bank), b.points.size(), nullptr);

        for (int i = 0; i < b.points.size(); ++i)
            b.points[i]->saveState (tree.getOrCreateChildWithName ("cntl" + suffix (bank) + juce::String (i), nullptr));
    }
}

void TessalineContour::loadBanks (juce::ValueTree tree)
{
    loadBank (tree, 0);
    loadBank (tree, 1);
    // Both tables are rebuilt even if a bank was absent or refused; that bank's table then comes
    // from the points it kept.
    refillCurveTable (0);
    refillCurveTable (1);
}

void TessalineContour::loadBank (juce::ValueTree tree, int bank)
{
    const auto key = "numCntlPoints" + suffix (bank);
    const int count = (int) tree.getProperty (key, -1);

    // A tree without this bank leaves the current points in place, with no log entry.
    if (count == -1)
        return;

    // The count may come from a downloaded preset: an empty or huge bank is refused.
    if (count < 1 || count > maxStoredPoints)
    {
        juce::Logger::writeToLog ("Tessaline: ignored a stored bank of " + juce::String (count) + " points");
        return;
    }

    // Points are built and sorted outside the lock, which is then held only for the swap. A failed
    // check above leaves the bank untouched.
    juce::OwnedArray<ContourPoint> loaded;

    for (int i = 0; i < count; ++i)
    {
        auto* p = loaded.add (new ContourPoint());
        auto child = tree.getChildWithName ("cntl" + suffix (bank) + juce::String (i));

        if (child.isValid())
            p->loadState (child);
    }

    // Restores the rising order evaluateBank needs. Being stable, it keeps points of equal input
    // in stored order, which matters because the later one wins there. Loaded levels are finite by
    // now, so the comparison is consistent.
    std::stable_sort (loaded.begin(), loaded.end(), [] (const ContourPoint* l, const ContourPoint* r)
                      { return l->in_dB.getValue() < r->in_dB.getValue(); });

    auto& b = banks[index (bank)];
    const juce::ScopedLock sl (b.lock);
    // The former points end up in the local array, which is destroyed after the lock is released.
    // Pointers to them are invalid once this function returns.
    b.points.swapWith (loaded);
    ++b.loads;
}
