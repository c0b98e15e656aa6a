// Vesperly.lv2 as an LV2 host sees it, through lilv: the bundle's description, its
// ports, audio passing through bit for bit, the state, and an idle instance's threads.

#include "HeapCounter.h"
#include "Lv2Host.h"
#include "ThreadWakeups.h"

#include <gtest/gtest.h>

#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

using namespace lv2test;

namespace
{
std::string nodeText (const LilvNode* node)
{
    return node != nullptr ? lilv_node_as_string (node) : "";
}

// The first value of a property of the plug-in (or of its maintainer/release node).
std::string pluginValue (const char* predicate)
{
    auto& w = World::get();
    auto* pred = lilv_new_uri (w.world, predicate);
    auto* values = lilv_plugin_get_value (w.plugin, pred);
    std::string text = values != nullptr && lilv_nodes_size (values) > 0 ? nodeText (lilv_nodes_get_first (values)) : "";
    lilv_nodes_free (values);
    lilv_node_free (pred);
    return text;
}

std::string bundleFile (const char* name)
{
    auto* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (World::get().plugin)), nullptr);
    std::ifstream file (std::string (path) + name);
    lilv_free (path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Random 32-bit patterns (every kind of NaN, infinities, denormals) with planted
// signalling NaNs and denormals at fixed places.
void fillWithBitPatterns (std::vector<float>& channel, uint32_t n, std::mt19937& random)
{
    static constexpr uint32_t planted[] = { 0x7F800001u, 0xFFA00000u, 0x7FBFFFFFu, 0x00000001u,
                                            0x807FFFFFu, 0x00400000u, 0x7F800000u, 0x80000000u };
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t bits = random();
        if (i % 17 < std::size (planted))
            bits = planted[i % 17];
        std::memcpy (&channel[i], &bits, sizeof bits);
    }
}

bool sameBits (const float* a, const float* b, uint32_t n)
{
    return std::memcmp (a, b, n * sizeof (float)) == 0;
}
} // namespace

TEST (Lv2Bundle, FoundOnTheLv2PathWithItsIdentity)
{
    auto& w = World::get();
    ASSERT_NE (w.plugin, nullptr) << "Vesperly.lv2 not found on LV2_PATH=" << (std::getenv ("LV2_PATH") ? std::getenv ("LV2_PATH") : "");
    EXPECT_TRUE (lilv_plugin_verify (w.plugin));
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_get_uri (w.plugin)), pluginUri);

    auto* name = lilv_plugin_get_name (w.plugin);
    EXPECT_EQ (nodeText (name), "Vesperly");
    lilv_node_free (name);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (w.plugin))),
                  LV2_CORE__AnalyserPlugin);

    auto* author = lilv_plugin_get_author_name (w.plugin);
    auto* homepage = lilv_plugin_get_author_homepage (w.plugin);
    auto* email = lilv_plugin_get_author_email (w.plugin);
    EXPECT_EQ (nodeText (author), "Halvorn Audio");
    EXPECT_EQ (nodeText (homepage), "https://halvorn.audio");
    EXPECT_EQ (email, nullptr) << "e-mail: " << nodeText (email);
    lilv_node_free (author);
    lilv_node_free (homepage);
    lilv_node_free (email);
    EXPECT_EQ (bundleFile ("dsp.ttl").find ("mbox"), std::string::npos);

    EXPECT_EQ (pluginValue (LV2_CORE__minorVersion), "0");
    EXPECT_EQ (pluginValue (LV2_CORE__microVersion), "2");
    EXPECT_NE (bundleFile ("dsp.ttl").find ("doap:revision \"1.0.2\""), std::string::npos);

    // The binary lies in the bundle, the state interface is offered, the UI is an X11 UI.
    auto* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (w.plugin)), nullptr);
    EXPECT_NE (std::string (binary).find ("/Vesperly.lv2/"), std::string::npos) << binary;
    lilv_free (binary);
    auto* stateInterface = lilv_new_uri (w.world, LV2_STATE__interface);
    EXPECT_TRUE (lilv_plugin_has_extension_data (w.plugin, stateInterface));
    lilv_node_free (stateInterface);

    auto* uis = lilv_plugin_get_uis (w.plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    EXPECT_EQ (std::string (lilv_node_as_uri (lilv_ui_get_uri (ui))), std::string (pluginUri) + ":UI");
    auto* x11 = lilv_new_uri (w.world, LV2_UI__X11UI);
    EXPECT_TRUE (lilv_ui_is_a (ui, x11));
    lilv_node_free (x11);
    lilv_uis_free (uis);

    // No programs, so no preset for hosts to offer.
    auto* presetClass = lilv_new_uri (w.world, LV2_PRESETS__Preset);
    auto* presets = lilv_plugin_get_related (w.plugin, presetClass);
    EXPECT_EQ (presets != nullptr ? lilv_nodes_size (presets) : 0u, 0u);
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);
}

TEST (Lv2Bundle, PortsAsTheDescriptionSays)
{
    auto& w = World::get();
    ASSERT_NE (w.plugin, nullptr);
    ASSERT_EQ (lilv_plugin_get_num_ports (w.plugin), (uint32_t) numPorts);

    struct Expected { const char* symbol; const char* kind; bool input; };
    const Expected expected[] = {
        { "audio_in_1", LV2_CORE__AudioPort, true },    { "audio_in_2", LV2_CORE__AudioPort, true },
        { "audio_out_1", LV2_CORE__AudioPort, false },  { "audio_out_2", LV2_CORE__AudioPort, false },
        { "in", LV2_ATOM__AtomPort, true },             { "out", LV2_ATOM__AtomPort, false },
        { "latency", LV2_CORE__ControlPort, false },    { "freeWheeling", LV2_CORE__ControlPort, true },
        { "enabled", LV2_CORE__ControlPort, true },
    };

    auto* inputClass = lilv_new_uri (w.world, LV2_CORE__InputPort);
    auto* outputClass = lilv_new_uri (w.world, LV2_CORE__OutputPort);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        SCOPED_TRACE (expected[i].symbol);
        const auto* port = lilv_plugin_get_port_by_index (w.plugin, i);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (w.plugin, port)), expected[i].symbol);
        auto* kind = lilv_new_uri (w.world, expected[i].kind);
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, kind));
        lilv_node_free (kind);
        EXPECT_TRUE (lilv_port_is_a (w.plugin, port, expected[i].input ? inputClass : outputClass));
    }
    lilv_node_free (inputClass);
    lilv_node_free (outputClass);

    // Left and right of one stereo group each way.
    const std::pair<Port, const char*> designations[] = { { inL, LV2_PORT_GROUPS__left }, { inR, LV2_PORT_GROUPS__right },
                                                          { outL, LV2_PORT_GROUPS__left }, { outR, LV2_PORT_GROUPS__right } };
    for (const auto& [index, designation] : designations)
    {
        auto* predicate = lilv_new_uri (w.world, LV2_CORE__designation);
        auto* value = lilv_port_get (w.plugin, lilv_plugin_get_port_by_index (w.plugin, index), predicate);
        EXPECT_EQ (nodeText (value), designation);
        lilv_node_free (value);
        lilv_node_free (predicate);
    }
}

// Every rate, blocks from 1 to 4096 samples of random bit patterns: both outputs carry
// their input bit for bit, and the plug-in reports no latency.
TEST (Lv2Audio, PassesEveryBitAtEveryRateAndBlockLength)
{
    ASSERT_NE (World::get().plugin, nullptr);
    std::mt19937 random (14);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Instance plugin (rate, 4096);
        ASSERT_NE (plugin.instance, nullptr);

        std::vector<uint32_t> lengths { 1, 2, 3, 64, 511, 512, 4095, 4096 };
        for (int i = 0; i < 12; ++i)
            lengths.push_back (1 + random() % 4096);

        for (const auto n : lengths)
        {
            SCOPED_TRACE (n);
            for (auto& channel : plugin.in)
                fillWithBitPatterns (channel, n, random);
            plugin.run (n);
            EXPECT_TRUE (sameBits (plugin.out[0].data(), plugin.in[0].data(), n));
            EXPECT_TRUE (sameBits (plugin.out[1].data(), plugin.in[1].data(), n));
        }
        EXPECT_EQ (plugin.latencyValue, 0.0f);

        // In place, as many hosts run plug-ins.
        plugin.connect (outL, plugin.in[0].data());
        plugin.connect (outR, plugin.in[1].data());
        fillWithBitPatterns (plugin.in[0], 4096, random);
        fillWithBitPatterns (plugin.in[1], 4096, random);
        const auto before = plugin.in;
        plugin.run (4096);
        EXPECT_TRUE (sameBits (plugin.in[0].data(), before[0].data(), 4096));
        EXPECT_TRUE (sameBits (plugin.in[1].data(), before[1].data(), 4096));
    }
}

// Hosts that connect fewer ports, run empty blocks or longer blocks than announced:
// no crash, and every connected output carries an input untouched.
TEST (Lv2Audio, UnconnectedPortsEmptyAndOverlongBlocks)
{
    ASSERT_NE (World::get().plugin, nullptr);
    std::mt19937 random (41);

    {
        SCOPED_TRACE ("no port connected");
        Instance plugin (48000.0, 512);
        for (uint32_t port = 0; port < numPorts; ++port)
            plugin.connect (port, nullptr);
        plugin.run (0);
        plugin.run (512);
    }
    {
        SCOPED_TRACE ("only the left input: both outputs carry it");
        Instance plugin (48000.0, 512);
        plugin.connect (inR, nullptr);
        fillWithBitPatterns (plugin.in[0], 512, random);
        plugin.run (512);
        EXPECT_TRUE (sameBits (plugin.out[0].data(), plugin.in[0].data(), 512));
        EXPECT_TRUE (sameBits (plugin.out[1].data(), plugin.in[0].data(), 512));
    }
    {
        SCOPED_TRACE ("no inputs: the outputs carry silence");
        Instance plugin (48000.0, 512);
        plugin.connect (inL, nullptr);
        plugin.connect (inR, nullptr);
        std::fill (plugin.out[0].begin(), plugin.out[0].end(), 1.0f);
        plugin.run (512);
        EXPECT_EQ (plugin.out[0], std::vector<float> (512, 0.0f));
    }
    {
        SCOPED_TRACE ("no outputs, no atom ports, no control ports");
        Instance plugin (48000.0, 512);
        for (const auto port : { outL, outR, seqIn, seqOut, latency, freeWheeling, enabled })
            plugin.connect (port, nullptr);
        fillWithBitPatterns (plugin.in[0], 512, random);
        plugin.run (512);
    }
    {
        SCOPED_TRACE ("empty blocks, then a block of 3000 samples after announcing 256");
        Instance plugin (44100.0, 256);
        plugin.run (0);
        plugin.run (256);
        for (auto& channel : plugin.in)
            channel.resize (3000);
        for (auto& channel : plugin.out)
            channel.resize (3000);
        plugin.connectAll();
        for (auto& channel : plugin.in)
            fillWithBitPatterns (channel, 3000, random);
        // Run in slices of the announced size, out of the buffers prepared for it: a
        // buffer grown to the block's length would be an allocation on the audio thread.
        const HeapCounter heap;
        plugin.run (3000);
        EXPECT_EQ (heap.count(), 0u) << "allocations in a run of 3000 samples, the largest of " << heap.largest() << " bytes";
        plugin.run (0);
        EXPECT_TRUE (sameBits (plugin.out[0].data(), plugin.in[0].data(), 3000));
        EXPECT_TRUE (sameBits (plugin.out[1].data(), plugin.in[1].data(), 3000));
    }
    {
        SCOPED_TRACE ("disabled by the host: still untouched");
        Instance plugin (48000.0, 512);
        plugin.enabledValue = 0.0f;
        fillWithBitPatterns (plugin.in[0], 512, random);
        fillWithBitPatterns (plugin.in[1], 512, random);
        plugin.run (512);
        EXPECT_TRUE (sameBits (plugin.out[0].data(), plugin.in[0].data(), 512));
        EXPECT_TRUE (sameBits (plugin.out[1].data(), plugin.in[1].data(), 512));
    }
}

// The state that lilv saves holds the processor's 42 bytes; restoring it, also from a
// file as hosts keep it, brings the window size back.
TEST (Lv2State, SavedAndRestoredThroughLilvWithTheSizeIntact)
{
    ASSERT_NE (World::get().plugin, nullptr);
    Instance first (48000.0, 512);
    const auto saved = first.saveStateText();
    EXPECT_EQ (first.savedBlob(), stateBlob (980, 560));
    ASSERT_EQ (stateBlob (980, 560).size(), 42u);

    // A state with another size, as a host's project would hold it.
    auto turtle = saved;
    const auto literal = Instance::stateLiteral (saved);
    turtle.replace (turtle.find (literal), literal.size(), encodeStateText (stateBlob (1234, 777)));

    Instance second (48000.0, 512);
    ASSERT_TRUE (second.restoreStateText (turtle));
    EXPECT_EQ (second.savedBlob(), stateBlob (1234, 777));

    auto& w = World::get();
    char dirTemplate[] = "/tmp/vesperly-lv2-state-XXXXXX";
    ASSERT_NE (mkdtemp (dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    auto* state = second.newState();
    ASSERT_NE (state, nullptr);
    ASSERT_EQ (lilv_state_save (w.world, &w.urids.map, &w.urids.unmap, state, nullptr, dir.c_str(), "state.ttl"), 0);
    lilv_state_free (state);

    auto* loaded = lilv_state_new_from_file (w.world, &w.urids.map, nullptr, (dir + "/state.ttl").c_str());
    ASSERT_NE (loaded, nullptr);
    Instance third (96000.0, 1024);
    lilv_state_restore (loaded, third.instance, nullptr, nullptr, 0, third.features.data());
    lilv_state_free (loaded);
    EXPECT_EQ (third.savedBlob(), stateBlob (1234, 777));
    std::remove ((dir + "/state.ttl").c_str());
    std::remove ((dir + "/manifest.ttl").c_str());
    rmdir (dir.c_str());
}

// Damaged, foreign or missing state: a new instance keeps its defaults, an instance
// with a restored size keeps that size, and nothing crashes.
TEST (Lv2State, DamagedStateLoadsDefaults)
{
    ASSERT_NE (World::get().plugin, nullptr);
    Instance reference (48000.0, 512);
    const auto saved = reference.saveStateText();
    const auto literal = Instance::stateLiteral (saved);
    ASSERT_FALSE (literal.empty());

    std::vector<uint8_t> randomBytes (42);
    std::mt19937 random (7);
    for (auto& b : randomBytes)
        b = (uint8_t) random();

    const auto withLiteral = [&] (const std::string& text)
    {
        auto turtle = saved;
        turtle.replace (turtle.find (literal), literal.size(), text);
        return turtle;
    };
    const auto withObject = [&] (const std::string& object)
    {
        auto turtle = saved;
        const auto at = turtle.find ("\"" + literal + "\"");
        turtle.replace (at, literal.size() + 2, object);
        return turtle;
    };
    auto truncated = encodeStateText (stateBlob (1500, 900));
    truncated.resize (truncated.size() / 2);

    const std::pair<const char*, std::string> cases[] = {
        { "empty text", withLiteral ("") },
        { "no byte count", withLiteral ("garbage") },
        { "huge byte count", withLiteral ("99999999999.AAAA") },
        { "byte count larger than the text", withLiteral ("4000000.AAAA") },
        { "negative byte count", withLiteral ("-42.AAAA") },
        { "truncated", withLiteral (truncated) },
        { "random bytes", withLiteral (encodeStateText (randomBytes)) },
        { "another tree type", withLiteral (encodeStateText (stateBlob (1500, 900, "VESPERLX"))) },
        { "an integer instead of text", withObject ("\"5\"^^<http://www.w3.org/2001/XMLSchema#int>") },
        { "no state property", withObject ("\"x\"") .replace (saved.find ("StateString"), 11, "Other") },
    };

    for (const auto& [what, turtle] : cases)
    {
        SCOPED_TRACE (what);
        Instance fresh (48000.0, 512);
        {
            // Nothing near the size a damaged byte count claims is ever allocated.
            const HeapCounter heap;
            fresh.restoreStateText (turtle);
            EXPECT_LT (heap.largest(), 1u << 20);
        }
        EXPECT_EQ (fresh.savedBlob(), stateBlob (980, 560));

        Instance sized (48000.0, 512);
        ASSERT_TRUE (sized.restoreStateText (withLiteral (encodeStateText (stateBlob (1300, 800)))));
        sized.restoreStateText (turtle);
        EXPECT_EQ (sized.savedBlob(), stateBlob (1300, 800));
    }
}

// A loaded instance with no UI does no periodic work of its own: the threads it started
// (the client's message thread, which runs until a UI opens) sleep until there is
// something to do.
TEST (Lv2Instance, ThreadsOfAnInstanceWithoutUiSleep)
{
    ASSERT_NE (World::get().plugin, nullptr);
    const auto hostThreads = vesperlytest::threadSwitches();
    Instance plugin (48000.0, 512);
    ASSERT_NE (plugin.instance, nullptr);
    plugin.run (512);

    const auto started = vesperlytest::wakeupsOfThreadsStartedSince (hostThreads);
    EXPECT_GE (started.threads, 1) << "the client's message thread";
    // About 900 before the client was mended; a message or two may still arrive.
    EXPECT_LT (started.total, 25) << "wake-ups in one second of the threads the plug-in started:" << started.seen;
}
