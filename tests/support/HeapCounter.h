#pragma once

#include <cstddef>

// Counts the heap allocations made on the calling thread through malloc and its kin,
// which the framework's buffers use (and operator new too), also inside a plug-in the
// test has loaded. Defined in tests/support/HeapCounter.cpp; a test binary compiles it
// to use this. Under AddressSanitizer it counts through the sanitizer's allocator hooks.
//
//     HeapCounter heap;
//     codeUnderTest();
//     EXPECT_EQ (heap.count(), 0u);        // nothing allocated
//     EXPECT_LT (heap.largest(), 65536u);  // or nothing large
class HeapCounter
{
public:
    HeapCounter() noexcept;
    std::size_t count() const noexcept; // allocations since construction
    std::size_t largest() const noexcept; // the largest size asked for since construction (one counter at a time)

private:
    std::size_t start;
};
