#include "dsp/FlushDenormalsScope.h"

#include <gtest/gtest.h>

#include <limits>

namespace flush_denormals_scope_tests
{
#if JUCE_USE_SSE_INTRINSICS
namespace
{
/** A product whose exact result is a denormal; volatile so that it is computed here, at run time. */
float denormalProduct() noexcept
{
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float half = 0.5f;
    return smallest * half;
}

bool flushesDenormals() noexcept { return denormalProduct() == 0.0f; }

/** The control word without its sticky exception flags, which any arithmetic sets. */
unsigned int controlBits() noexcept { return _mm_getcsr() & ~0x3fu; }

/** Sets the denormal handling the way a host may hand it over. */
struct HostDenormals
{
    explicit HostDenormals (bool flushing) : saved (_mm_getcsr()) { _mm_setcsr (flushing ? saved | 0x8040u : saved & ~0x8040u); }
    ~HostDenormals() { _mm_setcsr (saved); }

    const unsigned int saved;
};
} // namespace

TEST (FlushDenormalsScope, FlushesInsideAndHandsBackWhatTheCallerHad)
{
    for (const bool callerFlushes : { false, true })
    {
        SCOPED_TRACE (callerFlushes ? "caller flushes" : "caller keeps denormals");
        const HostDenormals host (callerFlushes);
        const auto before = controlBits();
        ASSERT_EQ (flushesDenormals(), callerFlushes);

        {
            const FlushDenormalsScope outer;
            EXPECT_TRUE (flushesDenormals());

            {
                const FlushDenormalsScope inner;
                EXPECT_TRUE (flushesDenormals());
            }

            EXPECT_TRUE (flushesDenormals()) << "an inner scope must not undo the outer one";
        }

        EXPECT_EQ (flushesDenormals(), callerFlushes);
        EXPECT_EQ (controlBits(), before);
    }
}
#endif

} // namespace flush_denormals_scope_tests
