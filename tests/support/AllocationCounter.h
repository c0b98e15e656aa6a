#pragma once

#include <cstddef>

// Counts calls of the global operator new made on the calling thread. The replacement
// operators are defined once per test binary (tests/dsp/AllocationCounter.cpp,
// tests/plugin/AllocationCounter.cpp). Use it to prove a code path allocates nothing:
//
//     AllocationCounter counter;   // or AllocationCounter::Scope
//     codeUnderTest();
//     EXPECT_EQ (counter.count(), 0u);
std::size_t allocationsOnThisThread() noexcept;

// Allocations made on this thread since construction.
class AllocationCounter
{
public:
    using Scope = AllocationCounter;

    AllocationCounter() noexcept : start (allocationsOnThisThread()) {}
    std::size_t count() const noexcept { return allocationsOnThisThread() - start; }

private:
    std::size_t start;
};
