// alloc_counter.cpp -- counting replacements of the C library's allocation
// functions; each forwards to glibc's own implementation.
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *block);
}

static std::atomic<long> allocations{0};
static thread_local long thread_allocations;  // static TLS: reading it never allocates

static void count_one(void)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    thread_allocations++;
}

long allocations_so_far(void) { return allocations.load(std::memory_order_relaxed); }

long allocations_on_this_thread(void) { return thread_allocations; }

extern "C" {

void *malloc(std::size_t size)
{
    count_one();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    count_one();
    return __libc_calloc(count, size);
}

void *realloc(void *block, std::size_t size)
{
    count_one();
    return __libc_realloc(block, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    count_one();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    count_one();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **block, std::size_t alignment, std::size_t size)
{
    count_one();
    *block = __libc_memalign(alignment, size);
    return *block != nullptr ? 0 : ENOMEM;
}

void free(void *block) { __libc_free(block); }
}
