// e2e_test.cpp -- the real blockca, as a user meets it, on a private Xvfb:
// what it shows, that it runs, its keys, the ways it ends (Esc, signals, a lost
// display, its failure paths), a soak under keys, and its memory use. Keys go
// through xdotool, pictures through screenshots; every wait ends on a state
// that the program reports through the frame probe.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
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
// a bound on any one wait, far beyond what the viewer needs even on a loaded
// machine; the waits themselves end on the program's state
const double patience = 60;

void release_all_keys()
{
    for (const char *name : function_keys)
        key_up(name);
    key_up("Escape");
}

// What each function key's operation draws from rand() in a frame in which it
// is held; a frame with no key held draws nothing.
struct KeyOperation {
    const char *key;
    long min_draws, max_draws;
};

const KeyOperation key_operations[] = {
    {"F1", 240000, 480000},  // a random grid: one or two draws per cell
    {"F2", 4400, 4400},      // 1100 rectangles of four draws
    {"F3", 8192, 1L << 40},  // 256 rules of 16 swaps, two draws or more each
    {"F4", 256, 512},        // 256 rules, one or two draws each
    {"F5", 2, 2},            // the two phases
};

// Palette colours as the 24-bit X server shows them.
const std::array<std::uint8_t, 3> palette_rgb[4] = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// blockca with the frame probe preloaded, past its first frames.
class Viewer : public ::testing::Test {
protected:
    Probe probe;
    std::unique_ptr<Child> viewer;
    std::vector<std::uint8_t> held_cells;  // the cells of the last frame_shot

    void SetUp() override
    {
        viewer = std::make_unique<Child>(program_command(BLOCKCA_BINARY), probe.env());
        ASSERT_TRUE(probe.wait_for_frames(20, patience))
            << "no frames shown; stderr: " << viewer->stderr_text();
    }

    void TearDown() override { release_all_keys(); }

    // The screen with one whole frame on it, the viewer held meanwhile; the
    // frame's cells are kept in held_cells.
    Screenshot frame_shot()
    {
        EXPECT_TRUE(probe.hold(patience)) << "the viewer did not reach the next frame";
        Screenshot shot = take_screenshot();
        held_cells.resize(band_cells);
        for (int y = 0; y < 300; y++)
            for (int x = 0; x < 800; x++)
                held_cells[y * 800 + x] = static_cast<std::uint8_t>(probe.held_cell(x, y));
        probe.release();
        return shot;
    }

    void wait_frames(long count)
    {
        ASSERT_TRUE(probe.wait_for_frames(probe.frames() + count, patience))
            << "the viewer stopped showing frames; stderr: " << viewer->stderr_text();
    }

    // Holds the key until a frame has run with it, and gives that frame.
    long hold_key_until_seen(const std::string &name)
    {
        const long start = probe.frames();
        key_down(name);
        long seen = probe.wait_for_frame(
            start, [](const FrameInfo &f) { return f.draws > 0; }, patience);
        EXPECT_NE(seen, -1) << "no frame ran with " << name << " held";
        return seen;
    }

    // Lets the key go and waits for a frame that ran without it; gives that frame.
    long release_key_until_seen(const std::string &name)
    {
        key_up(name);
        long clear = probe.wait_for_frame(
            probe.frames(), [](const FrameInfo &f) { return f.draws == 0; }, patience);
        EXPECT_NE(clear, -1) << "every frame still ran an operation after " << name << " went up";
        return clear;
    }

    // The frame shown while the key is held: its action ran one generation ago.
    Screenshot shot_while_holding(const std::string &name)
    {
        hold_key_until_seen(name);
        Screenshot shot = frame_shot();
        release_key_until_seen(name);
        return shot;
    }

    int quit_with_escape()
    {
        key_down("Escape");
        int status = viewer->wait_for_exit(patience);
        key_up("Escape");
        return status;
    }

    // Every cell of the held frame shows its own palette colour, and nothing
    // but the band's 800 x 300 cells is drawn there.
    void expect_cells_in_their_colours(const Screenshot &shot)
    {
        ASSERT_EQ(held_cells.size(), std::size_t(band_cells));
        for (int y = 0; y < 300; y++) {
            for (int x = 0; x < 800; x++) {
                int value = held_cells[y * 800 + x];
                ASSERT_LE(value, 3) << "cell (" << x << ", " << y << ")";
                auto shown = shot.pixel(x, 150 + y);
                ASSERT_EQ(shown, palette_rgb[value])
                    << "cell (" << x << ", " << y << ") holds " << value << " and shows ("
                    << int(shown[0]) << ", " << int(shown[1]) << ", " << int(shown[2]) << ")";
            }
        }
    }
};

void expect_only_palette_in_band(const Screenshot &shot)
{
    ColourCounts band = count_colours(shot, 150, 449);
    EXPECT_EQ(band.other, 0) << band;
    EXPECT_EQ(band.black + band.red + band.green + band.blue, band_cells) << band;
}

TEST_F(Viewer, ShowsEachCellInItsColourBetweenSteadyBlackMargins)
{
    Screenshot first = frame_shot();
    ASSERT_EQ(first.width, 800);
    ASSERT_EQ(first.height, 600);
    save_png(BUILD_DIRECTORY "/e2e-screenshot.png");
    expect_cells_in_their_colours(first);
    long values[4] = {};
    for (std::uint8_t value : held_cells)
        values[value & 3]++;
    for (int value = 0; value < 4; value++)
        EXPECT_GT(values[value], 0) << "no cell holds " << value;
    // the band starts at row 150 and ends at row 449: the rows around it are empty
    EXPECT_EQ(count_colours(first, 0, 149).black, 800 * 150);
    EXPECT_EQ(count_colours(first, 450, 599).black, 800 * 150);

    wait_frames(200);
    Screenshot later = frame_shot();
    expect_cells_in_their_colours(later);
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

// Each key is told from the others by the draws of the frames in which it is
// held, and a frame with no key held draws nothing.
TEST_F(Viewer, EachKeyRunsItsOwnOperationInEveryFrameItIsHeld)
{
    const long idle_start = probe.frames();
    wait_frames(50);
    for (const FrameInfo &f : probe.frames_since(idle_start))
        ASSERT_EQ(f.draws, 0) << "frame " << f.frame << " drew with no key held";

    for (const KeyOperation &op : key_operations) {
        SCOPED_TRACE(op.key);
        const long start = probe.frames();
        const long seen = hold_key_until_seen(op.key);
        wait_frames(3);  // a few frames with the key held throughout
        const long clear = release_key_until_seen(op.key);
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

TEST_F(Viewer, F2DrawsRectanglesAndF1BringsBackRandomNoise)
{
    const ColourCounts before = count_colours(frame_shot(), 150, 449);
    Screenshot rectangles = shot_while_holding("F2");
    expect_cells_in_their_colours(rectangles);
    ColourCounts after_f2 = count_colours(rectangles, 150, 449);
    EXPECT_FALSE(after_f2 == before) << after_f2;
    EXPECT_TRUE(band_has_uniform_colour_square(rectangles, 24)) << "no large one-colour area";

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
        hold_key_until_seen(name);
        wait_frames(50);
        release_key_until_seen(name);
        Screenshot after = frame_shot();
        EXPECT_EQ(count_colours(after, 150, 449), count_colours(before, 150, 449));
        EXPECT_FALSE(rows_equal(before, after, 150, 449));
    }
    EXPECT_EQ(quit_with_escape(), 0);
}

class EscapeWithKeysHeld : public Viewer,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(EscapeWithKeysHeld, EndsTheProcessWithStatusZero)
{
    const long start = probe.frames();
    for (const std::string &name : GetParam())
        key_down(name);
    // the library has every key down once a frame held them all
    const int all_held = [&] {
        int bits = 0;
        for (const std::string &name : GetParam())
            bits |= 1 << (name[1] - '0');
        return bits;
    }();
    ASSERT_NE(
        probe.wait_for_frame(
            start, [&](const FrameInfo &f) { return (f.keys & all_held) == all_held; }, patience),
        -1);
    EXPECT_EQ(quit_with_escape(), 0) << viewer->stderr_text();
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
        ASSERT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(4))
            << "only " << probe.frames() - start << " frames";
        unsigned pick = random() % 32;
        for (int k = 0; k < 5; k++) {
            bool want = (pick >> k) & 1;
            if (want != held[k])
                want ? key_down(function_keys[k]) : key_up(function_keys[k]);
            held[k] = want;
        }
        combinations++;
        wait_frames(1 + random() % 20);
    }
    release_all_keys();
    const long soaked = probe.frames() - start;
    std::cout << "soaked " << soaked << " frames under " << combinations << " key combinations\n";

    // still responsive, and back to frames that draw nothing
    ASSERT_NE(probe.wait_for_frame(
                  probe.frames(), [](const FrameInfo &f) { return f.draws == 0; }, patience),
              -1);
    wait_frames(100);
    Screenshot shot = frame_shot();
    expect_only_palette_in_band(shot);
    expect_cells_in_their_colours(shot);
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

// ---- stop signals: the display closed first, then the process ends by the signal ----

struct StopSignal {
    int number;
    const char *name;
};

const StopSignal stop_signals[] = {
    {SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}};

// The library's own handler would say so, or abort. A processor emulator
// reports a signal's core dump itself, in a line of its own that is dropped.
void expect_no_library_signal_message(std::string errors)
{
    const std::string emulator_line = "qemu: uncaught target signal ";
    if (under_emulator() && errors.rfind(emulator_line, 0) == 0)
        errors.erase(0, errors.find('\n') + 1);
    EXPECT_EQ(errors.find("Shutting down Allegro"), std::string::npos) << errors;
    EXPECT_EQ(errors, "");
}

TEST(StopSignals, EndTheViewerByTheSameSignalAfterTheLibraryShutsDown)
{
    struct rlimit no_core = {0, 0};  // a QUIT's core dump is the signal's own; not kept here
    setrlimit(RLIMIT_CORE, &no_core);
    std::mt19937 random(7);
    for (const StopSignal &signal : stop_signals) {
        for (bool in_frame_loop : {false, true}) {
            for (int attempt = 0; attempt < 5; attempt++) {
                SCOPED_TRACE(::testing::Message()
                             << "SIG" << signal.name
                             << (in_frame_loop ? " in the frame loop" : " right after start")
                             << ", try " << attempt);
                Probe probe;
                Child viewer(program_command(BLOCKCA_BINARY), probe.env());
                ASSERT_TRUE(probe.wait_until_loaded(patience)) << viewer.stderr_text();
                if (in_frame_loop) {
                    ASSERT_TRUE(probe.wait_for_frames(1 + random() % 100, patience))
                        << viewer.stderr_text();
                }
                const auto sent = std::chrono::steady_clock::now();
                viewer.send_signal(signal.number);
                EXPECT_EQ(viewer.wait_for_exit(patience), 128 + signal.number);
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
                RecordProperty("seconds", std::to_string(took.count()));
                expect_no_library_signal_message(viewer.stderr_text());
                if (in_frame_loop) {
                    EXPECT_EQ(probe.state().shutdowns.load(), 1) << "the library was not shut down";
                }
            }
        }
    }
}

TEST(StopSignals, InheritedAsIgnoredStayIgnored)
{
    for (const StopSignal &signal : stop_signals) {
        SCOPED_TRACE(signal.name);
        Probe probe;
        Child viewer(program_command(BLOCKCA_BINARY), probe.env(), {signal.number});
        ASSERT_TRUE(probe.wait_for_frames(10, patience)) << viewer.stderr_text();
        viewer.send_signal(signal.number);
        ASSERT_TRUE(probe.wait_for_frames(probe.frames() + 200, patience))
            << "the viewer stopped after an ignored SIG" << signal.name;
        key_down("Escape");
        EXPECT_EQ(viewer.wait_for_exit(patience), 0);
        key_up("Escape");
    }
}

// ---- the display lost: one line on stderr naming it, and status 1 ----

TEST(DisplayLost, EndsTheViewerWithOneLineAndStatusOne)
{
    struct Loss {
        const char *name;
        std::function<void(Xvfb &)> lose;
    };
    const Loss losses[] = {
        {"server ended", [](Xvfb &server) { server.send_signal(SIGTERM); }},
        {"server killed", [](Xvfb &server) { server.send_signal(SIGKILL); }},
        {"server reset", [](Xvfb &server) { server.send_signal(SIGHUP); }},
        {"window killed",
         [](Xvfb &server) {
             run_command({"xdotool", "search", "--class", "allegro", "windowkill"}, nullptr,
                         {server.display_entry()});
         }},
    };
    std::mt19937 random(11);
    for (const Loss &loss : losses) {
        for (int attempt = 0; attempt < 5; attempt++) {
            SCOPED_TRACE(::testing::Message() << loss.name << ", try " << attempt);
            Xvfb server;
            ASSERT_TRUE(server.started());
            Probe probe;
            std::vector<std::string> env = probe.env();
            env.push_back(server.display_entry());
            Child viewer(program_command(BLOCKCA_BINARY), env);
            ASSERT_TRUE(probe.wait_for_frames(1 + random() % 300, patience))
                << viewer.stderr_text();
            loss.lose(server);
            EXPECT_EQ(viewer.wait_for_exit(patience), 1);
            EXPECT_EQ(viewer.stderr_text(),
                      "blockca: lost the connection to the X display " + server.display() + "\n");
        }
    }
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

TEST(NoDisplay, SaysSoOnStderrLeadingWithTheLibrarysTextAndExitsOne)
{
    struct Case {
        const char *display, *hint;
    };
    const Case cases[] = {
        {"DISPLAY=", "(DISPLAY=not set)"},
        {"DISPLAY=unix:4093", "(DISPLAY=unix:4093)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display);
        Child viewer(program_command(BLOCKCA_BINARY), {c.display});
        EXPECT_EQ(viewer.wait_for_exit(patience), 1);
        const std::string errors = viewer.stderr_text();
        EXPECT_EQ(errors.rfind("blockca: cannot start the Allegro graphics library: ", 0), 0u)
            << errors;
        EXPECT_NE(errors.find("X display"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.hint), std::string::npos) << errors;
        EXPECT_EQ(viewer.stdout_text(), "");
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
        EXPECT_EQ(run_command(program_command(folder.path() + "/gfx_mode_error"), &text), 0);
        EXPECT_FALSE(text.empty());
        return text;
    }
};

TEST_F(UnavailableDisplayMode, ShowsTheLibraryErrorTextWordForWord)
{
    const std::string expected = library_error_text();
    StandInMessageBox box;
    Child viewer(program_command(program), {box.path_entry()});
    EXPECT_EQ(viewer.wait_for_exit(patience), 1);
    EXPECT_EQ(only_message(box), expected + "\n");  // the library ends a message with a newline
    EXPECT_EQ(viewer.stdout_text(), "");
    std::cout << "message: " << expected << "\n";
}

TEST_F(UnavailableDisplayMode, WaitsForTheRealMessageBoxToBeDismissed)
{
    Child viewer(program_command(program));
    std::string window;
    ASSERT_EQ(run_command({"timeout", "60", "xdotool", "search", "--sync", "--class", "Xmessage"},
                          &window),
              0)
        << "no message box appeared";
    window = window.substr(0, window.find('\n'));
    EXPECT_TRUE(viewer.running()) << "the program did not wait for the message box";

    run_command({"xdotool", "mousemove", "--window", window, "5", "5"});
    run_command({"xdotool", "key", "Return"});
    EXPECT_EQ(viewer.wait_for_exit(patience), 1);
}

TEST(BitmapsUnavailable, ShowCreationBitmapsAndExitOne)
{
    const char *sizes[] = {"FAIL_BITMAP_SIZE=", "FAIL_BITMAP_SIZE=800x300",
                           "FAIL_BITMAP_SIZE=800x600"};
    for (const char *size : sizes) {
        SCOPED_TRACE(size);
        StandInMessageBox box;
        Child viewer(program_command(BLOCKCA_BINARY),
                     {box.path_entry(), std::string("LD_PRELOAD=") + NO_BITMAPS_LIBRARY, size});
        EXPECT_EQ(viewer.wait_for_exit(patience), 1);
        EXPECT_EQ(only_message(box), "creation bitmaps\n");
    }
}

TEST(KeyboardUnavailable, SaysSoAndExitsOne)
{
    StandInMessageBox box;
    Child viewer(program_command(BLOCKCA_BINARY),
                 {box.path_entry(), std::string("LD_PRELOAD=") + NO_KEYBOARD_LIBRARY});
    EXPECT_EQ(viewer.wait_for_exit(patience), 1);
    EXPECT_NE(only_message(box).find("keyboard"), std::string::npos);
}

TEST(ScreenTooSmall, SaysTheSizeFoundAndNeededAndExitsOne)
{
    Xvfb small("640x480x24");
    ASSERT_TRUE(small.started());
    StandInMessageBox box;
    Child viewer(program_command(BLOCKCA_BINARY), {box.path_entry(), small.display_entry()});
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    EXPECT_EQ(only_message(box), "The screen is 640 x 480 pixels.\n"
                                 "blockca needs at least 800 x 600 to show its whole grid.\n");
}

// The library reads allegro.cfg beside the program, and in the home folder.
TEST(NoSystemDriver, NamesTheConfigurationOnStderrAndExitsOne)
{
    const std::string config = "[system]\nsystem = NONE\n";
    TempDir beside, home;
    beside.write_file("allegro.cfg", config);
    std::filesystem::copy_file(BLOCKCA_BINARY, beside.path() + "/blockca");
    home.write_file("allegro.cfg", config);
    struct Case {
        const char *name;
        std::string program;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"beside the program", beside.path() + "/blockca", {}},
        {"in the home folder", BLOCKCA_BINARY, {"HOME=" + home.path()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StandInMessageBox box;
        std::vector<std::string> env = c.env;
        env.push_back(box.path_entry());
        Child viewer(program_command(c.program), env);
        EXPECT_EQ(viewer.wait_for_exit(patience), 1);
        const std::string errors = viewer.stderr_text();
        EXPECT_NE(errors.find("no display driver"), std::string::npos) << errors;
        EXPECT_NE(errors.find("allegro.cfg"), std::string::npos) << errors;
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), '\n');
        EXPECT_EQ(errors.find("keyboard"), std::string::npos) << errors;
        EXPECT_EQ(viewer.stdout_text(), "");
        EXPECT_TRUE(box.calls().empty());
    }
}

TEST(Valgrind, FindsNoInvalidReadOrWriteOverAShortRun)
{
    if (under_emulator())
        GTEST_SKIP() << "valgrind cannot run a program under a processor emulator";
    TempDir folder;
    const std::string log = folder.path() + "/memcheck.log";
    Child viewer({"valgrind", "--error-exitcode=99", "--log-file=" + log, BLOCKCA_BINARY});
    // the viewer's window appears once start-up is done
    ASSERT_EQ(run_command({"timeout", "120", "xdotool", "search", "--sync", "--class", "allegro"}),
              0);
    // then frames: the band is drawn, and changes from one look to the next
    Screenshot previous = take_screenshot();
    int changes = 0;
    for (int look = 0; look < 600 && changes < 3 && viewer.running(); look++) {
        Screenshot next = take_screenshot();
        if (count_colours(next, 150, 449).black < band_cells &&
            !rows_equal(previous, next, 150, 449))
            changes++;
        previous = next;
    }
    EXPECT_EQ(changes, 3) << "the viewer showed no frames under valgrind";
    key_down("Escape");
    int status = viewer.wait_for_exit(120);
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
