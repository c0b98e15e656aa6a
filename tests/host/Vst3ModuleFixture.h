// Loads the built Vesperly.vst3 as a host does: dlopen the shared object inside the
// bundle, call its entry points, and drive it with the SDK's interfaces alone, no framework.
#pragma once

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesperly_test
{
using GetFactoryFunction = Steinberg::IPluginFactory* (PLUGIN_API*) ();
using ModuleEntryFunction = bool (*) (void*);
using ModuleExitFunction = bool (*)();

// Each test suite loads the module once and unloads it at the end. The static members are the
// single copy shared by this class and every fixture derived from it, so teardown must leave them
// null for the next suite.
class Vst3Module : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves function symbols here, so a missing one fails the load rather than a
        // later call; RTLD_LOCAL keeps the module's symbols out of the lookup for libraries loaded
        // afterwards.
        handle = dlopen (VESPERLY_VST3_SO, RTLD_NOW | RTLD_LOCAL);
        // A failed ASSERT only returns from this function. The factory then stays null, which is
        // what SetUp tests for.
        ASSERT_NE (handle, nullptr) << dlerror();

        // A Linux host calls ModuleEntry with the library handle before anything else.
        auto entry = reinterpret_cast<ModuleEntryFunction> (dlsym (handle, "ModuleEntry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry (handle));

        getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Undoes setup in reverse and copes with a setup that stopped halfway. The factory goes first
    // because its release() is code inside the library, which must still be mapped; dlclose comes
    // last for the same reason.
    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto exit = reinterpret_cast<ModuleExitFunction> (dlsym (handle, "ModuleExit")))
            {
                EXPECT_TRUE (exit());
            }

            dlclose (handle);
        }

        factory = nullptr;
        handle = nullptr;
    }

    void SetUp() override
    {
        if (factory == nullptr)
            GTEST_SKIP() << "module did not load";
    }

    static inline void* handle = nullptr;
    static inline GetFactoryFunction getFactory = nullptr;
    static inline Steinberg::IPluginFactory* factory = nullptr;
};

// The SDK declares its interface IDs as symbols defined in SDK sources this test does not
// build; the same IDs, spelled out.
inline const Steinberg::TUID funknownIid = INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline const Steinberg::TUID ibstreamIid = INLINE_UID (0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);
inline const Steinberg::TUID sizeableStreamIid = INLINE_UID (0x04F9549E, 0xE02F4E6E, 0x87E86A87, 0x47F4E17F);
inline const Steinberg::TUID componentIid = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
inline const Steinberg::TUID audioProcessorIid = INLINE_UID (0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

// Array parameters decay to pointers, so == would compare addresses. sizeof names the type and
// therefore gives all 16 bytes, not the size of a pointer.
inline bool sameIid (const Steinberg::TUID a, const Steinberg::TUID b)
{
    return std::memcmp (a, b, sizeof (Steinberg::TUID)) == 0;
}

// A host's state stream: a byte vector that also tells its size, as most hosts' do.
class MemoryStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<std::uint8_t> content) : bytes (std::move (content)) {}

    // Both bases bring their own FUnknown, so a cast straight to it would be ambiguous; the
    // IBStream side answers for it. Each cast must name its interface because the two base
    // pointers differ.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        if (sameIid (iid, funknownIid) || sameIid (iid, ibstreamIid))
            *obj = static_cast<Steinberg::IBStream*> (this);
        else if (sameIid (iid, sizeableStreamIid))
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
        else
            return (*obj = nullptr), Steinberg::kNoInterface;

        return Steinberg::kResultOk;
    }

    // Lives on the test's stack.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    // The constant count means that no release() by the plug-in can delete the object, so the
    // stream must outlive every use of it.
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // A short read still returns kResultOk, so only numBytesRead reveals it. With 10 bytes stored
    // and position 8, asking for 4 copies 2 and leaves position at 10.
    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        // Negative when position lies past the end; the clamp below turns that, or a negative
        // request, into a count of 0.
        const auto available = static_cast<Steinberg::int64> (bytes.size()) - position;
        const auto count = static_cast<Steinberg::int32> (std::max<Steinberg::int64> (0, std::min<Steinberg::int64> (numBytes, available)));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, static_cast<size_t> (count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Steinberg::kInvalidArgument;
        // Writing inside the content overwrites it without truncating; writing past the end grows
        // it, with zeros in any gap. With 10 bytes and position 12, writing 4 resizes to 16 and
        // leaves bytes 10 and 11 zero.
        const auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);
        if (end > bytes.size())
            bytes.resize (end);
        std::memcpy (bytes.data() + position, buffer, static_cast<size_t> (numBytes));
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        // Any mode other than set or current counts from the end: with 10 bytes, pos -4 gives 6.
        // Targets past the end are allowed, while a negative one fails and leaves position
        // unchanged.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<Steinberg::int64> (bytes.size());
        if (base + pos < 0)
            return Steinberg::kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = static_cast<Steinberg::int64> (bytes.size());
        return Steinberg::kResultOk;
    }

    // Leaves position alone, so shrinking can strand it past the end, where read() yields nothing.
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override
    {
        bytes.resize (static_cast<size_t> (std::max<Steinberg::int64> (0, size)));
        return Steinberg::kResultOk;
    }

    std::vector<std::uint8_t> bytes;
    Steinberg::int64 position = 0;
};

// One plug-in instance: the component and its audio processor, initialised without a host
// context (the component needs none), terminated and released at the end.
struct Vst3Instance
{
    // Any failure returns early with the remaining members at their defaults, so users must check
    // processor or initialised before relying on the instance.
    explicit Vst3Instance (Steinberg::IPluginFactory& factory)
    {
        Steinberg::PClassInfo info {};
        if (factory.getClassInfo (0, &info) != Steinberg::kResultOk)
            return;

        void* object = nullptr;
        if (factory.createInstance (info.cid, componentIid, &object) != Steinberg::kResultOk || object == nullptr)
            return;
        component = static_cast<Steinberg::Vst::IComponent*> (object);

        if (component->initialize (nullptr) != Steinberg::kResultOk)
            return;
        initialised = true;

        object = nullptr;
        // A successful query adds a reference of its own, released separately from the
        // component's.
        if (component->queryInterface (audioProcessorIid, &object) == Steinberg::kResultOk)
            processor = static_cast<Steinberg::Vst::IAudioProcessor*> (object);
    }

    // terminate() runs only if initialize() succeeded, and before the component's last reference
    // is dropped. A component that failed to initialise is still released.
    ~Vst3Instance()
    {
        if (processor != nullptr)
            processor->release();
        if (initialised)
            component->terminate();
        if (component != nullptr)
            component->release();
    }

    // A copy would release the same references a second time.
    Vst3Instance (const Vst3Instance&) = delete;
    Vst3Instance& operator= (const Vst3Instance&) = delete;

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    bool initialised = false;
};
} // namespace vesperly_test
