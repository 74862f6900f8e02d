/*
 * Runs the current test again in a new process and brings one text back through a temporary file.
 * The parent passes the case name and file path as two arguments, which takeChildCaseArguments()
 * must have stored before a test calls caseOutcome(). The child walks the same table, skips to its
 * own case, writes the text and exits. The parent polls for that exit and turns status and file
 * into a ChildOutcome.
 */
#include "ChildCase.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support
{
namespace
{
const juce::String caseFlag ("--brindlex-child-case="), outcomeFlag ("--brindlex-child-outcome=");
juce::String childCaseName, outcomeFile;
} // namespace

void takeChildCaseArguments (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (juce::CharPointer_UTF8 (argv[i]));

        if (arg.startsWith (caseFlag))
            childCaseName = arg.substring (caseFlag.length());
        else if (arg.startsWith (outcomeFlag))
            outcomeFile = arg.substring (outcomeFlag.length());
    }
}

bool isChild()
{
    // Only a spawned child gets a path argument, so an empty path marks the parent.
    return outcomeFile.isNotEmpty();
}

bool isChildFor (const juce::String& caseName)
{
    return isChild() && childCaseName == caseName;
}

void reportCaseOutcome (const juce::String& outcome)
{
    juce::File (outcomeFile).replaceWithText (outcome);
    // Leaves without static destructors or exit handlers, so no teardown can spoil the status 0
    // the parent requires.
    std::_Exit (0);
}

juce::String caseOutcome (const juce::String& caseName, bool inChild, const std::function<juce::String()>& compute)
{
    // Tested before inChild is looked at, so a child never starts a child of its own.
    if (isChild())
    {
        if (isChildFor (caseName))
            reportCaseOutcome (compute());

        return {};
    }

    return inChild ? runCaseInChild (caseName).text : compute();
}

ChildOutcome runCaseInChild (const juce::String& caseName, int deadlineMs)
{
    // Null outside a running test, so this must be called from a test body.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    // Only a name so far: the file appears when the child writes it, and is deleted on each
    // return.
    const juce::TemporaryFile outcome ("child-outcome");

    const juce::StringArray args { self.getFullPathName(),
                                   "--gtest_filter=" + juce::String (test->test_suite_name()) + "." + test->name(),
                                   caseFlag + caseName,
                                   outcomeFlag + outcome.getFile().getFullPathName() };

    // These pointers lead into the strings of args, which must therefore outlive the spawn.
    std::vector<char*> argv;

    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.toRawUTF8()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = 0;
    const auto spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (spawned != 0)
        return { false, "could not start a child: " + juce::String (std::strerror (spawned)) };

    int status = 0;

    // With WNOHANG, waitpid gives 0 while the child runs. After a kill, the blocking waitpid
    // collects the dead process.
    if (! testing_support::waitUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, deadlineMs))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        return { false, "still running after " + juce::String (deadlineMs / 1000) + " s" };
    }

    if (WIFSIGNALED (status))
        return { false, "crashed with signal " + juce::String (WTERMSIG (status)) + " (" + juce::String (strsignal (WTERMSIG (status))) + ")" };

    // Exit 0 without a file is possible too: a case name the test never reaches reports nothing.
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0 || ! outcome.getFile().existsAsFile())
        return { false, "ended without an outcome (exit " + juce::String (WEXITSTATUS (status)) + ")" };

    return { true, outcome.getFile().loadFileAsString() };
}
} // namespace testing_support
