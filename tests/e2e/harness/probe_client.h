// probe_client.h -- the tests' side of the frame probe: the file it shares with
// a viewer started with the probe preloaded, and what the tests read from it
// and wait for: frames, the draws and keys of each, key events, holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "probe_state.h"

// What one frame did, read back from the probe.
struct FrameInfo {
    probe_count frame;
    probe_count draws;
    int keys;  // bit 0 Esc, bits 1 to 5 F1 to F5
};

class Probe {
public:
    Probe();
    ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // the environment entries that preload the probe into a child
    std::vector<std::string> env() const;
    const probe_state &state() const { return *state_; }
    probe_count frames() const { return state_->frames.load(); }
    // waits until the probe runs inside the viewer; false on time-out
    bool wait_until_loaded(double seconds) const;
    // waits until `count` frames in all have been shown; false on time-out
    bool wait_for_frames(probe_count count, double seconds) const;
    // The frames from `first` to the last one shown. Fails the test if the
    // ring has already dropped some of them.
    std::vector<FrameInfo> frames_since(probe_count first) const;
    // Waits for the first frame from `first` on for which `wanted` holds, and
    // gives its number, or -1 after `seconds`.
    probe_count wait_for_frame(probe_count first,
                               const std::function<bool(const FrameInfo &)> &wanted,
                               double seconds) const;
    // The releases of a key ("Escape", "F1" to "F5") that the library has
    // reported to the program so far.
    int releases(const std::string &key_name) const;
    // Holds the viewer between two frames, with the last frame on the screen.
    bool hold(double seconds);
    // Before the viewer starts: it holds before its first frame.
    void hold_from_the_start() { state_->hold_requested.store(1); }
    // While held: lets the viewer show one more frame, and holds it again.
    bool step(double seconds);
    // While held: the cells of the frame on the screen, row after row.
    std::vector<std::uint8_t> held_cells() const;
    // From now on the viewer's ending, once it begins, is held at its first
    // step (the keyboard's removal) until release.
    void hold_the_ending() { state_->hold_ending_requested.store(1); }
    bool wait_until_ending_held(double seconds) const;
    // Asks the probe to send one request that the X server fails, at that
    // moment (at start-up: before the viewer starts); whether it has.
    void fail_a_request(probe_request_moment moment)
    {
        state_->failed_request_wanted.store(moment);
    }
    bool failed_request_sent() const { return state_->failed_requests_sent.load() != 0; }
    void release();

private:
    std::string path_;
    probe_state *state_ = nullptr;
};
