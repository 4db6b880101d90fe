// alloc_counter.h -- counts every heap allocation of the process (malloc,
// calloc, realloc, aligned forms, and so operator new), by any thread or library.
// Linking alloc_counter replaces the C library's allocation entry points with
// counting ones that forward to it; not for sanitizer builds, which do the same.
#pragma once

// every thread's allocations since the process started
long allocations_so_far();
