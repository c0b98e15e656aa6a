#include "Radix2Fft.h"

#include "SimdLevel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
constexpr double pi = 3.14159265358979323846;

inline void swapComplex (float* data, int i, int j) noexcept
{
    // Moved as raw bits: a swap must not touch the values.
    std::uint64_t a, b;
    std::memcpy (&a, data + 2 * i, sizeof (a));
    std::memcpy (&b, data + 2 * j, sizeof (b));
    std::memcpy (data + 2 * i, &b, sizeof (b));
    std::memcpy (data + 2 * j, &a, sizeof (a));
}

#if VESPERLY_SIMD_SSE2
// One radix-2 butterfly on four values in split form (four real parts, four
// imaginary parts): t = hi * w, then hi <- lo - t and lo <- lo + t, with the products
// and sums of the scalar loop.
inline void butterfly (__m128& loRe, __m128& loIm, __m128& hiRe, __m128& hiIm, __m128 wr, __m128 wi) noexcept
{
    const __m128 tr = _mm_sub_ps (_mm_mul_ps (hiRe, wr), _mm_mul_ps (hiIm, wi));
    const __m128 ti = _mm_add_ps (_mm_mul_ps (hiRe, wi), _mm_mul_ps (hiIm, wr));
    hiRe = _mm_sub_ps (loRe, tr);
    hiIm = _mm_sub_ps (loIm, ti);
    loRe = _mm_add_ps (loRe, tr);
    loIm = _mm_add_ps (loIm, ti);
}

inline void storeInterleaved (float* out, __m128 re, __m128 im) noexcept
{
    _mm_storeu_ps (out, _mm_unpacklo_ps (re, im));
    _mm_storeu_ps (out + 4, _mm_unpackhi_ps (re, im));
}

// Chunk of four consecutive values in split form: four real parts, then four imaginary.
struct Chunk
{
    __m128 re, im;
};

inline Chunk loadChunk (const float* p) noexcept { return { _mm_loadu_ps (p), _mm_loadu_ps (p + 4) }; }

template <bool interleave>
inline void storeChunk (float* p, const Chunk& c) noexcept
{
    if (interleave)
    {
        storeInterleaved (p, c.re, c.im);
    }
    else
    {
        _mm_storeu_ps (p, c.re);
        _mm_storeu_ps (p + 4, c.im);
    }
}

// w is 16-byte aligned (see prepare), so the loads can be folded into the products.
inline void butterfly (Chunk& lo, Chunk& hi, const float* w) noexcept
{
    butterfly (lo.re, lo.im, hi.re, hi.im, _mm_load_ps (w), _mm_load_ps (w + 4));
}

// Passes span and 2 span on the quarters of each 2 span block; returns the next pass's twiddles.
template <bool interleave>
const float* sweepTwo (float* data, int size, int span, const float* w) noexcept
{
    const int q = span / 2;
    const float* const wa = w;
    const float* const wb = w + 2 * q;
    for (int s = 0; s < size; s += 2 * span)
    {
        float* const base = data + 2 * s;
        for (int k = 0; k < q; k += 4)
        {
            const int o = 2 * k;
            Chunk x[4];
            for (int i = 0; i < 4; ++i)
                x[i] = loadChunk (base + 2 * i * q + o);
            butterfly (x[0], x[1], wa + o);
            butterfly (x[2], x[3], wa + o);
            butterfly (x[0], x[2], wb + o);
            butterfly (x[1], x[3], wb + 2 * q + o);
            for (int i = 0; i < 4; ++i)
                storeChunk<interleave> (base + 2 * i * q + o, x[i]);
        }
    }
    return w + 6 * q;
}

// Passes span, 2 span and 4 span on the eighths of each 4 span block.
template <bool interleave>
const float* sweepThree (float* data, int size, int span, const float* w) noexcept
{
    const int e = span / 2;
    const float* const wa = w;
    const float* const wb = w + 2 * e;
    const float* const wc = w + 6 * e;
    for (int s = 0; s < size; s += 4 * span)
    {
        float* const base = data + 2 * s;
        for (int k = 0; k < e; k += 4)
        {
            const int o = 2 * k;
            Chunk x[8];
            for (int i = 0; i < 8; ++i)
                x[i] = loadChunk (base + 2 * i * e + o);
            for (int i = 0; i < 8; i += 2)
                butterfly (x[i], x[i + 1], wa + o);
            for (int i = 0; i < 8; i += 4)
            {
                butterfly (x[i], x[i + 2], wb + o);
                butterfly (x[i + 1], x[i + 3], wb + 2 * e + o);
            }
            for (int i = 0; i < 4; ++i)
                butterfly (x[i], x[i + 4], wc + 2 * i * e + o);
            for (int i = 0; i < 8; ++i)
                storeChunk<interleave> (base + 2 * i * e + o, x[i]);
        }
    }
    return w + 14 * e;
}

// Twiddles of spans 2 and 4, each part broadcast: entry 0 and entry N/4.
struct FirstStageTwiddles
{
    __m128 w0Re, w0Im, wQuarterRe, wQuarterIm;
};

// The 16 values of one middle m after spans 2 and 4, as four chunks in split form.
struct FirstStageRows
{
    Chunk rows[4];
};

// With the index split into its top two bits h, middle bits m and low two bits l,
// output (a, m', b) comes from input (rev b, rev m', rev a). So the four rows h of
// middle m, four values l each, are the four output chunks a = rev l of middle rev m,
// their values b = rev h. The butterflies of spans 2 (pairs b0 b1, b2 b3) and 4 (b0 b2,
// b1 b3) then run between whole rows, one column per lane, and a transpose turns the
// rows into the output chunks.
inline FirstStageRows firstStages (const float* data, std::ptrdiff_t quarter, std::ptrdiff_t middle,
                                   const FirstStageTwiddles& w) noexcept
{
    Chunk x[4]; // x[b]: row h = rev b, split into real and imaginary parts
    const int rowOf[4] = { 0, 2, 1, 3 };
    for (int b = 0; b < 4; ++b)
    {
        const float* const row = data + 2 * (rowOf[b] * quarter + 4 * middle);
        const __m128 v0 = _mm_loadu_ps (row);
        const __m128 v1 = _mm_loadu_ps (row + 4);
        x[b] = { _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (2, 0, 2, 0)), _mm_shuffle_ps (v0, v1, _MM_SHUFFLE (3, 1, 3, 1)) };
    }

    butterfly (x[0].re, x[0].im, x[1].re, x[1].im, w.w0Re, w.w0Im);
    butterfly (x[2].re, x[2].im, x[3].re, x[3].im, w.w0Re, w.w0Im);
    butterfly (x[0].re, x[0].im, x[2].re, x[2].im, w.w0Re, w.w0Im);
    butterfly (x[1].re, x[1].im, x[3].re, x[3].im, w.wQuarterRe, w.wQuarterIm);

    _MM_TRANSPOSE4_PS (x[0].re, x[1].re, x[2].re, x[3].re);
    _MM_TRANSPOSE4_PS (x[0].im, x[1].im, x[2].im, x[3].im);
    // Column l is now chunk l, which belongs in output row rev l.
    return { { x[0], x[2], x[1], x[3] } };
}

inline float* outputRow (float* data, std::ptrdiff_t quarter, std::ptrdiff_t middle, std::ptrdiff_t row) noexcept
{
    return data + 2 * (row * quarter + 4 * middle);
}

// Bit reversal with spans 2 and 4, four values per register (see firstStages).
void firstStageNarrow (float* data, int quarter, const std::vector<int>& selfMirrored, const std::vector<int>& pairs,
                       const float* twiddles) noexcept
{
    const FirstStageTwiddles first = { _mm_set1_ps (twiddles[0]), _mm_set1_ps (twiddles[1]),
                                       _mm_set1_ps (twiddles[2 * quarter]), _mm_set1_ps (twiddles[2 * quarter + 1]) };

    // Middles that are their own mirror image first, then the pairs: lists made in
    // prepare, so the loops do not branch on the bit pattern.
    for (const int m : selfMirrored)
    {
        const FirstStageRows out = firstStages (data, quarter, m, first);
        for (int a = 0; a < 4; ++a)
            storeChunk<false> (outputRow (data, quarter, m, a), out.rows[a]);
    }
    for (std::size_t p = 0; p < pairs.size(); p += 2)
    {
        const int m = pairs[p];
        const int mirrored = pairs[p + 1];
        // The rows of the mirror are read before its slots take this middle's results.
        const FirstStageRows out = firstStages (data, quarter, m, first);
        const FirstStageRows mirroredOut = firstStages (data, quarter, mirrored, first);
        for (int a = 0; a < 4; ++a)
        {
            storeChunk<false> (outputRow (data, quarter, mirrored, a), out.rows[a]);
            storeChunk<false> (outputRow (data, quarter, m, a), mirroredOut.rows[a]);
        }
    }
}

#if VESPERLY_SIMD_AVX
// Two chunks of four values (each four real parts, then four imaginary parts) in
// split form across the two halves of 256-bit registers.
struct ChunkPair
{
    __m256 re, im;
};

// Halves are moved with 128-bit loads and stores rather than joined or split with
// vperm2f128: a load into the upper half or a store from it takes no shuffle unit,
// which the transposes keep busy.
VESPERLY_AVX_FUNCTION inline __m256 loadHalves (const float* lo, const float* hi) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (lo)), _mm_loadu_ps (hi), 1);
}

// a <- the lower halves of x and y, b <- their upper halves.
VESPERLY_AVX_FUNCTION inline void storeHalves (float* a, float* b, __m256 x, __m256 y) noexcept
{
    _mm_storeu_ps (a, _mm256_castps256_ps128 (x));
    _mm_storeu_ps (a + 4, _mm256_castps256_ps128 (y));
    _mm_storeu_ps (b, _mm256_extractf128_ps (x, 1));
    _mm_storeu_ps (b + 4, _mm256_extractf128_ps (y, 1));
}

VESPERLY_AVX_FUNCTION inline ChunkPair loadPair (const float* a, const float* b) noexcept
{
    return { loadHalves (a, b), loadHalves (a + 4, b + 4) };
}

template <bool interleave>
VESPERLY_AVX_FUNCTION inline void storePair (float* a, float* b, const ChunkPair& c) noexcept
{
    if (interleave)
        storeHalves (a, b, _mm256_unpacklo_ps (c.re, c.im), _mm256_unpackhi_ps (c.re, c.im));
    else
        storeHalves (a, b, c.re, c.im);
}

// Same products and sums as the four-wide butterfly, on eight values.
VESPERLY_AVX_FUNCTION inline void butterflyPair (ChunkPair& lo, ChunkPair& hi, __m256 wr, __m256 wi) noexcept
{
    const __m256 tr = _mm256_sub_ps (_mm256_mul_ps (hi.re, wr), _mm256_mul_ps (hi.im, wi));
    const __m256 ti = _mm256_add_ps (_mm256_mul_ps (hi.re, wi), _mm256_mul_ps (hi.im, wr));
    hi.re = _mm256_sub_ps (lo.re, tr);
    hi.im = _mm256_sub_ps (lo.im, ti);
    lo.re = _mm256_add_ps (lo.re, tr);
    lo.im = _mm256_add_ps (lo.im, ti);
}

// The butterflies' twiddles at offset off (in floats) into the pass tables, eight real
// parts then eight imaginary parts. The halves are either the same chunk of two
// neighbouring blocks (pairBlocks: the same twiddles in both halves, from a table with
// each chunk of four doubled, so at twice the offset) or two neighbouring chunks of one
// block (from the eight-wide table). Either way the products read them from memory.
template <bool pairBlocks>
VESPERLY_AVX_FUNCTION inline void butterflyPair (ChunkPair& lo, ChunkPair& hi, const float* w8, int off) noexcept
{
    const float* const w = w8 + (pairBlocks ? 2 * off : off);
    butterflyPair (lo, hi, _mm256_loadu_ps (w), _mm256_loadu_ps (w + 8));
}

// Eight values in wide form: eight real parts, then eight imaginary parts. The wide
// sweeps after the first leave the values so, which spares them any shuffle.
VESPERLY_AVX_FUNCTION inline ChunkPair loadWide (const float* p) noexcept { return { _mm256_loadu_ps (p), _mm256_loadu_ps (p + 8) }; }

VESPERLY_AVX_FUNCTION inline void storeWide (float* p, __m256 re, __m256 im) noexcept
{
    _mm256_storeu_ps (p, re);
    _mm256_storeu_ps (p + 8, im);
}

// Stores row i of a sweepWide block (rows e values apart, the second half second floats
// on); from pairBlocks when not interleaving, rows i and i + 1 together, which are a
// block's eight neighbouring values.
template <bool interleave, bool pairBlocks>
VESPERLY_AVX_FUNCTION inline void storeRows (float* base, int e, int o, int second, const ChunkPair* x, int i) noexcept
{
    float* const row = base + 2 * i * e + o;
    if (interleave)
        storePair<true> (row, row + second, x[i]);
    else if (! pairBlocks)
        storeWide (row, x[i].re, x[i].im);
    else
    {
        storeHalves (row, row + second, x[i].re, x[i + 1].re);
        storeHalves (row + 8, row + second + 8, x[i].im, x[i + 1].im);
    }
}

// sweepTwo and sweepThree on eight values at once. w8 points at the sweep's first pass
// in the eight-wide table, or for the first wide sweep at the doubled table. The first
// wide sweep (span 8, pairBlocks) reads the first stage's chunks of four, a chunk of two
// neighbouring blocks per register; the others read values in wide form. The last one
// interleaves them again, any other leaves them in wide form (from pairBlocks, rows i
// and i + 1 of a block are its eight neighbouring values).
template <int passes, bool interleave, bool pairBlocks>
VESPERLY_AVX_FUNCTION void sweepWide (float* data, int size, int span, const float* w8) noexcept
{
    constexpr int rows = 1 << passes;
    const int e = span / 2; // distance between rows, in values
    const int block = rows * e;
    const int blockStep = pairBlocks ? 2 * block : block;
    const int kStep = pairBlocks ? 4 : 8;
    const int second = pairBlocks ? 2 * block : 8; // second half, in floats
    for (int s = 0; s < size; s += blockStep)
    {
        float* const base = data + 2 * s;
        for (int k = 0; k < e; k += kStep)
        {
            const int o = 2 * k;
            ChunkPair x[rows];
            for (int i = 0; i < rows; ++i)
                x[i] = pairBlocks ? loadPair (base + 2 * i * e + o, base + 2 * i * e + o + second) : loadWide (base + 2 * i * e + o);

            for (int i = 0; i < rows; i += 2)
                butterflyPair<pairBlocks> (x[i], x[i + 1], w8, o);
            const int b = 2 * e;
            for (int i = 0; i < rows; i += 4)
            {
                butterflyPair<pairBlocks> (x[i], x[i + 2], w8, b + o);
                butterflyPair<pairBlocks> (x[i + 1], x[i + 3], w8, b + 2 * e + o);
            }

            // Each row goes out as soon as its last butterfly is done (from pairBlocks, when
            // not interleaving, rows go out two at a time: i - 1 with i, i + 3 with i + 4),
            // so the stores spread over the last pass instead of queueing after it.
            const bool rowPairs = pairBlocks && ! interleave;
            if (passes == 3)
            {
                const int c = 6 * e;
                for (int i = 0; i < 4; ++i)
                {
                    butterflyPair<pairBlocks> (x[i], x[i + 4], w8, c + 2 * i * e + o);
                    if (! rowPairs)
                    {
                        storeRows<interleave, pairBlocks> (base, e, o, second, x, i);
                        storeRows<interleave, pairBlocks> (base, e, o, second, x, i + 4);
                    }
                    else if (i % 2 == 1)
                    {
                        storeRows<interleave, pairBlocks> (base, e, o, second, x, i - 1);
                        storeRows<interleave, pairBlocks> (base, e, o, second, x, i + 3);
                    }
                }
            }
            else
                for (int i = 0; i < rows; i += rowPairs ? 2 : 1)
                    storeRows<interleave, pairBlocks> (base, e, o, second, x, i);
        }
    }
}

template <int passes>
VESPERLY_AVX_FUNCTION void sweepWide (float* data, int size, int span, const float* w8, bool last) noexcept
{
    if (span == 8)
    {
        if (last)
            sweepWide<passes, true, true> (data, size, span, w8);
        else
            sweepWide<passes, false, true> (data, size, span, w8);
    }
    else
    {
        if (last)
            sweepWide<passes, true, false> (data, size, span, w8);
        else
            sweepWide<passes, false, false> (data, size, span, w8);
    }
}

VESPERLY_AVX_FUNCTION inline void transposeLanes (__m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1);
    const __m256 t1 = _mm256_unpackhi_ps (r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t3 = _mm256_unpackhi_ps (r2, r3);
    r0 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (1, 0, 1, 0));
    r1 = _mm256_shuffle_ps (t0, t2, _MM_SHUFFLE (3, 2, 3, 2));
    r2 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (1, 0, 1, 0));
    r3 = _mm256_shuffle_ps (t1, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

// firstStages on two middles at once; the rows of middle a's results are stored at
// middle toA, those of b at toB. Everything is read before anything is stored, so
// (a, b) may be a middle and its mirror image.
//
// The lanes alternate between the middles: a register holds a value of a, then the
// same value of b, four times over. Splitting the interleaved rows so takes blends of
// loads one float apart instead of shuffles (the butterflies run lane by lane, so any
// lane order does), and leaves the shuffle unit to the transpose alone. The loads
// reach one float before b's rows and one past a's, which stay inside the data: b is
// never middle 0 and a never the last middle (both are their own mirror images, first
// and last in the sorted list, so a and b respectively).
//
// Indices are pointer-sized, so that no address needs a sign extension.
VESPERLY_AVX_FUNCTION inline void firstStagesWide (float* data, std::ptrdiff_t quarter, std::ptrdiff_t a, std::ptrdiff_t b,
                                                   std::ptrdiff_t toA, std::ptrdiff_t toB, __m256 w0Re, __m256 w0Im,
                                                   __m256 wQuarterRe, __m256 wQuarterIm) noexcept
{
    ChunkPair x[4];
    const int rowOf[4] = { 0, 2, 1, 3 };
    for (int r = 0; r < 4; ++r)
    {
        const float* const rowA = data + 2 * (rowOf[r] * quarter + 4 * a);
        const float* const rowB = data + 2 * (rowOf[r] * quarter + 4 * b);
        x[r] = { _mm256_blend_ps (_mm256_loadu_ps (rowA), _mm256_loadu_ps (rowB - 1), 0xaa),
                 _mm256_blend_ps (_mm256_loadu_ps (rowA + 1), _mm256_loadu_ps (rowB), 0xaa) };
    }

    butterflyPair (x[0], x[1], w0Re, w0Im);
    butterflyPair (x[2], x[3], w0Re, w0Im);
    butterflyPair (x[0], x[2], w0Re, w0Im);
    butterflyPair (x[1], x[3], wQuarterRe, wQuarterIm);

    // After the transposes x[0] holds a's columns 0 and 2 (one per half), x[1] b's,
    // x[2] a's columns 1 and 3, x[3] b's; column l belongs in output row rev l.
    transposeLanes (x[0].re, x[1].re, x[2].re, x[3].re);
    transposeLanes (x[0].im, x[1].im, x[2].im, x[3].im);
    const auto out = [&] (std::ptrdiff_t middle, std::ptrdiff_t row) { return data + 2 * (row * quarter + 4 * middle); };
    storeHalves (out (toA, 0), out (toA, 1), x[0].re, x[0].im);
    storeHalves (out (toB, 0), out (toB, 1), x[1].re, x[1].im);
    storeHalves (out (toA, 2), out (toA, 3), x[2].re, x[2].im);
    storeHalves (out (toB, 2), out (toB, 3), x[3].re, x[3].im);
}

VESPERLY_AVX_FUNCTION void firstStageWide (float* data, int quarter, const std::vector<int>& selfMirrored,
                                           const std::vector<int>& pairs, const float* twiddles) noexcept
{
    const __m256 w0Re = _mm256_set1_ps (twiddles[0]);
    const __m256 w0Im = _mm256_set1_ps (twiddles[1]);
    const __m256 wQuarterRe = _mm256_set1_ps (twiddles[2 * quarter]);
    const __m256 wQuarterIm = _mm256_set1_ps (twiddles[2 * quarter + 1]);
    // The lists' pointers and lengths are taken once: the stores could otherwise alias
    // them, and the compiler would reload them before every middle, which puts two
    // dependent loads ahead of each middle's own loads.
    const int* const self = selfMirrored.data();
    const std::size_t selfCount = selfMirrored.size();
    const int* const pair = pairs.data();
    const std::size_t pairCount = pairs.size();
    // Self-mirrored middles come in an even number whenever there is more than one.
    for (std::size_t i = 0; i < selfCount; i += 2)
    {
        const int a = self[i];
        const int b = self[i + 1];
        firstStagesWide (data, quarter, a, b, a, b, w0Re, w0Im, wQuarterRe, wQuarterIm);
    }
    for (std::size_t p = 0; p < pairCount; p += 2)
    {
        const int a = pair[p];
        const int b = pair[p + 1];
        firstStagesWide (data, quarter, a, b, b, a, w0Re, w0Im, wQuarterRe, wQuarterIm);
    }
}
#endif
#endif
} // namespace

void Radix2Fft::prepare (int newOrder)
{
    order = newOrder < 0 ? 0 : newOrder;
    size = 1 << order;

    bitReverse.assign (static_cast<std::size_t> (size), 0);
    for (int i = 0; i < size; ++i)
    {
        int reversed = 0;
        for (int bit = 0; bit < order; ++bit)
            if ((i >> bit) & 1)
                reversed |= 1 << (order - 1 - bit);
        bitReverse[static_cast<std::size_t> (i)] = reversed;
    }

    const int half = size / 2;
    twiddles.assign (static_cast<std::size_t> (2 * (half > 1 ? half : 1)), 0.0f);
    for (int k = 0; k < half; ++k)
    {
        const double theta = (static_cast<double> (k) * (-2.0 * pi)) / static_cast<double> (size);
        twiddles[static_cast<std::size_t> (2 * k)] = static_cast<float> (std::cos (theta));
        twiddles[static_cast<std::size_t> (2 * k + 1)] = static_cast<float> (std::sin (theta));
    }

    // Per pass from span 8 up, the twiddles in the order the butterflies read them,
    // in chunks of four: four real parts, then four imaginary parts.
    passTwiddles.clear();
    for (int span = 8; span <= size; span *= 2)
    {
        const int passHalf = span / 2;
        const int step = size / span;
        for (int k = 0; k < passHalf; k += 4)
        {
            for (int i = 0; i < 4; ++i)
                passTwiddles.push_back (twiddles[static_cast<std::size_t> (2 * (k + i) * step)]);
            for (int i = 0; i < 4; ++i)
                passTwiddles.push_back (twiddles[static_cast<std::size_t> (2 * (k + i) * step + 1)]);
        }
    }
    passTwiddles.shrink_to_fit();

    // The same table with neighbouring chunks of a pass paired: eight real parts, then
    // eight imaginary parts. Passes of four butterflies stay as they are.
    wideTwiddles = passTwiddles;
    {
        std::size_t offset = 0;
        for (int span = 8; span <= size; span *= 2)
        {
            const std::size_t length = static_cast<std::size_t> (span);
            if (span >= 16)
                for (std::size_t c = offset; c < offset + length; c += 16)
                    for (std::size_t i = 0; i < 4; ++i)
                    {
                        wideTwiddles[c + i] = passTwiddles[c + i];
                        wideTwiddles[c + 4 + i] = passTwiddles[c + 8 + i];
                        wideTwiddles[c + 8 + i] = passTwiddles[c + 4 + i];
                        wideTwiddles[c + 12 + i] = passTwiddles[c + 12 + i];
                    }
            offset += length;
        }
    }
    // For the first wide sweep (spans 8 to 32 at most, the table's first 8 + 16 + 32
    // floats), whose halves share their twiddles: each chunk of four real or imaginary
    // parts doubled into eight.
    constexpr std::size_t firstSweepFloats = 8 + 16 + 32;
    pairTwiddles.clear();
    for (std::size_t c = 0; c < passTwiddles.size() && c < firstSweepFloats; c += 4)
        for (int twice = 0; twice < 2; ++twice)
            pairTwiddles.insert (pairTwiddles.end(), passTwiddles.begin() + static_cast<std::ptrdiff_t> (c),
                                 passTwiddles.begin() + static_cast<std::ptrdiff_t> (c + 4));
    simdLevel = simd::choose (simdCeiling);

    // The middles (index bits above the lowest two and below the highest two) of the
    // fused first stage, by how they pair with their bit reversal. Both lists are in
    // ascending order, each pair smaller first: firstStagesWide's loads past the rows
    // stay inside the data because of it.
    selfMirroredMiddles.clear();
    mirroredPairs.clear();
    if (size >= 16)
    {
        for (int m = 0; m < size / 16; ++m)
        {
            const int mirrored = bitReverse[static_cast<std::size_t> (4 * m)] / 4;
            if (mirrored == m)
                selfMirroredMiddles.push_back (m);
            else if (mirrored > m)
            {
                mirroredPairs.push_back (m);
                mirroredPairs.push_back (mirrored);
            }
        }
    }
}

void Radix2Fft::forwardPlain (float* data) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        const int j = bitReverse[static_cast<std::size_t> (i)];
        if (i < j)
            swapComplex (data, i, j);
    }

    for (int span = 2; span <= size; span *= 2)
    {
        const int half = span / 2;
        const int step = size / span;
        for (int s = 0; s < size; s += span)
            for (int k = 0; k < half; ++k)
            {
                const float wr = twiddles[static_cast<std::size_t> (2 * k * step)];
                const float wi = twiddles[static_cast<std::size_t> (2 * k * step + 1)];
                float* const lo = data + 2 * (s + k);
                float* const hi = data + 2 * (s + k + half);
                const float tr = hi[0] * wr - hi[1] * wi;
                const float ti = hi[0] * wi + hi[1] * wr;
                hi[0] = lo[0] - tr;
                hi[1] = lo[1] - ti;
                lo[0] = lo[0] + tr;
                lo[1] = lo[1] + ti;
            }
    }
}

void Radix2Fft::forward (float* data) const noexcept
{
#if VESPERLY_SIMD_SSE2
    if (size < 16 || simdLevel == SimdLevel::plain)
    {
        forwardPlain (data);
        return;
    }

    // Bit reversal fused with spans 2 and 4 (see firstStages): the 16 values of middle m
    // land, transposed, in the 16 slots of middle rev m, so each pair of middles is
    // loaded whole, put through both stages and stored crosswise.
    const int quarter = size / 4;
#if VESPERLY_SIMD_AVX
    if (simdLevel == SimdLevel::avx && selfMirroredMiddles.size() % 2 == 0)
        firstStageWide (data, quarter, selfMirroredMiddles, mirroredPairs, twiddles.data());
    else
#endif
        firstStageNarrow (data, quarter, selfMirroredMiddles, mirroredPairs, twiddles.data());

    // Spans of 8 and more work on chunks of four values in split form (the first
    // stage left them so): partners are always whole chunks apart. Three passes per
    // sweep, or two where three would leave a single one; the last sweep interleaves
    // the values again.
    const float* w = passTwiddles.data();
    int span = 8;
    for (int remaining = order - 2; remaining > 0;)
    {
        const int passes = (remaining >= 3 && remaining != 4) ? 3 : 2;
        const bool last = passes == remaining;
#if VESPERLY_SIMD_AVX
        // The wide sweeps need two blocks when the rows are single chunks.
        if (simdLevel == SimdLevel::avx && (span > 8 || size >= 2 * (span << (passes - 1))))
        {
            const float* const w8 = span == 8 ? pairTwiddles.data() : wideTwiddles.data() + (w - passTwiddles.data());
            if (passes == 3)
                sweepWide<3> (data, size, span, w8, last);
            else
                sweepWide<2> (data, size, span, w8, last);
            w += passes == 3 ? 7 * span : 3 * span;
            span <<= passes;
            remaining -= passes;
            continue;
        }
#endif
        if (passes == 3)
            w = last ? sweepThree<true> (data, size, span, w) : sweepThree<false> (data, size, span, w);
        else
            w = last ? sweepTwo<true> (data, size, span, w) : sweepTwo<false> (data, size, span, w);
        span <<= passes;
        remaining -= passes;
    }
#else
    forwardPlain (data);
#endif
}
