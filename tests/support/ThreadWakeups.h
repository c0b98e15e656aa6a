#pragma once

// Wake-ups of this process's threads, for the tests that prove an idle plug-in instance
// sleeps: a thread's voluntary context switches (/proc/self/task/*/status) count the
// sleeps that ended, whatever woke it.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace vesperlytest
{
struct ThreadSwitches
{
    std::string name;
    long long wakeups = 0;
};

// Every thread of this process, by id.
inline std::map<int, ThreadSwitches> threadSwitches()
{
    std::map<int, ThreadSwitches> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task", error))
    {
        ThreadSwitches t;
        std::ifstream comm (entry.path() / "comm");
        std::getline (comm, t.name);
        std::ifstream status (entry.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                t.wakeups = std::stoll (line.substr (line.find (':') + 1));
        threads[std::stoi (entry.path().filename().string())] = t;
    }
    return threads;
}

struct Wakeups
{
    int threads = 0;      // threads counted
    long long total = 0;  // their wake-ups over the period
    std::string seen;     // "name: wake-ups" of each, for the failure message
};

// After `settle` (for what loading posted to be handled), the wake-ups over `period` of
// the threads that were not there in `before`: the ones the plug-in started.
inline Wakeups wakeupsOfThreadsStartedSince (const std::map<int, ThreadSwitches>& before,
                                             std::chrono::milliseconds settle = std::chrono::milliseconds (400),
                                             std::chrono::milliseconds period = std::chrono::milliseconds (1000))
{
    std::this_thread::sleep_for (settle);
    const auto start = threadSwitches();
    std::this_thread::sleep_for (period);
    const auto end = threadSwitches();

    Wakeups w;
    for (const auto& [id, t] : end)
        if (before.count (id) == 0 && start.count (id) != 0)
        {
            const auto n = t.wakeups - start.at (id).wakeups;
            ++w.threads;
            w.total += n;
            w.seen += " " + t.name + ": " + std::to_string (n);
        }
    return w;
}
} // namespace vesperlytest
