#include "RmsWindow.h"
#include "base/DeferredRelease.h"
#include "SquaresAndPeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

#if defined (__x86_64__) && ! defined (__SANITIZE_THREAD__)
 #include "VectorMaths.h"
 #include <immintrin.h>
 #define RMS_WINDOW_WIDE 1
#endif

namespace
{
double sumOfSquares (const float* data, int n) noexcept
{
    double sum = 0.0;

    // Summed in double, in whatever order the vector unit likes.
    #pragma omp simd reduction(+ : sum)
    for (int i = 0; i < n; ++i)
        sum += (double) data[i] * (double) data[i];

    return sum;
}

float peakMagnitude (const float* data, int n) noexcept
{
    if (n <= 0)
        return 0.0f;

    const auto range = juce::FloatVectorOperations::findMinAndMax (data, n);
    return std::max (-range.getStart(), range.getEnd());
}

/** Adds the squares of n samples (in double) and their largest magnitude to sum and
    peak, reading them once; with copy set, also copies them to dest. */
template <bool copy>
void measureBlock (const float* data, float* dest, int n, double& sum, float& peak) noexcept
{
   #if defined (__SSE2__)
    // Squares are summed four to a lane in float (relative error below 3e-7, well
    // inside what the meters promise), then those sums in double.
    const auto signBit = _mm_set1_ps (-0.0f);
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128 top = _mm_setzero_ps();
    int i = 0;

    for (; i + 16 <= n; i += 16)
    {
        const auto a = _mm_loadu_ps (data + i), b = _mm_loadu_ps (data + i + 4);
        const auto c = _mm_loadu_ps (data + i + 8), d = _mm_loadu_ps (data + i + 12);
        if constexpr (copy)
        {
            _mm_storeu_ps (dest + i, a);
            _mm_storeu_ps (dest + i + 4, b);
            _mm_storeu_ps (dest + i + 8, c);
            _mm_storeu_ps (dest + i + 12, d);
        }

        top = _mm_max_ps (top, _mm_max_ps (_mm_max_ps (_mm_andnot_ps (signBit, a), _mm_andnot_ps (signBit, b)),
                                           _mm_max_ps (_mm_andnot_ps (signBit, c), _mm_andnot_ps (signBit, d))));

        const auto squares = _mm_add_ps (_mm_add_ps (_mm_mul_ps (a, a), _mm_mul_ps (b, b)),
                                         _mm_add_ps (_mm_mul_ps (c, c), _mm_mul_ps (d, d)));
        s0 = _mm_add_pd (s0, _mm_cvtps_pd (squares));
        s1 = _mm_add_pd (s1, _mm_cvtps_pd (_mm_movehl_ps (squares, squares)));
    }

    alignas (16) double sums[2];
    _mm_store_pd (sums, _mm_add_pd (s0, s1));
    alignas (16) float tops[4];
    _mm_store_ps (tops, top);
    sum += sums[0] + sums[1];
    peak = std::max ({ peak, tops[0], tops[1], tops[2], tops[3] });
    data += i;
    n -= i;

    if constexpr (copy)
        dest += i;
   #endif

    if constexpr (copy)
        std::copy (data, data + n, dest);

    sum += sumOfSquares (data, n);
    peak = std::max (peak, peakMagnitude (data, n));
}

// A reader may race a push on the ring's samples; the sequence lock throws such
// reads away. Under the thread sanitizer both sides go through atomics so that it
// sees the hand-over; elsewhere the push is a plain copy.
inline void storeSamples (float* dest, const float* source, int n) noexcept
{
   #if defined (__SANITIZE_THREAD__)
    for (int i = 0; i < n; ++i)
        __atomic_store (dest + i, const_cast<float*> (source + i), __ATOMIC_RELAXED);
   #else
    std::memcpy (dest, source, (size_t) n * sizeof (float));
   #endif
}

/** data[i] * gain (zero for a gain of 0, as a cleared buffer holds) into both data and
    dest, in one pass. */
inline void storeScaled (float* dest, float* data, int n, float gain) noexcept
{
    int i = 0;

   #if defined (__SSE2__) && ! defined (__SANITIZE_THREAD__)
    // A gain of 0 keeps no sign or NaN of the samples: the mask zeroes every product.
    const auto g = _mm_set1_ps (gain);
    const auto keep = gain == 0.0f ? _mm_setzero_ps() : _mm_castsi128_ps (_mm_set1_epi32 (-1));

    for (; i + 8 <= n; i += 8)
    {
        const auto a = _mm_and_ps (keep, _mm_mul_ps (_mm_loadu_ps (data + i), g));
        const auto b = _mm_and_ps (keep, _mm_mul_ps (_mm_loadu_ps (data + i + 4), g));
        _mm_storeu_ps (data + i, a);
        _mm_storeu_ps (data + i + 4, b);
        _mm_storeu_ps (dest + i, a);
        _mm_storeu_ps (dest + i + 4, b);
    }
   #endif

    for (; i < n; ++i)
    {
        const float x = gain == 0.0f ? 0.0f : data[i] * gain;
        data[i] = x;
        storeSamples (dest + i, &x, 1);
    }
}

/** Whether n samples of each channel equal others bit for bit (same is cleared, never set),
    and their largest magnitude (into peak) and whether any is a NaN (into nan), in one pass
    over every channel. */
template <size_t channels>
void comparePeakOf (const std::array<const float*, channels>& data, const std::array<const float*, channels>& other, int n,
                    bool& same, bool& nan, float& peak) noexcept
{
    int i = 0;

   #if defined (__SSE2__)
    // Four vectors a round, shared out among the channels.
    constexpr int vectorsPerChannel = 4 / (int) channels;
    constexpr int step = 4 * vectorsPerChannel;
    static_assert (channels == 1 || channels == 2);

    const auto signBit = _mm_set1_ps (-0.0f);
    __m128i diff = _mm_setzero_si128();
    __m128 unordered = _mm_setzero_ps();
    // Four running maxima, so that they do not wait on each other.
    __m128 t0 = _mm_setzero_ps(), t1 = t0, t2 = t0, t3 = t0;

    auto differs = [] (__m128 a, const float* b) { return _mm_xor_si128 (_mm_castps_si128 (a), _mm_loadu_si128 ((const __m128i*) b)); };

    for (; i + step <= n; i += step)
    {
        __m128 v[4];
        __m128i x[4];

        for (int k = 0; k < 4; ++k)
        {
            const auto ch = (size_t) (k / vectorsPerChannel);
            const int at = i + 4 * (k % vectorsPerChannel);
            v[k] = _mm_loadu_ps (data[ch] + at);
            x[k] = differs (v[k], other[ch] + at);
        }

        diff = _mm_or_si128 (diff, _mm_or_si128 (_mm_or_si128 (x[0], x[1]), _mm_or_si128 (x[2], x[3])));
        unordered = _mm_or_ps (unordered, _mm_or_ps (_mm_cmpunord_ps (v[0], v[1]), _mm_cmpunord_ps (v[2], v[3])));
        t0 = _mm_max_ps (t0, _mm_andnot_ps (signBit, v[0]));
        t1 = _mm_max_ps (t1, _mm_andnot_ps (signBit, v[1]));
        t2 = _mm_max_ps (t2, _mm_andnot_ps (signBit, v[2]));
        t3 = _mm_max_ps (t3, _mm_andnot_ps (signBit, v[3]));
    }

    alignas (16) float tops[4];
    _mm_store_ps (tops, _mm_max_ps (_mm_max_ps (t0, t1), _mm_max_ps (t2, t3)));
    peak = std::max ({ peak, tops[0], tops[1], tops[2], tops[3] });
    same = same && _mm_movemask_epi8 (_mm_cmpeq_epi32 (diff, _mm_setzero_si128())) == 0xffff;
    nan = nan || _mm_movemask_ps (unordered) != 0;
   #endif

    for (size_t ch = 0; ch < channels; ++ch)
    {
        for (int j = i; j < n; ++j)
        {
            same = same && std::memcmp (data[ch] + j, other[ch] + j, sizeof (float)) == 0;
            nan = nan || std::isnan (data[ch][j]);
            peak = std::max (peak, std::abs (data[ch][j]));
        }
    }
}

#if RMS_WINDOW_WIDE
/** comparePeakOf<2> in eight-float vectors over the whole rounds of n samples: the same results
    (the largest magnitude is the same whatever the order it is found in). Returns how many
    samples it read; the rest go the four-float way once the wide registers are let go, so that
    no four-float instruction waits on their upper halves. */
__attribute__ ((target ("avx2"))) int comparePeakOfPairWide (const std::array<const float*, 2>& data,
                                                               const std::array<const float*, 2>& other, int n,
                                                               bool& same, bool& nan, float& peak) noexcept
{
    constexpr int step = 16;
    int i = 0;

    if (n >= step)
    {
        const auto signBit = _mm256_set1_ps (-0.0f);
        __m256 diff = _mm256_setzero_ps(), unordered = _mm256_setzero_ps();
        __m256 t0 = _mm256_setzero_ps(), t1 = t0, t2 = t0, t3 = t0;

        for (; i + step <= n; i += step)
        {
            const auto a = _mm256_loadu_ps (data[0] + i), b = _mm256_loadu_ps (data[0] + i + 8);
            const auto c = _mm256_loadu_ps (data[1] + i), d = _mm256_loadu_ps (data[1] + i + 8);
            const auto xa = _mm256_xor_ps (a, _mm256_loadu_ps (other[0] + i));
            const auto xb = _mm256_xor_ps (b, _mm256_loadu_ps (other[0] + i + 8));
            const auto xc = _mm256_xor_ps (c, _mm256_loadu_ps (other[1] + i));
            const auto xd = _mm256_xor_ps (d, _mm256_loadu_ps (other[1] + i + 8));
            diff = _mm256_or_ps (diff, _mm256_or_ps (_mm256_or_ps (xa, xb), _mm256_or_ps (xc, xd)));
            unordered = _mm256_or_ps (unordered, _mm256_or_ps (_mm256_cmp_ps (a, b, _CMP_UNORD_Q), _mm256_cmp_ps (c, d, _CMP_UNORD_Q)));
            t0 = _mm256_max_ps (t0, _mm256_andnot_ps (signBit, a));
            t1 = _mm256_max_ps (t1, _mm256_andnot_ps (signBit, b));
            t2 = _mm256_max_ps (t2, _mm256_andnot_ps (signBit, c));
            t3 = _mm256_max_ps (t3, _mm256_andnot_ps (signBit, d));
        }

        const auto top = _mm256_max_ps (_mm256_max_ps (t0, t1), _mm256_max_ps (t2, t3));
        const auto half = _mm_max_ps (_mm256_castps256_ps128 (top), _mm256_extractf128_ps (top, 1));
        alignas (16) float tops[4];
        _mm_store_ps (tops, half);
        peak = std::max ({ peak, tops[0], tops[1], tops[2], tops[3] });
        same = same && _mm256_testz_si256 (_mm256_castps_si256 (diff), _mm256_castps_si256 (diff)) != 0;
        nan = nan || _mm256_movemask_ps (unordered) != 0;
    }

    return i;
}

// Read once, before any block.
const bool wideVectors = vector_maths::hasAvx2();
#endif

/** comparePeakOf<2> in the widest vectors this processor has. */
void comparePeakOfPair (const std::array<const float*, 2>& data, const std::array<const float*, 2>& other, int n,
                        bool& same, bool& nan, float& peak) noexcept
{
    int done = 0;

   #if RMS_WINDOW_WIDE
    if (wideVectors)
        done = comparePeakOfPairWide (data, other, n, same, nan, peak);
   #endif

    if (done < n)
        comparePeakOf<2> ({ data[0] + done, data[1] + done }, { other[0] + done, other[1] + done }, n - done, same, nan, peak);
}

void compareAndPeak (const float* data, const float* other, int n, bool& same, bool& nan, float& peak) noexcept
{
    comparePeakOf<1> ({ data }, { other }, n, same, nan, peak);
}

/** compareAndPeak of n samples against a ring's, starting at index (one or two runs). */
void compareWithRing (const float* data, const RmsWindow::Ring& ring, int64_t index, int n, bool& same, bool& nan, float& peak) noexcept
{
    const auto ringLength = (int64_t) ring.samples.size();

    for (int k = 0; k < n;)
    {
        const auto run = (int) std::min<int64_t> (n - k, ringLength - index);
        compareAndPeak (data + k, ring.samples.data() + index, run, same, nan, peak);
        k += run;
        index = 0;
    }
}

inline float loadSample (const float* p) noexcept
{
    float x;
    __atomic_load (const_cast<float*> (p), &x, __ATOMIC_RELAXED);
    return x;
}
/** Extends the run of samples alike with ring's at offset by numSamples (a new run where
    the ring or offset differs); true once the run holds a whole window. */
bool extendAlikeRun (RmsWindow::Ring*& runRing, int64_t& runOffset, int64_t& runLength, RmsWindow::Ring* ring, int64_t offset,
                     int numSamples, int windowLength) noexcept
{
    if (runLength == 0 || ring != runRing || offset != runOffset)
    {
        runRing = ring;
        runOffset = offset;
        runLength = 0;
    }

    runLength += numSamples;
    return runLength >= windowLength;
}
} // namespace

void RmsWindow::setWindowLength (int newLength)
{
    if (newLength == windowLength || newLength <= 0)
        return;

    windowLength = newLength;
    // Room for the window plus a push, so a reader mostly finishes before its samples
    // are overwritten (else it retries) and a follower can still copy the window back
    // after the followed ring took a push: at least a quarter window, so that a 100 ms
    // window keeps following through blocks of up to 25 ms (2048 samples at 96 kHz).
    // No larger: every push writes into it, and a chain of processors keeps dozens of
    // these rings warm in the cache at once.
    own = new Ring (newLength, (size_t) (newLength + std::max (ringSlack, newLength / 4)));
    ownRing = own.get();
    ownSamples = own->samples.data();
    ownLength = (int32_t) own->samples.size();
    writeIndex = 0;
    taken = 0;

    if ((mode.load() & 1) != 0)
        mode += 1;

    followed = nullptr;
    blockCandidate = nullptr;
    notedCandidate = nullptr;
    indexedPosition = 0;
    candidateIndex = 0;
    runLength = 0;
    lastRms = 0.0f;
    lastPeak = 0.0f;
}

void RmsWindow::pushSample (float x) noexcept
{
    pushSamples (&x, 1);
}

template <typename Copy>
void RmsWindow::pushInOneRun (int numSamples, Copy&& copy) noexcept
{
    // What pushSamples does below for such a push, without its cases.
    blockCandidate = nullptr;
    runLength = 0;

    auto& ring = *ownRing;
    const auto end = taken.load (std::memory_order_relaxed) + numSamples;

    ring.claimed.store (end, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    copy (ownSamples + writeIndex);
    writeIndex += numSamples;

    if (writeIndex == ownLength)
        writeIndex = 0;

    publishWritten (ring, end);
    taken.store (end, std::memory_order_release);
}

void RmsWindow::pushSamples (const float* data, int numSamples) noexcept
{
    if (pushesInOneRun (numSamples))
    {
        pushInOneRun (numSamples, [=] (float* dest) { storeSamples (dest, data, numSamples); });
        return;
    }

    if (followed != nullptr)
    {
        pushOrFollow (data, numSamples, false);
        return;
    }

    // What pushOrFollow does for samples not alike while nothing is followed.
    blockCandidate = nullptr;
    notedCandidate = nullptr;

    if (windowLength == 0 || numSamples <= 0)
        return;

    pushOwn (data, numSamples);
    runLength = 0;
}

void RmsWindow::pushScaled (float* data, int numSamples, float gain) noexcept
{
    if (! pushesInOneRun (numSamples))
    {
        if (gain == 0.0f)
            juce::FloatVectorOperations::clear (data, numSamples);
        else if (gain != 1.0f)
            juce::FloatVectorOperations::multiply (data, gain, numSamples);

        pushSamples (data, numSamples);
        return;
    }

    if (gain == 1.0f)
        pushInOneRun (numSamples, [=] (float* dest) { storeSamples (dest, data, numSamples); });
    else
        pushInOneRun (numSamples, [=] (float* dest) { storeScaled (dest, data, numSamples, gain); });
}

void RmsWindow::pushScaledPair (RmsWindow& left, RmsWindow& right, float* leftData, float* rightData, int numSamples,
                                float leftGain, float rightGain) noexcept
{
    if (! left.pushesInOneRun (numSamples) || ! right.pushesInOneRun (numSamples))
    {
        left.pushScaled (leftData, numSamples, leftGain);
        right.pushScaled (rightData, numSamples, rightGain);
        return;
    }

    // Both pushInOneRun's steps, each once for the pair: both claims before one fence,
    // both runs written, then both published.
    const auto leftEnd = left.taken.load (std::memory_order_relaxed) + numSamples;
    const auto rightEnd = right.taken.load (std::memory_order_relaxed) + numSamples;
    left.ownRing->claimed.store (leftEnd, std::memory_order_relaxed);
    right.ownRing->claimed.store (rightEnd, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    const auto write = [numSamples] (RmsWindow& window, float* data, float gain)
    {
        auto* dest = window.ownSamples + window.writeIndex;

        if (gain == 1.0f)
            storeSamples (dest, data, numSamples);
        else
            storeScaled (dest, data, numSamples, gain);

        window.blockCandidate = nullptr;
        window.runLength = 0;
        window.writeIndex += numSamples;

        if (window.writeIndex == window.ownLength)
            window.writeIndex = 0;
    };

    write (left, leftData, leftGain);
    write (right, rightData, rightGain);

    publishWritten (*left.ownRing, leftEnd);
    publishWritten (*right.ownRing, rightEnd);
    left.taken.store (leftEnd, std::memory_order_release);
    right.taken.store (rightEnd, std::memory_order_release);
}

void RmsWindow::pushOwn (const float* data, int numSamples) noexcept
{
    auto& ring = *ownRing;
    const auto start = taken.load (std::memory_order_relaxed);
    const auto end = start + numSamples;

    ring.claimed.store (end, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    // Only the newest ring's worth of a long push can still be read.
    if (numSamples > ownLength)
    {
        data += numSamples - ownLength;
        numSamples = ownLength;
        writeIndex = (int32_t) ((end - ownLength) % ownLength);
    }

    // At most two runs: up to the ring's end, then from its start.
    const auto first = std::min (numSamples, ownLength - writeIndex);
    storeSamples (ownSamples + writeIndex, data, first);

    if (first < numSamples)
        storeSamples (ownSamples, data + first, numSamples - first);

    writeIndex += numSamples;

    if (writeIndex >= ownLength)
        writeIndex -= ownLength;

    publishWritten (ring, end);
    taken.store (end, std::memory_order_release);
}

void RmsWindow::publishWritten (Ring& ring, int64_t end) noexcept
{
    // The first change since a follower's block began notes where that block found the ring.
    if (ring.blockStart.load (std::memory_order_relaxed) < 0)
        ring.blockStart.store (ring.written.load (std::memory_order_relaxed), std::memory_order_relaxed);

    ring.written.store (end, std::memory_order_release);
}

//==============================================================================
void RmsWindow::setFollowedRing (Ring::Ptr ring)
{
    {
        const juce::SpinLock::ScopedLockType sl (followLock);

        if (ring == candidateRef)
            return;

        if (candidateRef != nullptr)
            givenUp.push_back (candidateRef);

        candidateRef = ring;
        candidate.store (ring.get(), std::memory_order_seq_cst);
        candidateGeneration.fetch_add (1, std::memory_order_release);
    }

    releaseUnfollowedRings();
}

void RmsWindow::releaseUnfollowedRings()
{
    std::vector<Ring::Ptr> released;

    {
        const juce::SpinLock::ScopedLockType sl (followLock);

        // The audio thread says it has seen the latest candidate only after it stopped
        // reading the ones before; a reader that may have picked one counts itself in
        // before it looks at the mode (see read()).
        if (givenUp.empty() || seenGeneration.load (std::memory_order_acquire) != candidateGeneration.load (std::memory_order_relaxed)
            || readers.load (std::memory_order_seq_cst) != 0)
            return;

        released.swap (givenUp);
    }

    for (auto& ring : released)
        DeferredRelease::retain (ring.get());
}

void RmsWindow::takeUpFollowedRing() noexcept
{
    if (const auto generation = candidateGeneration.load (std::memory_order_acquire); generation != lastGeneration)
    {
        // A ring given up may be let go once this is seen: stop reading it first.
        if (followed != nullptr && followed != candidate.load (std::memory_order_acquire))
            stopFollowing();

        runLength = 0;
        lastGeneration = generation;
        seenGeneration.store (generation, std::memory_order_release);
    }
}

void RmsWindow::beginFollowedBlock (int numSamples) noexcept
{
    if (windowLength == 0)
        return;

    takeUpFollowedRing();

    // Past the slack the followed ring's push would overwrite what a copy back needs.
    if (followed != nullptr && numSamples > ownLength - windowLength)
        stopFollowing();

    // Only marked here: the followed window's push brings its ring's header into the cache,
    // and the block's start is read from it after that (settleCandidate).
    auto* c = candidate.load (std::memory_order_acquire);
    notedCandidate = c;
    blockCandidate = nullptr;

    if (c != nullptr)
        c->blockStart.store (-1, std::memory_order_relaxed);
}

void RmsWindow::settleCandidate() noexcept
{
    auto* c = notedCandidate;
    notedCandidate = nullptr;
    blockCandidate = c != nullptr && c->length == windowLength && c->samples.size() == (size_t) ownLength ? c : nullptr;

    if (blockCandidate == nullptr)
        return;

    // Not changed since the mark: it stands where the block found it.
    const auto start = blockCandidate->blockStart.load (std::memory_order_relaxed);
    candidateBefore = start >= 0 ? start : blockCandidate->written.load (std::memory_order_relaxed);

    indexInRing (candidateBefore);
}

int32_t RmsWindow::indexInRing (int64_t position) noexcept
{
    // A position's index depends on the ring's length alone, the same for every candidate
    // taken: moved on by less than that since it was last found, it moves on by as much,
    // wrapped once; else it is found anew.
    if (const auto moved = position - indexedPosition; moved >= 0 && moved < ownLength)
    {
        candidateIndex += (int32_t) moved;

        if (candidateIndex >= ownLength)
            candidateIndex -= ownLength;
    }
    else
    {
        candidateIndex = (int32_t) (position % ownLength);
    }

    indexedPosition = position;
    return candidateIndex;
}

void RmsWindow::pushOrFollow (const float* data, int numSamples, bool sameAsFollowed) noexcept
{
    if (notedCandidate != nullptr)
        settleCandidate();

    auto* c = blockCandidate;
    blockCandidate = nullptr;

    if (windowLength == 0 || numSamples <= 0)
        return;

    const auto start = taken.load (std::memory_order_relaxed);
    const auto offset = candidateBefore - start;
    // The followed window took exactly this block, and nothing else, since it was noted.
    const bool alike = sameAsFollowed && c != nullptr && c->written.load (std::memory_order_relaxed) == candidateBefore + numSamples;

    if (followed != nullptr)
    {
        if (alike && c == followed && offset == followOffset.load (std::memory_order_relaxed))
        {
            taken.store (start + numSamples, std::memory_order_release);
            return;
        }

        stopFollowing();
    }

    pushOwn (data, numSamples);

    if (! alike)
    {
        runLength = 0;
        return;
    }

    // Both rings now end in the same W samples.
    if (extendAlikeRun (runRing, runOffset, runLength, c, offset, numSamples, windowLength))
        startFollowing (c, offset);
}

bool RmsWindow::followedBlockStart (int numSamples, int64_t& before) const noexcept
{
    // Only the ring followed now: it passed settleCandidate's checks when it was taken up,
    // and neither its geometry nor this window's changes while it is followed.
    auto* c = notedCandidate;

    if (c == nullptr || c != followed || numSamples <= 0)
        return false;

    const auto start = c->blockStart.load (std::memory_order_relaxed);
    before = start >= 0 ? start : c->written.load (std::memory_order_relaxed);

    return c->written.load (std::memory_order_relaxed) == before + numSamples
           && before - taken.load (std::memory_order_relaxed) == followOffset.load (std::memory_order_relaxed);
}

void RmsWindow::moveAlongFollowed (int64_t before, int numSamples) noexcept
{
    // What settleCandidate and pushOrFollow leave behind. The candidate's index is left as
    // it stands: it still matches indexedPosition, from which the next settle finds the same.
    notedCandidate = nullptr;
    blockCandidate = nullptr;
    candidateBefore = before;
    taken.store (taken.load (std::memory_order_relaxed) + numSamples, std::memory_order_release);
}

bool RmsWindow::takeFollowedBlock (int numSamples) noexcept
{
    int64_t before = 0;

    if (! followedBlockStart (numSamples, before))
        return false;

    moveAlongFollowed (before, numSamples);
    return true;
}

bool RmsWindow::takeFollowedPair (RmsWindow& left, RmsWindow& right, int numSamples) noexcept
{
    int64_t leftBefore = 0, rightBefore = 0;

    if (! left.followedBlockStart (numSamples, leftBefore) || ! right.followedBlockStart (numSamples, rightBefore))
        return false;

    left.moveAlongFollowed (leftBefore, numSamples);
    right.moveAlongFollowed (rightBefore, numSamples);
    return true;
}

RmsWindow::PairTaken RmsWindow::followPairIfEqual (RmsWindow& left, RmsWindow& right, const float* leftData,
                                                   const float* rightData, int numSamples) noexcept
{
    int64_t leftBefore = 0, rightBefore = 0;

    if (! left.followedBlockStart (numSamples, leftBefore) || ! right.followedBlockStart (numSamples, rightBefore))
        return {};

    // Both blocks read back where the followed windows have just written them: in one loop
    // over both channels where neither wraps round its ring, as mostly.
    bool same = true, nan = false;
    float top = 0.0f;
    const auto leftIndex = left.indexInRing (leftBefore), rightIndex = right.indexInRing (rightBefore);

    if (leftIndex + numSamples <= left.ownLength && rightIndex + numSamples <= right.ownLength)
    {
        const auto* leftRing = left.followed->samples.data() + leftIndex;
        const auto* rightRing = right.followed->samples.data() + rightIndex;
        comparePeakOfPair ({ leftData, rightData }, { leftRing, rightRing }, numSamples, same, nan, top);
    }
    else
    {
        compareWithRing (leftData, *left.followed, leftIndex, numSamples, same, nan, top);
        compareWithRing (rightData, *right.followed, rightIndex, numSamples, same, nan, top);
    }

    if (! same)
        return {};

    left.moveAlongFollowed (leftBefore, numSamples);
    right.moveAlongFollowed (rightBefore, numSamples);
    return { true, nan ? -1.0f : top };
}

void RmsWindow::pushLastOf (const RmsWindow& source, const float* data, int numSamples) noexcept
{
    auto* const c = source.ownRing;

    if (followed != nullptr)
    {
        // Still the followed ring's newest block, right after the samples read so far.
        const auto end = taken.load (std::memory_order_relaxed);

        if (c == followed && numSamples > 0
            && c->written.load (std::memory_order_relaxed) == end + followOffset.load (std::memory_order_relaxed) + numSamples)
        {
            taken.store (end + numSamples, std::memory_order_release);
            return;
        }

        stopFollowing();
    }

    blockCandidate = nullptr;
    notedCandidate = nullptr;

    if (windowLength == 0 || numSamples <= 0)
        return;

    const auto start = taken.load (std::memory_order_relaxed);
    pushOwn (data, numSamples);

    // Only the ring handed over off the audio thread may be read (it is kept alive for
    // this window), and only one laid out as this window's own.
    if (c == nullptr || c != candidate.load (std::memory_order_acquire) || c->length != windowLength
        || c->samples.size() != (size_t) ownLength)
    {
        runLength = 0;
        return;
    }

    // These samples sit in c just before where it stands now.
    const auto offset = c->written.load (std::memory_order_relaxed) - numSamples - start;

    if (extendAlikeRun (runRing, runOffset, runLength, c, offset, numSamples, windowLength))
        startFollowing (c, offset);
}

float RmsWindow::pushOrFollowIfEqual (const float* data, int numSamples) noexcept
{
    bool same = false;
    float peak = -1.0f;

    if (notedCandidate != nullptr)
        settleCandidate();

    if (const auto* c = blockCandidate; c != nullptr && numSamples > 0
                                        && c->written.load (std::memory_order_relaxed) == candidateBefore + numSamples)
    {
        // Read back from where the followed window has just written them (candidateIndex).
        // Read to the end even once they differ: the block's peak comes from the same pass.
        bool nan = false;
        float top = 0.0f;
        same = true;
        compareWithRing (data, *c, candidateIndex, numSamples, same, nan, top);

        if (! nan)
            peak = top;
    }

    pushOrFollow (data, numSamples, same);
    return peak;
}

void RmsWindow::startFollowing (Ring* ring, int64_t offset) noexcept
{
    followed = ring;
    followOffset.store (offset, std::memory_order_relaxed);
    followedForReaders.store (ring, std::memory_order_relaxed);
    mode.store (mode.load (std::memory_order_relaxed) + 1, std::memory_order_release);
}

void RmsWindow::stopFollowing() noexcept
{
    auto& ring = *ownRing;
    const auto ringLength = (int64_t) ownLength;
    const auto end = taken.load (std::memory_order_relaxed);
    const auto count = std::min<int64_t> (end, windowLength);
    const auto from = end + followOffset.load (std::memory_order_relaxed) - count;

    ring.claimed.store (end, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    // The two rings wrap at different positions.
    for (int64_t k = 0; k < count;)
    {
        const auto source = (from + k) % ringLength;
        const auto dest = (end - count + k) % ringLength;
        const auto n = std::min ({ count - k, ringLength - source, ringLength - dest });
        storeSamples (ownSamples + dest, followed->samples.data() + source, (int) n);
        k += n;
    }

    // Pushes go on where the window now ends.
    writeIndex = (int32_t) (end % ringLength);
    publishWritten (ring, end);
    // Both rings still end in the same W samples: alike samples next can follow at once.
    runRing = followed;
    runOffset = followOffset.load (std::memory_order_relaxed);
    runLength = windowLength;
    followed = nullptr;
    // Ordered before the candidate's acknowledgement that lets rings go (see read()).
    mode.store (mode.load (std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
}

//==============================================================================
RmsWindow::Levels RmsWindow::measure (const Ring& ring, int64_t end) const noexcept
{
    // Samples before the first push count as silence.
    const auto start = std::max<int64_t> (0, end - windowLength);
    double sum = 0.0;
    float peak = 0.0f;

    const auto ringLength = (int64_t) ring.samples.size();
    const auto* samples = ring.samples.data();

   #if defined (__SSE2__) && ! defined (__SANITIZE_THREAD__)
    // The window lies in at most two runs of the ring; each is read four samples at a
    // time, squared and summed in double as below (only the order of the sum differs).
    for (auto from = start; from < end;)
    {
        const auto position = from % ringLength;
        const auto n = (int) std::min (end - from, ringLength - position);
        squaresAndPeak (samples + position, n, sum, peak);
        from += n;
    }
   #else
    for (auto i = start; i < end;)
    {
        const auto position = i % ringLength;
        const auto stop = std::min (end, i + (ringLength - position));

        for (const auto* p = samples + position; i < stop; ++i, ++p)
        {
            const auto x = loadSample (p);
            sum += (double) x * (double) x;
            peak = std::max (peak, std::abs (x));
        }
    }
   #endif

    return { (float) std::sqrt (sum / (double) windowLength), peak };
}

RmsWindow::Levels RmsWindow::read() const noexcept
{
    if (windowLength == 0)
        return {};

    // Counted in before the mode is looked at: a ring given up is let go only while no
    // reader is inside (see releaseUnfollowedRings).
    readers.fetch_add (1, std::memory_order_seq_cst);
    const struct Leave
    {
        std::atomic<int>& count;
        ~Leave() { count.fetch_sub (1, std::memory_order_release); }
    } leave { readers };

    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto m = mode.load (std::memory_order_seq_cst);
        const auto end = taken.load (std::memory_order_acquire);
        const Ring* ring = own.get();
        auto position = end;

        if ((m & 1) != 0)
        {
            ring = followedForReaders.load (std::memory_order_relaxed);
            position = end + followOffset.load (std::memory_order_relaxed);
        }

        // Both from one mode, or the mode changes below and the read starts again.
        if (ring == nullptr || position < 0)
            continue;

        const auto levels = measure (*ring, position);
        std::atomic_thread_fence (std::memory_order_acquire);

        // Valid unless a push has begun overwriting the oldest sample read, or the
        // window has moved to the other ring meanwhile.
        if (ring->claimed.load (std::memory_order_relaxed) <= std::max<int64_t> (0, position - windowLength) + (int64_t) ring->samples.size()
            && mode.load (std::memory_order_relaxed) == m)
        {
            lastRms.store (levels.rms, std::memory_order_relaxed);
            lastPeak.store (levels.peak, std::memory_order_relaxed);
            return levels;
        }
    }

    return { lastRms.load (std::memory_order_relaxed), lastPeak.load (std::memory_order_relaxed) };
}

float RmsWindow::rmsOf (const float* data, int numSamples) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    double sum = 0.0;
    float peak = 0.0f;
    measureBlock<false> (data, nullptr, numSamples, sum, peak);
    return (float) std::sqrt (sum / numSamples);
}
