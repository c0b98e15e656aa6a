/*
 * Compares the fast in-place transform with an independent plain loop, then with results known
 * from theory. Points are interleaved real and imaginary floats, so n points take 2 * n values.
 * The reference builds its own tables, which lets a mismatch be placed in the tables or in the
 * butterflies. Equality by bits holds only while both sides round the same operations in the same
 * order, so regrouping the reference's arithmetic can break the comparison.
 */
#include "Radix2Fft.h"
#include "SimdLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The transform written as plainly as possible, with its own tables: the fast one
// must reproduce it bit for bit.
struct ReferenceFft
{
    explicit ReferenceFft (int order)
    {
        order = order < 0 ? 0 : order;
        n = 1 << order;
        bitReverse.resize (static_cast<size_t> (n));
        for (int i = 0; i < n; ++i)
        {
            int r = 0;
            // Mirrors the lowest order bits of i. With order 3, i = 3 (011) gives 4 from bit 0 and
            // 2 from bit 1, so r = 6 (110).
            for (int b = 0; b < order; ++b)
                r |= ((i >> b) & 1) << (order - 1 - b);
            bitReverse[static_cast<size_t> (i)] = r;
        }
        // For n = 1, n / 2 is 0, and the max keeps one (0, 0) entry in the table; the loop below
        // then writes nothing.
        twiddles.assign (static_cast<size_t> (2 * std::max (1, n / 2)), 0.0f);
        for (int k = 0; k < n / 2; ++k)
        {
            // The angle stays in double and only the cosine and sine are rounded to float.
            // Grouping the product and division differently could change a last bit.
            const double theta = (k * (-2.0 * pi)) / n;
            twiddles[static_cast<size_t> (2 * k)] = static_cast<float> (std::cos (theta));
            twiddles[static_cast<size_t> (2 * k + 1)] = static_cast<float> (std::sin (theta));
        }
    }

    void forward (float* x) const
    {
        for (int i = 0; i < n; ++i)
        {
            const int j = bitReverse[static_cast<size_t> (i)];
            // Each pair is swapped once, from its lower index. Without the test the swap would be
            // undone on reaching j.
            if (i < j)
            {
                std::swap (x[2 * i], x[2 * j]);
                std::swap (x[2 * i + 1], x[2 * j + 1]);
            }
        }
        // Each pass joins pairs of finished transforms of half the span, so the spans must grow.
        // With n = 1 no pass runs.
        for (int span = 2; span <= n; span *= 2)
        {
            // The table holds angles for the full n, so shorter spans stride through it. For n = 8
            // and span = 4, step is 2, and k = 1 reads entry 2, an angle of -90 degrees.
            const int half = span / 2, step = n / span;
            for (int s = 0; s < n; s += span)
                for (int k = 0; k < half; ++k)
                {
                    const float wr = twiddles[static_cast<size_t> (2 * k * step)];
                    const float wi = twiddles[static_cast<size_t> (2 * k * step + 1)];
                    float* lo = x + 2 * (s + k);
                    float* hi = x + 2 * (s + k + half);
                    const float tr = hi[0] * wr - hi[1] * wi;
                    const float ti = hi[0] * wi + hi[1] * wr;
                    // hi is written first because it needs the old lo; tr and ti already hold all
                    // that is needed of the old hi.
                    hi[0] = lo[0] - tr;
                    hi[1] = lo[1] - ti;
                    lo[0] = lo[0] + tr;
                    lo[1] = lo[1] + ti;
                }
        }
    }

    int n = 1;
    std::vector<int> bitReverse;
    std::vector<float> twiddles;
};

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp tells 0.0 from -0.0, which == would treat as equal. The sizes are compared first so
    // that it cannot read past the shorter vector.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

std::vector<float> transform (int order, std::vector<float> data)
{
    Radix2Fft fft;
    fft.prepare (order);
    fft.forward (data.data());
    return data;
}
} // namespace

TEST (Radix2Fft, TablesAndOutputMatchThePlainLoopBitForBit)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    // Orders 0 to 13 cover 1 to 8192 points. The generator runs on across levels, so each level
    // gets different data.
    for (const SimdLevel level : simdLevelsToTest())
    for (int order = 0; order <= 13; ++order)
    {
        SCOPED_TRACE (simd::nameOf (level));
        const ReferenceFft reference (order);
        Radix2Fft fft;
        fft.setSimdCeiling (level);
        fft.prepare (order);
        ASSERT_EQ (fft.getSimdLevel(), level);
        ASSERT_EQ (fft.getSize(), reference.n);
        EXPECT_EQ (fft.getBitReverse(), reference.bitReverse) << order;
        EXPECT_TRUE (sameBits (fft.getTwiddles(), reference.twiddles)) << order;

        const int n = reference.n;
        // Real frames like the engine's, complex noise, and frames full of signed zeros
        // and tiny values, where the sign of a zero is the first thing to go wrong.
        for (int kind = 0; kind < 3; ++kind)
        {
            std::vector<float> data (static_cast<size_t> (2 * n));
            for (int i = 0; i < 2 * n; ++i)
            {
                // One value is drawn even where kind 0 discards it. Kind 2 splits the range: above
                // 0.5 becomes about 1e-30, the rest above 0 becomes 0.0, values above -0.5 become
                // -0.0, and lower ones stay as drawn.
                const float v = uniform (rng);
                if (kind == 0)
                    data[static_cast<size_t> (i)] = (i % 2 == 0) ? v : 0.0f;
                else if (kind == 1)
                    data[static_cast<size_t> (i)] = v;
                else
                    data[static_cast<size_t> (i)] = v > 0.5f ? 1e-30f * v : (v > 0.0f ? 0.0f : (v > -0.5f ? -0.0f : v));
            }
            std::vector<float> expected = data;
            reference.forward (expected.data());
            fft.forward (data.data());
            EXPECT_TRUE (sameBits (data, expected)) << "order " << order << " kind " << kind;
        }
    }
}

TEST (Radix2Fft, KnownTransforms)
{
    constexpr int order = 11, n = 1 << order;
    // Against peaks of n / 2 = 1024 this is about 2e-6 in relative terms, room for
    // single-precision rounding.
    const float tolerance = 2e-3f;

    std::vector<float> impulse (2 * n, 0.0f);
    impulse[0] = 1.0f;
    const auto impulseOut = transform (order, impulse);
    for (int k = 0; k < n; ++k)
    {
        // Exact, because only the first point is non-zero: every butterfly adds or subtracts a
        // product that is zero. A -0.0 in the imaginary part also passes.
        ASSERT_EQ (impulseOut[2 * k], 1.0f) << k;
        ASSERT_EQ (impulseOut[2 * k + 1], 0.0f) << k;
    }

    std::vector<float> constant (2 * n, 0.0f);
    for (int i = 0; i < n; ++i)
        constant[2 * i] = 1.0f;
    const auto constantOut = transform (order, constant);
    EXPECT_NEAR (constantOut[0], static_cast<float> (n), tolerance);
    for (int k = 1; k < n; ++k)
        ASSERT_LT (std::hypot (constantOut[2 * k], constantOut[2 * k + 1]), tolerance) << k;

    // Bins 0 and n / 2 are left out: there bin and n - bin name the same output, and the two
    // half-height peaks expected below would merge.
    for (const int bin : { 1, 2, 37, 128, 511, n / 2 - 1 })
    {
        std::vector<float> cosine (2 * n, 0.0f), sine (2 * n, 0.0f);
        for (int i = 0; i < n; ++i)
        {
            const double phase = 2.0 * pi * bin * i / n;
            cosine[2 * i] = static_cast<float> (std::cos (phase));
            sine[2 * i] = static_cast<float> (std::sin (phase));
        }
        const auto c = transform (order, cosine);
        const auto s = transform (order, sine);
        for (int k = 0; k < n; ++k)
        {
            const bool onBin = k == bin || k == n - bin;
            ASSERT_NEAR (c[2 * k], onBin ? n / 2.0f : 0.0f, tolerance) << bin << " " << k;
            ASSERT_NEAR (c[2 * k + 1], 0.0f, tolerance) << bin << " " << k;
            ASSERT_NEAR (s[2 * k], 0.0f, tolerance) << bin << " " << k;
            // The forward transform turns by negative angles, so a sine gives -1024 at its own bin
            // and +1024 at the mirrored one, both imaginary.
            ASSERT_NEAR (s[2 * k + 1], k == bin ? -n / 2.0f : (k == n - bin ? n / 2.0f : 0.0f), tolerance) << bin << " " << k;
        }
    }
}

TEST (Radix2Fft, SinglePointAndTableShape)
{
    for (const int order : { 0, -1, -20 })
    {
        Radix2Fft fft;
        fft.prepare (order);
        EXPECT_EQ (fft.getOrder(), 0);
        EXPECT_EQ (fft.getSize(), 1);
        ASSERT_EQ (fft.getTwiddles().size(), 2u); // one (0, 0) entry
        EXPECT_EQ (fft.getTwiddles()[0], 0.0f);
        float value[2] = { 0.75f, -0.25f };
        // A single point has nothing to swap or combine, so it must come back unchanged.
        fft.forward (value);
        EXPECT_EQ (value[0], 0.75f);
        EXPECT_EQ (value[1], -0.25f);
    }

    Radix2Fft fft;
    fft.prepare (11);
    const auto& reverse = fft.getBitReverse();
    // Bit 0 of 11 moves to bit 10, so 1 and 1024 trade places; 3 becomes 1024 + 512, and 2047, all
    // ones, mirrors to itself.
    EXPECT_EQ (reverse[1], 1024);
    EXPECT_EQ (reverse[1024], 1);
    EXPECT_EQ (reverse[3], 1536);
    EXPECT_EQ (reverse[2047], 2047);
}
