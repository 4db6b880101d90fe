// probe_state.h -- what the frame probe, preloaded into blockca, shares with
// the end-to-end tests through a mapped file.
#pragma once

#include <atomic>

// One frame shown: what the frame loop did in it.
struct frame_record {
    std::atomic<long> frame;  // the frame number this slot holds now
    std::atomic<long> draws;  // rand() draws taken since the frame before
    std::atomic<int> keys;    // keys held in the library's key array just before the
                              // frame read them: bit 0 Esc, bits 1 to 5 F1 to F5. The
                              // library may change them in between: draws tell exactly
                              // which operations the frame ran.
};

// how many of the latest frames the ring of records keeps
constexpr long recent_frame_count = 1 << 18;

struct probe_state {
    std::atomic<int> loaded;             // the probe has started inside the viewer
    std::atomic<long> frames;            // back buffer copies to the screen so far
    std::atomic<long> draws;             // rand() draws so far
    std::atomic<long> main_allocations;  // heap allocations by the thread running main
    std::atomic<long> all_allocations;   // heap allocations by every thread
    std::atomic<int> shutdowns;          // allegro_exit calls by the program
    std::atomic<int> hold_requested;     // set by a test: stop before the next frame
    std::atomic<int> holding;            // set by the probe while it holds the program
    // while holding: the cells of the grid band that the screen shows
    unsigned char band[300][800];
    frame_record recent[recent_frame_count];  // frame n at recent[n % recent_frame_count]
};

static_assert(std::atomic<long>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

// the environment variable that names the file to map
#define PROBE_FILE_VARIABLE "BLOCKCA_PROBE_FILE"
