#include "HostedPlugin.h"
#include "ThreadWakeups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <random>
#include <vector>

using juce::AudioChannelSet;

namespace
{
// Sample patterns that any arithmetic on the way through would change: signalling
// and quiet NaNs of both signs and payloads, infinities, denormals, negative zero.
constexpr std::uint32_t specialBits[] = { 0x7F800001u, 0xFFA00000u, 0x7FBFFFFFu, 0x7FC00000u, 0xFFC12345u,
                                          0x7F800000u, 0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x80000000u };

float fromBits (std::uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof (x));
    return x;
}

std::uint32_t toBits (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return bits;
}

std::string hex (std::uint32_t bits)
{
    char text[16];
    std::snprintf (text, sizeof (text), "0x%08X", (unsigned) bits);
    return text;
}

// Random 32-bit patterns (so every kind of float turns up), with the special
// patterns planted at random places as well.
void fillWithRandomBits (std::vector<float>& channel, std::mt19937& rng)
{
    for (auto& x : channel)
        x = fromBits (static_cast<std::uint32_t> (rng()));

    for (auto bits : specialBits)
        channel[rng() % channel.size()] = fromBits (bits);
}

struct StereoBlocks
{
    explicit StereoBlocks (int maxBlock) : input (2, std::vector<float> ((size_t) maxBlock)), output (input) {}

    std::vector<std::vector<float>> input, output;
};

// Sends 'numSamples' of random audio through the host as one block and says where
// the output first differs from the input, if it does.
testing::AssertionResult processAndCompare (juce::AudioPluginInstance& instance, StereoBlocks& blocks,
                                            int numSamples, std::mt19937& rng)
{
    const int numChannels = (int) blocks.input.size();
    std::vector<float*> pointers;

    for (int c = 0; c < numChannels; ++c)
    {
        fillWithRandomBits (blocks.input[(size_t) c], rng);
        blocks.output[(size_t) c] = blocks.input[(size_t) c];
        pointers.push_back (blocks.output[(size_t) c].data());
    }

    juce::AudioBuffer<float> buffer (pointers.data(), numChannels, numSamples);
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto in = toBits (blocks.input[(size_t) c][(size_t) i]);
            const auto out = toBits (blocks.output[(size_t) c][(size_t) i]);

            if (in != out)
                return testing::AssertionFailure() << "channel " << c << " sample " << i << ": in " << hex (in)
                                                   << ", out " << hex (out);
        }

    return testing::AssertionSuccess();
}

juce::AudioProcessor::BusesLayout layout (const AudioChannelSet& in, const AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout result;
    result.inputBuses.add (in);
    result.outputBuses.add (out);
    return result;
}
} // namespace

TEST (HostedPlugin, ScanShowsOneEffectWithItsIdentity)
{
    ASSERT_TRUE (HostedPlugin::moduleFile().existsAsFile()) << VESPERLY_VST3_SO;
    EXPECT_EQ (HostedPlugin::bundle().getFileName(), "Vesperly.vst3");

    const auto found = HostedPlugin::scan();
    ASSERT_EQ (found.size(), 1);

    const auto& description = *found.getFirst();
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.name, "Vesperly");
    EXPECT_EQ (description.manufacturerName, "Halvorn Audio");
    EXPECT_EQ (description.version, "1.0.2");
    EXPECT_EQ (description.category, "Fx|Analyzer");
    EXPECT_FALSE (description.isInstrument);

    // A scan that reads the bundle's moduleinfo.json (JUCE 8 writes one, and its hosts
    // read it rather than load the module) carries no channel counts; the instance's
    // layout is checked below either way.
    if (! HostedPlugin::bundle().getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile())
    {
        EXPECT_EQ (description.numInputChannels, 2);
        EXPECT_EQ (description.numOutputChannels, 2);
    }
}

TEST (HostedPlugin, InstanceAnswersLikeAnAnalysisInsert)
{
    auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Vesperly");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);

    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBusesLayout(), layout (AudioChannelSet::stereo(), AudioChannelSet::stereo()));

    // The only parameter is the one the wrapper adds when the processor has none.
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 1);
    EXPECT_EQ (parameters[0]->getName (100), "Bypass");
    EXPECT_EQ (instance->getBypassParameter(), parameters[0]);
}

// What the host can find out about layouts: the wrapper hands the arrangements to the
// processor and reports its answer. Disabling a bus is left out on purpose: the
// wrapper accepts any bus activation whatever the processor says (the processor's
// own tests cover that rule).
TEST (HostedPlugin, AcceptsOnlyMatchingMonoOrStereo)
{
    auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    const struct
    {
        const char* name;
        AudioChannelSet in, out;
        bool accepted;
    } cases[] = {
        { "mono/mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "stereo/stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono/stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { "stereo/mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
        { "LCR/LCR", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
        { "quad/quad", AudioChannelSet::quadraphonic(), AudioChannelSet::quadraphonic(), false },
        { "5.1/5.1", AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
        { "7.1/7.1", AudioChannelSet::create7point1(), AudioChannelSet::create7point1(), false },
        { "stereo/5.1", AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted) << c.name;

    // An accepted layout really applies, and a refused one leaves it alone.
    ASSERT_TRUE (instance->setBusesLayout (layout (AudioChannelSet::mono(), AudioChannelSet::mono())));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 1);
    EXPECT_FALSE (instance->setBusesLayout (layout (AudioChannelSet::stereo(), AudioChannelSet::mono())));
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 1);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 1);
}

// Blocks are never longer than announced: the wrapper copies into a scratch buffer
// sized to the announced maximum, so a longer block would overrun it.
TEST (HostedPlugin, OutputEqualsInputBitForBit)
{
    auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    std::mt19937 rng (20240611);
    StereoBlocks blocks (4096);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int blockSize : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            instance->releaseResources();
            instance->prepareToPlay (rate, blockSize);

            const int numBlocks = std::max (3, 8192 / blockSize);

            for (int b = 0; b < numBlocks; ++b)
                ASSERT_TRUE (processAndCompare (*instance, blocks, blockSize, rng)) << "block " << b;
        }
}

TEST (HostedPlugin, OutputEqualsInputForShortBlocksMonoAndBypass)
{
    auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    std::mt19937 rng (7);
    StereoBlocks stereo (512);

    {
        SCOPED_TRACE ("blocks shorter than announced, sizes vary");
        instance->prepareToPlay (48000.0, 512);

        for (const int n : { 512, 1, 300, 511, 2, 512, 17, 256 })
            ASSERT_TRUE (processAndCompare (*instance, stereo, n, rng)) << n << " samples";
    }

    {
        SCOPED_TRACE ("bypassed");
        instance->getBypassParameter()->setValueNotifyingHost (1.0f);

        for (int b = 0; b < 8; ++b)
            ASSERT_TRUE (processAndCompare (*instance, stereo, 512, rng)) << "block " << b;

        instance->getBypassParameter()->setValueNotifyingHost (0.0f);
    }

    {
        SCOPED_TRACE ("mono");
        instance->releaseResources();
        ASSERT_TRUE (instance->setBusesLayout (layout (AudioChannelSet::mono(), AudioChannelSet::mono())));
        instance->prepareToPlay (44100.0, 512);

        StereoBlocks mono (512);
        mono.input.resize (1);
        mono.output.resize (1);

        for (int b = 0; b < 8; ++b)
            ASSERT_TRUE (processAndCompare (*instance, mono, 512, rng)) << "block " << b;
    }
}

TEST (HostedState, ComponentStateStartsWithTheProcessorBlob)
{
    auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);

    juce::MemoryBlock hostState;
    instance->getStateInformation (hostState);
    const auto component = HostedPlugin::componentState (hostState);
    const auto blob = HostedPlugin::processorBlob (980, 560);

    ASSERT_GT (component.getSize(), blob.getSize());
    EXPECT_EQ (juce::MemoryBlock (component.getData(), blob.getSize()), blob);

    // The wrapper's own block follows, ending in its marker.
    const juce::String marker ("JUCEPrivateData");
    const auto tail = juce::String::fromUTF8 (static_cast<const char*> (component.getData())
                                                  + component.getSize() - (size_t) marker.length(),
                                              marker.length());
    EXPECT_EQ (tail, marker);
}

TEST (HostedState, EditorSizeRoundTripsThroughTheHost)
{
    auto first = HostedPlugin::load();
    auto second = HostedPlugin::load();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // A project saved with a resized window...
    const auto saved = HostedPlugin::hostStateWithEditorSize (*first, 1234, 777);
    ASSERT_FALSE (saved.isEmpty());
    first->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock firstState;
    first->getStateInformation (firstState);
    EXPECT_EQ (juce::MemoryBlock (HostedPlugin::componentState (firstState).getData(), 42),
               HostedPlugin::processorBlob (1234, 777));

    // ...and reopened in another instance gives back the same state.
    second->setStateInformation (firstState.getData(), (int) firstState.getSize());
    juce::MemoryBlock secondState;
    second->getStateInformation (secondState);
    EXPECT_EQ (HostedPlugin::componentState (secondState), HostedPlugin::componentState (firstState));
}

// With its editor closed, a loaded and prepared instance does no periodic work of its
// own: the threads it started (the client's message thread, while the host has given it
// no run loop) sleep until there is something to do.
TEST (HostedPlugin, ThreadsOfAClosedInstanceSleep)
{
    const auto hostThreads = vesperlytest::threadSwitches();
    auto instance = HostedPlugin::load();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 512);

    const auto plugin = vesperlytest::wakeupsOfThreadsStartedSince (hostThreads);
    EXPECT_GE (plugin.threads, 1) << "the client's message thread";
    // About 850 before the client was mended; a message or two may still arrive.
    EXPECT_LT (plugin.total, 25) << "wake-ups in one second of the threads the plug-in started:" << plugin.seen;
}
