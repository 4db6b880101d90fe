// viewer_test.cpp -- the real blockca, running, as a user meets it on a
// private Xvfb: what it shows, that it runs, what each key does (held, or
// tapped between two frames), a soak under keys, and its memory use. Keys go
// through xdotool, pictures through screenshots; every wait ends on a state
// that the program reports through the frame probe.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "running_viewer.h"
#include "x_servers.h"

namespace {

const long band_cells = long(GRID_WIDTH) * GRID_HEIGHT;

TEST_F(Viewer, ShowsEachCellInItsColourBetweenSteadyBlackMargins)
{
    const HeldFrame first = frame_shot();
    ASSERT_EQ(first.shot.width, DISPLAY_WIDTH);
    ASSERT_EQ(first.shot.height, DISPLAY_HEIGHT);
    save_png(display, BUILD_DIRECTORY "/e2e-screenshot.png");
    EXPECT_TRUE(shows_the_picture(first.shot, first.cells));
    long values[4] = {};
    for (std::uint8_t value : first.cells)
        values[value & 3]++;
    for (int value = 0; value < 4; value++)
        EXPECT_GT(values[value], 0) << "no cell holds " << value;

    wait_frames(200);
    const HeldFrame later = frame_shot();
    EXPECT_TRUE(shows_the_picture(later.shot, later.cells));
    EXPECT_EQ(quit_with_escape(), 0);
}

// The screen is sent only the band after the first frame: it must still show
// exactly the grid's picture, from before the first frame on, frame after
// frame, whatever the keys do to the grid.
TEST(Screen, ShowsExactlyTheGridsPictureAtEveryFrameFromTheFirst)
{
    const TestDisplay &test = test_display();
    Probe probe;
    probe.hold_from_the_start();
    Child viewer(program_command(BLOCKCA_BINARY), test.display.env(probe.env()));
    ASSERT_TRUE(probe.wait_until_loaded(patience)) << viewer.stderr_text();
    ASSERT_TRUE(wait_until([&] { return probe.state().holding.load() != 0; }, patience))
        << "the viewer never reached its first frame; stderr: " << viewer.stderr_text();
    const int frames_checked = 24;
    for (int frame = 0; frame < frames_checked; frame++) {
        SCOPED_TRACE(::testing::Message() << "the screen after " << probe.frames() << " frames");
        EXPECT_TRUE(shows_the_picture(take_screenshot(test.display), probe.held_cells()));
        if (frame == frames_checked / 2)
            test.keyboard->tap("F2");  // rectangles over the grid, in the frames after this
        ASSERT_TRUE(probe.step(patience)) << "the viewer stopped; stderr: " << viewer.stderr_text();
    }
    probe.release();
    test.keyboard->down("Escape");
    EXPECT_EQ(viewer.wait_for_exit(patience), 0);
    test.keyboard->up("Escape");
}

TEST_F(Viewer, KeepsEvolvingWithTheSameColourCounts)
{
    Screenshot previous = frame_shot().shot;
    const ColourCounts counts = band_colours(previous);
    for (int shot = 0; shot < 5; shot++) {
        wait_frames(50);
        const Screenshot next = frame_shot().shot;
        EXPECT_FALSE(band_equal(previous, next)) << "shot " << shot;
        EXPECT_EQ(band_colours(next), counts) << "shot " << shot;
        previous = next;
    }
    std::cout << "band colour counts, unchanged over 5 shots: " << counts << "\n";
    EXPECT_EQ(quit_with_escape(), 0);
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

TEST_F(Viewer, F2DrawsRectanglesAndF1BringsBackRandomNoise)
{
    const ColourCounts before = band_colours(frame_shot().shot);
    const HeldFrame rectangles = shot_while_holding("F2");
    EXPECT_TRUE(shows_the_picture(rectangles.shot, rectangles.cells));
    const ColourCounts after_f2 = band_colours(rectangles.shot);
    EXPECT_FALSE(after_f2 == before) << after_f2;
    EXPECT_TRUE(band_has_uniform_colour_square(rectangles.shot, 24)) << "no large one-colour area";

    const Screenshot noise = shot_while_holding("F1").shot;
    const ColourCounts after_f1 = band_colours(noise);
    std::cout << "before " << before << "\nafter F2 " << after_f2 << "\nafter F1 " << after_f1
              << "\n";
    EXPECT_NEAR(after_f1.black, band_cells * 2 / 3, 3000) << after_f1;
    for (long colour : {after_f1.red, after_f1.green, after_f1.blue})
        EXPECT_NEAR(colour, band_cells / 9, 1500) << after_f1;
    EXPECT_FALSE(band_has_uniform_colour_square(noise, 24));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(Viewer, F3F4AndF5KeepTheColourCountsAndTheGridEvolving)
{
    for (const char *name : {"F3", "F4", "F5"}) {
        SCOPED_TRACE(name);
        const Screenshot before = frame_shot().shot;
        hold_key_until_seen(name);
        wait_frames(50);
        release_key_until_seen(name);
        const Screenshot after = frame_shot().shot;
        EXPECT_EQ(band_colours(after), band_colours(before));
        EXPECT_FALSE(band_equal(before, after));
    }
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
    EXPECT_EQ(band_colours(last.shot).other, 0);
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
    Child viewer({"valgrind", "--error-exitcode=99", "--log-file=" + log, BLOCKCA_BINARY},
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
        if (band_colours(next).black < band_cells && !band_equal(previous, next))
            changes++;
        previous = next;
    }
    EXPECT_EQ(changes, 3) << "the viewer showed no frames under valgrind";
    test.keyboard->down("Escape");
    int status = viewer.wait_for_exit(120);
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
