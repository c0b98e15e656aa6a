#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

// Mono samples cross from the audio thread through a lock-free ring; analyse()
// turns them into windowed FFT frames, per-bin levels, aliveness and a pitch.
// Placeholder interface until the engine itself lands.
class SpectralEngine
{
public:
    // Called from prepareToPlay.
    void prepare (double sampleRate, int fftOrder, int hopSize, double fallDbPerSecond, int maxPitches);

    // Audio thread only: copies the samples into the ring, never blocks or allocates.
    void pushSamples (const float* samples, int count) noexcept;

    // Message thread only: true when at least one new frame was analysed.
    bool analyse();

    // Read on the message thread after analyse().
    const std::vector<float>& getBinMagnitudeDb() const noexcept { return binMagnitudeDb; }
    const std::vector<float>& getBinAliveness() const noexcept { return binAliveness; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getFftSize() const noexcept { return fftSize; }
    int getNumBins() const noexcept { return numBins; }
    double getPitchHz() const noexcept { return 0.0; }

private:
    double sampleRate = 44100.0;
    int fftSize = 0;
    int hopSize = 512;
    int numBins = 0;
    double fallDbPerSecond = 28.0;
    std::atomic<std::int64_t> writeCount { 0 };
    std::vector<float> binMagnitudeDb, binAliveness;
};
