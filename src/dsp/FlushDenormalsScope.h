#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

/** juce::ScopedNoDenormals for code that is usually entered with denormals already
    off (a block inside another block): it reads the floating-point control word
    and writes it only when flush-to-zero or denormals-are-zero is missing, and
    restores it only if it wrote. Writing the word stalls the pipeline, which costs
    a short block more than its samples. */
class FlushDenormalsScope
{
public:
   #if JUCE_USE_SSE_INTRINSICS
    FlushDenormalsScope() noexcept : previous (_mm_getcsr())
    {
        if ((previous & flags) != flags)
            _mm_setcsr (previous | flags);
    }

    ~FlushDenormalsScope()
    {
        if ((previous & flags) != flags)
            _mm_setcsr (previous);
    }

private:
    static constexpr unsigned int flags = 0x8040; // flush to zero, denormals are zero
    const unsigned int previous;
   #else
    FlushDenormalsScope() noexcept = default;

private:
    const juce::ScopedNoDenormals fallback;
   #endif

    JUCE_DECLARE_NON_COPYABLE (FlushDenormalsScope)
};
