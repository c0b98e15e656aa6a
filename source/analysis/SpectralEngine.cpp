#include "SpectralEngine.h"

#include "SimdMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>

namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;
constexpr float floorDb = -100.0f;
// The grid of levels for deciding a fall without a logarithm: -100 to +60 dB in quarters.
constexpr double fallGridStepsPerDb = 4.0;
constexpr int fallGridSize = 160 * 4 + 1;

static_assert (std::atomic<float>::is_always_lock_free, "the ring must be lock-free");

inline std::size_t idx (int i) noexcept { return static_cast<std::size_t> (i); }

#if VESPERLY_SIMD_AVX
// magnitudesOf four bins per register; returns the bins done.
VESPERLY_AVX_FUNCTION int magnitudesAvx (const float* spectrum, float* magnitude, int bins) noexcept
{
    int b = 0;
    for (; b + 4 <= bins; b += 4)
    {
        __m256d re, im;
        simd::widenComplexQuad (spectrum + 2 * b, re, im);
        _mm_storeu_ps (magnitude + b, _mm256_cvtpd_ps (_mm256_sqrt_pd (_mm256_add_pd (_mm256_mul_pd (re, re), _mm256_mul_pd (im, im)))));
    }
    return b;
}
#endif

// |X[b]| as std::hypot computes it for floats (the sum of the squares in double cannot
// overflow or lose a bit of them; glibc's hypotf is this expression, bit for bit),
// without the call and its checks; two bins per SSE2 register, the same operations.
void magnitudesOf (const float* spectrum, float* magnitude, int bins, SimdLevel level) noexcept
{
    int b = 0;
#if VESPERLY_SIMD_AVX
    if (level == SimdLevel::avx)
        b = magnitudesAvx (spectrum, magnitude, bins);
#endif
#if VESPERLY_SIMD_SSE2
    if (level >= SimdLevel::sse2)
        for (; b + 2 <= bins; b += 2)
        {
            __m128d re, im;
            simd::widenComplexPair (spectrum + 2 * b, re, im);
            const __m128 m = _mm_cvtpd_ps (_mm_sqrt_pd (_mm_add_pd (_mm_mul_pd (re, re), _mm_mul_pd (im, im))));
            _mm_storel_pi (reinterpret_cast<__m64*> (magnitude + b), m);
        }
#else
    (void) level;
#endif
    for (; b < bins; ++b)
    {
        const double re = static_cast<double> (spectrum[2 * b]);
        const double im = static_cast<double> (spectrum[2 * b + 1]);
        magnitude[b] = static_cast<float> (std::sqrt (re * re + im * im));
    }
}

// Between grid levels the bound follows the tangent: a fraction s of a step above grid
// level g, the magnitude of the level is 10^(g / 20) e^(s k) >= 10^(g / 20) (1 + s k),
// so entry (1 + s k) keeps the entry's margin below it (the products' rounding is some
// 1e-15 of it).
constexpr double fallTangentPerStep = 2.302585092994045684 / (20.0 * fallGridStepsPerDb);
constexpr double silentMagnitude = 1e-5; // its level and any below it: the floor

// The level a bin takes from its new one: a rise at once, a fall of at most fallPerFrame.
inline float nextLevel (float newDb, float old, float fallen) noexcept
{
    const float value = newDb >= old ? newDb : std::max (fallen, newDb);
    return value < floorDb ? floorDb : value;
}

// A bin whose new level needs no logarithm: one certainly below its fallen level (it
// falls, exactly as the logarithm would have it) and one whose level is under the floor.
inline bool decidedLevel (double x, float old, float fallPerFrame, const double* fallBelow, int gridSize, float& value) noexcept
{
    const float fallen = old - fallPerFrame;
    if (fallPerFrame > 0.0f)
    {
        const double steps = (static_cast<double> (fallen) - static_cast<double> (floorDb)) * fallGridStepsPerDb; // exact
        if (steps >= 0.0 && steps < static_cast<double> (gridSize))
        {
            const int cell = static_cast<int> (steps);
            if (x < fallBelow[cell] * (1.0 + (steps - static_cast<double> (cell)) * fallTangentPerStep))
            {
                value = fallen;
                return true;
            }
        }
    }
    if (x < silentMagnitude)
    {
        value = nextLevel (floorDb, old, fallen);
        return true;
    }
    return false;
}

#if VESPERLY_SIMD_AVX
// decidedLevel four bins per register, with its operations: the decided levels are
// stored, the other bins listed. Returns the bins done.
VESPERLY_AVX_FUNCTION int decideLevelsAvx (const float* magnitude, float* levelDb, int bins, float gain, float fallPerFrame,
                                           const double* fallBelow, int gridSize, int* undecided, int& numUndecided) noexcept
{
    const __m128 g = _mm_set1_ps (gain);
    const __m128 fall = _mm_set1_ps (fallPerFrame);
    const __m128 floor4 = _mm_set1_ps (floorDb);
    const __m256d floorLevel = _mm256_set1_pd (static_cast<double> (floorDb));
    const __m256d stepsPerDb = _mm256_set1_pd (fallGridStepsPerDb);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d size = _mm256_set1_pd (static_cast<double> (gridSize));
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d tangent = _mm256_set1_pd (fallTangentPerStep);
    const __m256d silent = _mm256_set1_pd (silentMagnitude);
    const bool falling = fallPerFrame > 0.0f;
    int b = 0, count = numUndecided;
    for (; b + 4 <= bins; b += 4)
    {
        const __m256d x = _mm256_cvtps_pd (_mm_mul_ps (g, _mm_loadu_ps (magnitude + b)));
        const __m128 old = _mm_loadu_ps (levelDb + b);
        const __m128 fallen = _mm_sub_ps (old, fall);
        // nextLevel (floorDb, old, fallen): neither operand of a max is a NaN or a zero.
        const __m128 rises = _mm_cmpge_ps (floor4, old);
        const __m128 atFloor = _mm_max_ps (_mm_or_ps (_mm_andnot_ps (rises, _mm_max_ps (fallen, floor4)), _mm_and_ps (rises, floor4)), floor4);
        __m256d decided = _mm256_cmp_pd (x, silent, _CMP_LT_OQ);
        __m256d value = _mm256_cvtps_pd (atFloor);
        if (falling)
        {
            const __m256d fallenLevel = _mm256_cvtps_pd (fallen);
            const __m256d steps = _mm256_mul_pd (_mm256_sub_pd (fallenLevel, floorLevel), stepsPerDb);
            const __m256d inGrid = _mm256_and_pd (_mm256_cmp_pd (steps, zero, _CMP_GE_OQ), _mm256_cmp_pd (steps, size, _CMP_LT_OQ));
            const __m256d inside = _mm256_and_pd (steps, inGrid); // 0 outside the grid
            const __m128i cell = _mm256_cvttpd_epi32 (inside);
            alignas (16) int cells[4];
            _mm_store_si128 (reinterpret_cast<__m128i*> (cells), cell);
            const __m256d below = _mm256_set_pd (fallBelow[cells[3]], fallBelow[cells[2]], fallBelow[cells[1]], fallBelow[cells[0]]);
            const __m256d bound = _mm256_mul_pd (below, _mm256_add_pd (one, _mm256_mul_pd (_mm256_sub_pd (inside, _mm256_cvtepi32_pd (cell)), tangent)));
            const __m256d falls = _mm256_and_pd (inGrid, _mm256_cmp_pd (x, bound, _CMP_LT_OQ));
            value = simd::select (value, fallenLevel, falls);
            decided = _mm256_or_pd (decided, falls);
        }
        _mm_storeu_ps (levelDb + b, _mm256_cvtpd_ps (simd::select (_mm256_cvtps_pd (old), value, decided)));
        const int mask = _mm256_movemask_pd (decided);
        for (int lane = 0; lane < 4; ++lane)
        {
            undecided[count] = b + lane;
            count += 1 - ((mask >> lane) & 1);
        }
    }
    numUndecided = count;
    return b;
}
#endif

#if VESPERLY_SIMD_AVX
// The new levels float (max (20 log10 x, -100)) of listed bins, without the library's
// log10 where that cannot change them (see SimdMath.h; the float of the max is monotonic
// too). Unsettled levels, and any x that is not a normal float of 1e-5 or more, are NaN,
// for the library to decide.
VESPERLY_AVX_FUNCTION void listedLevelsAvx (const float* magnitude, float gain, const int* bins, int count, float* levels) noexcept
{
    const __m128 g = _mm_set1_ps (gain);
    const __m256d floorLevel = _mm256_set1_pd (-100.0);
    const __m128 unsettled = _mm_set1_ps (std::numeric_limits<float>::quiet_NaN());
    for (int k = 0; k + 4 <= count; k += 4)
    {
        const int* const b = bins + k;
        const __m128 x = _mm_mul_ps (g, _mm_set_ps (magnitude[b[3]], magnitude[b[2]], magnitude[b[1]], magnitude[b[0]]));
        const __m256d level = simd::decibelsOf (x);
        const __m128 low = _mm256_cvtpd_ps (_mm256_max_pd (_mm256_sub_pd (level, simd::spreadOf (level)), floorLevel));
        const __m128 high = _mm256_cvtpd_ps (_mm256_max_pd (_mm256_add_pd (level, simd::spreadOf (level)), floorLevel));
        const __m128i exponent = _mm_srli_epi32 (_mm_castps_si128 (x), 23);
        const __m128i normal = _mm_and_si128 (_mm_cmpgt_epi32 (exponent, _mm_setzero_si128()), _mm_cmplt_epi32 (exponent, _mm_set1_epi32 (255)));
        const __m128 settled = _mm_and_ps (_mm_and_ps (_mm_cmpeq_ps (low, high), _mm_castsi128_ps (normal)),
                                           _mm_cmpge_ps (x, _mm_set1_ps (static_cast<float> (silentMagnitude))));
        _mm_storeu_ps (levels + k, _mm_or_ps (_mm_and_ps (settled, low), _mm_andnot_ps (settled, unsettled)));
    }
    for (int k = count & ~3; k < count; ++k)
        levels[k] = std::numeric_limits<float>::quiet_NaN();
}
#endif

// A frame is a note's onset when more than onsetShare of its power below onsetTopHz
// lies in bins that rose onsetRiseDb or more above their fallen level, and that power
// is above about -80 dBFS.
constexpr float onsetRiseDb = 6.0f;
constexpr double onsetShare = 0.3;
constexpr double onsetFloorPower = 1e-8;
constexpr double onsetTopHz = 10000.0;
// The frames' reading is handed to the tracker from this many of their bins up.
constexpr double frameResolvedBins = 8.0;
} // namespace

SpectralEngine::SpectralEngine() = default;
SpectralEngine::~SpectralEngine() = default;

void SpectralEngine::prepare (double newSampleRate, int fftOrder, int newHopSize, double fallDbPerSecond, int maxPitches)
{
    rebuilding.store (true);
    while (analysing.load())
        std::this_thread::yield();

    Settings s;
    s.sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    s.fallDbPerSecond = fallDbPerSecond;

    fft.setSimdCeiling (simdCeiling);
    analyzer.setSimdCeiling (simdCeiling);
    fft.prepare (fftOrder);
    s.simdLevel = simd::choose (simdCeiling);
    s.fftSize = fft.getSize();
    s.numBins = s.fftSize / 2 + 1;
    // A hop longer than the frame would skip samples the frames never see and make
    // the frame loop consume more than it holds; frames then simply stop overlapping.
    s.hopSize = std::min (newHopSize > 0 ? newHopSize : 512, s.fftSize);

    const double framesIn32ms = std::max (0.5, 0.032 / (static_cast<double> (s.hopSize) / s.sampleRate));
    analyzer.prepare (s.sampleRate, s.fftSize, s.hopSize, framesIn32ms);
    analyzer.setMaxPitches (std::max (1, maxPitches));
    tracker.prepare (s.sampleRate);

    const auto n = idx (s.fftSize);
    const auto bins = idx (s.numBins);
    fftBuffer.assign (2 * n, 0.0f);
    binMagnitude.assign (bins, 0.0f);
    stagedMagnitudeDb.assign (bins, floorDb);
    stagedAliveness.assign (bins, 0.0f);
    stagedPitches.clear();
    stagedPitches.reserve (static_cast<std::size_t> (std::max ({ 8, maxPitches, 1 })));

    // Room for the newest 4 N plus one pass from the ring.
    pending.assign (4 * n + idx (passSize), 0.0f);
    pendingCount = 0;

    // Entry i: a magnitude whose level is certainly below floorDb + i / fallGridStepsPerDb
    // dB (a margin of 1e-6, far above the logarithm's rounding).
    loggedBins.assign (bins, 0);
    loggedLevels.assign (bins, 0.0f);
    fallBelowMagnitude.resize (idx (fallGridSize));
    for (int i = 0; i < fallGridSize; ++i)
    {
        const double db = static_cast<double> (floorDb) + static_cast<double> (i) / fallGridStepsPerDb;
        fallBelowMagnitude[idx (i)] = std::pow (10.0, db / 20.0) * (1.0 - 1e-6);
    }

    window.assign (n, 0.0f);
    double sum = 0.0;
    for (int i = 0; i < s.fftSize; ++i)
    {
        const double w = (1.0 - std::cos (twoPi * static_cast<double> (i) / static_cast<double> (s.fftSize))) * 0.5;
        window[idx (i)] = static_cast<float> (w);
        sum += w;
    }
    windowSum = sum > 0.0 ? sum : 1.0;

    // At least 8 N, and always more than one pass so a pass never reads a slot twice;
    // twice the tracker's window, which is read straight from the ring (a pass keeps
    // only the newest samples, so the pending samples need not be contiguous).
    int newRingSize = 1;
    while (newRingSize < 8 * s.fftSize || newRingSize < 2 * passSize || newRingSize < 2 * tracker.getWindowSize())
        newRingSize *= 2;
    if (newRingSize != ringSize)
    {
        ring.reset (new std::atomic<float>[idx (newRingSize)]);
        ringSize = newRingSize;
        ringMask = newRingSize - 1;
    }
    for (int i = 0; i < ringSize; ++i)
        ring[idx (i)].store (0.0f, std::memory_order_relaxed);

    writeCount.store (0, std::memory_order_relaxed);
    readCount = 0;
    trackedCount = -tracker.getWindowSize();

    settings = s;
    ++generation;
    rebuilding.store (false, std::memory_order_release);
}

void SpectralEngine::pushSamples (const float* samples, int count) noexcept
{
    if (count <= 0 || ringSize == 0)
        return;

    const std::int64_t w = writeCount.load (std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        ring[static_cast<std::size_t> ((w + i) & ringMask)].store (samples[i], std::memory_order_relaxed);
    writeCount.store (w + count, std::memory_order_release);
}

bool SpectralEngine::analyse()
{
    analysing.store (true);
    if (rebuilding.load())
    {
        analysing.store (false, std::memory_order_release);
        return false;
    }

    const bool analysed = analyseUnderGuard();
    analysing.store (false, std::memory_order_release);
    return analysed;
}

void SpectralEngine::publishSettings()
{
    publishedGeneration = generation;
    sampleRate = settings.sampleRate;
    fftSize = settings.fftSize;
    hopSize = settings.hopSize;
    numBins = settings.numBins;
    pitchHz = 0.0;
    binMagnitudeDb.swap (stagedMagnitudeDb);
    binAliveness.swap (stagedAliveness);
    pitches.swap (stagedPitches);
    pitches.clear();
}

void SpectralEngine::takeFromRing()
{
    const std::size_t capacity = pending.size();
    // Each full pass may find the writer has moved on; a bounded number of passes keeps a
    // writer that outruns the copy from holding this thread forever.
    const int maxPasses = ringSize / passSize + 2;
    for (int pass = 0; pass < maxPasses; ++pass)
    {
        const std::int64_t w = writeCount.load (std::memory_order_acquire);
        const std::int64_t available = w - readCount;
        if (available <= 0)
            break;

        const auto take = static_cast<std::size_t> (std::min<std::int64_t> (available, passSize));
        if (pendingCount + take > capacity)
        {
            // Only the newest samples can survive the cap, so the oldest go now.
            const std::size_t drop = pendingCount + take - capacity;
            std::memmove (pending.data(), pending.data() + drop, (pendingCount - drop) * sizeof (float));
            pendingCount -= drop;
        }

        float* const out = pending.data() + pendingCount;
        const std::int64_t first = w - static_cast<std::int64_t> (take);
        for (std::size_t k = 0; k < take; ++k)
            out[k] = ring[static_cast<std::size_t> ((first + static_cast<std::int64_t> (k)) & ringMask)].load (std::memory_order_relaxed);
        pendingCount += take;
        readCount = w;

        if (take < static_cast<std::size_t> (passSize))
            break;
    }
}

double SpectralEngine::updateLevels (float gain, float fallPerFrame, int onsetBins) noexcept
{
    // The bins the shortcuts decide first, a list of the others; then those with their
    // logarithm, in bin order, summing the power of the bins below onsetBins that rose
    // onsetRiseDb or more.
    const int bins = settings.numBins;
    const float* const magnitude = binMagnitude.data();
    float* const levelDb = binMagnitudeDb.data();
    const double* const fallBelow = fallBelowMagnitude.data();
    const int gridSize = static_cast<int> (fallBelowMagnitude.size());
    int* const undecided = loggedBins.data();
    int numUndecided = 0, b = 0;
#if VESPERLY_SIMD_AVX
    if (settings.simdLevel == SimdLevel::avx)
        b = decideLevelsAvx (magnitude, levelDb, bins, gain, fallPerFrame, fallBelow, gridSize, undecided, numUndecided);
#endif
    for (; b < bins; ++b)
    {
        float value;
        if (decidedLevel (static_cast<double> (gain * magnitude[b]), levelDb[b], fallPerFrame, fallBelow, gridSize, value))
            levelDb[b] = value;
        else
            undecided[numUndecided++] = b;
    }

    float* const listed = loggedLevels.data();
#if VESPERLY_SIMD_AVX
    if (settings.simdLevel == SimdLevel::avx)
        listedLevelsAvx (magnitude, gain, undecided, numUndecided, listed);
    else
#endif
        std::fill (listed, listed + numUndecided, std::numeric_limits<float>::quiet_NaN());

    double risenPower = 0.0;
    for (int k = 0; k < numUndecided; ++k)
    {
        const int bin = undecided[k];
        const double x = static_cast<double> (gain * magnitude[bin]);
        const float old = levelDb[bin];
        float newDb = listed[k];
        if (newDb != newDb)
        {
            double level = -100.0;
            if (x >= silentMagnitude)
                level = std::max (20.0 * std::log10 (x), -100.0);
            newDb = static_cast<float> (level);
        }
        if (bin < onsetBins && newDb >= old + onsetRiseDb)
            risenPower += x * x;
        levelDb[bin] = nextLevel (newDb, old, old - fallPerFrame);
    }
    return risenPower;
}

bool SpectralEngine::analyseUnderGuard()
{
    if (publishedGeneration != generation)
        publishSettings();

    const int n = settings.fftSize;
    if (n <= 0)
        return false;

    takeFromRing();

    const std::size_t cap = 4 * idx (n);
    if (pendingCount > cap)
    {
        const std::size_t drop = pendingCount - cap;
        std::memmove (pending.data(), pending.data() + drop, cap * sizeof (float));
        pendingCount = cap;
    }

    const float fallPerFrame = static_cast<float> (static_cast<double> (settings.hopSize) * settings.fallDbPerSecond / settings.sampleRate);
    const float gain = 2.0f / static_cast<float> (windowSum);

    if (pendingCount < idx (n))
        return false;

    const int bins = settings.numBins;
    const int onsetBins = std::min (bins, static_cast<int> (onsetTopHz * n / settings.sampleRate));
    const auto hop = idx (settings.hopSize);
    std::size_t start = 0;
    while (pendingCount - start >= idx (n))
    {
        const float* const frame = pending.data() + start;
        for (int i = 0; i < n; ++i)
        {
            fftBuffer[2 * idx (i)] = frame[i] * window[idx (i)];
            fftBuffer[2 * idx (i) + 1] = 0.0f;
        }

        fft.forward (fftBuffer.data());

        magnitudesOf (fftBuffer.data(), binMagnitude.data(), bins, fft.getSimdLevel());

        // The bins' phases come from their complex values, the first numBins of the buffer.
        analyzer.processFrame (binMagnitude.data(), fftBuffer.data());

        // A note's onset: much of the power below onsetTopHz in bins that rose well above
        // their level of the frame before (what lies higher, a cymbal's hiss, is not
        // counted, which keeps the bins above free of the work). The sums run in bin order.
        double framePower = 0.0;
        for (int b = 0; b < onsetBins; ++b)
        {
            const double x = static_cast<double> (gain * binMagnitude[idx (b)]);
            framePower += x * x;
        }
        const double risenPower = updateLevels (gain, fallPerFrame, onsetBins);

        const std::int64_t frameEnd = readCount - static_cast<std::int64_t> (pendingCount - start) + n;
        if (risenPower > onsetShare * framePower && framePower > onsetFloorPower)
            tracker.noteOnset (frameEnd - static_cast<std::int64_t> (hop));

        start += std::min (hop, pendingCount - start);
    }

    pendingCount -= start;
    std::memmove (pending.data(), pending.data() + start, pendingCount * sizeof (float));

    const auto& alive = analyzer.getAliveness();
    std::copy (alive.begin(), alive.end(), binAliveness.begin());
    // Silence (an empty list) stays without a pitch whatever the window holds; while
    // the window holds too little of a sound to show a peak (its first moments), the
    // frame's own reading stands in.
    // The long window is read at most once per quarter of its length (about 43 ms,
    // every other tick of the view), which halves its cost and leaves the reading no
    // staler than a tick; on the next tick when a new note awaits confirmation.
    const int length = tracker.getWindowSize();
    if (readCount - trackedCount >= length / 4 || (tracker.isChangeAwaited() && readCount > trackedCount))
    {
        // The newest length samples, in the two runs they lie in around the ring's end.
        float* const latest = tracker.getSamples();
        const int head = static_cast<int> ((readCount - length) & ringMask);
        const int run = std::min (length, ringSize - head);
        for (int i = 0; i < run; ++i)
            latest[i] = ring[idx (head + i)].load (std::memory_order_relaxed);
        for (int i = run; i < length; ++i)
            latest[i] = ring[idx (i - run)].load (std::memory_order_relaxed);
        // The frames' reading, where their bins part its partials well: below that it
        // is as often a harmonic of the note as the note.
        const double framePitch = analyzer.getPitchHz();
        tracker.update (readCount, framePitch >= frameResolvedBins * settings.sampleRate / n ? framePitch : 0.0, framePitch);
        trackedCount = readCount;
    }
    pitchHz = analyzer.getPitchHz() > 0.0 ? tracker.getReading() : 0.0;
    const auto& found = analyzer.getPitches();
    pitches.clear();
    for (std::size_t i = 0; i < found.size() && i < pitches.capacity(); ++i)
        pitches.push_back (found[i]);
    return true;
}
