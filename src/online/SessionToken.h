#pragma once

#include <juce_core/juce_core.h>

/** The session token a sign-in reply may carry. It is kept out of the user data
    (which is saved in the clear) in a file only the user can read, and sent with
    requests to the web service as an Authorization header.

    The file is read on each use, so the standalone program and the plug-ins of
    one user share a sign-in.
*/
class SessionToken
{
public:
    /** The reply key that carries the token. */
    static const juce::Identifier replyKey;

    /** "Settings/Session/token"; the folder is private to the user. */
    static juce::File getFile();

    /** The stored token, or an empty text when there is none or it is unusable. */
    static juce::String get();

    /** Stores a token (0600 file in a 0700 folder); refuses anything that is not a
        single printable word, which could otherwise inject request headers. */
    static juce::Result store (const juce::String& token);

    /** Forgets the token (log-out). */
    static void clear();

    /** True for a text that may be sent as a token. */
    static bool isUsable (const juce::String& token);
};
