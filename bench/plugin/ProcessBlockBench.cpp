#include "VesperlyProcessor.h"

#include <benchmark/benchmark.h>

#include <random>

// processBlock's cost per stereo sample at 48 kHz in 512-sample blocks, next to a
// plain loop that only reads both channels, measured in the same run.
namespace
{
constexpr int blockSize = 512;

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> b (2, blockSize);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

void BM_PlainTwoChannelRead (benchmark::State& state)
{
    auto buffer = noiseBlock();
    for (auto _ : state)
    {
        const float* l = buffer.getReadPointer (0);
        const float* r = buffer.getReadPointer (1);
        float sum = 0.0f, peak = 0.0f;
        for (int i = 0; i < blockSize; ++i)
        {
            sum += l[i] + r[i];
            peak = std::max (peak, std::max (std::abs (l[i]), std::abs (r[i])));
        }
        benchmark::DoNotOptimize (sum);
        benchmark::DoNotOptimize (peak);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void BM_ProcessBlock (benchmark::State& state)
{
    VesperlyProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    auto buffer = noiseBlock();
    juce::MidiBuffer midi;
    int blocks = 0;

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();

        // Keep the ring drained the way the view's timer does, outside the timing.
        if (++blocks % 30 == 0)
        {
            state.PauseTiming();
            processor.getSpectralEngine().analyse();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK (BM_PlainTwoChannelRead);
BENCHMARK (BM_ProcessBlock);
