/*
 * Plays a looping table of values whose shape comes from a row of steps. Editing calls change the
 * table under tableLock: drawing sets the entry where a step starts, renderTable() fills the
 * entries between starts, and publishTable() hands a copy to the audio thread. process() reads
 * only that published copy, at a position that makeClock() takes from the transport when synced,
 * or from the state's own sample counter when running free. Loading restores the parameters first
 * and then renders the table with them.
 */
#include "SeqMod.h"

#include <algorithm>
#include <cmath>

#include "parameters/MySharedData.h"
#include "modulation/ModulatorSupport.h"
#include "base/StopRequests.h"

namespace
{
// A pass never gets shorter than this many measures, which keeps the fmod and the divisions by the
// length away from zero.
constexpr double smallestLength = 1.0 / 64.0;

/** Whole numbers only. The unit interval makes the value round to the nearest whole
    number; truncation alone would turn a skewed 16 into 15.99998 and then 15. */
void makeInteger (MidiParam& p)
{
    if (auto* vo = p.getValueObject())
    {
        vo->isInteger = true;
        vo->setInterval (1.0f);
    }
}
} // namespace

SeqMod::SeqMod()
    : table ((size_t) defaultTableSize, 0.0f)
{
    typeCode = stepSequencerType;

    stepsParam.setCurrentRange (4.0f, 64.0f);
    stepsParam.setSkewForCentre (16.0);
    makeInteger (stepsParam);
    stepsParam.setDefaultValue (16.0f, false);
    stepsParam.setUnnormalisedValue (16.0f);

    // The numbers 1 to 4 are the cases of the shape switch in renderTable(), so the order of the
    // names must match them.
    shapeParam.setCurrentRange (1.0f, 4.0f);
    makeInteger (shapeParam);
    shapeParam.setDefaultValue (1.0f, false);
    shapeParam.setChoices ({ "linear", "bezier", "quad", "exp" }, false);
    shapeParam.setValueInternal (1.0f);

    skewParam.setUnits ("%");
    skewParam.setCurrentRange (-100.0f, 100.0f);
    skewParam.setDefaultValue (0.0f, false);
    skewParam.setUnnormalisedValue (0.0f);

    // These numbers select the target in renderTable(): 2 to 5 have their own cases and 1, the
    // next step, is the default branch.
    destParam.setCurrentRange (1.0f, 5.0f);
    makeInteger (destParam);
    destParam.setChoices ({ "next", "prev", "max", "min", "zero" }, false);
    destParam.setValueInternal (1.0f);

    amtParam.setUnits ("%");
    amtParam.setCurrentRange (0.0f, 100.0f);
    amtParam.setDefaultValue (100.0f, false);
    amtParam.setUnnormalisedValue (100.0f);

    lengthParam.setBeatQuantisation (3);
    lengthParam.setUnits ("");
    lengthParam.setRange (0.125f, 8.0f);
    lengthParam.setCurrentRange (0.125f, 8.0f);
    lengthParam.setSkewForCentre (1.0);
    lengthParam.setDefaultValue (1.0f, false);
    lengthParam.setUnnormalisedValue (1.0f);
    lengthParam.setChoices ({ "1/8", "1/4", "1/2", "1", "2", "4", "8" }, true);

    setOwnState (new ModState());

    {
        // publishTable() reads the table, so its callers hold the lock. Publishing here gives
        // process() a table before anything is drawn.
        const juce::ScopedLock sl (tableLock);
        publishTable();
    }

    ModulatorSupport::onMessageThread (*this, [this]
                                       {
        for (auto* p : { &stepsParam, &skewParam, &shapeParam, &amtParam, &destParam })
            p->addChangeListener (this); });
}

//==============================================================================
void SeqMod::publishTable()
{
    // Each edit goes into a new version instead of changing the published one, so a block that is
    // reading the old values is not disturbed.
    TableVersion::Ptr version (new TableVersion());
    version->values = table;
    // True when all entries equal a finite first one. process() then computes one value for the
    // block instead of interpolating each sample.
    version->flat = ! table.empty() && std::isfinite (table.front())
                    && std::all_of (table.begin(), table.end(), [first = table.front()] (float v) { return v == first; });
    tablePublisher.publish (version);
}

int SeqMod::getTableSize() const
{
    const juce::ScopedLock sl (tableLock);
    return (int) table.size();
}

std::vector<float> SeqMod::getTable() const
{
    const juce::ScopedLock sl (tableLock);
    return table;
}

float SeqMod::readTable (const float* values, int size, double position) noexcept
{
    // A negative position reads the first entry.
    if (size <= 0 || ! (position >= 0.0)) // also catches a position that is not a number
        return size > 0 && std::isfinite (values[0]) ? juce::jlimit (-1.0f, 1.0f, values[0]) : 0.0f;

    // Scaled by the size, not size - 1, because the table is a loop. With 4 entries, position
    // 0.875 gives 3.5, halfway between the last entry and the first.
    const double x = std::min (position, 1.0) * (double) size;
    int i0 = (int) x;
    const auto t = (float) (x - (double) i0);

    // Position 1 lands one past the end and reads entry 0. The fraction was taken before this
    // wrap, so it stays correct.
    if (i0 >= size)
        i0 -= size;

    const int i1 = i0 + 1 < size ? i0 + 1 : 0;
    const float v = values[i0] + t * (values[i1] - values[i0]);
    return std::isfinite (v) ? juce::jlimit (-1.0f, 1.0f, v) : 0.0f;
}

float SeqMod::getStepCurveValue (float position) const
{
    // Reads the table being edited, under the lock; process() uses the published version and so
    // does not wait here.
    const juce::ScopedLock sl (tableLock);
    return readTable (table.data(), (int) table.size(), position);
}

void SeqMod::setAllSteps (float value)
{
    const juce::ScopedLock sl (tableLock);
    // Writes the entries between steps as well and skips rendering, so the table is flat whatever
    // the target and shape settings. readTable() limits the value when it is read.
    std::fill (table.begin(), table.end(), value);
    publishTable();
}

//==============================================================================
double SeqMod::Clock::positionAt (uint64_t sampleCounter) const noexcept
{
    // A synced position was fixed when the clock was made and ignores the counter.
    if (synced)
        return syncedPosition;

    if (! (samplesPerPass > 0.0))
        return 0.0;

    // With 96000 samples per pass, a counter of 100000 is 4000 samples into the second pass, about
    // 0.042.
    const double p = std::fmod ((double) sampleCounter, samplesPerPass) / samplesPerPass;
    return juce::jlimit (0.0, 1.0, p);
}

SeqMod::Clock SeqMod::makeClock() const noexcept
{
    Clock clock;
    double length = lengthParam.getModulatedValue();
    length = std::isfinite (length) ? juce::jmax (smallestLength, length) : 1.0;

    const auto transport = ModulatorSupport::readTransport (sharedData->playHead);

    if (syncParam.getModulatedValue() != 0.0f)
    {
        // Four quarter notes make one measure here, whatever the time signature.
        double p = std::fmod (transport.ppq / 4.0, length);

        if (p < 0.0)
            p += length; // pre-roll before the song start

        clock.synced = true;
        // At quarter note 6 with a length of 2 measures, 1.5 measures have passed and the position
        // is 0.75. At quarter note -1 with length 1, -0.25 wraps to 0.75.
        clock.syncedPosition = juce::jlimit (0.0, 1.0, p / length);
        return clock;
    }

    const double sampleRate = sharedData->deviceSetup.sampleRate.get();

    // One measure at 120 bpm with 4 beats per bar lasts 2000 ms, or 96000 samples at 48000 Hz.
    if (sampleRate > 0.0)
        clock.samplesPerPass = ModulatorSupport::measuresToMs (length, transport) / 1000.0 * sampleRate;

    return clock;
}

float SeqMod::getPlayPosition (const ModState& state) const noexcept
{
    return (float) makeClock().positionAt (state.sampleCounter);
}

void SeqMod::process (ModState::Ptr statePtr)
{
    if (statePtr == nullptr || ! enabled.load() || getTypeCode() == plainType)
        return;

    auto& state = *statePtr;
    const auto* version = tablePublisher.acquire(); // this block's table
    const float* values = version != nullptr ? version->values.data() : nullptr;
    const int size = version != nullptr ? (int) version->values.size() : 0;

    const auto clock = makeClock();
    const bool bipolar = rangeParam.getModulatedValue() != 0.0f;
    const int n = ModulatorSupport::resizeOutput (state);
    auto* out = state.output.getRawDataPointer();

    // Table values run from -1 to 1. Unless the range is bipolar they are shifted to 0..1, so -1
    // becomes 0 and 0 becomes 0.5.
    auto output = [bipolar] (float v) noexcept
    { return bipolar ? v : juce::jlimit (0.0f, 1.0f, (v + 1.0f) * 0.5f); };

    if (clock.synced || ! (clock.samplesPerPass > 0.0) || (version != nullptr && version->flat))
    {
        // The position holds for the whole block, or a flat table gives the same value at
        // every position (a new sequencer's, until steps are drawn).
        const float v = readTable (values, size, clock.positionAt (state.sampleCounter));
        std::fill (out, out + n, output (v));

        // The counter moves on even when the table is flat, so steps drawn later start at the
        // right place in the pass. A synced position comes from the transport and needs no
        // counter.
        if (! clock.synced)
            state.sampleCounter += (uint64_t) n;
    }
    else
    {
        // Free-running: one sample further per sample, wrapping at the end of the pass.
        double inPass = std::fmod ((double) state.sampleCounter, clock.samplesPerPass);
        // Computed once, so the loop needs neither a division nor an fmod per sample.
        const double perSample = 1.0 / clock.samplesPerPass;

        for (int i = 0; i < n; ++i)
        {
            out[i] = output (readTable (values, size, inPass * perSample));

            // Subtracting the pass length instead of resetting to 0 keeps the fraction: with
            // 96000.5 samples per pass, 96001 continues at 0.5, so the loop does not drift.
            if ((inPass += 1.0) >= clock.samplesPerPass)
                inPass -= clock.samplesPerPass;
        }

        state.sampleCounter += (uint64_t) n;
    }

    // When running free this is where the next block begins; when synced it is still this block's
    // position.
    state.stageTime = (float) clock.positionAt (state.sampleCounter);

    if (state.feedsDisplay)
        lastPlayPosition = state.stageTime;

    pushDisplayValue (state);
}

//==============================================================================
int SeqMod::stepStart (double x, double stepWidth, int size) noexcept
{
    if (size <= 0 || ! std::isfinite (x) || ! (stepWidth > 0.0))
        return 0;

    // The distance from the start of the step to x; a negative x is wrapped forward into its step.
    double r = std::fmod (x, stepWidth);

    if (r < 0.0)
        r += stepWidth;

    // Rounding can make a step boundary look like the end of the step before. For x = 0.3 and a
    // width of 0.1, fmod gives just under 0.1; treating that as 0 keeps x in its own step.
    if (std::abs (r - stepWidth) < 0.00001)
        r = 0.0;

    // For x = 0.3, a width of 0.25 and 1024 entries, the remainder is 0.05 and the start is entry
    // 256.
    const auto entry = (int64_t) ((x - r) * (double) size);
    // The double modulo brings negative entries into range and turns position 1 into entry 0.
    return (int) (((entry % size) + size) % size);
}

int SeqMod::stepStartEntry (float position) const
{
    const double steps = juce::jmax (1.0f, stepsParam.getModulatedValue());
    const juce::ScopedLock sl (tableLock);
    return stepStart (position, 1.0 / steps, (int) table.size());
}

void SeqMod::renderTable()
{
    // Computes each entry between two step starts from the values at the starts. The start entries
    // are inputs and stay as they are, so the table can be rendered again after any setting
    // changes. The lock is held through to the publish at the end.
    const juce::ScopedLock sl (tableLock);
    const int size = (int) table.size();
    const double c = 1.0 / (double) juce::jmax (1.0f, stepsParam.getModulatedValue());
    const int dest = (int) destParam.getModulatedValue();
    const int shape = (int) shapeParam.getModulatedValue();
    const float amount = amtParam.getModulatedValue();
    const float skewPercent = skewParam.getModulatedValue();
    const double s = skewParam.getModulatedValueNormalised();
    // Stretches 0..1 to -0.1..1.1 with 0.5 unchanged, so the curved shapes bend slightly further
    // at the extremes.
    const double sBent = s * 1.2 - 0.1;

    auto at = [this, size] (int i)
    { return juce::isPositiveAndBelow (i, size) ? table[(size_t) i] : 0.0f; };

    for (int d = 0; d < size; ++d)
    {
        const double x = (double) d / (double) size;
        const double e = x - std::fmod (x, c);
        const int cur = stepStart (e, c, size);
        const int next = stepStart (e + c, c, size);
        // Adding 1 before the fmod lets the first step find the last: with 4 steps, 0 - 0.25
        // becomes 0.75.
        const int prev = stepStart (std::fmod (e - c + 1.0, 1.0), c, size);

        // Start entries are protected here. With 5 steps in 1024 entries the second start, 0.2,
        // truncates to entry 204, whose own x still falls in the first step; only the comparison
        // with next catches it. When both starts are the same entry there is nothing between them
        // to fill.
        if (d == cur || d == next || next == cur)
            continue;

        // The last step ends where the table wraps to 0, so its end counts as size: a start at 768
        // of 1024 spans 256 entries.
        const int span = (next == 0 ? size : next) - cur;

        if (span <= 0)
            continue;

        const double h = at (cur);
        double l = at (next);
        const double t = (double) (d - cur) / (double) span;

        // l already holds the next step's value, which the default branch keeps.
        switch (dest)
        {
            case 2:
                l = at (prev);
                break;
            case 3:
                l = 1.0;
                break;
            case 4:
                l = -1.0;
                break;
            case 5:
                l = 0.0;
                break;
            default:
                break;
        }

        // Moves the target back toward the step's own value: at 50, h = 0.2 and l = 1 give 0.6. At
        // 0 the step stays level.
        if (amount != 100.0f)
            l = amount / 100.0 * (l - h) + h;

        const double w = juce::jlimit (0.0, 1.0, t);
        double u;

        switch (shape)
        {
            case 1:
                // A skew of 0 gives a straight line to the target. At 50 the slope doubles and the
                // target is reached halfway; at -50 the slope is 0 and the step holds its value.
                u = h + t * ((1.0 + skewPercent * 2.0 / 100.0) * (l - h));
                break;
            case 2:
                // A quadratic Bezier from 0 to 1 with its control value at sBent. At 0.5 the terms
                // reduce to w, a straight line.
                u = (2.0 * sBent * (w - w * w) + w * w) * (l - h) + h;
                break;
            case 3:
                // Blends from a curve bent by sBent to one bent the opposite way as t grows, which
                // gives an S shape. At 0.5 both halves are straight.
                u = ((2.0 * sBent * (w - w * w) + w * w) * (1.0 - t) + (2.0 * (1.0 - sBent) * (w - w * w) + w * w) * t) * (l - h) + h;
                break;
            case 4:
                // The exponent runs from 0.25 to 4 as s goes from 0 to 1, so low values rise early
                // and high values rise late.
                u = std::pow (t, s * 3.75 + 0.25) * (l - h) + h;
                break;
            default:
                u = 0.0;
                break;
        }

        // Steep skews can pass the target, so the result is limited to the table's range.
        table[(size_t) d] = std::isfinite (u) ? (float) juce::jlimit (-1.0, 1.0, u) : 0.0f;
    }

    publishTable();
}

void SeqMod::setDrawing (bool shouldDraw)
{
    const juce::ScopedLock sl (tableLock);
    drawing = shouldDraw;

    // Forgetting the last entry keeps the next stroke from being joined to this one.
    if (! shouldDraw)
        lastDrawnEntry = -1;
}

bool SeqMod::isDrawing() const
{
    const juce::ScopedLock sl (tableLock);
    return drawing;
}

void SeqMod::setRecordSource (MidiParam* source) noexcept
{
    // Only whether there is a source is recorded; the pointer itself is not kept.
    recording = source != nullptr;
    recordSourceChanged = true;
}

void SeqMod::drawStepValue (float position, float value)
{
    {
        const juce::ScopedLock sl (tableLock);
        const int size = (int) table.size();
        const double c = 1.0 / (double) juce::jmax (1.0f, stepsParam.getModulatedValue());
        // Snaps to the start of the step under the position: with 16 steps in 1024 entries, 0.3
        // lies in the fifth step and gives entry 256.
        const int entry = stepStart (position, c, size);
        value = std::isfinite (value) ? juce::jlimit (-1.0f, 1.0f, value) : 0.0f;

        if (drawing && lastDrawnEntry != -1 && lastDrawnEntry != entry && lastDrawnEntry < size)
        {
            // Fill the steps skipped since the last drawn one, the shorter way round the loop.
            const int dist = std::abs (lastDrawnEntry - entry);
            // From entry 960 to 64 of 1024 the distance is 896, more than half, so the walk goes
            // up across the end and covers 128 entries.
            const bool wraps = dist > size / 2;
            const int span = wraps ? size - dist : dist;
            const int direction = (entry > lastDrawnEntry) != wraps ? 1 : -1;
            const float from = table[(size_t) lastDrawnEntry];

            for (int k = 0, walked = lastDrawnEntry; span > 0 && k <= span && walked != entry; ++k)
            {
                // The walk visits single entries, but each write goes to the start of the step
                // around it. The last write in a step stays, and both ends of the stroke are left
                // out so they keep their drawn values.
                const int start = stepStart ((double) walked / (double) size, c, size);

                if (start != lastDrawnEntry && start != entry)
                    table[(size_t) start] = from + (value - from) * (float) k / (float) span;

                // Adding size first keeps the index from going negative when walking down past 0.
                walked = (walked + direction + size) % size;
            }
        }

        table[(size_t) entry] = value;
        lastDrawnEntry = entry;
    }

    // The edits above publish nothing themselves, so the audio thread receives the new steps
    // together with the segments between them.
    renderTable();
}

//==============================================================================
bool SeqMod::parseAutoData (const juce::var& data, std::vector<float>& values)
{
    values.clear();

    auto accept = [&values] (float v)
    {
        if (! std::isfinite (v))
            return false;

        values.push_back (v);
        return true;
    };

    // Accepts either an array of numbers or text with numbers separated by spaces. One bad value
    // rejects the whole list, and values may then be partly filled, so use it only when this
    // returns true.
    if (const auto* array = data.getArray())
    {
        // Refusing an empty list means a loaded table has at least one entry.
        if (array->isEmpty() || array->size() > maxTableSize)
            return false;

        for (const auto& element : *array)
            if (! accept ((float) (double) element))
                return false;

        return true;
    }

    auto parts = juce::StringArray::fromTokens (data.toString(), " ", "");
    parts.removeEmptyStrings();

    if (parts.isEmpty() || parts.size() > maxTableSize)
        return false;

    for (const auto& part : parts)
        if (! accept (part.getFloatValue())) // text that does not parse reads as 0
            return false;

    return true;
}

std::array<MidiParam*, 8> SeqMod::getStoredParams() noexcept
{
    return { &stepsParam, &shapeParam, &skewParam, &destParam, &amtParam, &rangeParam, &syncParam, &lengthParam };
}

void SeqMod::loadState (juce::ValueTree tree)
{
    clearLinks();

    // Stopping here leaves the parameters and the table as they were; the links are already
    // cleared.
    if (currentThreadAskedToStop())
        return;

    // These come before the table because renderTable() below uses the step count, shape, skew,
    // target and amount.
    for (auto* p : getStoredParams())
        p->loadState (tree);

    const auto data = tree.getProperty ("autoData");
    const bool absent = data.isVoid() || (! data.isArray() && data.toString().trim().isEmpty());
    std::vector<float> values;
    // Parsing happens before the lock is taken, so other users of the table wait only for the
    // swap.
    const bool parsed = ! absent && parseAutoData (data, values);

    {
        const juce::ScopedLock sl (tableLock);

        // Without data the table keeps its size and is zeroed, while unusable data also brings
        // back the default size.
        if (absent)
            std::fill (table.begin(), table.end(), 0.0f);
        else if (parsed)
            table = std::move (values);
        else
            table.assign ((size_t) defaultTableSize, 0.0f); // empty, oversized or not finite

        // An entry remembered from the old table may not exist in the new one.
        lastDrawnEntry = -1;
    }

    renderTable();
}

void SeqMod::saveState (juce::ValueTree tree)
{
    for (auto* p : getStoredParams())
        p->saveState (tree);

    juce::String text;

    {
        const juce::ScopedLock sl (tableLock);
        juce::StringArray parts;

        // Four decimals per value, so 0.123456 is saved as 0.1235. All entries are written, and
        // loading renders those between the step starts again.
        for (auto v : table)
            parts.add (juce::String (v, 4));

        text = parts.joinIntoString (" ");
    }

    tree.setProperty ("autoData", text, nullptr);
}
