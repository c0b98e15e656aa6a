// A minimal Windows VST3 host: loads Vesperly.vst3 the way a DAW's scanner and engine do,
// with the SDK's interfaces alone, and checks what it sees. Prints one line per check and
// exits non-zero if any fails.
//   WindowsHostProbe.exe <path to Contents\x86_64-win\Vesperly.vst3>
#include <windows.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
// Interface IDs in the COM layout, as the SDK declares them.
const TUID factory2Iid = INLINE_UID (0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
const TUID factory3Iid = INLINE_UID (0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
const TUID componentIid = INLINE_UID (0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
const TUID audioProcessorIid = INLINE_UID (0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);
const TUID editControllerIid = INLINE_UID (0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
const TUID hostApplicationIid = INLINE_UID (0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
// The ID of COM's IUnknown, which the SDK's base interface shares on Windows. ProbeHost answers to
// it as well as to its own interface.
const TUID unknownIid = INLINE_UID (0x00000000, 0x00000000, 0xC0000000, 0x00000046);

// Tallies that check() updates for the whole run. failures decides the exit code at the end of
// wmain, while passes only appears in the summary line.
int failures = 0;
int passes = 0;

// Counts and prints one result, then hands ok back so that a caller can guard the steps that
// depend on it. The conditional below yields the counter itself, so a single increment serves both
// outcomes.
bool check (bool ok, const std::string& what, const std::string& detail = {})
{
    std::printf ("%s  %s%s%s\n", ok ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passes : failures);
    return ok;
}

// The SDK's char arrays convert to std::string up to their first null, so bytes after it play no
// part here. The wanted text is printed only on a mismatch.
bool checkText (const std::string& got, const std::string& want, const std::string& what)
{
    return check (got == want, what, "\"" + got + "\"" + (got == want ? "" : " (want \"" + want + "\")"));
}

// Needs null-terminated text. Each code unit of 128 or more becomes '?', so a non-ASCII character
// can't pass for the plain ASCII text it is compared with.
std::string fromUtf16 (const char16* text)
{
    std::string result;

    for (; *text != 0; ++text)
        result += *text < 128 ? static_cast<char> (*text) : '?';

    return result;
}

// Gives 16 two-digit groups with single spaces between them and none at the end, 47 characters in
// all.
std::string hex (const TUID id)
{
    std::string result;
    char byte[4];

    for (int i = 0; i < 16; ++i)
    {
        // The cast through uint8_t matters where char is signed: 0xEF would otherwise widen to
        // FFFFFFEF, and the four-byte buffer would cut that to "FFF".
        std::snprintf (byte, sizeof (byte), "%02X", static_cast<unsigned> (static_cast<std::uint8_t> (id[i])));
        result += byte;
        result += i < 15 ? " " : "";
    }

    return result;
}

// The host context a DAW hands to initialize: it names itself and creates nothing.
class ProbeHost : public IHostApplication
{
public:
    tresult PLUGIN_API getName (String128 name) override
    {
        const char* text = "Vesperly Windows probe";
        int i = 0;

        // Stops at index 127 at the latest, which leaves room for the terminator in the 128
        // elements of String128. The 22 characters of this text put the terminator at name[22].
        for (; text[i] != 0 && i < 127; ++i)
            name[i] = static_cast<char16> (text[i]);

        name[i] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        // The out pointer is cleared first, so a caller that ignores the result finds null and not
        // a stale value.
        return kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Compares all 16 bytes of the ID. No reference is taken on success, because the count is
        // a constant and the object's lifetime belongs to wmain.
        if (std::memcmp (iid, hostApplicationIid, sizeof (TUID)) == 0 || std::memcmp (iid, unknownIid, sizeof (TUID)) == 0)
        {
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the stack for the whole run.
    uint32 PLUGIN_API addRef() override { return 1; }
    // Never deletes: a plug-in that releases the host must not destroy an object on the stack.
    uint32 PLUGIN_API release() override { return 1; }
};

// What the factory must report for one class. The position in expectedClasses is the class index
// too, and checkProcessing relies on it: entry 0 creates the component and entry 1 the controller.
struct ExpectedClass
{
    const char* category;
    // The ID as it lies in memory, compared byte for byte, so the order of bytes within each word
    // counts.
    std::uint8_t idBytes[16];
};

// Word 1 little-endian, the halves of word 2 little-endian, then "Halv" and "VeH1".
const ExpectedClass expectedClasses[] = {
    { "Audio Module Class", { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA, 'H', 'a', 'l', 'v', 'V', 'e', 'H', '1' } },
    { "Component Controller Class", { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB, 'H', 'a', 'l', 'v', 'V', 'e', 'H', '1' } },
};

// Borrows factory from the caller and releases only the two newer interfaces it queries itself. A
// failed check is counted and the run goes on, so one pass can show several mismatches.
void checkFactory (IPluginFactory* factory)
{
    PFactoryInfo info {};
    check (factory->getFactoryInfo (&info) == kResultOk, "factory info");
    checkText (info.vendor, "Halvorn Audio", "factory vendor");
    checkText (info.url, "https://halvorn.audio", "factory URL");
    checkText (info.email, "", "factory e-mail");
    check (info.flags == 16, "factory flags", std::to_string (info.flags));

    check (factory->countClasses() == 2, "class count", std::to_string (factory->countClasses()));

    // Both start as null, so a query that leaves the pointer untouched counts as a missing
    // interface, and the later blocks that need it are skipped.
    IPluginFactory2* factory2 = nullptr;
    IPluginFactory3* factory3 = nullptr;
    check (factory->queryInterface (factory2Iid, reinterpret_cast<void**> (&factory2)) == kResultOk && factory2 != nullptr, "IPluginFactory2");
    check (factory->queryInterface (factory3Iid, reinterpret_cast<void**> (&factory3)) == kResultOk && factory3 != nullptr, "IPluginFactory3");

    // Runs over the two expected classes whatever countClasses() returned. If the factory had only
    // one, index 1 would fail its own info check as well.
    for (int index = 0; index < 2; ++index)
    {
        const auto& want = expectedClasses[index];
        const std::string tag = "class " + std::to_string (index) + " ";

        PClassInfo classInfo {};
        // A failure here skips the info2 and unicode checks of this class too.
        if (! check (factory->getClassInfo (index, &classInfo) == kResultOk, tag + "info"))
            continue;

        checkText (classInfo.category, want.category, tag + "category");
        checkText (classInfo.name, "Vesperly", tag + "name");
        check (classInfo.cardinality == 0x7FFFFFFF, tag + "cardinality", std::to_string (classInfo.cardinality));
        check (std::memcmp (classInfo.cid, want.idBytes, 16) == 0, tag + "ID", hex (classInfo.cid));

        if (factory2 != nullptr)
        {
            PClassInfo2 info2 {};
            if (check (factory2->getClassInfo2 (index, &info2) == kResultOk, tag + "info2"))
            {
                check (std::memcmp (info2.cid, want.idBytes, 16) == 0, tag + "info2 ID");
                checkText (info2.category, want.category, tag + "info2 category");
                checkText (info2.name, "Vesperly", tag + "info2 name");
                check (info2.classFlags == 0, tag + "class flags", std::to_string (info2.classFlags));
                checkText (info2.subCategories, "Fx|Analyzer", tag + "sub-categories");
                checkText (info2.vendor, "Halvorn Audio", tag + "vendor");
                checkText (info2.version, "1.0.2", tag + "version");
                // The SDK that ships with the framework the module was built with.
                checkText (info2.sdkVersion, kVstVersionString, tag + "SDK version");
            }
        }

        if (factory3 != nullptr)
        {
            PClassInfoW infoW {};
            if (check (factory3->getClassInfoUnicode (index, &infoW) == kResultOk, tag + "unicode info"))
            {
                check (std::memcmp (infoW.cid, want.idBytes, 16) == 0, tag + "unicode ID");
                checkText (fromUtf16 (infoW.name), "Vesperly", tag + "unicode name");
                checkText (fromUtf16 (infoW.vendor), "Halvorn Audio", tag + "unicode vendor");
                checkText (fromUtf16 (infoW.version), "1.0.2", tag + "unicode version");
                // Sub-categories stay 8-bit text even in the unicode struct, so they need no
                // conversion.
                checkText (infoW.subCategories, "Fx|Analyzer", tag + "unicode sub-categories");
            }
        }
    }

    // Indices past the list are refused, not read past its end.
    for (const int index : { 2, -1 })
    {
        // 2 is the first index past the two classes, and -1 would slip through a test that looks
        // at the upper bound only.
        const std::string tag = "class " + std::to_string (index) + " ";
        PClassInfo classInfo {};
        check (factory->getClassInfo (index, &classInfo) == kInvalidArgument, tag + "info refused");
        PClassInfo2 info2 {};
        if (factory2 != nullptr)
            check (factory2->getClassInfo2 (index, &info2) == kInvalidArgument, tag + "info2 refused");
        PClassInfoW infoW {};
        if (factory3 != nullptr)
            check (factory3->getClassInfoUnicode (index, &infoW) == kInvalidArgument, tag + "unicode info refused");
    }

    // Gives back the references that queryInterface added. The factory's own reference stays with
    // wmain.
    if (factory3 != nullptr)
        factory3->release();
    if (factory2 != nullptr)
        factory2->release();
}

// Deterministic programme material: two partials, a little noise and a few full-scale
// and denormal samples, so a gain stage or a denormal flush would show.
void fillInput (std::vector<float>& left, std::vector<float>& right, std::int64_t start)
{
    // The seed depends on start alone, so a block's noise can be reproduced without the blocks
    // before it. Unsigned arithmetic wraps by definition; a start of 0 gives the seed 12345.
    std::uint32_t noise = static_cast<std::uint32_t> (start) * 2654435761u + 12345u;

    for (size_t i = 0; i < left.size(); ++i)
    {
        // Time counts from the start of the stream, not of the block, so the sines run on across
        // block borders: with start 512, the first sample is at 512 / 48000 s.
        const double t = static_cast<double> (start + static_cast<std::int64_t> (i)) / 48000.0;
        noise = noise * 1664525u + 1013904223u;
        // Takes bits 8 to 23, a value from 0 to 65535, and maps it to the range from -0.5 up to
        // just below 0.5.
        const float n = static_cast<float> ((noise >> 8) & 0xFFFF) / 65536.0f - 0.5f;
        // The channels differ in frequency, level and sign of the noise, so swapped or mixed
        // channels would fail the bit comparison.
        left[i] = static_cast<float> (0.5 * std::sin (2.0 * 3.14159265358979 * 220.0 * t)) + 0.01f * n;
        right[i] = static_cast<float> (0.3 * std::sin (2.0 * 3.14159265358979 * 331.0 * t)) - 0.02f * n;
    }

    left[7] = 1.0f;
    right[7] = -1.0f;
    left[11] = 1.0e-41f;
    right[13] = -1.0e-39f;
}

// Walks the component through its whole life: create, initialize, set up, activate, process, then
// the same steps undone in reverse. The controller follows once the component is gone.
void checkProcessing (IPluginFactory* factory, ProbeHost& host)
{
    IComponent* component = nullptr;
    const auto& componentId = expectedClasses[0].idBytes;
    // The ID goes in as a char pointer but is 16 raw bytes without a terminator. If creation
    // fails, the return also skips the controller checks.
    if (! check (factory->createInstance (reinterpret_cast<FIDString> (componentId), componentIid, reinterpret_cast<void**> (&component)) == kResultOk
                     && component != nullptr,
                 "create component"))
        return;

    // The component may keep this pointer, so the host must outlive it; wmain's object does.
    check (component->initialize (&host) == kResultOk, "component initialize");

    IAudioProcessor* processor = nullptr;
    check (component->queryInterface (audioProcessorIid, reinterpret_cast<void**> (&processor)) == kResultOk && processor != nullptr,
           "IAudioProcessor");

    // Without a processor only this block is skipped: the component is still terminated and
    // released below.
    if (processor != nullptr)
    {
        check (component->getBusCount (kAudio, kInput) == 1 && component->getBusCount (kAudio, kOutput) == 1, "one audio bus each way");
        check (component->getBusCount (kEvent, kInput) == 0 && component->getBusCount (kEvent, kOutput) == 0, "no event buses");

        SpeakerArrangement stereo = SpeakerArr::kStereo;
        check (processor->setBusArrangements (&stereo, 1, &stereo, 1) == kResultTrue, "stereo arrangement accepted");
        check (component->activateBus (kAudio, kInput, 0, true) == kResultOk, "activate input bus");
        check (component->activateBus (kAudio, kOutput, 0, true) == kResultOk, "activate output bus");

        constexpr int blockSize = 512;
        // blockSize is the largest block announced to the plug-in, so no call to process may send
        // more. The loop sends 1, 333 or 512 samples.
        ProcessSetup setup { kRealtime, kSample32, blockSize, 48000.0 };
        check (processor->canProcessSampleSize (kSample32) == kResultTrue, "32-bit samples");
        // Setup has to come before setActive (true), since VST3 allows it only while the component
        // is inactive.
        check (processor->setupProcessing (setup) == kResultOk, "setup at 48 kHz");
        check (component->setActive (true) == kResultOk, "activate");
        processor->setProcessing (true);

        std::vector<float> inL (blockSize), inR (blockSize), outL (blockSize), outR (blockSize);
        float* inChannels[] = { inL.data(), inR.data() };
        float* outChannels[] = { outL.data(), outR.data() };

        AudioBusBuffers input;
        input.numChannels = 2;
        input.channelBuffers32 = inChannels;
        AudioBusBuffers output;
        output.numChannels = 2;
        output.channelBuffers32 = outChannels;

        // Only audio is passed. The constructor leaves the parameter, event and context pointers
        // null, as a host with nothing to report may do.
        ProcessData data;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &input;
        data.outputs = &output;

        // Two seconds of audio, with a short and an odd-sized block among them.
        bool allProcessed = true;
        bool identical = true;
        std::int64_t position = 0;
        std::string firstDifference;

        for (int block = 0; block < 190; ++block)
        {
            // Block 50 has 1 sample and block 51 has 333; the other 188 have 512. That makes 96590
            // samples, just over two seconds at 48 kHz.
            const int n = block == 50 ? 1 : (block == 51 ? 333 : blockSize);
            inL.assign (blockSize, 0.0f);
            inR.assign (blockSize, 0.0f);
            inL.resize ((size_t) n);
            inR.resize ((size_t) n);
            fillInput (inL, inR, position);
            inL.resize (blockSize);
            inR.resize (blockSize);
            // input holds the address of the inChannels array, so storing the vectors' current
            // pointers in it is enough for process to see them.
            inChannels[0] = inL.data();
            inChannels[1] = inR.data();
            // The input never goes beyond 1 in magnitude, so 12345 can't match it. Output the
            // plug-in leaves unwritten shows as a difference, and so can't pass on what an earlier
            // block left there.
            outL.assign (blockSize, 12345.0f);
            outR.assign (blockSize, 12345.0f);

            data.numSamples = n;
            // After the first failure process isn't called again. From the next block on the
            // output keeps its fill value, so the comparison below fails too.
            allProcessed = allProcessed && processor->process (data) == kResultOk;

            // memcmp compares bits where == compares values, so a zero with the wrong sign counts
            // as a difference. Only the first n samples are compared, and only until the first
            // mismatch, which keeps firstDifference at the earliest block.
            if (identical && (std::memcmp (inL.data(), outL.data(), sizeof (float) * (size_t) n) != 0
                              || std::memcmp (inR.data(), outR.data(), sizeof (float) * (size_t) n) != 0))
            {
                identical = false;
                firstDifference = "block " + std::to_string (block);
            }

            position += n;
        }

        check (allProcessed, "process 190 blocks");
        check (identical, "output equals input bit for bit", identical ? std::to_string (position) + " samples" : firstDifference);

        processor->setProcessing (false);
        check (component->setActive (false) == kResultOk, "deactivate");
        // Returns the reference from queryInterface before the component is terminated.
        processor->release();
    }

    check (component->terminate() == kResultOk, "component terminate");
    component->release();

    // The controller is created from its own class ID and isn't connected to a component; only its
    // start and end are tried.
    IEditController* controller = nullptr;
    const auto& controllerId = expectedClasses[1].idBytes;
    if (check (factory->createInstance (reinterpret_cast<FIDString> (controllerId), editControllerIid, reinterpret_cast<void**> (&controller)) == kResultOk
                   && controller != nullptr,
               "create controller"))
    {
        check (controller->initialize (&host) == kResultOk, "controller initialize");
        check (controller->terminate() == kResultOk, "controller terminate");
        controller->release();
    }
}
} // namespace

// Takes wide arguments so that a path with non-ASCII characters reaches LoadLibraryW unchanged.
// Exit codes are 0 when all checks pass, 1 when any fails and 2 for wrong usage.
int wmain (int argc, wchar_t** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: WindowsHostProbe <Vesperly.vst3 module>\n");
        return 2;
    }

    // Turns off buffering, so the lines already printed survive if the module brings the process
    // down, and the last one shows how far the run got.
    std::setvbuf (stdout, nullptr, _IONBF, 0);

    HMODULE module = LoadLibraryW (argv[1]);
    if (! check (module != nullptr, "load module", module == nullptr ? "error " + std::to_string (GetLastError()) : std::string()))
        return 1;

    using EntryFunction = bool (PLUGIN_API*)();
    using FactoryFunction = IPluginFactory* (PLUGIN_API*)();
    // GetProcAddress gives null for a missing export, and the casts keep it null for the check
    // below.
    auto initDll = reinterpret_cast<EntryFunction> (reinterpret_cast<void*> (GetProcAddress (module, "InitDll")));
    auto exitDll = reinterpret_cast<EntryFunction> (reinterpret_cast<void*> (GetProcAddress (module, "ExitDll")));
    auto getFactory = reinterpret_cast<FactoryFunction> (reinterpret_cast<void*> (GetProcAddress (module, "GetPluginFactory")));

    // The order matters: InitDll is called only when all three exports exist, and ExitDll only
    // after InitDll has returned true.
    if (check (initDll != nullptr && exitDll != nullptr && getFactory != nullptr, "entry points found")
        && check (initDll(), "InitDll returns true"))
    {
        IPluginFactory* factory = getFactory();

        if (check (factory != nullptr, "GetPluginFactory"))
        {
            checkFactory (factory);

            // A second call must hand out a usable factory with the same answers.
            IPluginFactory* again = getFactory();
            // Zeroed before the calls, because the memcmp below covers the whole structs,
            // including bytes after each string's terminator that the factory may not write.
            PFactoryInfo first {}, second {};
            if (check (again != nullptr, "second GetPluginFactory"))
            {
                factory->getFactoryInfo (&first);
                again->getFactoryInfo (&second);
                // Either the same object or a new one is accepted; the detail text only records
                // which it was.
                check (std::memcmp (&first, &second, sizeof (first)) == 0 && again->countClasses() == factory->countClasses(),
                       "second factory answers the same", again == factory ? "same object" : "distinct object");
                // Each call of getFactory hands out a reference of its own, so this release pairs
                // with the second call and the one further down with the first.
                again->release();
            }

            ProbeHost host;
            checkProcessing (factory, host);
            factory->release();
        }

        // Comes after the factory's last release, since ExitDll ends the module's side and no
        // plug-in object may be used past it.
        check (exitDll(), "ExitDll returns true");
    }

    // Reached even when the entry points or InitDll failed. Nothing after this line calls into the
    // module.
    FreeLibrary (module);

    std::printf ("probe: %d passed, %d failed\n", passes, failures);
    return failures == 0 ? 0 : 1;
}
