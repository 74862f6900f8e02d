#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace testing_support
{
/** A table case that could crash the process or never end runs in a child process
    instead: this executable again, filtered to the calling test, told which case to
    run. The child computes the case's outcome, hands it back and ends at once; the
    parent reports a crash, or a child still running at the deadline, as the outcome.
    Through caseOutcome() a table names its cases and says which run in a child.
*/
struct ChildOutcome
{
    bool finished = false; // the child handed back an outcome
    juce::String text;     // that outcome, or what became of the child
};

/** True in a child started for the named case. */
bool isChildFor (const juce::String& caseName);

/** True in any child started for a case. */
bool isChild();

/** Runs the calling test again in a child process to compute caseName's outcome,
    waiting for it at most deadlineMs (a bound against a case that never ends, not a
    measure of speed). The child's own output goes nowhere. */
ChildOutcome runCaseInChild (const juce::String& caseName, int deadlineMs = 120000);

/** In the child: hands the outcome to the parent and ends the process. */
[[noreturn]] void reportCaseOutcome (const juce::String& outcome);

/** The outcome of one case of a table: compute() run here, or in a child process
    when inChild. In a child, only the case it was started for is computed (and the
    process ends there); every other case gives an empty text at once. */
juce::String caseOutcome (const juce::String& caseName, bool inChild, const std::function<juce::String()>& compute);

/** Called by the test main with the arguments left after the test framework's own. */
void takeChildCaseArguments (int argc, char** argv);
} // namespace testing_support
