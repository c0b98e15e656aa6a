// The DSP's fast paths in the Windows build, run under wine: the FFT at every level this
// build and CPU have gives the plain transform's bits for orders 0 to 13, the aliveness
// kernels give the plain noisiness, harmonic weight and aliveness of every bin, the
// engine gives the plain levels and aliveness, and the 2048-point FFT is timed at SSE2
// and at AVX in the same run (their ratio is printed, not enforced). The 256-bit paths
// crash here if a misaligned stack spill faults. Ends with "simd: N passed, N failed".
#include "AlivenessAnalyzer.h"
#include "Radix2Fft.h"
#include "SimdLevel.h"
#include "SpectralEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
int passed = 0;
int failed = 0;

void report (bool ok, const char* what, SimdLevel level, int order)
{
    (ok ? passed : failed) += 1;
    if (! ok)
        std::printf ("FAIL %s at %s, order %d\n", what, simd::nameOf (level), order);
}

std::vector<SimdLevel> levelsToRun()
{
    std::vector<SimdLevel> levels;
    for (const SimdLevel level : { SimdLevel::plain, SimdLevel::sse2, SimdLevel::avx })
        if (static_cast<int> (level) <= static_cast<int> (simd::available()))
            levels.push_back (level);
    return levels;
}

// Values spread over many binades, the same on every run.
std::vector<float> testSignal (std::size_t count)
{
    std::vector<float> values (count);
    std::uint32_t state = 12345u;
    for (float& v : values)
    {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float> (static_cast<std::int32_t> (state)) * 0x1p-31f * std::exp2 (static_cast<float> (state % 7u) - 3.0f);
    }
    return values;
}

std::vector<float> transform (SimdLevel level, int order, const std::vector<float>& input, SimdLevel& ran)
{
    Radix2Fft fft;
    fft.setSimdCeiling (level);
    fft.prepare (order);
    ran = fft.getSimdLevel();
    std::vector<float> data (input.begin(), input.begin() + 2 * fft.getSize());
    fft.forward (data.data());
    return data;
}

void checkFft()
{
    const std::vector<float> input = testSignal (2u << 13);
    for (int order = 0; order <= 13; ++order)
    {
        SimdLevel ran {};
        const std::vector<float> plain = transform (SimdLevel::plain, order, input, ran);
        for (const SimdLevel level : levelsToRun())
        {
            const std::vector<float> out = transform (level, order, input, ran);
            report (ran == level, "FFT level", level, order);
            report (std::memcmp (out.data(), plain.data(), out.size() * sizeof (float)) == 0, "FFT bits", level, order);
        }
    }
}

// Frames of a steady tone in noise, through the FFT, so phases advance as in use.
std::vector<double> noisiness (SimdLevel level, SimdLevel& ran)
{
    constexpr int order = 11, size = 1 << order, hop = 512, bins = size / 2 + 1;
    Radix2Fft fft;
    fft.prepare (order);
    AlivenessAnalyzer analyzer;
    analyzer.setSimdCeiling (level);
    analyzer.prepare (48000.0, size, hop, 3.0);
    ran = analyzer.getSimdLevel();

    const std::vector<float> noise = testSignal (2 * size * 8);
    std::vector<float> spectrum (2 * size), magnitudes (bins);
    for (int frame = 0; frame < 8; ++frame)
    {
        for (int n = 0; n < size; ++n)
        {
            spectrum[2 * n] = 0.5f * std::sin (0.0731f * static_cast<float> (n + frame * hop)) + 0.1f * noise[frame * size + n];
            spectrum[2 * n + 1] = 0.0f;
        }
        fft.forward (spectrum.data());
        for (int k = 0; k < bins; ++k)
            magnitudes[k] = std::hypot (spectrum[2 * k], spectrum[2 * k + 1]);
        analyzer.processFrame (magnitudes.data(), spectrum.data());
    }
    // The noisiness, then the harmonic weights and the aliveness, which hold the library's
    // exp and log10 (the fast paths estimate them and rely on the library's accuracy).
    std::vector<double> result (bins);
    for (int k = 0; k < bins; ++k)
        result[k] = analyzer.noisinessOf (k);
    for (const auto* values : { &analyzer.getHarmonicWeight(), &analyzer.getAliveness() })
        result.insert (result.end(), values->begin(), values->end());
    return result;
}

// The engine's levels and aliveness over a tone that swells and fades in noise, tick by
// tick; with a fall to the floor in every frame too, where every level takes its logarithm.
std::vector<float> engineReadings (SimdLevel level, double fallDbPerSecond)
{
    SpectralEngine engine;
    engine.setSimdCeiling (level);
    engine.prepare (48000.0, 11, 512, fallDbPerSecond, 5);
    const std::vector<float> noise = testSignal (48000);
    std::vector<float> x (noise.size()), readings;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const float swell = 0.5f + 0.5f * std::sin (0.0004f * static_cast<float> (n));
        x[n] = swell * 0.4f * std::sin (0.0521f * static_cast<float> (n)) + 0.05f * noise[n];
    }
    for (size_t pos = 0; pos + 1600 <= x.size(); pos += 1600)
    {
        engine.pushSamples (x.data() + pos, 1600);
        if (engine.analyse())
            for (const auto* values : { &engine.getBinMagnitudeDb(), &engine.getBinAliveness() })
                readings.insert (readings.end(), values->begin(), values->end());
    }
    return readings;
}

void checkEngine()
{
    for (const double fall : { 28.0, 1e6 })
    {
        const std::vector<float> plain = engineReadings (SimdLevel::plain, fall);
        for (const SimdLevel level : levelsToRun())
        {
            const std::vector<float> out = engineReadings (level, fall);
            report (! plain.empty() && out.size() == plain.size() && std::memcmp (out.data(), plain.data(), out.size() * sizeof (float)) == 0,
                    "engine levels and aliveness bits", level, 11);
        }
    }
}

void checkAliveness()
{
    SimdLevel ran {};
    const std::vector<double> plain = noisiness (SimdLevel::plain, ran);
    for (const SimdLevel level : levelsToRun())
    {
        const std::vector<double> out = noisiness (level, ran);
        report (ran == level, "aliveness level", level, 11);
        report (std::memcmp (out.data(), plain.data(), out.size() * sizeof (double)) == 0, "aliveness bits", level, 11);
    }
}

// The best of several rounds, the levels taking turns, so load hits both alike.
void timeFft()
{
    if (simd::available() != SimdLevel::avx)
    {
        std::printf ("timing: skipped, this CPU has no AVX\n");
        return;
    }
    constexpr int order = 11, transforms = 2000, rounds = 15;
    const std::vector<float> input = testSignal (2u << order);
    Radix2Fft ffts[2];
    const SimdLevel levels[2] = { SimdLevel::sse2, SimdLevel::avx };
    double best[2] = { 1e30, 1e30 };
    std::vector<float> data (input);
    for (int round = 0; round < rounds; ++round)
        for (int i = 0; i < 2; ++i)
        {
            ffts[i].setSimdCeiling (levels[i]);
            ffts[i].prepare (order);
            const auto start = std::chrono::steady_clock::now();
            for (int t = 0; t < transforms; ++t)
            {
                std::copy (input.begin(), input.end(), data.begin());
                ffts[i].forward (data.data());
            }
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            best[i] = std::min (best[i], took.count() / transforms);
        }
    std::printf ("timing: 2048-point FFT (with its input copy) %.2f us at SSE2, %.2f us at AVX: SSE2/AVX %.2fx\n",
                 best[0], best[1], best[0] / best[1]);
}
} // namespace

int main()
{
    std::printf ("compiled up to %s, this CPU runs %s\n", simd::nameOf (simd::compiled), simd::nameOf (simd::available()));
    // This build is meant to carry the 256-bit paths: without them it is the wrong build.
    report (simd::compiled == SimdLevel::avx, "compiled level", simd::compiled, 0);
    checkFft();
    checkAliveness();
    checkEngine();
    timeFft();
    std::printf ("simd: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
