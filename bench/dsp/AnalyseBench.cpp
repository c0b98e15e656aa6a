// The spectral engine's whole analysis on a steady signal, as a real-time factor:
// seconds of 48 kHz audio analysed per second of CPU. The analyzer's per-frame step
// alone is measured next to it, to show where the time goes.
#include "SpectralEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

std::vector<float> steadySignal (int length)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    std::vector<float> x (static_cast<size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        double v = 0.0;
        for (const double f : { 110.0, 164.81, 220.0 })
            for (int h = 1; h <= 12; ++h)
                v += std::sin (2.0 * pi * h * f * n / rate) / h;
        x[static_cast<size_t> (n)] = static_cast<float> (0.05 * v + 0.01 * noise (rng));
    }
    return x;
}

void BM_AnalyseRealTimeFactor (benchmark::State& state)
{
    const auto x = steadySignal (static_cast<int> (rate));
    SpectralEngine engine;
    engine.prepare (rate, 11, 512, 28.0, 5);

    // One second of audio per iteration, in 480-sample blocks, analysed at the view's 30 Hz.
    constexpr int block = 480;
    constexpr int blocksPerTick = 3;
    for (auto _ : state)
    {
        int blocks = 0;
        for (size_t pos = 0; pos + block <= x.size(); pos += block)
        {
            engine.pushSamples (x.data() + pos, block);
            if (++blocks % blocksPerTick == 0)
                benchmark::DoNotOptimize (engine.analyse());
        }
    }
    // Audio seconds per CPU second.
    state.counters["realTimeFactor"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AnalyzerProcessFrame (benchmark::State& state)
{
    const auto x = steadySignal (4096);
    SpectralEngine engine;
    engine.prepare (rate, 11, 512, 28.0, 5);
    engine.pushSamples (x.data(), 2048);
    engine.analyse();

    // A realistic frame's magnitudes and bins, fed to a second analyzer over and over.
    AlivenessAnalyzer analyzer;
    analyzer.prepare (rate, 2048, 512, 3.0);
    analyzer.setMaxPitches (5);
    std::vector<float> magnitudes (1025), spectrum (2 * 1025);
    for (size_t b = 0; b < magnitudes.size(); ++b)
    {
        magnitudes[b] = std::pow (10.0f, engine.getBinMagnitudeDb()[b] / 20.0f) * 1024.0f;
        const double phase = std::fmod (0.37 * static_cast<double> (b), 2.0 * pi) - pi;
        spectrum[2 * b] = static_cast<float> (magnitudes[b] * std::cos (phase));
        spectrum[2 * b + 1] = static_cast<float> (magnitudes[b] * std::sin (phase));
    }
    for (auto _ : state)
    {
        analyzer.processFrame (magnitudes.data(), spectrum.data());
        benchmark::DoNotOptimize (analyzer.getAliveness().data());
    }
    // Frames of hop 512 at 48 kHz: 93.75 per second of audio.
    state.counters["framesPerSecondOfCpu"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_AnalyseRealTimeFactor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AnalyzerProcessFrame)->Unit (benchmark::kMicrosecond);
