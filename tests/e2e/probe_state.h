// probe_state.h -- what the frame probe, preloaded into blockca, shares with
// the end-to-end tests through a mapped file.
#pragma once

#include <atomic>

struct probe_state {
    std::atomic<long> frames;            // back buffer copies to the screen so far
    std::atomic<long> main_allocations;  // heap allocations by the thread running main
    std::atomic<long> all_allocations;   // heap allocations by every thread
    std::atomic<int> hold_requested;     // set by a test: stop before the next frame
    std::atomic<int> holding;            // set by the probe while it holds the program
};

static_assert(std::atomic<long>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

// the environment variable that names the file to map
#define PROBE_FILE_VARIABLE "BLOCKCA_PROBE_FILE"
