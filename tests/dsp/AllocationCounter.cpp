// Global operator new/delete, replaced once for the whole test binary so that any
// test can count the allocations a call makes (see AllocationCounter.h).
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Nothing resets this count, so the cost of one call is the difference between two readings. Being
// thread_local, it leaves out allocations made on other threads.
thread_local std::size_t allocationCount = 0;

void* allocate (std::size_t size)
{
    ++allocationCount;
    // malloc (0) may return null, which would be taken for failure here, so an empty request asks
    // for 1 byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

std::size_t allocationsOnThisThread() noexcept { return allocationCount; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // This does not go through allocate, because an exception leaving a noexcept function would
    // end the program; failure comes back as null.
    ++allocationCount;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocationCount;
    return std::malloc (size == 0 ? 1 : size);
}
// Every replaced new takes its memory from malloc, so every delete form must use free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
