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

    // The AVX loudness path is taken where the CPU has it; tests switch it off to
    // check the plain SSE2 path too. Takes effect at the next prepareToPlay.
    void setAvxAllowed (bool allowed) noexcept { avxAllowed = allowed; }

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

    template <int foldChannels, typename LoudnessFeed>
    BlockFlags measureBlock (const float* left, const float* right, int numSamples, LoudnessFeed&& feedLoudness) noexcept;

#if VESPERLY_LOUDNESS_AVX
    // The stereo block loop with the loudness meter on 256-bit registers; chosen in
    // prepareToPlay when the processor has AVX. Same results as the SSE2 loop.
    __attribute__ ((target ("avx"))) BlockFlags measureStereoBlockAvx (const float* left, const float* right,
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
    bool avxAllowed = true;
    bool useAvx = false;
    int editorWidth = PluginState::defaultWidth;
    int editorHeight = PluginState::defaultHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VesperlyProcessor)
};
