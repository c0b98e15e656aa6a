#pragma once

#include <cstddef>

// Counts calls of the global operator new made on the calling thread. The replacement
// operators live in tests/dsp/AllocationCounter.cpp (one definition per test binary).
std::size_t allocationsOnThisThread() noexcept;

// Allocations made on this thread since construction.
class AllocationCounter
{
public:
    AllocationCounter() noexcept : start (allocationsOnThisThread()) {}
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    std::size_t start;
};
