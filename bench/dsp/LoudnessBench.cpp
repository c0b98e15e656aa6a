/*
 * Times two loudness meters on one pre-built noise signal, taking them in turn on each block so
 * that changes in machine load fall on both. The signal is generated before the loop and read
 * block by block in a cycle, while both meters carry their state from one iteration to the next.
 * Summed clock differences become the counters at the end.
 */
#include "LoudnessMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int numBlocks = 94; // about one second of audio, cycled

    struct StereoInput
    {
        std::vector<float> left, right, interleaved;

        StereoInput()
        {
            const size_t n = size_t (blockSize) * numBlocks;
            left.resize (n);
            right.resize (n);
            interleaved.resize (2 * n);
            std::uint32_t seed = 12345u;
            auto noise = [&seed]
            {
                seed = seed * 1664525u + 1013904223u;
                // Reading the wrapped 32-bit state as signed centres the noise on zero, within
                // about ±0.25.
                return float (int32_t (seed)) * (0.25f / 2147483648.0f);
            };
            for (size_t i = 0; i < n; ++i)
            {
                left[i] = noise();
                right[i] = 0.5f * left[i] + noise();
                interleaved[2 * i] = left[i];
                interleaved[2 * i + 1] = right[i];
            }
        }
    };

    using Clock = std::chrono::steady_clock;
}

// Our meter against libebur128's momentary + short-term state on the same stereo
// blocks, interleaved in one run; "ratio" is our time over the reference's time.
static void LoudnessMeterVsLibebur128 (benchmark::State& state)
{
    const StereoInput input;
    LoudnessMeter meter;
    meter.prepare (rate, 2);
    ebur128_state* reference = ebur128_init (2, static_cast<unsigned long> (rate), EBUR128_MODE_M | EBUR128_MODE_S);

    double oursSeconds = 0.0, referenceSeconds = 0.0;
    int block = 0;
    std::int64_t frames = 0;

    for (auto _ : state)
    {
        // Counted in frames, so the interleaved data needs twice it: block 3 starts at frame 1536,
        // float 3072.
        const size_t offset = size_t (block) * blockSize;
        const float* channels[2] = { input.left.data() + offset, input.right.data() + offset };

        const auto t0 = Clock::now();
        meter.process (channels, 2, blockSize);
        const auto t1 = Clock::now();
        ebur128_add_frames_float (reference, input.interleaved.data() + 2 * offset, blockSize);
        const auto t2 = Clock::now();

        oursSeconds += std::chrono::duration<double> (t1 - t0).count();
        referenceSeconds += std::chrono::duration<double> (t2 - t1).count();
        // Only our meter's time is reported as the iteration time; the reference's reaches the
        // counters alone.
        state.SetIterationTime (std::chrono::duration<double> (t1 - t0).count());
        benchmark::DoNotOptimize (meter.getMomentaryMeanSquare());

        block = (block + 1) % numBlocks;
        frames += blockSize;
    }

    double check = 0.0;
    // Reading a result once, outside the timed spans, gives the reference's work a visible use.
    ebur128_loudness_momentary (reference, &check);
    benchmark::DoNotOptimize (check);
    ebur128_destroy (&reference);

    state.SetItemsProcessed (frames);
    state.counters["ours_ns_per_frame"] = oursSeconds * 1e9 / double (frames);
    state.counters["libebur128_ns_per_frame"] = referenceSeconds * 1e9 / double (frames);
    state.counters["ratio"] = oursSeconds / referenceSeconds;
}
// The one-second minimum counts the manual time, so the reference's share makes the run longer.
BENCHMARK (LoudnessMeterVsLibebur128)->UseManualTime()->MinTime (1.0);
