// e2e_test.cpp -- the real blockca, as a user meets it, on a private Xvfb:
// what it shows, that it runs, its keys, its failure paths, a soak under keys,
// and its memory use. Keys go through xdotool, pictures through screenshots.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const auto *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

const char *const function_keys[] = {"F1", "F2", "F3", "F4", "F5"};
const long band_cells = 800 * 300;

void release_all_keys()
{
    for (const char *name : function_keys)
        key_up(name);
    key_up("Escape");
}

// blockca with the frame probe preloaded, past its first frames.
class Viewer : public ::testing::Test {
protected:
    Probe probe;
    std::unique_ptr<Child> viewer;

    void SetUp() override
    {
        viewer = std::make_unique<Child>(std::vector<std::string>{BLOCKCA_BINARY}, probe.env());
        ASSERT_TRUE(probe.wait_for_frames(20, 20))
            << "no frames shown; stderr: " << viewer->stderr_text();
    }

    void TearDown() override { release_all_keys(); }

    // The screen with one whole frame on it, the viewer held meanwhile.
    Screenshot frame_shot()
    {
        EXPECT_TRUE(probe.hold()) << "the viewer did not reach the next frame";
        Screenshot shot = take_screenshot();
        probe.release();
        return shot;
    }

    void wait_frames(long count)
    {
        ASSERT_TRUE(probe.wait_for_frames(probe.frames() + count, 30))
            << "the viewer stopped showing frames";
    }

    // Holds the key for at least `frames` frames and a tenth of a second, then
    // lets the last frames made with it pass.
    void press(const std::string &name, long frames = 5)
    {
        key_down(name);
        sleep_seconds(0.1);
        wait_frames(frames);
        key_up(name);
        sleep_seconds(0.1);
        wait_frames(2);
    }

    // The frame shown while the key is held: its action ran one generation ago.
    Screenshot shot_while_holding(const std::string &name)
    {
        key_down(name);
        sleep_seconds(0.1);
        wait_frames(5);
        Screenshot shot = frame_shot();
        key_up(name);
        return shot;
    }

    int quit_with_escape(double seconds = 3)
    {
        key_down("Escape");
        int status = viewer->wait_for_exit(seconds);
        key_up("Escape");
        return status;
    }
};

void expect_only_palette_in_band(const Screenshot &shot)
{
    ColourCounts band = count_colours(shot, 150, 449);
    EXPECT_EQ(band.other, 0) << band;
    EXPECT_EQ(band.black + band.red + band.green + band.blue, band_cells) << band;
}

TEST_F(Viewer, ShowsTheGridBandInPaletteColoursBetweenSteadyBlackMargins)
{
    Screenshot first = frame_shot();
    ASSERT_EQ(first.width, 800);
    ASSERT_EQ(first.height, 600);
    save_png(BUILD_DIRECTORY "/e2e-screenshot.png");
    expect_only_palette_in_band(first);
    // the band starts at row 150 and ends at row 449: the rows around it are empty
    EXPECT_EQ(count_colours(first, 0, 149).black, 800 * 150);
    EXPECT_EQ(count_colours(first, 450, 599).black, 800 * 150);
    EXPECT_GT(count_colours(first, 150, 150).black, 0);
    EXPECT_LT(count_colours(first, 150, 150).black, 800);
    EXPECT_LT(count_colours(first, 449, 449).black, 800);

    wait_frames(200);
    Screenshot later = frame_shot();
    EXPECT_TRUE(rows_equal(first, later, 0, 149));
    EXPECT_TRUE(rows_equal(first, later, 450, 599));
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(Viewer, KeepsEvolvingWithTheSameColourCounts)
{
    Screenshot previous = frame_shot();
    const ColourCounts counts = count_colours(previous, 150, 449);
    for (int shot = 0; shot < 5; shot++) {
        wait_frames(50);
        Screenshot next = frame_shot();
        EXPECT_FALSE(rows_equal(previous, next, 150, 449)) << "shot " << shot;
        EXPECT_EQ(count_colours(next, 150, 449), counts) << "shot " << shot;
        previous = next;
    }
    std::cout << "band colour counts, unchanged over 5 shots: " << counts << "\n";
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(Viewer, F2DrawsRectanglesAndF1BringsBackRandomNoise)
{
    const ColourCounts before = count_colours(frame_shot(), 150, 449);
    Screenshot rectangles = shot_while_holding("F2");
    ColourCounts after_f2 = count_colours(rectangles, 150, 449);
    EXPECT_FALSE(after_f2 == before) << after_f2;
    EXPECT_TRUE(band_has_uniform_colour_square(rectangles, 24)) << "no large one-colour area";
    expect_only_palette_in_band(rectangles);

    Screenshot noise = shot_while_holding("F1");
    ColourCounts after_f1 = count_colours(noise, 150, 449);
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
        Screenshot before = frame_shot();
        press(name, 50);
        Screenshot after = frame_shot();
        EXPECT_EQ(count_colours(after, 150, 449), count_colours(before, 150, 449));
        EXPECT_FALSE(rows_equal(before, after, 150, 449));
    }
    EXPECT_EQ(quit_with_escape(), 0);
}

class EscapeWithKeysHeld : public Viewer,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(EscapeWithKeysHeld, EndsTheProcessWithStatusZeroPromptly)
{
    for (const std::string &name : GetParam())
        key_down(name);
    sleep_seconds(0.1);
    wait_frames(3);
    EXPECT_EQ(quit_with_escape(2), 0) << viewer->stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EscapeWithKeysHeld,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"F1"},
                      std::vector<std::string>{"F2"}, std::vector<std::string>{"F3"},
                      std::vector<std::string>{"F4"}, std::vector<std::string>{"F5"},
                      std::vector<std::string>{"F1", "F2", "F3", "F4", "F5"}),
    [](const ::testing::TestParamInfo<std::vector<std::string>> &info) {
        std::string name = "Esc";
        for (const std::string &key : info.param)
            name += "And" + key;
        return name;
    });

TEST_F(Viewer, SoaksThousandsOfFramesUnderRandomKeysAndStillEndsCleanly)
{
    std::mt19937 random(20261215);
    const long start = probe.frames();
    bool held[5] = {};
    int combinations = 0;
    const auto began = std::chrono::steady_clock::now();
    while (probe.frames() - start < 6000 || combinations < 40) {
        ASSERT_TRUE(viewer->running()) << viewer->stderr_text();
        ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(3))
            << "only " << probe.frames() - start << " frames";
        unsigned pick = random() % 32;
        for (int k = 0; k < 5; k++) {
            bool want = (pick >> k) & 1;
            if (want != held[k])
                want ? key_down(function_keys[k]) : key_up(function_keys[k]);
            held[k] = want;
        }
        combinations++;
        sleep_seconds(0.02 + (random() % 40) / 1000.0);
    }
    release_all_keys();
    sleep_seconds(0.2);
    const long soaked = probe.frames() - start;
    std::cout << "soaked " << soaked << " frames under " << combinations << " key combinations\n";

    wait_frames(100);  // still responsive
    expect_only_palette_in_band(frame_shot());
    EXPECT_EQ(quit_with_escape(), 0);
}

TEST_F(Viewer, AllocatesNothingPerFrameOnItsOwnThread)
{
    struct Sample {
        long frames, main, all;
    };
    auto sample = [&] {
        return Sample{probe.frames(), probe.state().main_allocations.load(),
                      probe.state().all_allocations.load()};
    };
    wait_frames(100);  // start-up is long over
    std::vector<Sample> samples = {sample()};
    for (long span : {1000, 1000, 2000}) {
        wait_frames(span);
        samples.push_back(sample());
    }
    for (std::size_t i = 1; i < samples.size(); i++) {
        const Sample &a = samples[i - 1], &b = samples[i];
        double frames = double(b.frames - a.frames);
        std::cout << "frames " << a.frames << " to " << b.frames << ": "
                  << (b.main - a.main) / frames << " allocations per frame by the frame loop, "
                  << (b.all - a.all) / frames << " by the whole process\n";
        EXPECT_EQ(b.main - a.main, 0) << "the frame loop allocated";
    }
    // the library's own thread allocates at a steady pace, never more as frames go by
    double first =
        double(samples[1].all - samples[0].all) / (samples[1].frames - samples[0].frames);
    double last = double(samples[3].all - samples[2].all) / (samples[3].frames - samples[2].frames);
    EXPECT_LE(last, 2 * first + 0.05);
    EXPECT_EQ(quit_with_escape(), 0);
}

// ---- failure paths: each shows one message and ends with status 1 ----

// A stand-in for xmessage that records its arguments, one file per call, and
// answers as if OK was clicked.
class StandInMessageBox {
public:
    StandInMessageBox()
    {
        folder.write_file("xmessage",
                          "#!/bin/sh\n"
                          "printf '%s\\0' \"$@\" > \"$(dirname \"$0\")/call.$$\"\n"
                          "exit 101\n",
                          true);
    }
    std::string path_entry() const { return "PATH=" + folder.path() + ":" + std::getenv("PATH"); }
    std::vector<std::vector<std::string>> calls() const
    {
        std::vector<std::vector<std::string>> result;
        for (const std::string &name : folder.list()) {
            if (name.rfind("call.", 0) != 0)
                continue;
            std::vector<std::string> args;
            std::string all = folder.read_file(name), arg;
            for (char c : all) {
                if (c == '\0') {
                    args.push_back(arg);
                    arg.clear();
                } else {
                    arg += c;
                }
            }
            result.push_back(args);
        }
        return result;
    }

private:
    TempDir folder;
};

// The message that the one call showed, or a failure.
std::string only_message(const StandInMessageBox &box)
{
    auto calls = box.calls();
    EXPECT_EQ(calls.size(), 1u) << "message boxes shown";
    if (calls.size() != 1 || calls[0].empty())
        return "";
    const std::vector<std::string> options = {"-buttons", "OK:101", "-default", "OK", "-center"};
    EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].end() - 1), options);
    return calls[0].back();
}

TEST(NoDisplay, SaysSoOnStderrAndExitsOne)
{
    for (const char *display : {"DISPLAY=", "DISPLAY=unix:4093"}) {
        SCOPED_TRACE(display);
        Child viewer({BLOCKCA_BINARY}, {display});
        EXPECT_EQ(viewer.wait_for_exit(10), 1);
        EXPECT_NE(viewer.stderr_text().find("no display could be opened"), std::string::npos)
            << viewer.stderr_text();
    }
}

// blockca copied beside an allegro.cfg that asks for a driver Xvfb lacks.
class UnavailableDisplayMode : public ::testing::Test {
protected:
    TempDir folder;
    std::string program = folder.path() + "/blockca";

    void SetUp() override
    {
        folder.write_file("allegro.cfg", "[graphics]\ngfx_card = DGA2\n");
        std::filesystem::copy_file(BLOCKCA_BINARY, program);
        std::filesystem::copy_file(GFX_MODE_ERROR_BINARY, folder.path() + "/gfx_mode_error");
    }

    // what the library itself says when asked for the mode from this folder
    std::string library_error_text()
    {
        std::string text;
        EXPECT_EQ(run_command({folder.path() + "/gfx_mode_error"}, &text), 0);
        EXPECT_FALSE(text.empty());
        return text;
    }
};

TEST_F(UnavailableDisplayMode, ShowsTheLibraryErrorTextWordForWord)
{
    const std::string expected = library_error_text();
    StandInMessageBox box;
    Child viewer({program}, {box.path_entry()});
    EXPECT_EQ(viewer.wait_for_exit(10), 1);
    EXPECT_EQ(only_message(box), expected + "\n");  // the library ends a message with a newline
    EXPECT_EQ(viewer.stdout_text(), "");
    std::cout << "message: " << expected << "\n";
}

TEST_F(UnavailableDisplayMode, WaitsForTheRealMessageBoxToBeDismissed)
{
    Child viewer({program});
    std::string window;
    ASSERT_EQ(run_command({"timeout", "15", "xdotool", "search", "--sync", "--class", "Xmessage"},
                          &window),
              0)
        << "no message box appeared";
    window = window.substr(0, window.find('\n'));
    sleep_seconds(0.5);
    EXPECT_TRUE(viewer.running()) << "the program did not wait for the message box";

    run_command({"xdotool", "mousemove", "--window", window, "5", "5"});
    run_command({"xdotool", "key", "Return"});
    EXPECT_EQ(viewer.wait_for_exit(10), 1);
}

TEST(BitmapsUnavailable, ShowCreationBitmapsAndExitOne)
{
    const char *sizes[] = {"FAIL_BITMAP_SIZE=", "FAIL_BITMAP_SIZE=800x300",
                           "FAIL_BITMAP_SIZE=800x600"};
    for (const char *size : sizes) {
        SCOPED_TRACE(size);
        StandInMessageBox box;
        Child viewer({BLOCKCA_BINARY},
                     {box.path_entry(), std::string("LD_PRELOAD=") + NO_BITMAPS_LIBRARY, size});
        EXPECT_EQ(viewer.wait_for_exit(10), 1);
        EXPECT_EQ(only_message(box), "creation bitmaps\n");
    }
}

TEST(KeyboardUnavailable, SaysSoAndExitsOne)
{
    StandInMessageBox box;
    Child viewer({BLOCKCA_BINARY},
                 {box.path_entry(), std::string("LD_PRELOAD=") + NO_KEYBOARD_LIBRARY});
    EXPECT_EQ(viewer.wait_for_exit(10), 1);
    EXPECT_NE(only_message(box).find("keyboard"), std::string::npos);
}

TEST(Valgrind, FindsNoInvalidReadOrWriteOverAShortRun)
{
    TempDir folder;
    const std::string log = folder.path() + "/memcheck.log";
    Child viewer({"valgrind", "--error-exitcode=99", "--log-file=" + log, BLOCKCA_BINARY});
    // the viewer's window appears once start-up is done
    ASSERT_EQ(run_command({"timeout", "60", "xdotool", "search", "--sync", "--class", "allegro"}),
              0);
    sleep_seconds(5);
    key_down("Escape");
    int status = viewer.wait_for_exit(60);
    key_up("Escape");
    std::string report = folder.read_file("memcheck.log");
    EXPECT_EQ(report.find("Invalid read"), std::string::npos) << report;
    EXPECT_EQ(report.find("Invalid write"), std::string::npos) << report;
    EXPECT_EQ(status, 0) << report;
    std::size_t summary = report.find("ERROR SUMMARY");
    if (summary != std::string::npos)
        std::cout << report.substr(summary, report.find('\n', summary) - summary) << "\n";
}

}  // namespace
