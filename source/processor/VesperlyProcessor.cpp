#include "VesperlyProcessor.h"

#include "PluginState.h"
#include "VesperlyEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int spectralFftOrder = 11;
constexpr int spectralHopSize = 512;
constexpr double spectralFallDbPerSecond = 28.0;
constexpr int spectralMaxPitches = 5;

constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

VesperlyProcessor::VesperlyProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

VesperlyProcessor::~VesperlyProcessor() = default;

const juce::String VesperlyProcessor::getName() const { return "Vesperly"; }

void VesperlyProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    setLatencySamples (0);

    const int channels = std::max ({ getTotalNumInputChannels(), getTotalNumOutputChannels(), 1 });

    spectralEngine.prepare (sampleRate, spectralFftOrder, spectralHopSize, spectralFallDbPerSecond, spectralMaxPitches);
    peakFollower.prepare (sampleRate);
    rmsFollower.prepare (sampleRate);
    loudnessMeter.prepare (sampleRate, channels);

    monoBuffer.resize (static_cast<size_t> (std::max (1, maximumExpectedSamplesPerBlock)), 0.0f);

    meterSnapshot.peakDb.store (-100.0f);
    meterSnapshot.rmsDb.store (-100.0f);
    meterSnapshot.lufsMomentary.store (-100.0f);
    meterSnapshot.lufsShortTerm.store (-100.0f);
    meterSnapshot.numChannels.store (channels);
}

void VesperlyProcessor::releaseResources() {}

void VesperlyProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Keeps decaying followers and filters out of denormal territory; restored on return.
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    if (numChannels < 1 || numSamples < 1)
        return;

    meterSnapshot.numChannels.store (numChannels, relaxed);

    const int capacity = static_cast<int> (monoBuffer.size());
    if (capacity < 1)
        return;

    // The buffer is only ever read: any write, even a gain of 1, would quieten
    // signalling NaNs on their way to the output.
    const int used = std::min (numChannels, 2);
    const float* const left = buffer.getReadPointer (0);
    const float* const right = used > 1 ? buffer.getReadPointer (1) : nullptr;
    const int loudnessChannels = std::min (numChannels, loudnessMeter.getChannelCount());

    // The loudness meter runs in the same pass, so its filter recurrences overlap
    // with the followers'. A block with a non-finite sample is not metered: its run
    // is dropped and the meter starts afresh, as if it had never seen the block.
    BlockFlags flags;
    if (loudnessChannels >= 2)
    {
        LoudnessMeter::StereoRun run (loudnessMeter);
        flags = measureBlock<2> (left, right, numSamples, [&] (int i) noexcept { run.add (left[i], right[i]); });
        if (! flags.nonFinite)
            run.commit();
    }
    else
    {
        LoudnessMeter::MonoRun run (loudnessMeter);
        const auto feed = [&] (int i) noexcept { run.add (left[i]); };
        flags = used > 1 ? measureBlock<2> (left, right, numSamples, feed)
                         : measureBlock<1> (left, nullptr, numSamples, feed);
        if (! flags.nonFinite)
            run.commit();
    }

    if (flags.nonFinite)
        loudnessMeter.resetState();

    publishLevels();

    if (flags.clipped)
        meterSnapshot.clipLatched.store (true, relaxed);
}

template <int foldChannels, typename LoudnessFeed>
VesperlyProcessor::BlockFlags VesperlyProcessor::measureBlock (const float* left, const float* right, int numSamples,
                                                               LoudnessFeed&& feedLoudness) noexcept
{
    constexpr float scale = 1.0f / static_cast<float> (foldChannels);
    float* const mono = monoBuffer.data();
    const int capacity = static_cast<int> (monoBuffer.size());
    BlockFlags flags;

    // Local copies keep the follower states in registers: through the members, every
    // sample would store and reload them, which lengthens their recurrences.
    PeakFollower peak = peakFollower;
    RmsFollower rms = rmsFollower;

    const auto measure = [&flags] (float x, float& sum, float& peakInput) noexcept
    {
        if (! std::isfinite (x))
        {
            flags.nonFinite = true;
            flags.clipped = true;
            x = 0.0f;
        }
        sum += x;
        peakInput = std::max (peakInput, std::abs (x));
    };

    // Runs of at most the staging buffer's size, each pushed to the engine when done;
    // no call inside the sample loop, so its state stays in registers.
    for (int runStart = 0; runStart < numSamples; runStart += capacity)
    {
        const int runEnd = std::min (numSamples, runStart + capacity);
        float* out = mono;

        for (int i = runStart; i < runEnd; ++i)
        {
            float sum = 0.0f;
            float peakInput = 0.0f;

            measure (left[i], sum, peakInput);
            if constexpr (foldChannels > 1)
                measure (right[i], sum, peakInput);

            const float monoSample = sum * scale;
            *out++ = monoSample;

            if (peakInput >= 1.0f)
                flags.clipped = true;

            peak.update (static_cast<double> (peakInput));
            rms.update (monoSample);
            feedLoudness (i);
        }

        spectralEngine.pushSamples (mono, runEnd - runStart);
    }

    peakFollower = peak;
    rmsFollower = rms;
    return flags;
}

void VesperlyProcessor::publishLevels() noexcept
{
    meterSnapshot.peakDb.store (peakFollower.levelDb(), relaxed);
    meterSnapshot.rmsDb.store (rmsFollower.levelDb(), relaxed);
    meterSnapshot.lufsMomentary.store (loudnessMeter.momentaryLufs(), relaxed);
    meterSnapshot.lufsShortTerm.store (loudnessMeter.shortTermLufs(), relaxed);
}

double VesperlyProcessor::getTailLengthSeconds() const { return 0.0; }
bool VesperlyProcessor::acceptsMidi() const { return false; }
bool VesperlyProcessor::producesMidi() const { return false; }
bool VesperlyProcessor::isMidiEffect() const { return false; }

void VesperlyProcessor::reset()
{
    peakFollower.resetEnvelope();
    rmsFollower.resetMeanSquare();
    loudnessMeter.resetState();

    meterSnapshot.peakDb.store (-100.0f);
    meterSnapshot.rmsDb.store (-100.0f);
    meterSnapshot.lufsMomentary.store (-100.0f);
    meterSnapshot.lufsShortTerm.store (-100.0f);
    meterSnapshot.clipLatched.store (false);
}

juce::AudioProcessorEditor* VesperlyProcessor::createEditor() { return new VesperlyEditor (*this); }
bool VesperlyProcessor::hasEditor() const { return true; }

int VesperlyProcessor::getNumPrograms() { return 1; }
int VesperlyProcessor::getCurrentProgram() { return 0; }
void VesperlyProcessor::setCurrentProgram (int) {}
const juce::String VesperlyProcessor::getProgramName (int) { return "Default"; }
void VesperlyProcessor::changeProgramName (int, const juce::String&) {}

void VesperlyProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    PluginState::write (destData, { editorWidth, editorHeight });
}

void VesperlyProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    PluginState::EditorSize size { editorWidth, editorHeight };

    if (PluginState::read (data, sizeInBytes, size))
        setEditorSize (size.width, size.height);
}

bool VesperlyProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (input.isDisabled() || output.isDisabled() || input != output)
        return false;

    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VesperlyProcessor();
}
