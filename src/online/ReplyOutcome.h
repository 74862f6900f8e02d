#pragma once

#include "online/ApiResult.h"

/** What became of a request to the web service, as the user is told. */
enum class ReplyOutcome
{
    answered,     // a reply the client could read
    unreachable,  // no reply: refused, silent until the time-out, cut off, or offline
    failed,       // the service answered with an error status (500 and above)
    refused,      // the service said no (400 to 499)
    unreadable    // a reply that is no answer the client can read
};

namespace ReplyOutcomes
{
/** The outcome of a reply by its status and whether its text was read. */
ReplyOutcome of (int status, bool readable) noexcept;

/** The outcome of a cached result: its status, and whether its text was JSON (a result
    with text but no status counts by its text). */
ReplyOutcome of (const ApiResult& result);

/** The outcome of the last synchronous call (login, sign-up, sign-in with a partner,
    user information) made on the calling thread. */
ReplyOutcome ofLastCall() noexcept;

/** Notes the outcome of a synchronous call on the calling thread (the web client does). */
void noteCall (ReplyOutcome outcome) noexcept;
} // namespace ReplyOutcomes
