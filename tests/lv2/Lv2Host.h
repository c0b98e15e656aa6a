#pragma once

// A small LV2 host on lilv for the Vesperly.lv2 tests: URID map, the features the
// plug-in requires, its ports connected to our buffers, and state through lilv.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lv2test
{
constexpr const char* pluginUri = "https://halvorn.audio/plugins/vesperly";
constexpr const char* stateKey = "https://halvorn.audio/plugins/vesperly:StateString";

// Port indices as the bundle declares them.
enum Port : uint32_t { inL, inR, outL, outR, seqIn, seqOut, latency, freeWheeling, enabled, numPorts };

class UridMap
{
public:
    UridMap()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->uridOf (uri); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->uriOf (urid); };
    }

    LV2_URID uridOf (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto [it, added] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));
        if (added)
            uris.push_back (std::make_unique<std::string> (uri));
        return it->second;
    }

    const char* uriOf (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::mutex mutex;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::unique_ptr<std::string>> uris;
};

// One lilv world over LV2_PATH for the whole test program.
struct World
{
    // Only the bundle of this build, and the system's LV2 vocabulary bundles (the plug-in
    // classes), on the path: an installed copy elsewhere must not answer instead.
    World()
    {
        setenv ("LV2_PATH", VESPERLY_LV2_DIR ":/usr/lib/lv2", 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~World() { lilv_world_free (world); }

    static World& get()
    {
        static World w;
        return w;
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridMap urids;
};

// Bytes <-> the framework's state text, "<byte count>.<6 bits per character, least
// significant bit first>".
inline std::string encodeStateText (const std::vector<uint8_t>& bytes)
{
    static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string (bytes.size()) + ".";
    const size_t numChars = (bytes.size() * 8 + 5) / 6;
    for (size_t c = 0; c < numChars; ++c)
    {
        int value = 0;
        for (int b = 0; b < 6; ++b)
        {
            const size_t bit = c * 6 + (size_t) b;
            if (bit / 8 < bytes.size() && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0)
                value |= 1 << b;
        }
        text += table[value];
    }
    return text;
}

inline std::vector<uint8_t> decodeStateText (const std::string& text)
{
    static const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    std::vector<uint8_t> bytes ((size_t) std::strtoul (text.substr (0, dot).c_str(), nullptr, 10));
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        const auto value = table.find (text[i]);
        for (int b = 0; b < 6 && value != std::string::npos; ++b, ++bit)
            if (bit / 8 < bytes.size() && ((value >> b) & 1) != 0)
                bytes[bit / 8] = (uint8_t) (bytes[bit / 8] | (1 << (bit % 8)));
    }
    return bytes;
}

// The processor's 42-byte state for a window size.
inline std::vector<uint8_t> stateBlob (int32_t width, int32_t height, const char* type = "VESPERLY")
{
    std::vector<uint8_t> b (type, type + std::strlen (type) + 1);
    const auto property = [&b] (const char* name, int32_t value)
    {
        b.insert (b.end(), name, name + std::strlen (name) + 1);
        b.insert (b.end(), { 1, 5, 1 });
        for (int i = 0; i < 4; ++i)
            b.push_back ((uint8_t) ((uint32_t) value >> (8 * i)));
    };
    b.insert (b.end(), { 1, 2 });
    property ("editorW", width);
    property ("editorH", height);
    b.push_back (0);
    return b;
}

// One plug-in instance with every port connected to a buffer of ours.
class Instance
{
public:
    Instance (double sampleRate, int32_t maxBlock) : maxBlockLength (maxBlock)
    {
        auto& w = World::get();
        auto& u = w.urids;
        options = { { LV2_OPTIONS_INSTANCE, 0, u.uridOf (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      u.uridOf (LV2_ATOM__Int), &maxBlockLength },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &u.map };
        unmapFeature = { LV2_URID__unmap, &u.unmap };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        sequenceType = u.uridOf (LV2_ATOM__Sequence);
        chunkType = u.uridOf (LV2_ATOM__Chunk);
        instance = lilv_plugin_instantiate (w.plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;

        for (auto& channel : in)
            channel.assign ((size_t) maxBlock, 0.0f);
        for (auto& channel : out)
            channel.assign ((size_t) maxBlock, 0.0f);
        seqInBuffer.resize (64);
        seqOutBuffer.resize (16384);
        connectAll();
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    void connect (uint32_t port, void* data) { lilv_instance_connect_port (instance, port, data); }

    void connectAll()
    {
        connect (inL, in[0].data());
        connect (inR, in[1].data());
        connect (outL, out[0].data());
        connect (outR, out[1].data());
        connect (seqIn, seqInBuffer.data());
        connect (seqOut, seqOutBuffer.data());
        connect (latency, &latencyValue);
        connect (freeWheeling, &freeWheelingValue);
        connect (enabled, &enabledValue);
    }

    // Runs one block; the atom ports get an empty sequence in and a full-size chunk out.
    // Nothing here allocates, so that a test can count what the plug-in's run allocates.
    void run (uint32_t numSamples)
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (seqInBuffer.data());
        seq->atom.type = sequenceType;
        seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
        seq->body = {};
        auto* outSeq = reinterpret_cast<LV2_Atom*> (seqOutBuffer.data());
        outSeq->type = chunkType;
        outSeq->size = (uint32_t) (seqOutBuffer.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        lilv_instance_run (instance, numSamples);
    }

    // The instance's state as lilv takes it; the caller frees it.
    LilvState* newState() const
    {
        auto& w = World::get();
        return lilv_state_new_from_instance (w.plugin, instance, &w.urids.map, nullptr, nullptr, nullptr, nullptr,
                                             &Instance::portValue, const_cast<Instance*> (this), 0, features.data());
    }

    // The state as lilv saves it from the instance, in Turtle.
    std::string saveStateText() const
    {
        auto& w = World::get();
        auto* state = newState();
        auto* text = lilv_state_to_string (w.world, &w.urids.map, &w.urids.unmap, state, "urn:vesperly:test", nullptr);
        std::string result = text != nullptr ? text : "";
        lilv_free (text);
        lilv_state_free (state);
        return result;
    }

    // Restores a state given as Turtle through lilv; false if lilv could not read it.
    bool restoreStateText (const std::string& turtle)
    {
        auto& w = World::get();
        auto* state = lilv_state_new_from_string (w.world, &w.urids.map, turtle.c_str());
        if (state == nullptr)
            return false;
        lilv_state_restore (state, instance, &Instance::setPortValue, this, 0, features.data());
        lilv_state_free (state);
        return true;
    }

    // The processor's state blob, decoded from what lilv saved.
    std::vector<uint8_t> savedBlob() const { return decodeStateText (stateLiteral (saveStateText())); }

    // The string literal stored under the plug-in's state key in a saved state.
    static std::string stateLiteral (const std::string& turtle)
    {
        const auto key = turtle.find ("StateString");
        const auto open = turtle.find ('"', key);
        const auto close = turtle.find ('"', open + 1);
        if (key == std::string::npos || open == std::string::npos || close == std::string::npos)
            return {};
        return turtle.substr (open + 1, close - open - 1);
    }

    LilvInstance* instance = nullptr;
    int32_t maxBlockLength;
    std::array<std::vector<float>, 2> in, out;
    std::vector<uint64_t> seqInBuffer, seqOutBuffer;
    float latencyValue = -1.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    LV2_URID sequenceType = 0, chunkType = 0;
    std::vector<const LV2_Feature*> features;

private:
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* i = static_cast<Instance*> (self);
        *size = sizeof (float);
        *type = World::get().urids.uridOf (LV2_ATOM__Float);
        if (std::strcmp (symbol, "enabled") == 0)
            return &i->enabledValue;
        if (std::strcmp (symbol, "freeWheeling") == 0)
            return &i->freeWheelingValue;
        *size = 0;
        *type = 0;
        return nullptr;
    }

    static void setPortValue (const char*, void*, const void*, uint32_t, uint32_t) {}
};
} // namespace lv2test
