// The VST3 module as a host's scanner reads it: dlopen the shared object inside the
// bundle, call its entry points, and read the factory with the SDK's interfaces alone.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/vsttypes.h>

#include "Vst3ModuleFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Steinberg;
using vesperly_test::Vst3Module;
using vesperly_test::GetFactoryFunction;

namespace
{
const TUID factory2Iid = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
const TUID factory3Iid = INLINE_UID (0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

std::string fromUtf16 (const char16* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += *text < 128 ? static_cast<char> (*text) : '?';

    return result;
}

using ClassId = std::array<std::uint8_t, 16>;

ClassId toBytes (const TUID cid)
{
    ClassId bytes;
    std::memcpy (bytes.data(), cid, bytes.size());
    return bytes;
}

constexpr std::uint32_t fourCC (const char (&code)[5])
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16)
         | (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

// On Linux the SDK keeps a class ID as its four words, each big-endian.
ClassId linuxBytes (std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4)
{
    ClassId bytes;
    const std::uint32_t words[] = { w1, w2, w3, w4 };

    for (int i = 0; i < 16; ++i)
        bytes[(size_t) i] = std::uint8_t (words[i / 4] >> (24 - 8 * (i % 4)));

    return bytes;
}

// The same ID in the COM layout that Windows hosts see: word 1 little-endian, the two
// halves of word 2 each little-endian, then words 3 and 4 byte by byte.
ClassId comBytes (const ClassId& linux)
{
    return { linux[3], linux[2], linux[1], linux[0], linux[5], linux[4], linux[7], linux[6],
             linux[8], linux[9], linux[10], linux[11], linux[12], linux[13], linux[14], linux[15] };
}

} // namespace

TEST_F (Vst3Module, FactoryInfo)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Halvorn Audio");
    EXPECT_STREQ (info.url, "https://halvorn.audio");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16); // Unicode class information
}

TEST_F (Vst3Module, ListsComponentThenController)
{
    ASSERT_EQ (factory->countClasses(), 2);

    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (factory2Iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    ASSERT_NE (factory2, nullptr);

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ (factory->queryInterface (factory3Iid, reinterpret_cast<void**> (&factory3)), kResultOk);
    ASSERT_NE (factory3, nullptr);

    const struct
    {
        const char* category;
        std::uint32_t word2;
        ClassId windowsPrefix;
    } expected[] = {
        { "Audio Module Class", 0x9182FAEB, { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA } },
        { "Component Controller Class", 0x1234ABCD, { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB } },
    };

    for (int index = 0; index < 2; ++index)
    {
        const auto& want = expected[index];
        SCOPED_TRACE (want.category);

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        EXPECT_STREQ (info.category, want.category);
        EXPECT_STREQ (info.name, "Vesperly");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);

        // Derived from the manufacturer and plug-in codes.
        const auto id = toBytes (info.cid);
        EXPECT_EQ (id, linuxBytes (0xABCDEF01, want.word2, fourCC ("Halv"), fourCC ("VeH1")));

        auto windowsId = want.windowsPrefix;
        std::memcpy (windowsId.data() + 8, "HalvVeH1", 8);
        EXPECT_EQ (comBytes (id), windowsId);

        PClassInfo2 info2;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_EQ (toBytes (info2.cid), id);
        EXPECT_STREQ (info2.category, want.category);
        EXPECT_STREQ (info2.name, "Vesperly");
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_STREQ (info2.subCategories, "Fx|Analyzer");
        EXPECT_STREQ (info2.vendor, "Halvorn Audio");
        EXPECT_STREQ (info2.version, "1.0.2");
        // The SDK that ships with this framework version.
        EXPECT_STREQ (info2.sdkVersion, kVstVersionString);
        EXPECT_EQ (std::string (info2.sdkVersion).rfind ("VST 3.", 0), 0u) << info2.sdkVersion;

        PClassInfoW infoW;
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_EQ (toBytes (infoW.cid), id);
        EXPECT_EQ (fromUtf16 (infoW.name), "Vesperly");
        EXPECT_EQ (fromUtf16 (infoW.vendor), "Halvorn Audio");
        EXPECT_EQ (fromUtf16 (infoW.version), "1.0.2");
        EXPECT_EQ (fromUtf16 (infoW.sdkVersion), info2.sdkVersion);
        EXPECT_STREQ (infoW.subCategories, "Fx|Analyzer");
        EXPECT_EQ (infoW.classFlags, 0u);
    }

    factory3->release();
    factory2->release();
}

// Hosts that probe past countClasses() get an error, not a read past the class list.
TEST_F (Vst3Module, ClassIndexOutsideTheListIsInvalidArgument)
{
    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ (factory->queryInterface (factory2Iid, reinterpret_cast<void**> (&factory2)), kResultOk);
    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ (factory->queryInterface (factory3Iid, reinterpret_cast<void**> (&factory3)), kResultOk);

    for (const int32 index : { 2, 3, -1, -2, 0x7FFFFFFF, static_cast<int32> (0x80000000) })
    {
        SCOPED_TRACE (index);
        PClassInfo info {};
        EXPECT_EQ (factory->getClassInfo (index, &info), kInvalidArgument);
        PClassInfo2 info2 {};
        EXPECT_EQ (factory2->getClassInfo2 (index, &info2), kInvalidArgument);
        PClassInfoW infoW {};
        EXPECT_EQ (factory3->getClassInfoUnicode (index, &infoW), kInvalidArgument);
    }

    factory3->release();
    factory2->release();
}

// A second call hands out a factory with a reference of its own, which the caller
// releases as usual: JUCE 7's wrapper the same object with one more reference, JUCE 8's
// a new object each time.
TEST_F (Vst3Module, RepeatedFactoryCallsEachHoldAReference)
{
    IPluginFactory* again = getFactory();
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->countClasses(), 2);
    again->release();

    // The first caller's reference still holds it up.
    EXPECT_EQ (factory->countClasses(), 2);
}
