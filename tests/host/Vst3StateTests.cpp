// Damaged component states, each loaded into a fresh plug-in instance in a child process,
// as a host would load a damaged project: no crash, no hang, a size within limits, and a
// state that round-trips afterwards. A process of its own because each child must start
// from a process in which no plug-in instance (and so no message thread) exists yet.
#include "Vst3ModuleFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Steinberg;
using vesperly_test::MemoryStream;
using vesperly_test::Vst3Instance;

namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr size_t ourStateSize = 42;           // the processor's own value tree
constexpr size_t widthOffset = 22, heightOffset = 37;
constexpr char trailerIdentifier[] = "JUCEPrivateData";
constexpr size_t identifierSize = sizeof (trailerIdentifier) - 1;

std::int32_t readInt32 (const Bytes& b, size_t at)
{
    return (std::int32_t) ((std::uint32_t) b[at] | ((std::uint32_t) b[at + 1] << 8) | ((std::uint32_t) b[at + 2] << 16)
                           | ((std::uint32_t) b[at + 3] << 24));
}

void writeInt32 (Bytes& b, size_t at, std::int32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = (std::uint8_t) ((std::uint32_t) value >> (8 * i));
}

// What each child reports through its exit status.
enum Outcome : int
{
    loadedWithinLimits = 0,
    noInstance = 10,
    getStateFailed,
    notOurState,
    sizeOutOfLimits,
    sizeNotKept,
    noRoundTrip,
};

// A child that spins is stopped by its limit on CPU time, which a slow or busy machine
// does not bring closer: a child takes a few milliseconds of it (tens under a sanitizer),
// however long it waits for a core. One that blocks uses none, and is stopped by a
// wall-clock limit far beyond the 15 s a child has taken under AddressSanitizer on two
// loaded cores.
constexpr rlim_t childCpuSeconds = 10;
constexpr unsigned childWallSeconds = 120;

std::string describe (int status, const rusage& usage)
{
    const double cpu = (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
                     + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    char text[160];
    if (WIFSIGNALED (status))
    {
        const int signal = WTERMSIG (status);
        if ((signal == SIGXCPU || signal == SIGKILL) && cpu >= (double) childCpuSeconds)
            std::snprintf (text, sizeof text, "hung: spun through its limit of %d s of CPU time", (int) childCpuSeconds);
        else if (signal == SIGALRM)
            std::snprintf (text, sizeof text, "hung: blocked, no exit within %u s (%.1f s of CPU time)", childWallSeconds, cpu);
        else
            std::snprintf (text, sizeof text, "crashed (signal %d, after %.1f s of CPU time)", signal, cpu);
        return text;
    }
    switch (WEXITSTATUS (status))
    {
        case loadedWithinLimits: return "ok";
        case noInstance: return "no instance";
        case getStateFailed: return "getState failed";
        case notOurState: return "getState gave no Vesperly state";
        case sizeOutOfLimits: return "size out of limits";
        case sizeNotKept: return "intact size lost";
        case noRoundTrip: return "state does not round-trip";
        default: return "unexpected exit";
    }
}

bool getState (Vst::IComponent& component, Bytes& out)
{
    MemoryStream stream;
    if (component.getState (&stream) != kResultOk)
        return false;
    out = stream.bytes;
    return true;
}

// Runs in the child: load, check, reload what came out, check it is the same.
int loadInChild (IPluginFactory& factory, const Bytes& blob, int expectedWidth, int expectedHeight)
{
    Vst3Instance instance (factory);
    if (instance.component == nullptr || ! instance.initialised)
        return noInstance;

    MemoryStream damaged (blob);
    instance.component->setState (&damaged); // refusing it is fine; crashing is not

    Bytes saved;
    if (! getState (*instance.component, saved))
        return getStateFailed;
    if (saved.size() < ourStateSize || std::memcmp (saved.data(), "VESPERLY", 9) != 0)
        return notOurState;

    const auto w = readInt32 (saved, widthOffset), h = readInt32 (saved, heightOffset);
    if (w < 680 || w > 4096 || h < 420 || h > 4096)
        return sizeOutOfLimits;
    if (expectedWidth != 0 && (w != expectedWidth || h != expectedHeight))
        return sizeNotKept;

    MemoryStream again (saved);
    instance.component->setState (&again);
    Bytes resaved;
    if (! getState (*instance.component, resaved) || resaved != saved)
        return noRoundTrip;

    return loadedWithinLimits;
}

class Vst3State : public vesperly_test::Vst3Module
{
protected:
    // Forks a child that runs `body` within its limits on CPU and wall-clock time. Past
    // the soft CPU limit the kernel sends SIGXCPU, past the hard one SIGKILL.
    template <typename Body>
    static pid_t startChild (Body&& body)
    {
        const pid_t pid = fork();
        if (pid == 0)
        {
            const rlimit cpu { childCpuSeconds, childCpuSeconds + 5 };
            setrlimit (RLIMIT_CPU, &cpu);
            alarm (childWallSeconds);
            _exit (body());
        }
        return pid;
    }

    template <typename Body>
    static std::string inChild (Body&& body)
    {
        int status = -1;
        rusage usage {};
        wait4 (startChild (body), &status, 0, &usage);
        return describe (status, usage);
    }
};

struct StateCase
{
    std::string name;
    Bytes blob;
    int expectedWidth = 0, expectedHeight = 0; // non-zero where our own bytes are intact
};
} // namespace

TEST_F (Vst3State, DamagedStatesLoadSafelyEachInItsOwnProcess)
{
    // A saved state with a non-default size, fetched from a child so that this process
    // never holds an instance.
    int pipeEnds[2];
    ASSERT_EQ (pipe (pipeEnds), 0);
    const auto fetched = inChild ([&] {
        Vst3Instance instance (*factory);
        Bytes blob;
        if (instance.component == nullptr || ! getState (*instance.component, blob))
            return 1;
        writeInt32 (blob, widthOffset, 1234);
        writeInt32 (blob, heightOffset, 777);
        const auto size = (std::uint32_t) blob.size();
        return (write (pipeEnds[1], &size, 4) == 4 && write (pipeEnds[1], blob.data(), size) == (ssize_t) size) ? 0 : 1;
    });
    close (pipeEnds[1]);
    ASSERT_EQ (fetched, "ok");
    std::uint32_t size = 0;
    ASSERT_EQ (read (pipeEnds[0], &size, 4), 4);
    Bytes saved (size);
    ASSERT_EQ (read (pipeEnds[0], saved.data(), size), (ssize_t) size);
    close (pipeEnds[0]);

    // [our 42 bytes][zero int64][private data][its int64 length][identifier]
    ASSERT_GT (saved.size(), ourStateSize + 16 + identifierSize);
    ASSERT_EQ (std::memcmp (saved.data() + saved.size() - identifierSize, trailerIdentifier, identifierSize), 0);
    const size_t lengthOffset = saved.size() - identifierSize - 8;

    const auto withLength = [&] (std::uint64_t length) {
        Bytes b = saved;
        for (size_t i = 0; i < 8; ++i)
            b[lengthOffset + i] = (std::uint8_t) (length >> (8 * i));
        return b;
    };

    std::vector<StateCase> cases;
    cases.push_back ({ "as saved", saved, 1234, 777 });
    // Lengths that do not fit: the trailer is ignored, our own bytes still load.
    cases.push_back ({ "length one past the blob", withLength (saved.size() - identifierSize - 16 + 1), 1234, 777 });
    cases.push_back ({ "length of the whole blob", withLength (saved.size()), 1234, 777 });
    cases.push_back ({ "length 2^32", withLength (1ull << 32), 1234, 777 });
    cases.push_back ({ "length all ones", withLength (~0ull), 1234, 777 });
    cases.push_back ({ "length 2^63", withLength (1ull << 63), 1234, 777 });
    cases.push_back ({ "length 0", withLength (0), 1234, 777 });

    for (size_t byte = 0; byte < saved.size(); ++byte)
        for (int bit = 0; bit < 8; ++bit)
        {
            Bytes b = saved;
            b[byte] ^= (std::uint8_t) (1u << bit);
            // A flip beyond our bytes leaves them intact unless the flipped length still
            // fits and cuts into them.
            const bool ours = byte < ourStateSize || (byte >= lengthOffset && byte < lengthOffset + 8);
            cases.push_back ({ "bit " + std::to_string (bit) + " of byte " + std::to_string (byte), b, ours ? 0 : 1234,
                               ours ? 0 : 777 });
        }

    for (size_t length = 0; length < saved.size(); ++length)
        cases.push_back ({ "cut to " + std::to_string (length) + " bytes", Bytes (saved.begin(), saved.begin() + (long) length) });

    std::mt19937 rng (0xB10B5u);
    for (int i = 0; i < 24; ++i)
    {
        Bytes b (1 + rng() % 160);
        for (auto& x : b)
            x = (std::uint8_t) rng();
        // Half of them end in a well-formed identifier, so the trailer length is trusted.
        if (i % 2 == 1 && b.size() > identifierSize + 8)
            std::memcpy (b.data() + b.size() - identifierSize, trailerIdentifier, identifierSize);
        cases.push_back ({ "random blob " + std::to_string (i), b });
    }

    // Four children at a time; each reports through its exit status, and only the parent
    // counts outcomes.
    std::map<pid_t, size_t> running;
    int failures = 0;
    const auto reapOne = [&] {
        int status = -1;
        rusage usage {};
        const pid_t pid = wait4 (-1, &status, 0, &usage);
        const auto c = running.find (pid);
        if (c == running.end())
            return;
        if (! WIFEXITED (status) || WEXITSTATUS (status) != loadedWithinLimits)
        {
            ++failures;
            ADD_FAILURE() << cases[c->second].name << ": " << describe (status, usage);
        }
        running.erase (c);
    };

    for (size_t i = 0; i < cases.size() && failures < 20; ++i)
    {
        if (running.size() >= 4)
            reapOne();
        const auto& c = cases[i];
        running[startChild ([&] { return loadInChild (*factory, c.blob, c.expectedWidth, c.expectedHeight); })] = i;
    }
    while (! running.empty())
        reapOne();

    std::printf ("%zu damaged states loaded\n", cases.size());
}
