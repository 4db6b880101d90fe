// running_viewer.cpp -- the running viewer fixture.
#include "running_viewer.h"

#include <cstdint>
#include <limits>

// Drives a running viewer through two channels, the keyboard for input and the frame probe for
// what each frame did. Keys are never judged by the screen: a frame counts as acting when the
// probe reports draws above 0. Pictures are taken between the probe's hold and release, so that
// pixels and cells belong to one frame. start_viewer has to run first, since the other Viewer
// methods need the child and the frames it reports.
const KeyOperation key_operations[5] = {
    {"F1", 240000, 480000},  // a random grid: one or two draws per cell
    {"F2", 4400, 4400},      // 1100 rectangles of four draws
    // 256 rules of 16 swaps, two draws or more each: no bound above
    {"F3", 8192, std::numeric_limits<probe_count>::max()},
    {"F4", 256, 512},  // 256 rules, one or two draws each
    {"F5", 2, 2},      // the two phases
};

void Viewer::start_viewer(const std::vector<std::string> &command,
                          const std::vector<std::string> &env)
{
    std::vector<std::string> all_env = display.env();
    const std::vector<std::string> probe_env = probe.env();
    all_env.insert(all_env.end(), probe_env.begin(), probe_env.end());
    all_env.insert(all_env.end(), env.begin(), env.end());
    // A second call starts the new child before the old one, if any, is destroyed.
    viewer = std::make_unique<Child>(command, all_env);
    ASSERT_TRUE(probe.wait_for_frames(20, patience))
        << "no frames shown; stderr: " << viewer->stderr_text();
}

// The checks do not return early, so release is reached even when the hold failed.
HeldFrame held_frame_shot(Probe &probe, const XDisplay &display, const std::string &window)
{
    EXPECT_TRUE(probe.hold(patience)) << "the viewer did not reach the next frame";
    // Braces evaluate from left to right: the screenshot first, then the cells, both before the
    // release.
    HeldFrame held{take_screenshot(display, window), probe.held_cells()};
    probe.release();
    return held;
}

HeldFrame Viewer::frame_shot(const std::string &window)
{
    return held_frame_shot(probe, display, window);
}

void Viewer::wait_frames(probe_count count)
{
    // The probe waits for a total, so the count is added to the frames already shown.
    ASSERT_TRUE(probe.wait_for_frames(probe.frames() + count, patience))
        << "the viewer stopped showing frames; stderr: " << viewer->stderr_text();
}

probe_count Viewer::hold_key_until_seen(const std::string &name)
{
    // Read before the key goes down, so that the first frame that acts cannot be missed.
    const probe_count start = probe.frames();
    keys.down(name);
    probe_count seen = probe.wait_for_frame(
        start, [](const FrameInfo &f) { return f.draws > 0; }, patience);
    EXPECT_NE(seen, -1) << "no frame ran with " << name << " held";
    return seen;
}

probe_count Viewer::release_key_until_seen(const std::string &name)
{
    // The key goes up before the frame count is read, so an earlier idle frame does not pass for
    // the answer.
    keys.up(name);
    probe_count clear = probe.wait_for_frame(
        probe.frames(), [](const FrameInfo &f) { return f.draws == 0; }, patience);
    EXPECT_NE(clear, -1) << "every frame still ran an operation after " << name << " went up";
    return clear;
}

HeldFrame Viewer::shot_while_holding(const std::string &name)
{
    hold_key_until_seen(name);
    HeldFrame held = frame_shot();
    release_key_until_seen(name);
    return held;
}

void Viewer::expect_tap_acts_once_in_the_next_frame(const KeyOperation &op)
{
    SCOPED_TRACE(::testing::Message() << "a tap of " << op.key);
    ASSERT_TRUE(probe.hold(patience)) << "the viewer did not reach the next frame";
    // the frame now held read its keys before the tap
    const probe_count held = probe.frames();
    // Counted before the tap: the wait below looks for a higher number, not for any release at
    // all.
    const int releases = probe.releases(op.key);
    keys.tap(op.key);
    const bool reported = wait_until([&] { return probe.releases(op.key) > releases; }, patience);
    // Released before the check on `reported`, which returns on failure and would otherwise leave
    // the viewer held.
    probe.release();
    ASSERT_TRUE(reported) << "the library never reported the key's release";
    const int frames_after = 20;
    wait_frames(frames_after);
    int acting = 0;
    for (const FrameInfo &f : probe.frames_since(held)) {
        // With held = 50, frames up to 70 are looked at: 51 must act, and a draw in 52 to 70 fails
        // the test.
        if (f.frame > held + frames_after || f.draws == 0)
            continue;
        acting++;
        EXPECT_EQ(f.frame, held + 1) << "the frame that acted";
        EXPECT_GE(f.draws, op.min_draws) << "frame " << f.frame;
        EXPECT_LE(f.draws, op.max_draws) << "frame " << f.frame;
    }
    EXPECT_EQ(acting, 1) << "frames that ran the operation";
}

ExitStatus Viewer::quit_with_escape()
{
    keys.down("Escape");
    const ExitStatus status = viewer->wait_for_exit(patience);
    // The keyboard is shared by the whole test program, so Esc is let go even if the viewer is
    // still running (-1).
    keys.up("Escape");
    return status;
}
