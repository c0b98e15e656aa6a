// What the VST3 wrapper hands the processor when it falls back to passing audio through
// (buffers that do not match the layout, blocks longer than the prepared maximum): no
// host call shows it, since the audio leaves untouched either way, but the processor's
// meters do. The wrapper is compiled into this binary around the real processor, as in
// the module, so a test can drive it with plain VST3 calls and then read the meters of
// the processor inside.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// After the test framework: the wrapper brings in the X11 headers, whose macros would
// clash with its names.
#include VESPERLY_VST3_WRAPPER_SOURCE

#include "VesperlyProcessor.h"

namespace
{
namespace Vst = Steinberg::Vst;
using Steinberg::kResultOk;
using Steinberg::kResultTrue;

struct Arrangement
{
    Vst::SpeakerArrangement input, output;
};

constexpr Arrangement stereoStereo { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
constexpr Arrangement stereoToMono { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono };

struct HostRun
{
    const char* name;
    std::vector<Arrangement> arrangements; // proposed in this order
    int maxBlock;                          // announced in setupProcessing
    int block;                             // what the host then sends, two channels in and out
};

struct Readings
{
    float peakDb, rmsDb, lufsMomentary, lufsShortTerm;
    int numChannels;
};

// A stereo tone that fades in over the whole run, so that every stretch of a block
// reads differently from the stretches before it.
std::vector<std::vector<float>> fadingTone (int numSamples)
{
    std::vector<std::vector<float>> audio (2, std::vector<float> ((size_t) numSamples));
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / 48000.0, gain = 0.9 * i / numSamples;
        audio[0][(size_t) i] = (float) (gain * std::sin (2.0 * M_PI * 1000.0 * t));
        audio[1][(size_t) i] = (float) (0.7 * gain * std::sin (2.0 * M_PI * 1500.0 * t));
    }
    return audio;
}

// Drives one instance of the component through the wrapper's factory, as a host does,
// and reads its processor's meters after the last block.
Readings meteredAfter (const HostRun& run, std::vector<std::vector<float>> audio)
{
    SCOPED_TRACE (run.name);
    Readings readings {};
    auto* factory = GetPluginFactory();
    Steinberg::PClassInfo info {};
    EXPECT_EQ (factory->getClassInfo (0, &info), kResultOk);

    void* object = nullptr;
    EXPECT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (object);
    if (component == nullptr)
        return readings;
    EXPECT_EQ (component->initialize (nullptr), kResultOk);

    Vst::IAudioProcessor* processor = nullptr;
    juce::JuceAudioProcessor* wrapped = nullptr;
    EXPECT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor)), kResultOk);
    EXPECT_EQ (component->queryInterface (juce::JuceAudioProcessor::iid, reinterpret_cast<void**> (&wrapped)), kResultOk);
    auto* vesperly = wrapped != nullptr ? dynamic_cast<VesperlyProcessor*> (wrapped->get()) : nullptr;
    EXPECT_NE (vesperly, nullptr);

    if (processor != nullptr && vesperly != nullptr)
    {
        for (auto a : run.arrangements)
            processor->setBusArrangements (&a.input, 1, &a.output, 1);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, run.maxBlock, 48000.0 };
        EXPECT_EQ (processor->setupProcessing (setup), kResultTrue);
        EXPECT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);

        const auto total = (int) audio[0].size();
        std::vector<std::vector<float>> outputs (2, std::vector<float> ((size_t) run.block));
        for (int start = 0; start + run.block <= total; start += run.block)
        {
            float* ins[] = { audio[0].data() + start, audio[1].data() + start };
            float* outs[] = { outputs[0].data(), outputs[1].data() };
            Vst::AudioBusBuffers inBus {}, outBus {};
            inBus.numChannels = outBus.numChannels = 2;
            inBus.channelBuffers32 = ins;
            outBus.channelBuffers32 = outs;

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = run.block;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inBus;
            data.outputs = &outBus;
            EXPECT_EQ (processor->process (data), kResultTrue);
        }

        const auto& meters = vesperly->getMeterSnapshot();
        readings = { meters.peakDb.load(), meters.rmsDb.load(), meters.lufsMomentary.load(), meters.lufsShortTerm.load(),
                     meters.numChannels.load() };
        processor->setProcessing (false);
        component->setActive (false);
    }

    if (wrapped != nullptr)
        wrapped->release();
    if (processor != nullptr)
        processor->release();
    component->terminate();
    component->release();
    return readings;
}
} // namespace

// Each run of long blocks against a run of the same audio in blocks of the prepared
// size, one slice each, on the same layout: the framework's own path for the stereo
// layout, the fallback for Ardour's mono track (whose stereo buffers never match).
TEST (Vst3Metering, LongBlocksAreMeteredSliceBySliceAsInBlocksOfThePreparedSize)
{
    const auto audio = fadingTone (48 * 1024);
    const HostRun runs[] = {
        { "stereo, blocks 16x the maximum", { stereoStereo }, 512, 8192 },
        { "stereo, blocks 1.5x the maximum", { stereoStereo }, 512, 768 },
        { "Ardour's strict-I/O mono track, blocks 8x the maximum", { stereoStereo, stereoToMono }, 512, 4096 },
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.name);
        auto sliced = run;
        sliced.block = run.maxBlock;
        const auto want = meteredAfter (sliced, audio);
        ASSERT_GT (want.peakDb, -3.0f) << "the tone should end near full scale";

        const auto got = meteredAfter (run, audio);
        EXPECT_NEAR (got.peakDb, want.peakDb, 0.01f);
        EXPECT_NEAR (got.rmsDb, want.rmsDb, 0.01f);
        EXPECT_NEAR (got.lufsMomentary, want.lufsMomentary, 0.01f);
        EXPECT_NEAR (got.lufsShortTerm, want.lufsShortTerm, 0.01f);
        EXPECT_EQ (got.numChannels, want.numChannels);
    }
}
