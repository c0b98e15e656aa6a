#pragma once

#include "LoudnessMeter.h"
#include "MeterSnapshot.h"
#include "PeakFollower.h"
#include "PluginState.h"
#include "RmsFollower.h"
#include "SpectralEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

// Passes audio through untouched and measures it: mono fold, peak/RMS followers,
// clip latch, K-weighted loudness, and the spectral engine's hand-over.
class VesperlyProcessor : public juce::AudioProcessor
{
public:
    VesperlyProcessor();
    ~VesperlyProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // For the view and the editor (message thread).
    SpectralEngine& getSpectralEngine() noexcept { return spectralEngine; }
    MeterSnapshot& getMeterSnapshot() noexcept { return meterSnapshot; }
    const MeterSnapshot& getMeterSnapshot() const noexcept { return meterSnapshot; }

    int getEditorWidth() const noexcept { return editorWidth; }
    int getEditorHeight() const noexcept { return editorHeight; }
    void setEditorSize (int width, int height) noexcept
    {
        editorWidth = width;
        editorHeight = height;
    }

    // The highest fast path the block loop, the loudness meter and the spectral engine
    // may take (see SimdLevel.h); tests lower it to check the others. Takes effect at
    // the next prepareToPlay.
    void setSimdCeiling (SimdLevel ceiling) noexcept { simdCeiling = ceiling; }
    SimdLevel getSimdLevel() const noexcept { return simdLevel; }

    // For tests and benchmarks.
    const PeakFollower& getPeakFollower() const noexcept { return peakFollower; }
    const RmsFollower& getRmsFollower() const noexcept { return rmsFollower; }
    const LoudnessMeter& getLoudnessMeter() const noexcept { return loudnessMeter; }
    int getMonoBufferSize() const noexcept { return static_cast<int> (monoBuffer.size()); }

private:
    struct BlockFlags
    {
        bool clipped = false;
        bool nonFinite = false;
    };

    // The block loop: the scan, the followers and the loudness run of one level over
    // the block, LoudnessRun taking left (and right) samples one index at a time.
    template <SimdLevel level, int foldChannels, typename LoudnessRun>
    BlockFlags measureBlock (const float* left, const float* right, int numSamples) noexcept;

    // The loop for the block's channels and the meter's, at one level.
    template <SimdLevel level>
    BlockFlags measure (const float* left, const float* right, int used, int loudnessChannels, int numSamples) noexcept;

#if VESPERLY_SIMD_AVX
    // measure at the AVX level, compiled for AVX as a whole.
    VESPERLY_AVX_FUNCTION BlockFlags measureAvx (const float* left, const float* right, int used, int loudnessChannels,
                                                 int numSamples) noexcept;
#endif

    void publishLevels() noexcept;

    SpectralEngine spectralEngine;
    PeakFollower peakFollower;
    RmsFollower rmsFollower;
    LoudnessMeter loudnessMeter;
    std::vector<float> monoBuffer;
    std::vector<double> followerInputs; // per staged sample: peak magnitude, squared mono sample
    MeterSnapshot meterSnapshot;
    SimdLevel simdCeiling = SimdLevel::avx;
    SimdLevel simdLevel = SimdLevel::plain;
    int editorWidth = PluginState::defaultWidth;
    int editorHeight = PluginState::defaultHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesperlyProcessor)
};
