#include "ReplyOutcome.h"

namespace
{
thread_local ReplyOutcome lastOnThisThread = ReplyOutcome::answered;
} // namespace

ReplyOutcome ReplyOutcomes::of (int status, bool readable) noexcept
{
    if (status <= 0)
        return ReplyOutcome::unreachable;

    if (status >= 500)
        return ReplyOutcome::failed;

    if (status >= 400)
        return ReplyOutcome::refused;

    return readable ? ReplyOutcome::answered : ReplyOutcome::unreadable;
}

ReplyOutcome ReplyOutcomes::of (const ApiResult& result)
{
    // A converted reply has something in it; an empty one was read only if it was JSON ("{}", "[]").
    const auto readable = result.tree.getNumChildren() > 0 || result.tree.getNumProperties() > 0
                          || [&]
                          {
                              const auto parsed = juce::JSON::parse (result.text);
                              return parsed.isObject() || parsed.isArray();
                          }();

    // A stored reply without a status (one cached by hand) counts by its text alone.
    if (result.status <= 0 && result.text.isNotEmpty())
        return readable ? ReplyOutcome::answered : ReplyOutcome::unreadable;

    return of (result.status, readable);
}

ReplyOutcome ReplyOutcomes::ofLastCall() noexcept
{
    return lastOnThisThread;
}

void ReplyOutcomes::noteCall (ReplyOutcome outcome) noexcept
{
    lastOnThisThread = outcome;
}
