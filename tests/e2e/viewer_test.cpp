// viewer_test.cpp -- the real blockca, running, as a user meets it on a
// private Xvfb: what it shows, frame by frame, which operation each key runs
// (held, or tapped between two frames), a soak under keys, and its memory use. Keys go
// through xdotool, pictures through screenshots; every wait ends on a state
// that the program reports through the frame probe.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "running_viewer.h"
#include "x_servers.h"

namespace {

const long band_cells = long(GRID_WIDTH) * GRID_HEIGHT;

// The cells of each value in a grid.
std::array<long, 4> value_counts(const std::vector<std::uint8_t> &cells)
{
    std::array<long, 4> counts = {};
    for (std::uint8_t value : cells)
        counts[value & 3]++;
    return counts;
}

// The screen is sent only the band after the first frame: it must still show
// exactly the grid's picture, from before the first frame on, frame after
// frame, whatever the keys do to the grid. The grid shown evolves from one
// frame to the next, and keeps the count of each value, until F2 draws
// rectangles over it.
TEST(Screen, ShowsExactlyTheGridsPictureAtEveryFrameFromTheFirst)
{
    const TestDisplay &test = test_display();
    Probe probe;
    probe.hold_from_the_start();
    Child viewer(program_command(BLOCKCA_BINARY), test.display.env(probe.env()));
    ASSERT_TRUE(probe.wait_until_loaded(patience)) << viewer.stderr_text();
    ASSERT_TRUE(wait_until([&] { return probe.state().holding.load() != 0; }, patience))
        << "the viewer never reached its first frame; stderr: " << viewer.stderr_text();
    // Held before frame n shows its grid, the screen shows frame n - 1's, or
    // before the first frame the black band; a key tapped then acts in frame
    // n + 1, shown at the look after next.
    const int frames_checked = 24, f2_frame = frames_checked / 2;
    std::vector<std::uint8_t> previous;
    for (int frame = 0; frame < frames_checked; frame++) {
        SCOPED_TRACE(::testing::Message() << "the screen after " << probe.frames() << " frames");
        const std::vector<std::uint8_t> cells = probe.held_cells();
        EXPECT_TRUE(shows_the_picture(take_screenshot(test.display), cells));
        if (frame >= 2) {
            EXPECT_NE(cells, previous) << "the grid did not evolve";
            if (frame != f2_frame + 2) {
                EXPECT_EQ(value_counts(cells), value_counts(previous));
            }
        }
        previous = cells;
        if (frame == f2_frame) {
            // rectangles over the grid, in the frame after this, once the
            // library has seen the tap
            const int releases = probe.releases("F2");
            test.keyboard->tap("F2");
            ASSERT_TRUE(wait_until([&] { return probe.releases("F2") > releases; }, patience));
        }
        ASSERT_TRUE(probe.step(patience)) << "the viewer stopped; stderr: " << viewer.stderr_text();
    }
    probe.release();
    test.keyboard->down("Escape");
    EXPECT_EQ(viewer.wait_for_exit(patience), 0) << viewer.stderr_text();
    test.keyboard->up("Escape");
}

// Each key is told from the others by the draws of the frames in which it is
// held, and a frame with no key held draws nothing.
TEST_F(Viewer, EachKeyRunsItsOwnOperationInEveryFrameItIsHeld)
{
    const probe_count idle_start = probe.frames();
    wait_frames(50);
    for (const FrameInfo &f : probe.frames_since(idle_start))
        ASSERT_EQ(f.draws, 0) << "frame " << f.frame << " drew with no key held";

    for (const KeyOperation &op : key_operations) {
        SCOPED_TRACE(op.key);
        const probe_count start = probe.frames();
        const probe_count seen = hold_key_until_seen(op.key);
        wait_frames(3);  // a few frames with the key held throughout
        const probe_count clear = release_key_until_seen(op.key);
        ASSERT_NE(seen, -1);
        ASSERT_NE(clear, -1);

        long acting = 0;
        for (const FrameInfo &f : probe.frames_since(start)) {
            if (f.frame > clear)
                break;
            if (f.draws == 0)
                continue;
            acting++;
            EXPECT_GE(f.draws, op.min_draws) << "frame " << f.frame << ", keys " << f.keys;
            EXPECT_LE(f.draws, op.max_draws) << "frame " << f.frame << ", keys " << f.keys;
        }
        EXPECT_GE(acting, 3) << "frames that ran the operation";
        std::cout << op.key << ": " << acting << " frames ran its operation, e.g. "
                  << probe.frames_since(seen).front().draws << " draws\n";
    }
    EXPECT_EQ(quit_with_escape(), 0);
}

// A tap may go down and up between two frames, where the key array never
// shows it: it still acts, once, in the next frame.
TEST_F(Viewer, EachKeyTappedBetweenTwoFramesActsOnceInTheNextFrame)
{
    for (const KeyOperation &op : key_operations)
        expect_tap_acts_once_in_the_next_frame(op);
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(Viewer, SoaksThousandsOfFramesUnderRandomKeysAndStillEndsCleanly)
{
    // under a processor emulator a frame takes some twenty times longer
    const probe_count soak_frames = under_emulator() ? 1000 : 6000;
    if (under_emulator())
        std::cout << "shortened to " << soak_frames << " frames under the emulator\n";
    std::mt19937 random(20261215);
    const probe_count start = probe.frames();
    bool held[5] = {};
    int combinations = 0;
    while (probe.frames() - start < soak_frames || combinations < 40) {
        ASSERT_TRUE(viewer->running()) << viewer->stderr_text();
        unsigned pick = random() % 32;
        for (int k = 0; k < 5; k++) {
            bool want = (pick >> k) & 1;
            if (want != held[k])
                want ? keys.down(function_key_names[k]) : keys.up(function_key_names[k]);
            held[k] = want;
        }
        combinations++;
        wait_frames(1 + random() % 20);
    }
    keys.release_all();
    const probe_count soaked = probe.frames() - start;
    std::cout << "soaked " << soaked << " frames under " << combinations << " key combinations\n";

    // still responsive, and back to frames that draw nothing
    ASSERT_NE(probe.wait_for_frame(
                  probe.frames(), [](const FrameInfo &f) { return f.draws == 0; }, patience),
              -1);
    wait_frames(100);
    const HeldFrame last = frame_shot();
    EXPECT_TRUE(shows_the_picture(last.shot, last.cells));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(Viewer, AllocatesNothingPerFrameOnItsOwnThread)
{
    struct Sample {
        probe_count frames, main, all;
    };
    auto sample = [&] {
        return Sample{probe.frames(), probe.state().main_allocations.load(),
                      probe.state().all_allocations.load()};
    };
    wait_frames(100);  // start-up is long over
    std::vector<Sample> samples = {sample()};
    for (probe_count span : {1000, 1000, 2000}) {
        wait_frames(span);
        samples.push_back(sample());
    }
    // The library's own input thread allocates on its own timer, not per
    // frame; its figure is printed for information only.
    for (std::size_t i = 1; i < samples.size(); i++) {
        const Sample &a = samples[i - 1], &b = samples[i];
        double frames = double(b.frames - a.frames);
        std::cout << "frames " << a.frames << " to " << b.frames << ": "
                  << (b.main - a.main) / frames << " allocations per frame by the frame loop, "
                  << (b.all - a.all) / frames << " by the whole process\n";
        EXPECT_EQ(b.main - a.main, 0) << "the frame loop allocated";
    }
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST(Valgrind, FindsNoInvalidReadOrWriteOverAShortRun)
{
    if (under_emulator())
        GTEST_SKIP() << "valgrind cannot run a program under a processor emulator";
    const TestDisplay &test = test_display();
    TempDir folder;
    const std::string log = folder.path() + "/memcheck.log";
    // No gdb server: its pipes in /tmp would outlive a valgrind that is
    // killed. Fair scheduling: valgrind runs one thread at a time, and by
    // default a thread that gives the lock up for a system call takes it
    // back first; the frame loop's, making one call after another, then
    // keeps the library's input thread from reading the keys for minutes.
    Child viewer({"valgrind", "--vgdb=no", "--fair-sched=yes", "--error-exitcode=99",
                  "--log-file=" + log, BLOCKCA_BINARY},
                 test.display.env());
    // the viewer's window appears once start-up is done
    ASSERT_EQ(run_command({"timeout", "120", "xdotool", "search", "--sync", "--class", "blockca"},
                          nullptr, test.display.env()),
              0);
    // then frames: the band is drawn, and changes from one look to the next
    Screenshot previous = take_screenshot(test.display);
    int changes = 0;
    for (int look = 0; look < 600 && changes < 3 && viewer.running(); look++) {
        Screenshot next = take_screenshot(test.display);
        if (band_black_pixels(next) < band_cells && !band_equal(previous, next))
            changes++;
        previous = next;
    }
    EXPECT_EQ(changes, 3) << "the viewer showed no frames under valgrind";
    test.keyboard->down("Escape");
    const ExitStatus status = viewer.wait_for_exit(120);
    test.keyboard->up("Escape");
    std::string report = folder.read_file("memcheck.log");
    EXPECT_EQ(report.find("Invalid read"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid write"), std::string::npos) << report;
    EXPECT_EQ(status, 0) << report;
    std::size_t summary = report.find("ERROR SUMMARY");
    if (summary != std::string::npos)
        std::cout << report.substr(summary, report.find('\n', summary) - summary) << "\n";
}

}  // namespace
