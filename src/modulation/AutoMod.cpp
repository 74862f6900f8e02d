/*
 * Modulation flows here from a modulator's output to the parameters it is linked to. An edit
 * copies the latest published link list, changes the copy, keeps the targets' link counts in step
 * and publishes the copy. The audio thread takes that list in applyModulation, which adds the last
 * output value times the link depth to the target's block sum, so the outputs have to be processed
 * first. The same last value goes through pushDisplayValue into a queue, from which
 * getValueHistory fills a ring for drawing. Link edits run under linkEditLock; the state list has
 * stateLock, which pushDisplayValue only tries to take.
 */
#include "AutoMod.h"
#include "LinkEdits.h"

#include "parameters/MySharedData.h"
#include "base/ProductColours.h"
#include "base/UiHooks.h"

namespace
{
std::atomic<int> modulatorCounter { 0 };

// Each inner list becomes a sub-path of its own, so no stroke joins the end of one polyline to the
// start of the next.
juce::Path linePath (std::initializer_list<std::initializer_list<juce::Point<float>>> polylines)
{
    juce::Path p;

    for (const auto& line : polylines)
    {
        bool first = true;

        for (const auto& pt : line)
        {
            if (first)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);

            first = false;
        }
    }

    return p;
}

void makeBoolean (MidiParam& p, float defaultNormalised)
{
    p.getValueObject()->isInteger = true;
    // The default and the current value are set together, so the switch starts out in its default
    // position.
    p.setDefaultValue (defaultNormalised, true);
    p.setValueInternal (defaultNormalised, false);
}
} // namespace

AutoMod::ModState::ModState() = default;

//==============================================================================
AutoMod::AutoMod()
    : displayQueue (new LockFreeQueue()),
      sharedData (getSharedData())
{
    // The counter is shared by all instances and never goes down, so a number is not reused after
    // a modulator is deleted.
    const float count = (float) ++modulatorCounter;
    // Made off the message thread (a session loading), it takes the colour the style sheet starts with.
    static const auto startColour = [] {
        auto* start = UiHooks::get().startControlColour;
        return start != nullptr ? start() : juce::Colour (0xff4682b4);
    }();
    // Each new modulator turns the base hue a tenth of the circle further: the first by 0.1, the
    // third by 0.3. The eleventh turns by 1.1, which is a full circle plus 0.1, and so looks like
    // the first.
    colour = findProductColour (ProductColourIds::modulatorBase, startColour)
                 .withSaturation (0.9f)
                 .withAlpha (1.0f)
                 .withBrightness (0.9f)
                 .withRotatedHue (0.1f * count);

    // The display queue holds up to 99 values in storage for 1000.
    displayQueue->setSize (1000);
    displayQueue->setSize (100);

    makeBoolean (syncParam, 0.0f);
    syncParam.getValueObject()->setColour (juce::Colour (0xffffd700), false);
    // A click turns either on or off: their controls are switches, not knobs to drag.
    syncParam.getValueObject()->isSwitch = true;

    makeBoolean (rangeParam, 1.0f);
    auto* range = rangeParam.getValueObject();
    range->isSwitch = true;
    // An L-shaped pair of axes with a plus sign whose strokes cross at (10, 8).
    range->setIconPath (linePath ({ { { 0, 0 }, { 0, 20 }, { 16, 20 } }, { { 6, 8 }, { 14, 8 } }, { { 10, 4 }, { 10, 12 } } }));
    // A vertical axis with a horizontal one through its middle at y = 10, a plus sign above that
    // line and a minus sign below it.
    range->setAlternateIconPath (linePath ({ { { 0, 0 }, { 0, 20 } }, { { 0, 10 }, { 16, 10 } }, { { 7, 3 }, { 13, 3 } },
                                             { { 10, 0 }, { 10, 6 } }, { { 6, 16 }, { 14, 16 } } }));
    range->setColour (juce::Colour (0xffffffff), true);

    makeBoolean (loopModeParam, 1.0f);

    // An empty list is published before any edit, so the first edit already has a list to start
    // from.
    linkPublisher.publish (new ModLinkList());
}

AutoMod::~AutoMod()
{
    // Weak references to this modulator turn null here, before its members are destroyed, so their
    // holders cannot reach a half-destroyed object.
    masterReference.clear();
}

void AutoMod::setOwnState (ModState::Ptr state)
{
    // ownState holds the reference that keeps the state alive; currentState is a bare pointer and
    // owns nothing.
    ownState = state;
    currentState = state.get();
}

//==============================================================================
void AutoMod::setModState (ModState::Ptr state, bool retrigger)
{
    // A null state leaves the current one in place, but the trigger below still runs.
    if (state != nullptr && state.get() != currentState.load())
        currentState = state.get();

    trigger (retrigger);
}

void AutoMod::loadState (juce::ValueTree)
{
    // The base reads nothing from the tree; loading only drops the links, and with them their
    // counts in the targets.
    clearLinks();
}

void AutoMod::addModState (ModState::Ptr state)
{
    const juce::ScopedLock sl (stateLock);
    states.addIfNotAlreadyThere (state.get());
}

void AutoMod::removeModState (ModState::Ptr state)
{
    const juce::ScopedLock sl (stateLock);
    states.removeObject (state.get());

    // The display must not follow a state nobody keeps alive.
    if (currentState.load() == state.get())
        currentState = ownState.get();
}

int AutoMod::getNumModStates() const
{
    const juce::ScopedLock sl (stateLock);
    return states.size();
}

void AutoMod::setTypeCode (int32_t code)
{
    // The exchange returns the old code, so setting the same code again notes no edit and sends no
    // message.
    if (typeCode.exchange (code) != code)
    {
        LinkEdits::note();
        sendChangeMessage();
    }
}

juce::Component* AutoMod::createUI()
{
    if (auto* make = UiHooks::get().createBlankModUI)
        return make (this);

    return nullptr;
}

juce::String AutoMod::getDisplayName() const
{
    if (name.isNotEmpty())
        return name;

    switch (getTypeCode())
    {
        case lfoType: return "LFO";
        case envelopeFollowerType: return "Env Follower";
        case adsrType: return "ADSR";
        case stepSequencerType: return "Step Seq";
        case metaType: return "Meta";
        case curveType: return "Curve";
        case midiType: return "Midi";
        default: return "Mod";
    }
}

juce::Array<float> AutoMod::getValueHistory()
{
    // Two or fewer waiting values stay queued: the graph moves in steps of a few blocks.
    if (displayQueue->getNumReady() > 2)
    {
        const int moved = displayQueue->readIntoRing (history, historyWriteIndex);
        // The index ends up just past the newest value, which is where the oldest one sits. With
        // 70 slots, an index of 68 and 5 values moved, it becomes 73 % 70 = 3, and the loop below
        // reads slots 3 to 69 and then 0 to 2.
        historyWriteIndex = (historyWriteIndex + moved) % historySize;
    }

    juce::Array<float> result;
    result.ensureStorageAllocated (historySize);

    for (int i = 0; i < historySize; ++i)
        result.add (history[(size_t) ((historyWriteIndex + i) % historySize)]);

    return result;
}

void AutoMod::pushDisplayValue (ModState& state) noexcept
{
    // The audio thread must not wait for a thread that is adding or removing states, so when the
    // lock is taken this block's value is simply not shown.
    const juce::ScopedTryLock stl (stateLock);

    if (! stl.isLocked())
        return;

    if (states.isEmpty() || ! state.feedsDisplay)
        return;

    // Set while stateLock is held, so this cannot interleave with the part of removeModState that
    // moves currentState off a removed state.
    currentState = &state;

    const float last = state.getLastOutput();
    displayedOutput.store (last, std::memory_order_relaxed);
    displayQueue->pushSingle (last);
}

//==============================================================================
float ModLink::limitDepth (double depth) noexcept
{
    // Sessions and presets are outside input: "nan", "inf" or 1e39 must not reach a parameter.
    if (std::isnan (depth))
        return 0.0f;

    // The clamp works on the double, before narrowing, so 1e39 becomes 1 without ever being an
    // out-of-range float. It would let a NaN through, since comparisons with NaN are false, hence
    // the test above.
    return (float) juce::jlimit (-(double) maxDepth, (double) maxDepth, depth);
}

void addReleasedLinks (ReleasedLinks& list, const juce::Array<ModLink>& links)
{
    for (const auto& link : links)
    {
        auto* target = link.target.get();

        if (target == nullptr)
            continue;

        // Targets are compared, not links: links to A, A and B leave two entries, and the first
        // link to A is the one kept. Links already in the list count too, so repeated calls can
        // merge several lists.
        const bool listed = std::any_of (list.begin(), list.end(), [target] (const ModLink& l) { return l.target.get() == target; });

        if (! listed)
            list.add (link);
    }
}

//==============================================================================
void AutoMod::changeLinkCount (const ModLink& link, int delta)
{
    // A target that has been deleted took its count with it, so there is nothing to adjust.
    if (auto* target = link.target.get())
        if (auto* vo = target->getValueObject())
            vo->linkCount += delta;
}

// Callers hold linkEditLock from reading the old list until this returns; otherwise two edits
// could start from the same list and one would be lost. Suppose {A} is replaced by {} and then by
// {B} before the audio thread takes either: the second list releases A, and the third inherits A
// from it because it was not taken. Had the second been taken, A would not be handed on again.
void AutoMod::publishLinks (juce::Array<ModLink> newLinks)
{
    ModLinkList::Ptr list (new ModLinkList());
    list->links = std::move (newLinks);

    // The audio thread may skip versions: what it has not taken yet is handed on.
    if (auto latest = linkPublisher.getLatest())
    {
        if (! latest->taken.load())
            addReleasedLinks (list->released, latest->released);

        addReleasedLinks (list->released, latest->links);
    }

    linkPublisher.publish (list);
    LinkEdits::note();
}

const ModLinkList* AutoMod::acquireLinks() noexcept
{
    auto* list = linkPublisher.acquire();

    // Marks the list as seen, which tells publishLinks that its released links need no further
    // handing on. The flag is read first so that later blocks using the same list do not write to
    // it again.
    if (list != nullptr && ! list->taken.load (std::memory_order_relaxed))
        list->taken.store (true);

    return blockLinks = list;
}

ReleasedLinks AutoMod::getLinksToRelease() const
{
    ReleasedLinks result;

    if (auto latest = linkPublisher.getLatest())
    {
        // Current links go in first, so for a target found in both lists the current link is the
        // one kept.
        addReleasedLinks (result, latest->links);
        addReleasedLinks (result, latest->released);
    }

    return result;
}

juce::Array<ModLink> AutoMod::getLinks() const
{
    if (auto latest = linkPublisher.getLatest())
        return latest->links;

    return {};
}

int AutoMod::getNumLinks() const
{
    return getLinks().size();
}

void AutoMod::addLink (MidiParam* target, float depth)
{
    const juce::ScopedLock sl (linkEditLock);
    auto links = getLinks();
    // The depth is limited before the link is stored, so a depth of 1.5 is kept as 1.
    ModLink link { target, ModLink::limitDepth (depth) };
    changeLinkCount (link, 1);
    links.add (link);
    publishLinks (std::move (links));
}

void AutoMod::setLinkDepth (int index, float depth)
{
    const juce::ScopedLock sl (linkEditLock);
    auto links = getLinks();

    if (! juce::isPositiveAndBelow (index, links.size()))
        return;

    // The target stays the same, so its link count is left alone.
    links.getReference (index).depth = ModLink::limitDepth (depth);
    publishLinks (std::move (links));
}

void AutoMod::removeLink (int index)
{
    const juce::ScopedLock sl (linkEditLock);
    auto links = getLinks();

    if (! juce::isPositiveAndBelow (index, links.size()))
        return;

    // The count is lowered while the link is still in the copy, as its target is read from there.
    changeLinkCount (links.getReference (index), -1);
    links.remove (index);
    publishLinks (std::move (links));
}

void AutoMod::removeLinksWhere (const std::function<bool (const MidiParam*)>& predicate)
{
    const juce::ScopedLock sl (linkEditLock);
    auto links = getLinks();
    bool changed = false;

    // Running backwards keeps the indices still to be visited valid after a removal. The predicate
    // is given null for a link whose target is gone.
    for (int i = links.size(); --i >= 0;)
    {
        if (predicate (links.getReference (i).target.get()))
        {
            changeLinkCount (links.getReference (i), -1);
            links.remove (i);
            changed = true;
        }
    }

    if (changed)
        publishLinks (std::move (links));
}

void AutoMod::clearLinks()
{
    const juce::ScopedLock sl (linkEditLock);
    const auto links = getLinks();

    if (links.isEmpty())
        return;

    for (const auto& link : links)
        changeLinkCount (link, -1);

    // The new list is empty, but publishLinks records the old links as released in it, so the
    // audio thread still learns which targets to let go.
    publishLinks ({});
}

void AutoMod::setLinks (const juce::Array<ModLink>& newLinks)
{
    const juce::ScopedLock sl (linkEditLock);

    // The old links are counted out before the new ones are counted in. A target with one old link
    // and two new ones gets -1 and then +2, ending one higher.
    for (const auto& link : getLinks())
        changeLinkCount (link, -1);

    auto limited = newLinks;

    for (auto& link : limited)
    {
        link.depth = ModLink::limitDepth (link.depth);
        changeLinkCount (link, 1);
    }

    publishLinks (std::move (limited));
}

//==============================================================================
MetaMod::MetaMod()
{
    typeCode = metaType;
    metaParam.setUnits ("%");
    metaParam.setCurrentRange (-100.0f, 100.0f);
    metaParam.setDefaultValue (0.0f, false);
    metaParam.setUnnormalisedValue (0.0f);
    metaParam.inTopLevelProcessor = true;
}

void MetaMod::process (ModState::Ptr state)
{
    if (state == nullptr)
        return;

    // The knob's percentage becomes -1 to 1, so 50 % gives 0.5, and the whole block is filled with
    // that one value.
    const float value = metaParam.getModulatedValue() / 100.0f;
    const int n = state->output.resize (state->blockLength);
    juce::FloatVectorOperations::fill (state->output.getRawDataPointer(), value, n);
    // Comes last because it reads the final sample of the output just filled.
    pushDisplayValue (*state);
}

//==============================================================================
void applyModulation (const ModulatorSnapshot& snapshot, int blockLength) noexcept
{
    const auto& modulators = snapshot.modulators;
    const auto& states = snapshot.states;

    for (int i = 0; i < modulators.size(); ++i)
    {
        auto* m = modulators.getObjectPointerUnchecked (i);

        // Every modulator takes its links, so that links it no longer has let go of their targets.
        const auto* links = m->acquireLinks();

        // States are paired with modulators by index, so a modulator beyond the end of the state
        // list has no output to read and is passed over.
        if (! m->enabled.load() || m->getTypeCode() == AutoMod::plainType || i >= states.size() || links == nullptr)
            continue;

        auto& state = *states.getObjectPointerUnchecked (i);

        if (state.output.size() < blockLength)
            state.output.resize (blockLength); // never past the reserved storage

        const float last = state.getLastOutput();

        for (const auto& link : links->links)
        {
            if (link.depth == 0.0f)
                continue;

            auto* target = link.target.get();

            if (target == nullptr)
                continue;

            // With a last output of 0.5 and a depth of -0.5, v is -0.25: the sum drops by 0.25 and
            // the colour moves 0.25 * 0.4 = 10 % of the way. The tint ignores the sign.
            const float v = last * link.depth;
            target->modulationColour = target->modulationColour.interpolatedWith (m->colour, std::abs (v) * 0.4f);

            // Links from several modulators add up in one sum, which is not reset here. The load
            // and the store are separate steps, so no other thread may write the sum during this
            // pass.
            if (auto* vo = target->getValueObject())
                vo->blockModulationSum.store (vo->blockModulationSum.load (std::memory_order_relaxed) + v, std::memory_order_relaxed);
        }
    }
}

void syncModStates (juce::ReferenceCountedArray<AutoMod::ModState>& states, const juce::ReferenceCountedArray<AutoMod>& modulators)
{
    while (states.size() < modulators.size())
    {
        AutoMod::ModState::Ptr state (new AutoMod::ModState());
        states.add (state);
        // The state just added has the index of the first modulator that lacked one. With three
        // modulators and one state, the loop serves indices 1 and 2.
        modulators.getUnchecked (states.size() - 1)->addModState (state);
    }

    while (states.size() > modulators.size())
        states.removeLast();
}

//==============================================================================
// The shared state keeps the link source; its members that need the whole
// modulator class live with it.
void MySharedData::setLinkSource (AutoMod* modulator)
{
    // Choosing the same source again sends no change message.
    if (linkSource.get() == modulator)
        return;

    linkSource = modulator;
    sendChangeMessage();
}

AutoMod* MySharedData::getLinkSource() const
{
    return linkSource.get();
}
