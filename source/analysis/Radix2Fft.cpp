#include "Radix2Fft.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define VESPERLY_FFT_SSE2 1
#else
 #define VESPERLY_FFT_SSE2 0
#endif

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

#if VESPERLY_FFT_SSE2
// (re0, im0, re1, im1) times (wr, wi) per complex, with wr duplicated and wi sign-folded:
// v * (wr0, wr0, wr1, wr1) + swap (v) * (-wi0, wi0, -wi1, wi1) gives
// (re wr - im wi, im wr + re wi): the scalar loop's products and sums, exactly.
inline __m128 complexMultiply (__m128 v, __m128 wrDup, __m128 wiSigned) noexcept
{
    const __m128 swapped = _mm_shuffle_ps (v, v, _MM_SHUFFLE (2, 3, 0, 1));
    return _mm_add_ps (_mm_mul_ps (v, wrDup), _mm_mul_ps (swapped, wiSigned));
}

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

struct FirstStageTwiddles
{
    __m128 w0Re, w0Im, w01Re, w01Im;
};

// Four rows (top bits h = 0..3) of four consecutive values at middle m, two per register.
struct Block
{
    __m128d rows[4][2];
};

inline void loadBlock (const float* data, int quarter, int middle, Block& block) noexcept
{
    for (int h = 0; h < 4; ++h)
    {
        const float* const row = data + 2 * (h * quarter + 4 * middle);
        block.rows[h][0] = _mm_castps_pd (_mm_loadu_ps (row));
        block.rows[h][1] = _mm_castps_pd (_mm_loadu_ps (row + 4));
    }
}

// Column c of the block, as the pair (row r0, row r1).
template <int c>
inline __m128 columnPair (const Block& block, int r0, int r1) noexcept
{
    const __m128d a = block.rows[r0][c / 2];
    const __m128d b = block.rows[r1][c / 2];
    return _mm_castpd_ps ((c % 2) == 0 ? _mm_unpacklo_pd (a, b) : _mm_unpackhi_pd (a, b));
}

// Output row a at middle m holds (in positions b = 0..3) the inputs at rows rev b of
// column rev a. Spans 2 and 4 on those four values: pairs (b0, b1) and (b2, b3), then
// (b0, b2) and (b1, b3).
template <int c>
inline void storeRow (float* out, const Block& block, const FirstStageTwiddles& w) noexcept
{
    const __m128 lo = columnPair<c> (block, 0, 1); // b0 b2
    const __m128 hi = columnPair<c> (block, 2, 3); // b1 b3
    const __m128 t = complexMultiply (hi, w.w0Re, w.w0Im);
    const __m128 sum = _mm_add_ps (lo, t);          // b0' b2'
    const __m128 diff = _mm_sub_ps (lo, t);         // b1' b3'
    const __m128 lo2 = _mm_movelh_ps (sum, diff);   // b0' b1'
    const __m128 hi2 = _mm_movehl_ps (diff, sum);   // b2' b3'
    const __m128 t2 = complexMultiply (hi2, w.w01Re, w.w01Im);
    const __m128 b01 = _mm_add_ps (lo2, t2);
    const __m128 b23 = _mm_sub_ps (lo2, t2);
    // Stored as one chunk in split form for the later passes.
    _mm_storeu_ps (out, _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (2, 0, 2, 0)));
    _mm_storeu_ps (out + 4, _mm_shuffle_ps (b01, b23, _MM_SHUFFLE (3, 1, 3, 1)));
}

inline void storeFirstStages (float* data, int quarter, int middle, const Block& block,
                              const FirstStageTwiddles& w) noexcept
{
    float* const base = data + 2 * (4 * middle);
    storeRow<0> (base, block, w);
    storeRow<2> (base + 2 * quarter, block, w);
    storeRow<1> (base + 4 * quarter, block, w);
    storeRow<3> (base + 6 * quarter, block, w);
}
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

    // The middles (index bits above the lowest two and below the highest two) of the
    // fused first stage, by how they pair with their bit reversal.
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
#if VESPERLY_FFT_SSE2
    if (size < 16)
    {
        forwardPlain (data);
        return;
    }

    // Bit reversal fused with spans 2 and 4. With the index split into its top two
    // bits h, middle bits m and low two bits l, output (a, m', b) comes from input
    // (rev b, rev m', rev a): the 16 values of middle m land, transposed, in the 16
    // slots of middle rev m. So each pair of middles is loaded whole, transposed in
    // registers, put through the first two butterfly stages and stored crosswise.
    const int quarter = size / 4;
    const FirstStageTwiddles first = { _mm_set1_ps (twiddles[0]),
                                   _mm_setr_ps (-twiddles[1], twiddles[1], -twiddles[1], twiddles[1]),
                                   _mm_setr_ps (twiddles[0], twiddles[0], twiddles[2 * quarter], twiddles[2 * quarter]),
                                   _mm_setr_ps (-twiddles[1], twiddles[1], -twiddles[2 * quarter + 1], twiddles[2 * quarter + 1]) };
    // Middles that are their own mirror image first, then the pairs: lists made in
    // prepare, so the loops do not branch on the bit pattern.
    for (const int m : selfMirroredMiddles)
    {
        Block block;
        loadBlock (data, quarter, m, block);
        storeFirstStages (data, quarter, m, block, first);
    }
    for (std::size_t p = 0; p < mirroredPairs.size(); p += 2)
    {
        const int m = mirroredPairs[p];
        const int mirrored = mirroredPairs[p + 1];
        Block a, b;
        loadBlock (data, quarter, m, a);
        loadBlock (data, quarter, mirrored, b);
        storeFirstStages (data, quarter, m, b, first);
        storeFirstStages (data, quarter, mirrored, a, first);
    }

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
