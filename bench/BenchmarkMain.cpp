#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "../tests/support/WindowManagerAtoms.h"

// The benchmarks run on the message thread, as the tests do: parameters post
// async updates and check which thread they are on.
int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // Before any window: the framework reads the atoms once, when it first connects.
    testing_support::makeWindowManagerAtoms();

    {
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        benchmark::RunSpecifiedBenchmarks();
    }

    benchmark::Shutdown();
    return 0;
}
