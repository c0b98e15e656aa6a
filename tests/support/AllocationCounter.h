#pragma once

// Counts heap allocations made through the global operator new on the current thread.
// The replacement operators live in tests/plugin/AllocationCounter.cpp (defined once
// per test binary). Use it to prove a code path allocates nothing:
//
//     AllocationCounter::Scope scope;
//     codeUnderTest();
//     EXPECT_EQ (scope.count(), 0);

#include <cstddef>

namespace AllocationCounter
{
// Allocations made on the calling thread since the binary started.
std::size_t allocationCount() noexcept;

class Scope
{
public:
    Scope() noexcept : start (allocationCount()) {}
    std::size_t count() const noexcept { return allocationCount() - start; }

private:
    std::size_t start;
};
} // namespace AllocationCounter
