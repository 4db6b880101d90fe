// alloc_counter.cpp -- counting replacements of the C library's allocation
// functions; each forwards to glibc's own implementation.
#include "alloc_counter.h"

#include <atomic>

static std::atomic<long> allocations{0};
static thread_local long thread_allocations;  // static TLS: reading it never allocates

static void count_allocation(void)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    thread_allocations++;
}

long allocations_so_far(void) { return allocations.load(std::memory_order_relaxed); }

long allocations_on_this_thread(void) { return thread_allocations; }

#include "counting_malloc.h"
