#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_support
{
/** Reports a broken promise of the reader under test and ends the run, so that
    libFuzzer keeps the input that broke it. */
[[noreturn]] void fail (const juce::String& what);

/** Writes each seed into the folder named by BRINDLEX_FUZZ_SEEDS (when set and empty),
    so that a run starts from inputs the reader takes. */
void writeSeeds (const juce::Array<juce::MemoryBlock>& seeds);

juce::MemoryBlock block (const juce::String& text);
} // namespace fuzz_support
