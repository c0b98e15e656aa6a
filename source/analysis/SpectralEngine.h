#pragma once

#include "AlivenessAnalyzer.h"
#include "PitchTracker.h"
#include "Radix2Fft.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Mono samples cross from the audio thread through a lock-free ring; analyse() turns
// them into Hann-windowed FFT frames, per-bin levels that rise at once and fall at a
// fixed rate, per-bin aliveness and a pitch. The pitch shown is read by a
// PitchTracker on a longer window of the same samples, once per quarter of that
// window (at the next call while a new note awaits confirmation); the frames mark the
// onsets of notes for it, and their own pitch list serves the harmonic matching.
//
// Threads. pushSamples runs on the audio thread; analyse and every read of the
// results run on one other thread (the view's timer). prepare may come from a third
// thread (a host thread, or the audio device's thread in the standalone app) at any
// moment, but never during pushSamples:
// - prepare and analyse exclude each other with two flags: analyse raises
//   `analysing` and backs out if `rebuilding` is up; prepare raises `rebuilding` and
//   waits for `analysing` to drop (one analyse call at most, well under a
//   millisecond). Neither ever blocks the audio thread.
// - The published results are written only by analyse. prepare fills a second set,
//   which the next analyse swaps in before anything else, so readers on the analysing
//   thread never see memory change or go away under them. Buffers are reallocated
//   only when their size changes.
class SpectralEngine
{
public:
    SpectralEngine();
    ~SpectralEngine();

    // Called from prepareToPlay.
    void prepare (double sampleRate, int fftOrder, int hopSize, double fallDbPerSecond, int maxPitches);

    // The highest fast path the FFT and the aliveness analysis may take (see
    // SimdLevel.h); tests lower it to check the others. Takes effect at the next prepare.
    void setSimdCeiling (SimdLevel ceiling) noexcept { simdCeiling = ceiling; }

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
    double getPitchHz() const noexcept { return pitchHz; }
    // True when the pitch has held over the last few hundred milliseconds (see
    // PitchTracker::isSteady).
    bool isPitchSteady() const noexcept { return pitchHz > 0.0 && tracker.isSteady(); }
    // Every fundamental of the latest frame, as matched to harmonics (pitchHz comes
    // from the tracker's longer window, not from this list).
    const std::vector<double>& getPitches() const noexcept { return pitches; }
    int getHopSize() const noexcept { return hopSize; }

    // Inspection on the analysing thread, while no prepare is under way.
    int getPendingCount() const noexcept { return static_cast<int> (pendingCount); }
    const AlivenessAnalyzer& getAnalyzer() const noexcept { return analyzer; }
    const PitchTracker& getTracker() const noexcept { return tracker; }

    // Most samples taken from the ring in one pass.
    static constexpr int passSize = 2048;

private:
    bool analyseUnderGuard();
    void publishSettings();
    void takeFromRing();
    // The frame's new bin levels; returns the power of the risen bins below onsetBins.
    double updateLevels (float gain, float fallPerFrame, int onsetBins) noexcept;

    // Set by prepare, read by analyse.
    struct Settings
    {
        double sampleRate = 44100.0;
        int fftSize = 0;
        int hopSize = 512;
        int numBins = 0;
        double fallDbPerSecond = 28.0;
        SimdLevel simdLevel = SimdLevel::plain;
    };
    Settings settings;
    std::uint32_t generation = 0;
    SimdLevel simdCeiling = SimdLevel::avx;

    // The hand-over: prepare and pushSamples write, analyse reads.
    std::unique_ptr<std::atomic<float>[]> ring;
    int ringSize = 0;
    int ringMask = 0;
    std::atomic<std::int64_t> writeCount { 0 };

    // Analysis state: prepare and analyse only.
    Radix2Fft fft;
    AlivenessAnalyzer analyzer;
    PitchTracker tracker;
    std::int64_t readCount = 0;
    std::int64_t trackedCount = 0; // readCount at the tracker's latest update
    std::vector<float> pending;
    std::size_t pendingCount = 0;
    std::vector<float> window;
    double windowSum = 1.0;
    std::vector<float> fftBuffer;
    std::vector<float> binMagnitude;
    std::vector<double> fallBelowMagnitude; // per grid level, see prepare
    std::vector<int> loggedBins;            // the bins whose level takes a logarithm
    std::vector<float> loggedLevels;        // their new levels where settled without it, else NaN
    std::vector<float> stagedMagnitudeDb, stagedAliveness;
    std::vector<double> stagedPitches;

    // Published results: analyse only.
    std::uint32_t publishedGeneration = 0;
    double sampleRate = 44100.0;
    int fftSize = 0;
    int hopSize = 512;
    int numBins = 0;
    double pitchHz = 0.0;
    std::vector<float> binMagnitudeDb, binAliveness;
    std::vector<double> pitches;

    std::atomic<bool> rebuilding { false };
    std::atomic<bool> analysing { false };
};
