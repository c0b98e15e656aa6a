// The engine's and the analyzer's shortcuts (skipped logarithms and exponentials, the
// bucketed median, the phase sums from the bins' complex values) against the formulas
// written plainly, over a signal that visits tones, chords, noise, clicks and silence.
#include "SimdLevels.h"
#include "SimdMath.h"
#include "SpectralTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace spectral_test;

namespace
{
constexpr double twoPi = 2.0 * pi;
constexpr int order = 11, n = 1 << order, bins = n / 2 + 1, hop = 512;

double clamp01 (double x) { return x < 0.0 ? 0.0 : std::min (1.0, x); }

template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0;
}

// How the plain analyzer takes the angles of its phase sums: from each bin's complex
// value in double (what the analyzer's phasor products compute, to the last bits of a
// double), or from the float phases, as the instantaneous frequency does.
enum class SumAngles
{
    exact,
    floatPhases
};

double wrapped (double d) { return d - std::round (d / twoPi) * twoPi; }

// The analyzer's per-bin step, plainly: every phase from atan2, every logarithm,
// exponential, sine and cosine evaluated, the median by a full selection. Bins at or
// below the reference level are not matched.
struct PlainAnalyzer
{
    PlainAnalyzer (const AlivenessAnalyzer& prepared, SumAngles a)
        : angles (a), rate (prepared.getSampleRate()), decay (prepared.getDecay()), floor (prepared.getCoherenceFloor()),
          advance (prepared.getExpectedAdvance()), presence (bins), cosSum (bins), sinSum (bins), previous (bins),
          previousExact (bins), inst (bins), weight (bins), alive (bins)
    {
    }

    void process (const float* m, const float* spectrum, const std::vector<double>& pitches)
    {
        std::vector<float> phase (bins);
        std::vector<double> exact (bins);
        for (int j = 0; j < bins; ++j)
        {
            phase[size_t (j)] = std::atan2 (spectrum[2 * j + 1], spectrum[2 * j]);
            exact[size_t (j)] = std::atan2 (double (spectrum[2 * j + 1]), double (spectrum[2 * j]));
        }

        const double peak = *std::max_element (m, m + bins);
        std::vector<float> sorted (m, m + bins);
        std::nth_element (sorted.begin(), sorted.begin() + bins / 2, sorted.end());
        const double median = sorted[bins / 2];
        const double t = std::max (0.001 * peak, 6.0 * median);
        const double z = std::max (0.001 * peak, median) + 1e-12;
        presenceNorm = decay * presenceNorm + 1.0;
        if (hasPrevious)
            coherenceNorm = decay * coherenceNorm + 1.0;

        for (int j = 0; j < bins; ++j)
        {
            const double c = (j * rate) / n;
            double dev = 0.0, sumDev = 0.0;
            if (hasPrevious)
            {
                dev = wrapped (double (phase[size_t (j)]) - double (previous[j]) - double (advance[j]));
                sumDev = angles == SumAngles::floatPhases ? dev : wrapped (exact[size_t (j)] - previousExact[j] - double (advance[j]));
            }
            const bool above = m[j] > t;
            const double f = dev * rate / (hop * twoPi) + c;
            inst[j] = float (hasPrevious && above ? std::min (std::max (f, c - 0.5 * rate / n), c + 0.5 * rate / n) : c);

            const double mj = m[j] + 1e-12;
            const double level = mj / z > 1.0 ? clamp01 (20.0 * std::log10 (mj / z) / 40.0) : 0.0;
            float w = 0.0f;
            for (const double p : pitches)
            {
                const double fj = hasPrevious && above ? double (inst[j]) : c;
                const double ratio = fj / p, h = std::round (ratio);
                const double sigma = std::max (0.5 * (rate / n) / p, 0.06);
                const double g = h < 1.0 ? 0.0 : std::exp (-((ratio - h) * (ratio - h)) / (2.0 * sigma * sigma));
                if (j > 0 && level > 0.0 && g > w)
                    w = float (g);
            }
            weight[j] = w;

            double u = 0.0;
            if (t > 0.0)
            {
                const double x = clamp01 ((20.0 * std::log10 (mj / t) + 3.0) / 6.0);
                u = (3.0 - 2.0 * x) * (x * x);
            }
            presence[j] = presence[j] * decay + u;

            double noisy = 0.0;
            if (hasPrevious)
            {
                cosSum[j] = std::cos (sumDev) + cosSum[j] * decay;
                sinSum[j] = std::sin (sumDev) + decay * sinSum[j];
                const double r = std::hypot (cosSum[j], sinSum[j]) / coherenceNorm;
                noisy = clamp01 (1.0 - clamp01 ((r - floor) / (1.0 - floor)));
            }
            alive[j] = float (clamp01 (level * w * (presence[j] / presenceNorm) * (1.0 - noisy)));
            previous[j] = phase[size_t (j)];
            previousExact[j] = exact[size_t (j)];
        }
        hasPrevious = true;
    }

    const SumAngles angles;
    double rate, decay, floor;
    std::vector<float> advance;
    std::vector<double> presence, cosSum, sinSum;
    std::vector<float> previous;
    std::vector<double> previousExact;
    std::vector<float> inst, weight, alive;
    double presenceNorm = 0.0, coherenceNorm = 0.0;
    bool hasPrevious = false;
};

// Tones, a chord, noise, silence, clicks and a swell, half a second each.
std::vector<float> variedSignal (int length)
{
    std::mt19937 rng (21);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    return makeSignal (length, [&] (double t)
    {
        switch (static_cast<int> (t / 0.5) % 6)
        {
            case 0: return 0.4 * harmonicTone (196.0 * (1.0 + 0.5 * t), 20, t);
            case 1: return 0.1 * (harmonicTone (220.0, 9, t) + harmonicTone (277.18, 9, t) + harmonicTone (329.63, 9, t));
            case 2: return 0.3 * noise (rng);
            case 3: return 0.0;
            case 4: return std::fmod (t, 0.1) < 1e-4 ? 0.9 : 1e-6 * noise (rng);
            default: return std::sin (2.0 * pi * 6.0 * t) * harmonicTone (440.0, 6, t) + 0.01 * noise (rng);
        }
    });
}
} // namespace

// Within one step of a float, or both within 1e-12 of each other (a clamp that lands
// at 0 on one side and a hair above it on the other).
bool withinOneFloatStep (float a, float b)
{
    const float larger = std::max (a, b);
    const double step = double (std::nextafter (larger, 2.0f)) - double (larger);
    return std::abs (double (a) - double (b)) <= std::max (step, 1e-12);
}

TEST (SpectralShortcuts, AnalyzerMatchesThePlainFormulas)
{
    // What does not touch the phase sums matches bit for bit. The sums take their angles
    // from the bins' complex values, to the last bits of a double of the plain formula's,
    // so the aliveness is the plain formula's to within one step of a float; and within
    // 1e-6 of the aliveness that sums the float phases' deviations instead. Every level
    // gives the plain level's bits.
    const auto x = variedSignal (4 * 48000);
    std::vector<std::vector<float>> plainLevelAliveness;
    std::vector<std::vector<double>> plainLevelSums;
    for (const SimdLevel level : simdLevelsToTest())
    {
        SCOPED_TRACE (simd::nameOf (level));
        Radix2Fft fft;
        fft.setSimdCeiling (level);
        fft.prepare (order);
        std::vector<float> buffer (2 * n), m (bins);

        AlivenessAnalyzer analyzer;
        analyzer.setSimdCeiling (level);
        analyzer.prepare (48000.0, n, hop, 3.0);
        analyzer.setMaxPitches (5);
        ASSERT_EQ (analyzer.getSimdLevel(), level);
        PlainAnalyzer plain (analyzer, SumAngles::exact), floatPhases (analyzer, SumAngles::floatPhases);

        int frames = 0, mismatches = 0, steps = 0, alive = 0;
        double largestFromFloatPhases = 0.0;
        for (size_t start = 0; start + n <= x.size(); start += hop, ++frames)
        {
            for (int i = 0; i < n; ++i)
            {
                buffer[2 * size_t (i)] = x[start + size_t (i)] * float ((1.0 - std::cos (twoPi * i / n)) * 0.5);
                buffer[2 * size_t (i) + 1] = 0.0f;
            }
            fft.forward (buffer.data());
            for (int b = 0; b < bins; ++b)
                m[size_t (b)] = std::hypot (buffer[2 * size_t (b)], buffer[2 * size_t (b) + 1]);
            analyzer.processFrame (m.data(), buffer.data());
            plain.process (m.data(), buffer.data(), analyzer.getPitches());
            floatPhases.process (m.data(), buffer.data(), analyzer.getPitches());

            bool same = sameBits (analyzer.getHarmonicWeight(), plain.weight) && sameBits (analyzer.getInstFrequency(), plain.inst)
                        && sameBits (analyzer.getPresenceAccum(), plain.presence) && analyzer.getPresenceNorm() == plain.presenceNorm
                        && analyzer.getCoherenceNorm() == plain.coherenceNorm;
            std::vector<double> sums (analyzer.getPhasorCos());
            sums.insert (sums.end(), analyzer.getPhasorSin().begin(), analyzer.getPhasorSin().end());
            for (int j = 0; j < bins; ++j)
            {
                const float a = analyzer.getAliveness()[size_t (j)];
                same = same && withinOneFloatStep (a, plain.alive[size_t (j)])
                       && std::abs (sums[size_t (j)] - plain.cosSum[size_t (j)]) < 1e-12
                       && std::abs (sums[size_t (bins + j)] - plain.sinSum[size_t (j)]) < 1e-12;
                steps += a != plain.alive[size_t (j)] ? 1 : 0;
                alive += a > 0.1f ? 1 : 0;
                largestFromFloatPhases = std::max (largestFromFloatPhases, std::abs (double (a) - double (floatPhases.alive[size_t (j)])));
            }
            if (level == SimdLevel::plain)
            {
                plainLevelAliveness.push_back (analyzer.getAliveness());
                plainLevelSums.push_back (sums);
            }
            else
                same = same && sameBits (analyzer.getAliveness(), plainLevelAliveness[size_t (frames)]) && sameBits (sums, plainLevelSums[size_t (frames)]);
            if (! same && ++mismatches <= 3)
                ADD_FAILURE() << "frame " << frames;
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_GT (frames, 300);
        EXPECT_GT (alive, 5000); // the signal does make bins alive
        EXPECT_LT (largestFromFloatPhases, 1e-6);
        std::printf ("[%s] bins a float step from the plain formula: %d; largest difference from the float phases' sums: %.3g\n",
                     simd::nameOf (level), steps, largestFromFloatPhases);
    }
}

// The engine's levels written plainly: each frame's bin levels from the same FFT, a
// rise at once, a fall of fallPerFrame at most, a floor of -100 dB.
struct PlainLevels
{
    explicit PlainLevels (float fall) : fallPerFrame (fall), buffer (2 * n), expected (bins, -100.0f) { fft.prepare (order); }

    // gain x |X[b]| of the windowed frame, as the engine computes it.
    double magnitude (const float* frame, int bin)
    {
        transform (frame);
        return double (gain * std::hypot (buffer[2 * size_t (bin)], buffer[2 * size_t (bin) + 1]));
    }

    void step (const float* frame)
    {
        transform (frame);
        for (int b = 0; b < bins; ++b)
        {
            const double v = double (gain * std::hypot (buffer[2 * size_t (b)], buffer[2 * size_t (b) + 1]));
            const float newDb = float (v > 0.0 ? std::max (20.0 * std::log10 (v), -100.0) : -100.0);
            const float old = expected[size_t (b)];
            expected[size_t (b)] = std::max (newDb >= old ? newDb : std::max (old - fallPerFrame, newDb), -100.0f);
        }
    }

    void transform (const float* frame)
    {
        for (int i = 0; i < n; ++i)
        {
            buffer[2 * size_t (i)] = frame[i] * float ((1.0 - std::cos (twoPi * i / n)) * 0.5);
            buffer[2 * size_t (i) + 1] = 0.0f;
        }
        fft.forward (buffer.data());
    }

    static constexpr float gain = 2.0f / 1024.0f;
    const float fallPerFrame;
    Radix2Fft fft;
    std::vector<float> buffer, expected;
};

TEST (SpectralShortcuts, LevelsFallLikeThePlainFormula)
{
    // At every level; with no fall, which leaves only the floor's shortcut; and with a
    // fall to the floor in every frame, where every bin above it takes its logarithm.
    const auto x = variedSignal (3 * 48000);
    for (const SimdLevel level : simdLevelsToTest())
        for (const double fallDbPerSecond : { 28.0, 0.0, 1e6 })
        {
            SCOPED_TRACE (testing::Message() << simd::nameOf (level) << ", fall " << fallDbPerSecond);
            SpectralEngine engine;
            engine.setSimdCeiling (level);
            engine.prepare (48000.0, order, hop, fallDbPerSecond, 5);
            PlainLevels plain (float (hop * fallDbPerSecond / 48000.0));

            int frame = 0, mismatches = 0;
            runFrames (engine, x, [&] (int)
            {
                plain.step (x.data() + size_t (frame++) * hop);
                if (! sameBits (engine.getBinMagnitudeDb(), plain.expected) && ++mismatches <= 3)
                    ADD_FAILURE() << "frame " << frame;
                return true;
            });
            EXPECT_EQ (mismatches, 0);
            EXPECT_GT (frame, 250);
        }
}

TEST (SpectralShortcuts, FallShortcutAtItsGridPoints)
{
    // The fall skips the logarithm for a level certainly below the fallen one, looked up
    // on a grid of quarter decibels and followed along the tangent between grid points.
    // Here the fallen level g lands on a grid point or between two, and the new level
    // sits at or just above it: a tone settles on a level (where a float's step is well
    // below the logarithm's margin), falls over four frames of exactly 0.25 dB as it
    // fades, and comes back, a hop's worth of it in the next frame, at 10^(g / 20) (1 + above).
    struct Case { float start; double above; };
    const Case cases[] = { { -20.0f, 0.0 }, { -20.0f, 0.3e-6 }, { -20.0f, 0.7e-6 }, { -47.25f, 0.5e-6 },
                           { -47.25f, 0.9e-6 }, { -33.75f, 0.6e-6 }, { -50.5f, 0.4e-6 },
                           // between grid points: near the lower one, mid-way, near the upper one
                           { -20.01f, 0.3e-6 }, { -20.1f, 0.0 }, { -20.1f, 0.5e-6 }, { -47.37f, 0.4e-6 }, { -33.99f, 0.6e-6 } };
    constexpr int bin = 300;
    constexpr double fallDbPerSecond = 0.25 * 48000.0 / hop; // exactly 0.25 dB per frame

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << " dB, " << c.above << " above");
        PlainLevels plain (0.25f);
        std::vector<float> x (size_t (n + 5 * hop), 0.0f);
        const auto tone = [&] (double amplitude, int from, int to)
        {
            for (int i = from; i < to; ++i)
                x[size_t (i)] = float (amplitude * std::sin (twoPi * bin * i / n));
        };

        // Amplitudes nudged until the levels land where they must, as the engine sees them.
        double a = std::pow (10.0, c.start / 20.0);
        for (int tries = 0; tries < 400; ++tries)
        {
            tone (a, 0, n);
            const float level = float (20.0 * std::log10 (plain.magnitude (x.data(), bin)));
            if (level == c.start)
                break;
            a *= level < c.start ? 1.0 + 2e-8 : 1.0 - 2e-8;
        }
        ASSERT_EQ (float (20.0 * std::log10 (plain.magnitude (x.data(), bin))), c.start);

        const double grid = std::pow (10.0, (c.start - 1.25) / 20.0);
        const auto offset = [&] (double amplitude)
        {
            tone (amplitude, n + 4 * hop, n + 5 * hop);
            return plain.magnitude (x.data() + 5 * hop, bin) / grid - 1.0;
        };
        double b = (1.0 + c.above) / (offset (1.0) + 1.0);
        for (int tries = 0; tries < 400 && std::abs (offset (b) - c.above) > 0.1e-6; ++tries)
            b *= offset (b) < c.above ? 1.0 + 2e-8 : 1.0 - 2e-8;
        ASSERT_NEAR (offset (b), c.above, 0.1e-6);

        std::vector<std::vector<float>> expected;
        for (int frame = 0; frame < 6; ++frame)
        {
            plain.step (x.data() + frame * hop);
            expected.push_back (plain.expected);
        }
        for (const SimdLevel level : simdLevelsToTest())
        {
            SCOPED_TRACE (simd::nameOf (level));
            SpectralEngine engine;
            engine.setSimdCeiling (level);
            engine.prepare (48000.0, order, hop, fallDbPerSecond, 5);
            engine.pushSamples (x.data(), n);
            for (int frame = 0; frame < 6; ++frame)
            {
                if (frame > 0)
                    engine.pushSamples (x.data() + n + (frame - 1) * hop, hop);
                ASSERT_TRUE (engine.analyse());
                ASSERT_TRUE (sameBits (engine.getBinMagnitudeDb(), expected[size_t (frame)]))
                    << "frame " << frame << ": " << engine.getBinMagnitudeDb()[bin] << " dB, plainly " << expected[size_t (frame)][bin];
            }
        }
        // The case is what it claims: the level that came back is the new one, not the fallen one.
        if (c.above > 0.0)
        {
            EXPECT_GT (plain.expected[bin], c.start - 1.25f);
        }
    }
}

TEST (SpectralShortcuts, ZeroBinsPointWhereAtan2PutsThem)
{
    // A bin of value 0 has the phase atan2 gives its signed zeros: 0 or a half turn. The
    // phase sums after a frame of such bins, against the plain formula, at every level;
    // the bins sit in every lane and in the tail.
    const float zeros[][2] = { { 0.0f, 0.0f }, { -0.0f, 0.0f }, { -0.0f, -0.0f }, { 0.0f, -0.0f }, { -1e-30f, 0.0f } };
    for (const SimdLevel level : simdLevelsToTest())
    {
        SCOPED_TRACE (simd::nameOf (level));
        AlivenessAnalyzer analyzer;
        analyzer.setSimdCeiling (level);
        analyzer.prepare (48000.0, n, hop, 3.0);
        std::vector<float> m (bins, 1.0f), first (2 * bins), second (2 * bins);
        for (int j = 0; j < bins; ++j)
        {
            first[2 * size_t (j)] = float (std::cos (0.1 * j));
            first[2 * size_t (j) + 1] = float (std::sin (0.1 * j));
            const auto& z = zeros[j % 5];
            second[2 * size_t (j)] = j % 7 == 0 ? 0.5f : z[0];
            second[2 * size_t (j) + 1] = j % 7 == 0 ? -0.25f : z[1];
        }
        analyzer.processFrame (m.data(), first.data());
        analyzer.processFrame (m.data(), second.data());
        for (int j = 0; j < bins; ++j)
        {
            const double dev = std::atan2 (double (second[2 * size_t (j) + 1]), double (second[2 * size_t (j)]))
                               - std::atan2 (double (first[2 * size_t (j) + 1]), double (first[2 * size_t (j)]))
                               - double (analyzer.getExpectedAdvance()[size_t (j)]);
            ASSERT_NEAR (analyzer.getPhasorCos()[size_t (j)], std::cos (dev), 1e-12) << j;
            ASSERT_NEAR (analyzer.getPhasorSin()[size_t (j)], std::sin (dev), 1e-12) << j;
        }
    }
}

#if VESPERLY_SIMD_AVX
namespace
{
VESPERLY_AVX_FUNCTION void estimate (const float* x, const double* e, double* decibels, double* exponentials)
{
    _mm256_storeu_pd (decibels, simd::decibelsOf (_mm_loadu_ps (x)));
    _mm256_storeu_pd (exponentials, simd::expOfNonPositive (_mm256_loadu_pd (e)));
}
} // namespace

TEST (SpectralShortcuts, EstimatesStayWithinTheirBounds)
{
    // The levels' and the harmonic weights' rounding tests are exact only while the
    // estimates stay within 2^-47 and 2^-48 of the functions: checked against the library
    // (itself within an ulp or two) over floats from 1e-5 to 1e5, those next to 1, and a
    // fine grid of exponents in [-40, 0].
    if (simd::available() != SimdLevel::avx)
        GTEST_SKIP() << "no AVX";
    std::vector<float> xs;
    for (std::uint32_t bits = 0x3727c5acu; bits < 0x47c35000u; bits += 251)
    {
        float x;
        std::memcpy (&x, &bits, sizeof (x));
        xs.push_back (x);
    }
    for (float x = 1.0f, y = 1.0f; xs.size() % 4 != 0 || x > 0.999f; x = std::nextafter (x, 0.0f), y = std::nextafter (y, 2.0f))
    {
        xs.push_back (x);
        xs.push_back (y);
    }
    std::vector<double> es;
    for (int i = 0; i <= 1 << 20; ++i)
        es.push_back (-40.0 * i / double (1 << 20));
    es.insert (es.end(), { -0.0, -1e-300, -0x1p-60, -0.5 * std::log (2.0) });
    while (es.size() < xs.size())
        es.push_back (-1.0);
    xs.resize (es.size(), 1.0f);

    double worstDb = 0.0, worstExp = 0.0;
    for (size_t i = 0; i + 4 <= xs.size(); i += 4)
    {
        double decibels[4], exponentials[4];
        estimate (xs.data() + i, es.data() + i, decibels, exponentials);
        for (size_t lane = 0; lane < 4; ++lane)
        {
            const double db = 20.0 * std::log10 (double (xs[i + lane])), g = std::exp (es[i + lane]);
            if (db == 0.0)
                ASSERT_EQ (decibels[lane], 0.0);
            else
                worstDb = std::max (worstDb, std::abs (decibels[lane] - db) / std::abs (db));
            worstExp = std::max (worstExp, std::abs (exponentials[lane] - g) / g);
        }
    }
    EXPECT_LT (worstDb, 0x1p-46);
    EXPECT_LT (worstExp, 0x1p-46);
    // The spread the rounding tests allow covers the estimate's error and the library's.
    EXPECT_GT (simd::estimateTolerance, 2.0 * (0x1p-46 + 0x1p-50));
    std::printf ("largest relative errors: dB %.3g, exp %.3g (from %zu values)\n", worstDb, worstExp, xs.size());
}
#endif
