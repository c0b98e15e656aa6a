#pragma once

#include <atomic>

// The processor's published readings. Each field is its own lock-free atomic: the
// audio thread stores with relaxed ordering, the view loads them one at a time.
struct MeterSnapshot
{
    std::atomic<float> peakDb { -100.0f };
    std::atomic<float> rmsDb { -100.0f };
    std::atomic<float> lufsMomentary { -100.0f };
    std::atomic<float> lufsShortTerm { -100.0f };
    std::atomic<bool> clipLatched { false };
    std::atomic<int> numChannels { 0 };

    static_assert (std::atomic<float>::is_always_lock_free, "meter fields must be lock-free");
    static_assert (std::atomic<bool>::is_always_lock_free, "meter fields must be lock-free");
    static_assert (std::atomic<int>::is_always_lock_free, "meter fields must be lock-free");
};
