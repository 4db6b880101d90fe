// endings_test.cpp -- the ways the real blockca ends, on a private Xvfb: Esc
// (held with other keys, or tapped), the stop signals (in the frame loop,
// right after start, or while a window manager never maps its window), a lost
// display, and each start-up failure with its message and status.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "running_viewer.h"
#include "x_servers.h"

namespace {

class EscapeWithKeysHeld : public Viewer,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(EscapeWithKeysHeld, EndsTheProcessWithStatusZero)
{
    const long start = probe.frames();
    for (const std::string &name : GetParam())
        keys.down(name);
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
    // The display's end takes the focus, on which the library's input thread
    // releases the keys still down through the keyboard driver: removed after
    // the display, the keyboard may be half gone then, and the viewer crashed
    // 3 times in 494 runs under arm64 emulation. The order shows it every run.
    EXPECT_EQ(probe.state().late_keyboard_removals.load(), 0)
        << "the keyboard was removed after the display";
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

// A user's short tap may go down and up between two frames.
TEST(EscapeTap, EndsTheViewerWithStatusZeroEveryTime)
{
    const TestDisplay &test = test_display();
    for (int attempt = 0; attempt < 10; attempt++) {
        SCOPED_TRACE(::testing::Message() << "tap " << attempt);
        Probe probe;
        Child viewer(program_command(BLOCKCA_BINARY), test.display.env(probe.env()));
        ASSERT_TRUE(probe.wait_for_frames(20, patience)) << viewer.stderr_text();
        const int releases = probe.releases("Escape");
        test.keyboard->tap("Escape");
        // ended, or still running well after the library reported the tap
        probe_count reported_at = -1;
        wait_until(
            [&] {
                if (!viewer.running())
                    return true;
                if (reported_at < 0 && probe.releases("Escape") > releases)
                    reported_at = probe.frames();
                return reported_at >= 0 && probe.frames() > reported_at + 100;
            },
            patience);
        EXPECT_EQ(viewer.wait_for_exit(0), 0) << "frames shown: " << probe.frames();
    }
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
    const TestDisplay &test = test_display();
    keep_no_core_dumps();
    std::mt19937 random(7);
    for (const StopSignal &signal : stop_signals) {
        for (bool in_frame_loop : {false, true}) {
            for (int attempt = 0; attempt < 5; attempt++) {
                SCOPED_TRACE(::testing::Message()
                             << "SIG" << signal.name
                             << (in_frame_loop ? " in the frame loop" : " right after start")
                             << ", try " << attempt);
                Probe probe;
                Child viewer(program_command(BLOCKCA_BINARY), test.display.env(probe.env()));
                ASSERT_TRUE(probe.wait_until_loaded(patience)) << viewer.stderr_text();
                if (in_frame_loop) {
                    ASSERT_TRUE(probe.wait_for_frames(1 + random() % 100, patience))
                        << viewer.stderr_text();
                }
                const auto sent = std::chrono::steady_clock::now();
                viewer.send_signal(signal.number);
                EXPECT_EQ(viewer.wait_for_exit(patience), 128 + signal.number)
                    << viewer.stderr_text();
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
                RecordProperty("seconds", std::to_string(took.count()));
                expect_no_library_signal_message(viewer.stderr_text());
                if (in_frame_loop) {
                    EXPECT_EQ(probe.state().shutdowns.load(), 1) << "the library was not shut down";
                    EXPECT_EQ(probe.state().late_keyboard_removals.load(), 0)
                        << "the keyboard was removed after the display";
                }
            }
        }
    }
}

TEST(StopSignals, InheritedAsIgnoredStayIgnored)
{
    const TestDisplay &test = test_display();
    for (const StopSignal &signal : stop_signals) {
        SCOPED_TRACE(signal.name);
        Probe probe;
        Child viewer(program_command(BLOCKCA_BINARY), test.display.env(probe.env()),
                     {signal.number});
        ASSERT_TRUE(probe.wait_for_frames(10, patience)) << viewer.stderr_text();
        viewer.send_signal(signal.number);
        ASSERT_TRUE(probe.wait_for_frames(probe.frames() + 200, patience))
            << "the viewer stopped after an ignored SIG" << signal.name;
        test.keyboard->down("Escape");
        EXPECT_EQ(viewer.wait_for_exit(patience), 0) << viewer.stderr_text();
        test.keyboard->up("Escape");
    }
}

// A window manager that never maps the viewer's window (a hung one) keeps the
// library waiting inside set_gfx_mode, with no time limit. The windowed
// driver, chosen in allegro.cfg, asks the window manager to map its window;
// the full-screen one does not. A stop signal ends the wait, which would
// otherwise never end: the display mode was never switched, so there is
// nothing to give back.
TEST(StopSignals, EndTheViewerWaitingForAWindowManagerThatNeverMapsItsWindow)
{
    keep_no_core_dumps();
    TempDir home;
    home.write_file("allegro.cfg", "[graphics]\ngfx_card = XWIN\n");
    for (const StopSignal &signal : stop_signals) {
        SCOPED_TRACE(::testing::Message() << "SIG" << signal.name);
        Xvfb server;
        ASSERT_TRUE(server.started());
        Child window_manager(program_command(FROZEN_WINDOW_MANAGER_BINARY), server.display().env());
        ASSERT_TRUE(wait_until([&] { return window_manager.stdout_text() == "ready\n"; }, patience))
            << window_manager.stderr_text();
        Child viewer(program_command(BLOCKCA_BINARY),
                     server.display().env({"HOME=" + home.path()}));
        ASSERT_TRUE(wait_until(
            [&] { return window_manager.stdout_text().find("map request") != std::string::npos; },
            patience))
            << "the viewer never asked for its window; stderr: " << viewer.stderr_text();
        ASSERT_TRUE(viewer.running()) << viewer.stderr_text();
        viewer.send_signal(signal.number);
        EXPECT_EQ(viewer.wait_for_exit(patience), 128 + signal.number) << viewer.stderr_text();
        expect_no_library_signal_message(viewer.stderr_text());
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
             run_command({"xdotool", "search", "--class", "blockca", "windowkill"}, nullptr,
                         server.display().env());
         }},
    };
    std::mt19937 random(11);
    for (const Loss &loss : losses) {
        for (int attempt = 0; attempt < 5; attempt++) {
            SCOPED_TRACE(::testing::Message() << loss.name << ", try " << attempt);
            Xvfb server;
            ASSERT_TRUE(server.started());
            Probe probe;
            Child viewer(program_command(BLOCKCA_BINARY), server.display().env(probe.env()));
            ASSERT_TRUE(probe.wait_for_frames(1 + random() % 300, patience))
                << viewer.stderr_text();
            loss.lose(server);
            EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
            EXPECT_EQ(viewer.stderr_text(), "blockca: lost the connection to the X display " +
                                                server.display().name + "\n");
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

// The message that the one call showed (the library passes it last), or a
// failure; each of its lines must fit a message box, 60 characters at most.
std::string only_message(const StandInMessageBox &box)
{
    auto calls = box.calls();
    EXPECT_EQ(calls.size(), 1u) << "message boxes shown";
    if (calls.size() != 1 || calls[0].empty())
        return "";
    const std::string message = calls[0].back();
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 60u) << "a line too long for the box: " << line;
    return message;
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
        EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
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
        EXPECT_EQ(run_command(program_command(folder.path() + "/gfx_mode_error"), &text,
                              test_display().display.env()),
                  0);
        EXPECT_FALSE(text.empty());
        return text;
    }
};

TEST_F(UnavailableDisplayMode, ShowsTheLibraryErrorTextWordForWord)
{
    const std::string expected = library_error_text();
    StandInMessageBox box;
    Child viewer(program_command(program), test_display().display.env({box.path_entry()}));
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    EXPECT_EQ(only_message(box), expected + "\n");  // the library ends a message with a newline
    EXPECT_EQ(viewer.stdout_text(), "");
    std::cout << "message: " << expected << "\n";
}

TEST_F(UnavailableDisplayMode, WaitsForTheRealMessageBoxToBeDismissed)
{
    const TestDisplay &test = test_display();
    Child viewer(program_command(program), test.display.env());
    std::string window;
    ASSERT_EQ(run_command({"timeout", "60", "xdotool", "search", "--sync", "--class", "Xmessage"},
                          &window, test.display.env()),
              0)
        << "no message box appeared";
    window = window.substr(0, window.find('\n'));
    EXPECT_TRUE(viewer.running()) << "the program did not wait for the message box";

    run_command({"xdotool", "mousemove", "--window", window, "5", "5"}, nullptr,
                test.display.env());
    test.keyboard->tap("Return");
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
}

// Whether the display shows a message box: a window of xmessage's class.
bool message_box_shown(const XDisplay &display)
{
    Child search({"xdotool", "search", "--class", "Xmessage"}, display.env());
    search.wait_for_exit(patience);
    return !search.stdout_text().empty();
}

// kill PID, pkill, killall and a task manager signal blockca's process alone,
// not its process group: the box that it waits for must end with it all the
// same, and not stay on the screen with no program behind it.
TEST_F(UnavailableDisplayMode, StopSignalToTheViewerAloneEndsItsMessageBoxToo)
{
    const TestDisplay &test = test_display();
    keep_no_core_dumps();
    for (const StopSignal &signal : stop_signals) {
        SCOPED_TRACE(::testing::Message() << "SIG" << signal.name);
        Child viewer(program_command(program), test.display.env());
        ASSERT_TRUE(wait_until([&] { return message_box_shown(test.display); }, patience))
            << "no message box appeared; " << viewer.stderr_text();
        viewer.send_signal(signal.number);
        EXPECT_EQ(viewer.wait_for_exit(patience), 128 + signal.number) << viewer.stderr_text();
        EXPECT_TRUE(wait_until([&] { return !message_box_shown(test.display); }, patience))
            << "the message box stayed on the screen";
    }
}

TEST(BitmapsUnavailable, ShowCreationBitmapsAndExitOne)
{
    const char *sizes[] = {"FAIL_BITMAP_SIZE=", "FAIL_BITMAP_SIZE=800x300",
                           "FAIL_BITMAP_SIZE=800x600"};
    for (const char *size : sizes) {
        SCOPED_TRACE(size);
        StandInMessageBox box;
        Child viewer(
            program_command(BLOCKCA_BINARY),
            test_display().display.env(
                {box.path_entry(), std::string("LD_PRELOAD=") + NO_BITMAPS_LIBRARY, size}));
        EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
        EXPECT_EQ(only_message(box), "creation bitmaps\n");
    }
}

TEST(KeyboardUnavailable, SaysSoAndExitsOne)
{
    StandInMessageBox box;
    Child viewer(program_command(BLOCKCA_BINARY),
                 test_display().display.env(
                     {box.path_entry(), std::string("LD_PRELOAD=") + NO_KEYBOARD_LIBRARY}));
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    EXPECT_NE(only_message(box).find("keyboard"), std::string::npos);
}

TEST(ScreenTooSmall, SaysTheSizeFoundAndNeededAndExitsOne)
{
    Xvfb small("640x480x24");
    ASSERT_TRUE(small.started());
    StandInMessageBox box;
    Child viewer(program_command(BLOCKCA_BINARY), small.display().env({box.path_entry()}));
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    EXPECT_EQ(only_message(box), "The screen is 640 x 480 pixels.\n"
                                 "blockca needs at least 800 x 600 to show its whole grid.\n"
                                 "A higher resolution, or a smaller scale for a HiDPI\n"
                                 "screen, in the desktop's display settings gives it room.\n");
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
        EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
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

}  // namespace
