// counting_malloc.cpp -- replacements for the C library's allocation functions
// that call count_allocation() and forward to glibc's own implementation.
#include "counting_malloc.h"

#include <cerrno>
#include <cstddef>

extern "C" {
// These are glibc's exported names for its own allocator. The replacements below must forward to
// them, since calling malloc here would re-enter the replacement and recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);

void *malloc(std::size_t size)
{
    count_allocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    count_allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *block, std::size_t size)
{
    // Each call counts once, whether the block grows in place, shrinks or moves.
    count_allocation();
    return __libc_realloc(block, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    count_allocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    count_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **block, std::size_t alignment, std::size_t size)
{
    count_allocation();
    *block = __libc_memalign(alignment, size);
    // The error comes back as the return value, not through errno as with malloc.
    return *block != nullptr ? 0 : ENOMEM;
}

// Frees are not counted, but the blocks handed out above must return to the allocator they came
// from.
void free(void *block) { __libc_free(block); }
}
