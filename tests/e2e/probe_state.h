// probe_state.h -- what the frame probe, preloaded into blockca, shares with
// the end-to-end tests through a mapped file. Both processes touch it at once,
// so every field they share is a lock-free atomic: one that took a lock would
// take a lock of its own process only.
#pragma once

#include <atomic>
#include <cstdint>

#include "grid.h"

using probe_count = std::int64_t;

// When the probe sends a request that the X server fails, on the viewer's own
// connection, if a test asks for one: none; at start-up, as the palette is
// loaded, and synced, so that the error comes before the frame loop; or at
// the next frame, unsynced, so that whichever thread reads the connection
// next meets the error.
enum probe_request_moment {
    no_failed_request,
    failed_request_at_start_up,
    failed_request_next_frame
};

// The keys the probe follows, in this order: Esc, then F1 to F5.
constexpr int probed_key_count = 6;

// One frame shown: what the frame loop did in it.
struct frame_record {
    std::atomic<probe_count> frame;  // the frame number this slot holds now
    std::atomic<probe_count> draws;  // rand() draws taken since the frame before
    std::atomic<int> keys;           // keys held in the library's key array just before the
                                     // frame read them: bit k for probed key k. The library
                                     // may change them in between, and a key may be pressed
                                     // and let go unseen: draws tell which operations ran.
};

// how many of the latest frames the ring of records keeps
constexpr probe_count recent_frame_count = 1 << 18;

struct probe_state {
    std::atomic<int> loaded;                      // the probe has started inside the viewer
    std::atomic<probe_count> frames;              // back buffer copies to the screen so far
    std::atomic<probe_count> draws;               // rand() draws so far
    std::atomic<probe_count> main_allocations;    // heap allocations by the thread running main
    std::atomic<probe_count> all_allocations;     // heap allocations by every thread
    std::atomic<int> shutdowns;                   // allegro_exit calls by the program
    std::atomic<int> late_keyboard_removals;      // the keyboard removed after the display
    std::atomic<int> presses[probed_key_count];   // key presses the library has reported
    std::atomic<int> releases[probed_key_count];  // and key releases
    std::atomic<int> hold_requested;              // set by a test: stop before the next frame
    std::atomic<int> steps;                       // raised by a test: one frame on, then hold again
    std::atomic<int> holding;                     // set by the probe while it holds the program
    std::atomic<int> hold_ending_requested;  // set by a test: hold the ending at its first step
    std::atomic<int> ending_held;            // set by the probe once it holds the ending there
    std::atomic<int> failed_request_wanted;  // set by a test: a probe_request_moment
    std::atomic<int> failed_requests_sent;   // by the probe, on the viewer's display
    // while holding: the cells of the grid band that the screen shows
    unsigned char band[GRID_HEIGHT][GRID_WIDTH];
    frame_record recent[recent_frame_count];  // frame n at recent[n % recent_frame_count]
};

static_assert(std::atomic<probe_count>::is_always_lock_free, "shared between processes");
static_assert(std::atomic<int>::is_always_lock_free, "shared between processes");

// the environment variable that names the file to map
#define PROBE_FILE_VARIABLE "BLOCKCA_PROBE_FILE"
