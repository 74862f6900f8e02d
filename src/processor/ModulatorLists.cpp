#include "ModulatorLists.h"
#include "base/Ids.h"
#include "modulation/LinkEdits.h"
#include "parameters/ParameterEdits.h"
#include "modulation/MidiMod.h"

#include <algorithm>
#include <array>
#include <utility>

namespace
{
/** The pass each modulator list last applied, for the lists of every processor in the process
    (a slot module's list applies in the middle of its top level's block): a target stamped with a
    later pass was applied since by another list. Lock-free and fixed in size, so nothing is
    allocated on the audio thread; a list without a place of its own (more than 256 at once)
    reads 0 and applies as if alone. */
class LastPasses
{
public:
    /** Stores the list's pass and returns its previous one (0: none). */
    uint32_t exchange (const void* list, uint32_t pass) noexcept
    {
        if (auto* slot = find (list, true))
            return slot->pass.exchange (pass, std::memory_order_relaxed);

        return 0;
    }

    void forget (const void* list) noexcept
    {
        if (auto* slot = find (list, false))
        {
            slot->pass.store (0, std::memory_order_relaxed);
            slot->list.store (nullptr, std::memory_order_release);
        }
    }

private:
    struct Slot
    {
        std::atomic<const void*> list { nullptr };
        std::atomic<uint32_t> pass { 0 };
    };

    Slot* find (const void* list, bool claim) noexcept
    {
        for (auto& slot : slots)
        {
            const void* held = slot.list.load (std::memory_order_acquire);

            if (held == list)
                return &slot;

            if (claim && held == nullptr && slot.list.compare_exchange_strong (held, list))
                return &slot;
        }

        return nullptr;
    }

    std::array<Slot, 256> slots;
};

LastPasses& lastPasses()
{
    static LastPasses passes;
    return passes;
}

/** Marks, in a restored modulator's copy of its stored links, the entries whose targets were not there yet. */
const juce::Identifier waitingMark { "waitingForTarget" };

/** One of a modulator's links in stored order: a link, or a stored entry still waiting for its target. */
struct OrderedLink
{
    ModLink link;
    juce::ValueTree waitingEntry;
};

/** The links of a modulator with waiting ones, in the order they were stored: each stored entry
    as the link it made (found among the current ones by its target), or, once its target has
    come, as a new link, or still waiting; then the current links the stored ones do not name
    (made since). A link the user removed meanwhile does not come back. */
std::vector<OrderedLink> orderLinks (const juce::Array<ModLink>& current, const juce::ValueTree& stored, const ModulatorLists::FindTarget& find)
{
    using State = ModulatorLists::FoundTarget::State;
    std::vector<OrderedLink> ordered;
    std::vector<bool> used ((size_t) current.size(), false);

    for (const auto& entry : stored)
    {
        const bool wasWaiting = entry.getProperty (waitingMark, false);
        const auto found = find (entry);

        if (found.state == State::notYet)
        {
            if (wasWaiting)
                ordered.push_back ({ {}, entry });

            continue;
        }

        if (found.state == State::gone || found.param == nullptr)
            continue;

        const auto* vo = found.param->getValueObject();
        int match = -1;

        for (int j = 0; j < current.size() && match < 0; ++j)
            if (auto* t = current.getReference (j).target.get(); ! used[(size_t) j] && t != nullptr && t->getValueObject() == vo)
                match = j;

        if (match >= 0)
        {
            used[(size_t) match] = true;
            ordered.push_back ({ current[match], {} });
        }
        else if (wasWaiting)
        {
            ordered.push_back ({ { found.param, ModLink::limitDepth (entry.getProperty (Ids::scalar, 0.0)) }, {} });
        }
    }

    for (int j = 0; j < current.size(); ++j)
        if (! used[(size_t) j])
            ordered.push_back ({ current[j], {} });

    return ordered;
}

void applyGroup (const ModulatorSnapshot* snapshot, uint32_t pass, uint32_t previous) noexcept;
} // namespace

ModulatorLists::ModulatorLists (KindFactory factory, juce::ChangeBroadcaster& changedBroadcaster)
    : makeModulator (std::move (factory)), changed (changedBroadcaster)
{
    for (auto* group : { &main, &meta, &midi })
    {
        const juce::ScopedLock l1 (group->listLock);
        const juce::ScopedLock l2 (group->stateLock);

        // The placeholder that getOrCreate fills first.
        if (group == &main)
            group->list.add (new AutoMod());

        group->publish();
    }
}

int ModulatorLists::storedParamIndex (const juce::ValueTree& link)
{
    const auto& v = link.getProperty (Ids::paramIndex, -1);

    if (v.isInt() || v.isInt64() || v.isBool())
        return (int) v;

    const auto text = v.toString().trim();
    const auto d = (double) v;

    if (text.isEmpty() || ! text.containsOnly ("0123456789-+.eE") || ! std::isfinite (d) || d != std::floor (d) || std::abs (d) > 1.0e9)
        return -1;

    return (int) d;
}

ModulatorLists::~ModulatorLists()
{
    lastPasses().forget (this);
}

juce::ReferenceCountedArray<AutoMod> ModulatorLists::Group::copyList() const
{
    const juce::ScopedLock sl (listLock);
    return list;
}

juce::ReferenceCountedArray<AutoMod> ModulatorLists::getModulators() const { return main.copyList(); }
juce::ReferenceCountedArray<AutoMod> ModulatorLists::getMetaModulators() const { return meta.copyList(); }
juce::ReferenceCountedArray<AutoMod> ModulatorLists::getMidiModulators() const { return midi.copyList(); }

void ModulatorLists::removeLinksTo (const juce::Array<const MidiParam*>& retired)
{
    for (auto* group : { &main, &meta, &midi })
    {
        const juce::ScopedLock sl (group->listLock);

        for (auto* m : group->list)
            m->removeLinksWhere ([&retired] (const MidiParam* target) { return retired.contains (target); });
    }

    changed.sendChangeMessage();
}

void ModulatorLists::save (juce::ValueTree& session, const DescribeTarget& describe, const FindTarget& find)
{
    saveGroup (session, main, "numOfMods", "mod", describe, find);
    saveGroup (session, meta, "numOfMetaMods", "metaMod", describe, find);
    saveGroup (session, midi, "numOfMidiMods", "midiMod", describe, find);
}

bool ModulatorLists::restore (const juce::ValueTree& session, const FindTarget& find, const std::function<bool()>& shouldStop)
{
    {
        // Links the last session left waiting are that session's.
        const juce::ScopedLock sl (waitingLock);
        waiting.clear();
        anyWaiting = false;
    }

    // Every list first, then the links: a link may name a meta knob that the session adds.
    juce::Array<std::pair<AutoMod::Ptr, juce::ValueTree>> linked;

    if (! restoreMain (session, shouldStop, linked))
        return false;

    restoreGroup (meta, session, "numOfMetaMods", "metaMod", linked);
    restoreGroup (midi, session, "numOfMidiMods", "midiMod", linked);

    for (const auto& [m, stored] : linked)
        restoreLinks (*m, stored, find);

    return true;
}

void ModulatorLists::restoreLinks (AutoMod& m, const juce::ValueTree& stored, const FindTarget& find)
{
    juce::Array<ModLink> links;
    juce::ValueTree kept;

    for (const auto& entry : stored)
    {
        const auto found = find (entry);

        if (found.state == FoundTarget::State::found && found.param != nullptr)
        {
            links.add ({ found.param, ModLink::limitDepth (entry.getProperty (Ids::scalar, 0.0)) });
        }
        else if (found.state == FoundTarget::State::notYet)
        {
            if (! kept.isValid())
                kept = stored.createCopy();

            kept.getChild (stored.indexOf (entry)).setProperty (waitingMark, true, nullptr);
        }
    }

    m.setLinks (links);

    if (kept.isValid())
    {
        const juce::ScopedLock sl (waitingLock);
        waiting.push_back ({ &m, kept });
        anyWaiting = true;
    }
}

void ModulatorLists::resolveWaitingLinks (const FindTarget& find)
{
    std::vector<WaitingLinks> records;

    {
        const juce::ScopedLock sl (waitingLock);
        records = waiting;
    }

    for (const auto& record : records)
    {
        auto* m = record.modulator.get();
        const auto ordered = m != nullptr ? orderLinks (m->getLinks(), record.stored, find) : std::vector<OrderedLink>();

        if (std::any_of (ordered.begin(), ordered.end(), [] (const OrderedLink& l) { return l.waitingEntry.isValid(); }))
            continue;

        const juce::ScopedLock sl (waitingLock);
        const auto held = std::find_if (waiting.begin(), waiting.end(), [&] (const WaitingLinks& w) { return w.stored == record.stored; });

        // A restore since has replaced it.
        if (held == waiting.end())
            continue;

        waiting.erase (held);

        if (m != nullptr)
        {
            juce::Array<ModLink> links;

            for (const auto& l : ordered)
                links.add (l.link);

            m->setLinks (links);
        }
    }

    const juce::ScopedLock sl (waitingLock);
    anyWaiting = ! waiting.empty();
}

bool ModulatorLists::restoreMain (const juce::ValueTree& session, const std::function<bool()>& shouldStop,
                                  juce::Array<std::pair<AutoMod::Ptr, juce::ValueTree>>& linked)
{
    const int n = juce::jlimit (0, 256, (int) session.getProperty ("numOfMods", 4));
    setCount (n);

    for (int i = 0; i < n; ++i)
    {
        if (shouldStop())
            return false;

        auto child = session.getChildWithName ("mod" + juce::String (i));
        auto current = getModulators()[i];

        if (child.hasProperty (Ids::modType))
        {
            const int type = child.getProperty (Ids::modType);

            if (current != nullptr && current->locked && current->getTypeCode() != type)
                continue;

            setType (i, type);
            auto m = getModulators()[i];

            if (m == nullptr)
                continue;

            m->loadState (child);
            linked.add ({ m, child.getChildWithName (Ids::modLinks) });
        }
        else if (child.getNumChildren() == 0 && child.getNumProperties() == 0)
        {
            if (current == nullptr || ! current->locked)
                setType (i, AutoMod::plainType);
        }
        else
        {
            // Older sessions name the kind only by what the modulator stored.
            int type = -1;

            if (child.getChildWithName ("Phase").isValid())
                type = AutoMod::lfoType;
            else if (child.getChildWithName ("Attack").isValid())
                type = AutoMod::adsrType;
            else if (child.getChildWithName ("Steps").isValid())
                type = AutoMod::stepSequencerType;
            else if (child.hasProperty ("midiType"))
                type = AutoMod::midiType;

            if (type >= 0)
            {
                setType (i, type);

                if (auto m = getModulators()[i])
                    m->loadState (child);
            }
        }
    }

    return true;
}

//==============================================================================
void ModulatorLists::takeEditedLists() noexcept
{
    // Take over edited lists only when their locks are free; otherwise keep the last ones.
    for (auto* group : { &main, &meta, &midi })
    {
        // Every publish marks its group dirty (and all start dirty), so a clean group has
        // nothing new, even when nothing was ever published: no try-locks every block.
        if ((dirtyBits.load (std::memory_order_acquire) & group->dirtyBit) == 0)
            continue;

        const juce::ScopedTryLock listLock (group->listLock);

        if (! listLock.isLocked())
            continue;

        const juce::ScopedTryLock stateLock (group->stateLock);

        if (! stateLock.isLocked())
            continue;

        group->work = group->published.acquire();

        if (group->work != nullptr)
            group->work->taken.store (true);

        // A list taken over may have something to run: the idle mark goes with the bit.
        dirtyBits.fetch_and ((int32_t) (listBits & ~(uint32_t) group->dirtyBit));
    }
}

bool ModulatorLists::hasMainModulators() noexcept
{
    if (isIdle())
        return false;

    takeEditedLists();

    // A placeholder (a plain modulator) produces nothing and reads nothing.
    if (const auto* mods = main.work)
        for (const auto* m : mods->modulators)
            if (m->getTypeCode() != AutoMod::plainType)
                return true;

    return false;
}

void ModulatorLists::run (int n, float inputLevel) noexcept
{
    // Such a block would sum nothing, and applyToParameters() would find nothing it ran.
    if (isIdle())
        return;

    // Read before any list or link is taken: an edit published after this is seen next block.
    const auto linkEdits = LinkEdits::count();
    takeEditedLists();

    if (auto* metas = meta.work)
    {
        for (int i = 0; i < juce::jmin (metas->modulators.size(), metas->states.size()); ++i)
        {
            auto* state = metas->states.getObjectPointerUnchecked (i);
            state->blockLength = n;
            metas->modulators.getObjectPointerUnchecked (i)->process (state);
        }
    }

    if (auto* mods = main.work)
    {
        for (int i = 0; i < juce::jmin (mods->modulators.size(), mods->states.size()); ++i)
        {
            auto* state = mods->states.getObjectPointerUnchecked (i);
            state->blockLength = n;
            state->inputLevel = inputLevel;

            // A placeholder produces nothing (every kind returns at once for one); the call
            // alone would count the state's references up and down, two locked operations.
            if (auto* m = mods->modulators.getObjectPointerUnchecked (i); m->getTypeCode() != AutoMod::plainType)
                m->process (state);
        }
    }

    for (auto* group : { &main, &meta, &midi })
        if (group->work != nullptr && (group != &midi || ! group->work->modulators.isEmpty()))
            applyModulation (*group->work, n);

    ran = true;

    // Meta knobs and MIDI modulators always run; the main list runs nothing while it holds
    // only placeholders whose links (current and let go) are empty.
    const auto idle = [this]
    {
        for (const auto* group : { &meta, &midi })
            if (group->work != nullptr && ! group->work->modulators.isEmpty())
                return false;

        for (const auto* group : { &main, &meta, &midi })
            if (group->work != nullptr && ! group->work->released.isEmpty())
                return false;

        if (const auto* mods = main.work)
            for (const auto* m : mods->modulators)
                if (const auto* links = m->getBlockLinks();
                    m->getTypeCode() != AutoMod::plainType || (links != nullptr && ! (links->links.isEmpty() && links->released.isEmpty())))
                    return false;

        return true;
    }();

    // Written only when it changes; the editors' dirty bits are kept as they are.
    const uint32_t mark = idle ? idleMarkFor (linkEdits) : 0;
    auto bits = dirtyBits.load (std::memory_order_relaxed);

    while (((uint32_t) bits & ~listBits) != mark
           && ! dirtyBits.compare_exchange_weak (bits, (int32_t) (((uint32_t) bits & listBits) | mark)))
    {
    }
}

void ModulatorLists::publishMetaKnobModulation() noexcept
{
    if (const auto* metas = meta.work)
        for (auto* m : metas->modulators)
            if (auto* knob = dynamic_cast<MetaMod*> (m))
                if (auto* vo = knob->metaParam.getValueObject())
                    vo->publishModulation();
}

AutoMod::Ptr ModulatorLists::add (int typeCode)
{
    auto& group = main;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    auto modulator = makeModulator (typeCode);

    if (modulator == nullptr)
        return nullptr;

    group.list.add (modulator);
    AutoMod::ModState::Ptr state (new AutoMod::ModState());
    modulator->addModState (state);
    group.states.insert (group.list.size() - 1, state);
    group.publish();
    markDirty (group);
    return modulator;
}

juce::ReferenceCountedObjectPtr<MetaMod> ModulatorLists::addMeta()
{
    auto& group = meta;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    juce::ReferenceCountedObjectPtr<MetaMod> knob (new MetaMod());
    group.list.add (knob.get());
    group.publish();
    markDirty (group);
    return knob;
}

void ModulatorLists::setType (int index, int typeCode)
{
    auto& group = main;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    auto old = group.list[index];

    if (old != nullptr && (old->locked || old->getTypeCode() == typeCode))
        return;

    if (old != nullptr)
        old->clearLinks(); // releases the targets' link counts

    auto modulator = makeModulator (typeCode);

    if (modulator == nullptr || typeCode == AutoMod::metaType || typeCode == AutoMod::midiType)
        modulator = new AutoMod();

    if (auto state = group.states[index])
    {
        if (old != nullptr)
            old->removeModState (state);

        modulator->addModState (state);
    }

    if (juce::isPositiveAndBelow (index, group.list.size()))
        group.list.set (index, modulator);
    else
        group.list.add (modulator);

    // A modulator of the reserved MIDI kind always stays last.
    auto moveToEnd = [&group] (int i)
    {
        group.list.move (i, group.list.size() - 1);

        if (i < group.states.size())
            group.states.move (i, group.states.size() - 1);
    };

    const int placed = juce::isPositiveAndBelow (index, group.list.size()) ? index : group.list.size() - 1;

    if (typeCode == AutoMod::midiType)
    {
        if (placed != group.list.size() - 1)
            moveToEnd (placed);
    }
    else
    {
        for (int i = 0; i < group.list.size() - 1; ++i)
        {
            if (group.list.getObjectPointerUnchecked (i)->getTypeCode() == AutoMod::midiType)
            {
                moveToEnd (i);
                break;
            }
        }
    }

    if (old != nullptr)
        DeferredRelease::retain (old.get());

    group.publish();
    markDirty (group);
}

void ModulatorLists::setCount (int n)
{
    auto& group = main;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    group.trimTo (n);

    while (group.list.size() < n)
        group.list.add (new AutoMod());

    group.publish();
    markDirty (group);
}

void ModulatorLists::remove (int index)
{
    auto& group = main;
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    if (group.list.size() == 1)
    {
        auto* only = group.list.getObjectPointerUnchecked (0);
        only->clearLinks();
        only->setTypeCode (AutoMod::plainType);
    }
    else if (juce::isPositiveAndBelow (index, group.list.size()))
    {
        auto removed = group.list[index];
        removed->clearLinks();

        if (index < group.states.size())
        {
            removed->removeModState (group.states[index]);
            group.states.remove (index);
        }

        group.list.remove (index);
        DeferredRelease::retain (removed.get());
    }

    group.publish();
    markDirty (group);
}

AutoMod::Ptr ModulatorLists::getOrCreate (int type, MidiParam* target)
{
    auto& group = main;
    const juce::ScopedLock l1 (group.listLock);

    auto linksTo = [target] (const AutoMod& m, bool activeOnly)
    {
        for (const auto& link : m.getLinks())
            if ((! activeOnly || link.depth != 0.0f) && link.target != nullptr && target != nullptr
                && link.target->getValueObject() == target->getValueObject())
                return true;

        return false;
    };

    auto adopt = [target] (AutoMod& m)
    {
        m.ownerParam = target;

        if (target == nullptr)
            return;

        const auto links = m.getLinks();

        // GCC 12 flags the atomic load in getValueObject() as an overflow once inlined here; it is not.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wstringop-overflow")
        for (int i = 0; i < links.size(); ++i)
        {
            if (links[i].target != nullptr && links[i].target->getValueObject() == target->getValueObject())
            {
                m.setLinkDepth (i, 1.0f);
                return;
            }
        }
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE

        m.addLink (target, 1.0f);
    };

    if (target != nullptr)
        for (auto* m : group.list)
            if (m->getTypeCode() == type && m->ownerParam.get() == target)
                return m;

    // GCC 12 flags the atomic load in getTypeCode() as an overflow once inlined here; it is not.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wstringop-overflow")
    for (int i = 0; i < group.list.size(); ++i)
    {
        auto m = group.list[i];

        if (m->getTypeCode() == AutoMod::plainType)
        {
            setType (i, type);
            auto converted = group.list[i];

            if (target != nullptr)
            {
                converted->addLink (target, 1.0f);
                converted->ownerParam = target;
            }

            return converted;
        }

        if (m->getTypeCode() != type)
            continue;

        if (auto* owner = m->ownerParam.get(); owner != nullptr && owner != target)
            continue;

        if (target == nullptr)
            return m;

        const auto links = m->getLinks();
        const bool hasActiveLinks = std::any_of (links.begin(), links.end(), [] (const ModLink& l) { return l.depth != 0.0f; });

        if (! hasActiveLinks)
        {
            if (m->locked)
                continue;

            adopt (*m);
            return m;
        }

        if (linksTo (*m, true))
        {
            m->ownerParam = target;
            return m;
        }
    }
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    auto created = add (type);

    if (created != nullptr && target != nullptr)
    {
        created->addLink (target, 1.0f);
        created->ownerParam = target;
    }

    return created;
}

void ModulatorLists::applyRanBlock() noexcept
{
    // Without links, current or released, there is nothing to apply or let go, and no
    // pass to number (a locked increment every block would drain the store buffer).
    auto hasWork = [] (const ModulatorSnapshot* s)
    {
        if (s == nullptr)
            return false;

        if (! s->released.isEmpty())
            return true;

        for (const auto* m : s->modulators)
            if (const auto* links = m->getBlockLinks(); links != nullptr && ! (links->links.isEmpty() && links->released.isEmpty()))
                return true;

        return false;
    };

    if (! (hasWork (main.work) || hasWork (meta.work) || hasWork (midi.work)))
        return;

    // Unique across processors, so a target shared with another processor is not mistaken as done.
    static std::atomic<uint32_t> passCounter { 0 };
    uint32_t pass = 0;

    while (pass == 0) // 0 marks a target no pass holds
        pass = passCounter.fetch_add (1) + 1;

    const auto previous = lastPasses().exchange (this, pass);

    for (auto* group : { &main, &meta, &midi })
        applyGroup (group->work, pass, previous);

    for (auto* group : { &main, &meta, &midi })
        releaseStaleTargets (group->work, pass);

    // A sum can move a target's offset and leave its value as it was (held at the
    // end of its range), so the display learns of the pass itself. Every pass has
    // its own number: a store always changes what a reader last saw.
    modulator_lists::detail::lastAppliedPass.store (pass, std::memory_order_release);
}

namespace
{
/** A group's block sums onto its targets; previous is the applying list's last pass (0: none known). */
void applyGroup (const ModulatorSnapshot* snapshot, uint32_t pass, uint32_t previous) noexcept
{
    if (snapshot == nullptr)
        return;

    for (int i = 0; i < snapshot->modulators.size(); ++i)
    {
        auto* m = snapshot->modulators.getObjectPointerUnchecked (i);

        if (! m->enabled.load() || m->getTypeCode() == AutoMod::plainType || i >= snapshot->states.size())
            continue;

        // The list the block's sums came from, not one published since.
        const auto* links = m->getBlockLinks();

        if (links == nullptr)
            continue;

        for (const auto& link : links->links)
        {
            auto* target = link.target.get();

            if (link.depth == 0.0f || target == nullptr)
                continue;

            auto* vo = target->getValueObject();

            // Several links to one parameter: the first applies the total, even when it is 0.
            if (vo == nullptr || vo->modulationPass == pass)
                continue;

            // Another processor's list (a slot effect's, earlier in this block) has applied this
            // block's total already, this list's share included: the zero left is not the value.
            const float sum = vo->blockModulationSum.load (std::memory_order_relaxed);

            if (sum == 0.0f && previous != 0 && vo->modulationPass > previous)
            {
                vo->modulationPass = pass;
                continue;
            }

            target->applyModulationSum (sum);
            vo->blockModulationSum.store (0.0f, std::memory_order_relaxed);
            vo->modulationPass = pass;
        }
    }
}
} // namespace

void ModulatorLists::applyGroupToParameters (const ModulatorSnapshot* snapshot, uint32_t pass) noexcept
{
    applyGroup (snapshot, pass, 0);
}

void ModulatorLists::releaseStaleTargets (const ModulatorSnapshot* snapshot, uint32_t pass) noexcept
{
    if (snapshot == nullptr)
        return;

    // Targets that modulation formed before but no link fed in this pass go back to their base value.
    auto release = [pass] (const juce::Array<ModLink>& links)
    {
        for (const auto& link : links)
        {
            auto* target = link.target.get();
            auto* vo = target != nullptr ? target->getValueObject() : nullptr;

            if (vo == nullptr || vo->modulationPass == 0 || vo->modulationPass == pass)
                continue;

            // Another processor's modulators (the top level's, for a slot effect's parameter)
            // have summed into it this block and apply it after this: their sum is not let go.
            if (vo->blockModulationSum.load (std::memory_order_relaxed) != 0.0f)
                continue;

            target->applyModulationSum (0.0f);
            vo->modulationPass = 0;
        }
    };

    for (auto* m : snapshot->modulators)
    {
        if (const auto* links = m->getBlockLinks())
        {
            release (links->links);
            release (links->released);
        }
    }

    release (snapshot->released);
}

void ModulatorLists::Group::trimTo (int n)
{
    while (list.size() > juce::jmax (0, n))
    {
        auto removed = list.getLast();
        removed->clearLinks();
        list.removeLast();
        DeferredRelease::retain (removed.get());
    }
}

void ModulatorLists::Group::publish()
{
    syncModStates (states, list);
    ModulatorSnapshot::Ptr snapshot (new ModulatorSnapshot());
    snapshot->modulators.addArray (list);
    snapshot->states.addArray (states);

    // Modulators that leave the list hand their targets on, so that those let go of the offset.
    if (auto previous = published.getLatest())
    {
        if (! previous->taken.load())
            addReleasedLinks (snapshot->released, previous->released);

        for (auto* m : previous->modulators)
            if (! list.contains (m))
                addReleasedLinks (snapshot->released, m->getLinksToRelease());
    }

    published.publish (snapshot);
}

void ModulatorLists::markDirty (Group& group)
{
    dirtyBits.fetch_or (group.dirtyBit);
    changed.sendChangeMessage();
}

void ModulatorLists::saveGroup (juce::ValueTree& session, Group& group, const char* countKey, const char* childPrefix,
                                const DescribeTarget& describe, const FindTarget& find)
{
    const juce::ScopedLock sl (group.listLock);
    session.setProperty (countKey, group.list.size(), nullptr);

    for (int i = 0; i < group.list.size(); ++i)
    {
        auto* m = group.list.getObjectPointerUnchecked (i);
        auto child = session.getOrCreateChildWithName (juce::String (childPrefix) + juce::String (i), nullptr);
        child.setProperty (Ids::modType, m->getTypeCode(), nullptr);
        m->saveState (child);

        // Links still waiting for their targets are stored as they were read, in their place.
        juce::ValueTree stored;

        if (anyWaiting.load())
        {
            const juce::ScopedLock wl (waitingLock);

            for (const auto& w : waiting)
                if (w.modulator.get() == m)
                    stored = w.stored;
        }

        std::vector<OrderedLink> ordered;

        if (stored.isValid())
            ordered = orderLinks (m->getLinks(), stored, find);
        else
            for (const auto& link : m->getLinks())
                ordered.push_back ({ link, {} });

        if (ordered.empty())
            continue;

        auto linksTree = child.getOrCreateChildWithName (Ids::modLinks, nullptr);

        for (const auto& item : ordered)
        {
            juce::ValueTree entry (Ids::link);

            if (item.waitingEntry.isValid())
            {
                entry.copyPropertiesFrom (item.waitingEntry, nullptr);
                entry.removeProperty (waitingMark, nullptr);
            }
            else if (auto* target = item.link.target.get())
            {
                if (describe (target->getValueObject(), entry))
                    entry.setProperty (Ids::scalar, (double) item.link.depth, nullptr);
                else
                    entry.removeAllProperties (nullptr);
            }

            linksTree.appendChild (entry, nullptr);
        }
    }
}

void ModulatorLists::restoreGroup (Group& group, const juce::ValueTree& session, const char* countKey, const char* childPrefix,
                                   juce::Array<std::pair<AutoMod::Ptr, juce::ValueTree>>& linked)
{
    // Meta and MIDI modulators are rebuilt from their stored count and kinds.
    const int n = juce::jlimit (0, 256, (int) session.getProperty (countKey, 0));
    const juce::ScopedLock l1 (group.listLock);
    const juce::ScopedLock l2 (group.stateLock);

    group.trimTo (n);

    while (group.list.size() < n)
        group.list.add (&group == &meta ? static_cast<AutoMod*> (new MetaMod()) : new AutoMod());

    for (int i = 0; i < n; ++i)
    {
        const auto child = session.getChildWithName (juce::String (childPrefix) + juce::String (i));

        // A stored MIDI modulator comes back as one, with its source and curve.
        if (&group == &midi && (int) child.getProperty (Ids::modType, 0) == AutoMod::midiType
            && dynamic_cast<MidiMod*> (group.list.getObjectPointerUnchecked (i)) == nullptr)
        {
            auto replaced = group.list[i];
            replaced->clearLinks();
            group.list.set (i, new MidiMod());
            DeferredRelease::retain (replaced.get());
        }

        auto* m = group.list.getObjectPointerUnchecked (i);
        m->loadState (child);
        linked.add ({ m, child.getChildWithName (Ids::modLinks) });
    }

    group.publish();
    markDirty (group);
}
