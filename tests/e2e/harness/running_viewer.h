// running_viewer.h -- a test fixture: blockca started with the frame probe and
// past its first frames, and what the tests do with it: frames shown whole,
// keys held until a frame ran with them or tapped between two frames, and Esc.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "key_input.h"
#include "probe_client.h"
#include "process.h"
#include "screenshots.h"
#include "x_display.h"

// What each function key's operation draws from rand() in a frame in which it
// acts; a frame with no key acting draws nothing.
struct KeyOperation {
    const char *key;
    probe_count min_draws, max_draws;
};
extern const KeyOperation key_operations[5];

// A frame on the screen, and the cells it shows.
struct HeldFrame {
    Screenshot shot;
    std::vector<std::uint8_t> cells;
};

// The window of the display with one whole frame on it, the viewer that the
// probe is in held meanwhile.
HeldFrame held_frame_shot(Probe &probe, const XDisplay &display,
                          const std::string &window = "root");

// blockca on the test program's display, typed on with its keyboard.
class Viewer : public ::testing::Test {
protected:
    const XDisplay &display = test_display().display;
    Keyboard &keys = *test_display().keyboard;
    Probe probe;
    std::unique_ptr<Child> viewer;

    // blockca itself, as built
    void SetUp() override { start_viewer(program_command(BLOCKCA_BINARY)); }
    void TearDown() override { keys.release_all(); }

    // Starts the command on the display with the probe, and waits for its
    // first frames.
    void start_viewer(const std::vector<std::string> &command,
                      const std::vector<std::string> &env = {});

    // The window with one whole frame on it, the viewer held meanwhile.
    HeldFrame frame_shot(const std::string &window = "root");
    void wait_frames(probe_count count);

    // Holds the key until a frame has run with it, and gives that frame.
    probe_count hold_key_until_seen(const std::string &name);
    // Lets the key go and waits for a frame that ran without it; gives that frame.
    probe_count release_key_until_seen(const std::string &name);
    // The frame shown while the key is held: its action ran one generation ago.
    HeldFrame shot_while_holding(const std::string &name);

    // Taps the key while the viewer is held between two frames, and lets the
    // viewer go on once the library has reported the key's release: the press
    // must act in the next frame, and in that frame only.
    void expect_tap_acts_once_in_the_next_frame(const KeyOperation &op);

    // Holds Esc until the viewer ends, or `patience` has passed.
    ExitStatus quit_with_escape();
};
