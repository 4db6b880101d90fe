// alloc_counter.cpp -- the process-wide count of heap allocations, fed by the
// replacement allocation functions.
#include "alloc_counter.h"

#include <atomic>

#include "counting_malloc.h"

static std::atomic<long> allocations{0};

void count_allocation() { allocations.fetch_add(1, std::memory_order_relaxed); }

long allocations_so_far() { return allocations.load(std::memory_order_relaxed); }
