// The allocation functions replaced for the whole test binary (the process's own
// malloc, so a loaded plug-in's allocations arrive here too), each counting on the
// calling thread and handing on to the C library's allocator; free is left alone.
#include "HeapCounter.h"

#include <cerrno>
#include <cstdint>

namespace
{
thread_local std::size_t allocations = 0;
thread_local std::size_t largestSize = 0;

void note (std::size_t size) noexcept
{
    ++allocations;
    if (size > largestSize)
        largestSize = size;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                         void (*) (const volatile void*));
namespace
{
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (
    [] (const volatile void*, std::size_t size) { note (size); }, [] (const volatile void*) {});
} // namespace
#else
extern "C"
{
void* __libc_malloc (std::size_t) noexcept;
void* __libc_calloc (std::size_t, std::size_t) noexcept;
void* __libc_realloc (void*, std::size_t) noexcept;
void* __libc_memalign (std::size_t, std::size_t) noexcept;

void* malloc (std::size_t size) noexcept
{
    note (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    note (count * size);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    note (size);
    return __libc_realloc (p, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    note (size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept { return memalign (alignment, size); }

int posix_memalign (void** p, std::size_t alignment, std::size_t size) noexcept
{
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *p = memalign (alignment, size);
    return *p != nullptr || size == 0 ? 0 : ENOMEM;
}
}
#endif

HeapCounter::HeapCounter() noexcept : start (allocations) { largestSize = 0; }
std::size_t HeapCounter::count() const noexcept { return allocations - start; }
std::size_t HeapCounter::largest() const noexcept { return largestSize; }
