// The module's audio processor driven as real hosts drive it, including what some do
// wrongly: buffers that do not match the bus layout the plug-in holds, and blocks longer
// than the maximum announced in setupProcessing. Whatever arrives, the audio must leave
// bit for bit as it came: output channel i carries input channel i, extra outputs carry
// input channel 0, and nothing is ever silenced.
#include "Vst3ModuleFixture.h"

#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

using namespace Steinberg;
using vesperly_test::MemoryStream;
using vesperly_test::Vst3Instance;

namespace
{
class Vst3Processing : public vesperly_test::Vst3Module
{
};

struct Arrangement
{
    Vst::SpeakerArrangement input, output;
    tresult expected; // what the plug-in's layout rule answers
};

constexpr Arrangement stereoStereo { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, kResultTrue };
constexpr Arrangement monoMono { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono, kResultTrue };
constexpr Arrangement stereoToMono { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kMono, kResultFalse };
constexpr Arrangement monoToStereo { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo, kResultFalse };

struct ProcessCase
{
    const char* name;
    std::vector<Arrangement> arrangements; // proposed in this order
    int inputChannels;                     // 0: no input bus in the process call
    int outputChannels;                    // 0: no output bus
    int maxBlock;                          // announced in setupProcessing
    int block;                             // what the host then sends
    bool inPlace = false;                  // outputs share the inputs' buffers
    bool activateBuses = true;
    bool bypassed = false;                 // the wrapper's "Bypass" switched on first
};

// One parameter change at the start of a block, as hosts send automation.
class ParameterChange final : public Vst::IParamValueQueue, public Vst::IParameterChanges
{
public:
    ParameterChange (Vst::ParamID idToSet, Vst::ParamValue valueToSet) : id (idToSet), value (valueToSet) {}

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { return (*obj = nullptr), kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& v) override
    {
        if (index != 0)
            return kInvalidArgument;
        offset = 0;
        v = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    int32 PLUGIN_API getParameterCount() override { return 1; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? this : nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

private:
    Vst::ParamID id;
    Vst::ParamValue value;
};

// The wrapper's own bypass parameter, 'byps'; it keeps its value in the component state.
constexpr Vst::ParamID bypassId = 0x62797073;

bool stateSaysBypassed (Vst::IComponent& component)
{
    MemoryStream state;
    if (component.getState (&state) != kResultOk)
        return false;
    // The property "Bypass", its value record of one byte, and the marker for true.
    const std::uint8_t bypassTrue[] = { 'B', 'y', 'p', 'a', 's', 's', 0, 1, 1, 2 };
    return std::search (state.bytes.begin(), state.bytes.end(), std::begin (bypassTrue), std::end (bypassTrue))
           != state.bytes.end();
}

// A block's worth of arbitrary 32-bit patterns: every kind of NaN, infinities, denormals,
// both zeros and ordinary numbers, plus a few planted at known places.
std::vector<std::uint32_t> randomBits (std::mt19937& rng, int count)
{
    std::vector<std::uint32_t> bits ((size_t) count);
    for (auto& b : bits)
        b = rng();

    const std::uint32_t planted[] = {
        0x7F800001u, // signalling NaN
        0xFFBFFFFFu, // negative signalling NaN
        0x7FC00000u, // quiet NaN
        0x00000001u, // smallest denormal
        0x807FFFFFu, // largest negative denormal
        0x80000000u, // -0
        0x7F800000u, // +inf
        0x3F800000u, // exactly full scale
    };
    for (size_t i = 0; i < std::size (planted) && i < bits.size(); ++i)
        bits[(i * 997) % bits.size()] = planted[i];

    return bits;
}

constexpr std::uint32_t untouched = 0x7FA5A5A5u; // what the outputs hold before the call

void runCase (IPluginFactory& factory, const ProcessCase& c)
{
    SCOPED_TRACE (c.name);
    Vst3Instance instance (factory);
    ASSERT_NE (instance.processor, nullptr);

    for (auto a : c.arrangements)
        EXPECT_EQ (instance.processor->setBusArrangements (&a.input, 1, &a.output, 1), a.expected);

    if (c.activateBuses)
    {
        EXPECT_EQ (instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultTrue);
        EXPECT_EQ (instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultTrue);
    }

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, c.maxBlock, 48000.0 };
    ASSERT_EQ (instance.processor->setupProcessing (setup), kResultTrue);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    instance.processor->setProcessing (true);

    std::mt19937 rng (0x5EED0000u + (unsigned) c.block);
    std::vector<std::vector<std::uint32_t>> inputBits ((size_t) c.inputChannels);
    std::vector<std::vector<float>> inputs ((size_t) c.inputChannels), outputs ((size_t) c.outputChannels);
    std::vector<float*> inputPtrs ((size_t) c.inputChannels), outputPtrs ((size_t) c.outputChannels);

    for (int block = 0; block < 3; ++block)
    {
        SCOPED_TRACE (block);
        for (int ch = 0; ch < c.inputChannels; ++ch)
        {
            inputBits[(size_t) ch] = randomBits (rng, c.block);
            inputs[(size_t) ch].resize ((size_t) c.block);
            std::memcpy (inputs[(size_t) ch].data(), inputBits[(size_t) ch].data(), (size_t) c.block * 4);
            inputPtrs[(size_t) ch] = inputs[(size_t) ch].data();
        }
        for (int ch = 0; ch < c.outputChannels; ++ch)
        {
            auto& out = outputs[(size_t) ch];
            out.assign ((size_t) c.block, 0.0f);
            for (auto& x : out)
                std::memcpy (&x, &untouched, 4);
            outputPtrs[(size_t) ch] = c.inPlace && ch < c.inputChannels ? inputs[(size_t) ch].data() : out.data();
        }

        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = c.inputChannels;
        inBus.channelBuffers32 = inputPtrs.data();
        outBus.numChannels = c.outputChannels;
        outBus.channelBuffers32 = outputPtrs.data();

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = c.block;
        data.numInputs = c.inputChannels > 0 ? 1 : 0;
        data.inputs = c.inputChannels > 0 ? &inBus : nullptr;
        data.numOutputs = c.outputChannels > 0 ? 1 : 0;
        data.outputs = c.outputChannels > 0 ? &outBus : nullptr;
        ParameterChange bypassOn (bypassId, 1.0);
        if (c.bypassed && block == 0)
            data.inputParameterChanges = &bypassOn;
        ASSERT_EQ (instance.processor->process (data), kResultTrue);

        for (int ch = 0; ch < c.outputChannels; ++ch)
        {
            SCOPED_TRACE (ch);
            std::vector<std::uint32_t> want ((size_t) c.block, 0u); // no input at all: silence
            if (c.inputChannels > 0)
                want = inputBits[(size_t) (ch < c.inputChannels ? ch : 0)];

            std::vector<std::uint32_t> got ((size_t) c.block);
            std::memcpy (got.data(), outputPtrs[(size_t) ch], (size_t) c.block * 4);
            const auto firstDifference = std::mismatch (got.begin(), got.end(), want.begin()).first - got.begin();
            ASSERT_EQ (firstDifference, c.block) << "output differs from its source first at sample " << firstDifference;
        }

        // The inputs themselves are never written.
        for (int ch = 0; ch < c.inputChannels; ++ch)
        {
            if (! c.inPlace || ch >= c.outputChannels)
            {
                ASSERT_EQ (std::memcmp (inputs[(size_t) ch].data(), inputBits[(size_t) ch].data(), (size_t) c.block * 4), 0);
            }
        }
    }

    instance.processor->setProcessing (false);
    EXPECT_EQ (instance.component->setActive (false), kResultOk);
    EXPECT_EQ (stateSaysBypassed (*instance.component), c.bypassed);
}
} // namespace

// Layouts the plug-in accepts, buffers that match them: the framework's own path.
TEST_F (Vst3Processing, MatchingBuffersPassThroughBitForBit)
{
    const ProcessCase cases[] = {
        { "stereo", { stereoStereo }, 2, 2, 1024, 1024 },
        { "mono", { monoMono }, 1, 1, 512, 300 },
        { "stereo in place", { stereoStereo }, 2, 2, 256, 256, true },
        { "stereo, bypassed", { stereoStereo }, 2, 2, 256, 256, false, true, true },
    };
    for (const auto& c : cases)
        runCase (*factory, c);
}

// Buffers that do not match the layout the plug-in holds, whatever it accepted or refused.
TEST_F (Vst3Processing, MismatchedBuffersPassThroughBitForBit)
{
    const ProcessCase cases[] = {
        // Ardour 7's strict-I/O mono track: stereo/stereo accepted, stereo/mono refused
        // (the plug-in falls back to mono/mono), then stereo buffers of 1024 all the same.
        { "Ardour strict-I/O mono track", { stereoStereo, stereoToMono }, 2, 2, 1024, 1024 },
        { "Ardour strict-I/O mono track, bypassed", { stereoStereo, stereoToMono }, 2, 2, 1024, 1024, false, true, true },
        { "stereo layout, stereo in, mono out", { stereoStereo }, 2, 1, 512, 512 },
        { "stereo layout, mono in, stereo out", { stereoStereo }, 1, 2, 512, 512 },
        { "mono layout, stereo in and out in place", { monoMono }, 2, 2, 512, 512, true },
        { "mono/stereo refused, mono in, stereo out", { monoToStereo }, 1, 2, 512, 480 },
        { "no input bus", { stereoStereo }, 0, 2, 512, 512 },
        { "no output bus", { stereoStereo }, 2, 0, 512, 512 },
        { "buses never activated", { stereoStereo }, 2, 2, 512, 512, false, false },
        { "eight channels on a stereo layout", { stereoStereo }, 8, 8, 256, 256 },
    };
    for (const auto& c : cases)
        runCase (*factory, c);
}

// Blocks longer than setupProcessing's maximum: passed through whole, metered in slices.
TEST_F (Vst3Processing, OverlongBlocksPassThroughBitForBit)
{
    const ProcessCase cases[] = {
        { "4x the maximum", { stereoStereo }, 2, 2, 512, 2048 },
        { "16x the maximum", { stereoStereo }, 2, 2, 512, 8192 },
        { "16x the maximum, mono", { monoMono }, 1, 1, 64, 1024 },
        { "16x the maximum on Ardour's mono track", { stereoStereo, stereoToMono }, 2, 2, 512, 8192 },
    };
    for (const auto& c : cases)
        runCase (*factory, c);
}
