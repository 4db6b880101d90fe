// endings_test.cpp -- the ways the real blockca ends, on a private Xvfb: Esc
// (held with other keys, or tapped), the stop signals (in the frame loop,
// right after start, or while a window manager never maps its window), a lost
// display, and each start-up failure with its message and status.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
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

// A segment of System V shared memory as the kernel lists it.
struct Segment {
    long id = -1;
    long size = 0;
    uid_t owner = 0;
    int permissions = 0;
};

// The segments that the process made and that are still there. The library
// shares the screen's picture with the X server in one (MIT-SHM), which the
// system keeps until it is removed, even once no process uses it.
std::vector<Segment> segments_made_by(pid_t pid)
{
    std::istringstream table(read_whole_file("/proc/sysvipc/shm"));
    std::string header;
    std::getline(table, header);
    std::vector<Segment> made;
    for (std::string line; std::getline(table, line);) {
        // key shmid perms size cpid lpid nattch uid ...
        std::istringstream fields(line);
        long key, id, size, attached;
        std::string permissions;
        pid_t maker = 0, last = 0;
        uid_t owner = 0;
        if (fields >> key >> id >> permissions >> size >> maker >> last >> attached >> owner &&
            maker == pid)
            made.push_back({id, size, owner, std::stoi(permissions, nullptr, 8)});
    }
    return made;
}

int shared_memory_left_by(pid_t pid) { return static_cast<int>(segments_made_by(pid).size()); }

// The screen's segment, a byte a pixel at least: the viewer also makes a
// page of its own, for a moment, to ask the X server whether it can attach
// one. Its id is -1 while there is none.
Segment screen_segment_of(pid_t pid)
{
    for (const Segment &segment : segments_made_by(pid))
        if (segment.size >= long(DISPLAY_WIDTH) * DISPLAY_HEIGHT)
            return segment;
    return {};
}

// The configuration, in the home folder, that asks the library for a window:
// what blockca asks for itself on Wayland desktops.
const char *const in_a_window = "[graphics]\ngfx_card = XWIN\n";

// Waits for the moment that the library makes the screen's shared memory. In
// a window it does so once the window shows, still inside set_gfx_mode,
// which then goes on for a few milliseconds: those are watched closely.
bool wait_for_screen_memory(Child &viewer)
{
    const pid_t pid = viewer.pid();
    return watch_closely_until([&] { return screen_segment_of(pid).id != -1 || !viewer.running(); },
                               patience) &&
           viewer.running();
}

// ---- stop signals: at every stage, the process ends by the same signal ----

struct StopSignal {
    int number;
    const char *name;
};

const StopSignal stop_signals[] = {
    {SIGINT, "INT"}, {SIGTERM, "TERM"}, {SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}};

// The library's own handler would say so, or abort. A processor emulator
// reports a signal's core dump itself, in a line of its own that is dropped.
std::string without_emulator_line(std::string errors)
{
    const std::string emulator_line = "qemu: uncaught target signal ";
    if (under_emulator() && errors.rfind(emulator_line, 0) == 0)
        errors.erase(0, errors.find('\n') + 1);
    return errors;
}

// Whether the display shows a message box: a window of xmessage's class.
bool message_box_shown(const XDisplay &display)
{
    Child search({"xdotool", "search", "--class", "Xmessage"}, display.env());
    search.wait_for_exit(patience);
    return !search.stdout_text().empty();
}

// 64 KB of bytes from a fixed seed, as allegro.cfg: the library's reader of
// its configuration loops on these for ever, inside allegro_init. Found by
// trying the seeds from 1 up, each file beside a program that calls
// allegro_init alone: 9 of the first 40 kept it there; gdb shows the loop in
// get_config_string, called by reload_config_texts. (mt19937's numbers are
// the same everywhere, and each gives one byte.)
std::string damaged_configuration()
{
    const unsigned seed = 8;
    std::mt19937 random(seed);
    std::string bytes(64 * 1024, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Whether the process has read the whole of the file, which it holds open:
// the position of its descriptor of it, as the kernel reports it, is at the
// end. (The library keeps its configuration file open while it looks
// settings up in it.)
bool has_read_whole_file(pid_t pid, const std::string &path)
{
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    for (const auto &entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) != path)
            continue;
        std::istringstream info(read_whole_file("/proc/" + std::to_string(pid) + "/fdinfo/" +
                                                entry.path().filename().string()));
        std::string label;
        long long position = -1;
        info >> label >> position;
        if (label == "pos:" && position >= 0 && std::uintmax_t(position) >= size)
            return true;
    }
    return false;
}

// blockca, brought to one stage of its run by a test, with what keeps it
// there; and what must hold once a stop signal has ended it.
struct StagedViewer {
    std::unique_ptr<Xvfb> server;  // for the stages that need a server of their own
    std::unique_ptr<SilentXServer> silent_server;
    std::unique_ptr<TempDir> folder;
    std::unique_ptr<Child> window_manager;
    Probe probe;
    std::unique_ptr<Child> viewer;
    std::function<void(StagedViewer &)> check_after_end = [](StagedViewer &run) {
        EXPECT_EQ(without_emulator_line(run.viewer->stderr_text()), "");
    };

    void start(const std::string &program, const std::vector<std::string> &env)
    {
        viewer = std::make_unique<Child>(program_command(program), env);
    }
};

// A copy of blockca in a folder of its own, beside an allegro.cfg.
std::string program_beside(TempDir &folder, const std::string &configuration)
{
    folder.write_file("allegro.cfg", configuration);
    const std::string program = folder.path() + "/blockca";
    std::filesystem::copy_file(BLOCKCA_BINARY, program);
    return program;
}

struct Stage {
    const char *name;
    int tries;  // those that hit it at a moment of their own
    void (*reach)(StagedViewer &);
};

const Stage stages[] = {
    {"RightAfterItsStart", 5,
     [](StagedViewer &run) {
         run.start(BLOCKCA_BINARY, test_display().display.env(run.probe.env()));
         ASSERT_TRUE(run.probe.wait_until_loaded(patience)) << run.viewer->stderr_text();
     }},
    // a stuck forwarded display, or a frozen server: the library waits in
    // allegro_init for the answer to its connection's set-up
    {"ConnectingToAnXServerThatNeverAnswers", 1,
     [](StagedViewer &run) {
         run.silent_server = std::make_unique<SilentXServer>();
         ASSERT_TRUE(run.silent_server->listening());
         run.start(BLOCKCA_BINARY, {"DISPLAY=" + run.silent_server->display_name()});
         ASSERT_TRUE(run.silent_server->client_waits(patience))
             << "the viewer never connected; " << run.viewer->stderr_text();
     }},
    {"ReadingADamagedConfiguration", 1,
     [](StagedViewer &run) {
         run.folder = std::make_unique<TempDir>();
         run.folder->write_file("allegro.cfg", damaged_configuration());
         run.start(BLOCKCA_BINARY, test_display().display.env({"HOME=" + run.folder->path()}));
         const std::string configuration = run.folder->path() + "/allegro.cfg";
         Child &viewer = *run.viewer;
         ASSERT_TRUE(
             wait_until([&] { return has_read_whole_file(viewer.pid(), configuration); }, patience))
             << "the library never read the whole of allegro.cfg; " << viewer.stderr_text();
     }},
    // A window manager that never maps the viewer's window (a hung one) keeps
    // the library waiting inside set_gfx_mode, with no time limit. The
    // windowed driver, chosen in allegro.cfg, asks the window manager to map
    // its window; the full-screen one does not. The display mode was never
    // switched, so there is nothing to give back.
    {"WaitingForAWindowManagerThatNeverMapsItsWindow", 1,
     [](StagedViewer &run) {
         run.server = std::make_unique<Xvfb>();
         ASSERT_TRUE(run.server->started());
         run.folder = std::make_unique<TempDir>();
         run.folder->write_file("allegro.cfg", in_a_window);
         run.window_manager = std::make_unique<Child>(program_command(FROZEN_WINDOW_MANAGER_BINARY),
                                                      run.server->display().env());
         Child &window_manager = *run.window_manager;
         ASSERT_TRUE(
             wait_until([&] { return window_manager.stdout_text() == "ready\n"; }, patience))
             << window_manager.stderr_text();
         run.start(BLOCKCA_BINARY, run.server->display().env({"HOME=" + run.folder->path()}));
         ASSERT_TRUE(wait_until(
             [&] { return window_manager.stdout_text().find("map request") != std::string::npos; },
             patience))
             << "the viewer never asked for its window; " << run.viewer->stderr_text();
     }},
    // the window showing, the library makes its shared memory and attaches it
    // to the X server: a signal in those few milliseconds must not leave it
    // in the system
    {"SettingUpAWindowAsItsScreenMemoryIsMade", 5,
     [](StagedViewer &run) {
         run.folder = std::make_unique<TempDir>();
         run.folder->write_file("allegro.cfg", in_a_window);
         run.start(BLOCKCA_BINARY, test_display().display.env({"HOME=" + run.folder->path()}));
         ASSERT_TRUE(wait_for_screen_memory(*run.viewer))
             << "the viewer made no shared memory; " << run.viewer->stderr_text();
         run.check_after_end = [pid = run.viewer->pid()](StagedViewer &ended) {
             EXPECT_EQ(without_emulator_line(ended.viewer->stderr_text()), "");
             EXPECT_TRUE(wait_until([&] { return shared_memory_left_by(pid) == 0; }, patience))
                 << "the screen's shared memory outlived the viewer";
         };
     }},
    {"InTheFrameLoop", 5,
     [](StagedViewer &run) {
         run.start(BLOCKCA_BINARY, test_display().display.env(run.probe.env()));
         ASSERT_TRUE(run.probe.wait_for_frames(1 + std::rand() % 100, patience))
             << run.viewer->stderr_text();
         run.check_after_end = [](StagedViewer &ended) {
             EXPECT_EQ(without_emulator_line(ended.viewer->stderr_text()), "");
             EXPECT_EQ(ended.probe.state().shutdowns.load(), 1) << "the library was not shut down";
             EXPECT_EQ(ended.probe.state().late_keyboard_removals.load(), 0)
                 << "the keyboard was removed after the display";
         };
     }},
    // the server stopped (SIGSTOP): what the viewer asks of it is never
    // answered, so nothing can be given back; it says so, naming the display
    {"InTheFrameLoopWithItsXServerStopped", 1,
     [](StagedViewer &run) {
         run.server = std::make_unique<Xvfb>();
         ASSERT_TRUE(run.server->started());
         run.start(BLOCKCA_BINARY, run.server->display().env(run.probe.env()));
         ASSERT_TRUE(run.probe.wait_for_frames(20, patience)) << run.viewer->stderr_text();
         run.server->send_signal(SIGSTOP);
         Xvfb &server = *run.server;
         ASSERT_TRUE(wait_until([&] { return server.stopped(); }, patience));
         run.check_after_end = [](StagedViewer &ended) {
             ended.server->send_signal(SIGCONT);
             const std::string errors = ended.viewer->stderr_text();
             EXPECT_NE(errors.find("blockca: the X display " + ended.server->display().name +
                                   " did not answer"),
                       std::string::npos)
                 << errors;
         };
     }},
    // kill PID, pkill, killall and a task manager signal blockca's process
    // alone, not its process group: the box that it waits for must end with
    // it all the same, and not stay on the screen with no program behind it
    {"ShowingAStartUpMessageBox", 1,
     [](StagedViewer &run) {
         run.folder = std::make_unique<TempDir>();
         const std::string program = program_beside(*run.folder, "[graphics]\ngfx_card = DGA2\n");
         run.start(program, test_display().display.env());
         ASSERT_TRUE(
             wait_until([&] { return message_box_shown(test_display().display); }, patience))
             << "no message box appeared; " << run.viewer->stderr_text();
         run.check_after_end = [](StagedViewer &) {
             EXPECT_TRUE(
                 wait_until([&] { return !message_box_shown(test_display().display); }, patience))
                 << "the message box stayed on the screen";
         };
     }},
};

struct StageAndSignal {
    const Stage *stage;
    StopSignal signal;
};

std::vector<StageAndSignal> every_stage_and_signal()
{
    std::vector<StageAndSignal> cases;
    for (const Stage &stage : stages)
        for (const StopSignal &signal : stop_signals)
            cases.push_back({&stage, signal});
    return cases;
}

void PrintTo(const StageAndSignal &c, std::ostream *out)
{
    *out << "SIG" << c.signal.name << " " << c.stage->name;
}

class StopSignalAtEveryStage : public ::testing::TestWithParam<StageAndSignal> {};

// Sent to blockca's process alone, as kill PID does, the signal ends it by
// that same signal, at whatever stage it comes: the display given back where
// the display can be reached, and nothing said but where it cannot.
TEST_P(StopSignalAtEveryStage, EndsTheViewerByThatSignal)
{
    keep_no_core_dumps();
    std::srand(7);
    const Stage &stage = *GetParam().stage;
    const StopSignal &signal = GetParam().signal;
    for (int attempt = 0; attempt < stage.tries; attempt++) {
        SCOPED_TRACE(::testing::Message() << "try " << attempt);
        StagedViewer run;
        stage.reach(run);
        if (::testing::Test::HasFatalFailure())
            return;
        const auto sent = std::chrono::steady_clock::now();
        run.viewer->send_signal(signal.number);
        EXPECT_EQ(run.viewer->wait_for_exit(patience), 128 + signal.number)
            << run.viewer->stderr_text();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
        RecordProperty("seconds", std::to_string(took.count()));
        std::cout << "ended " << took.count() << " s after SIG" << signal.name << "\n";
        run.check_after_end(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StopSignalAtEveryStage,
                         ::testing::ValuesIn(every_stage_and_signal()),
                         [](const ::testing::TestParamInfo<StageAndSignal> &info) {
                             return std::string(info.param.stage->name) + "SIG" +
                                    info.param.signal.name;
                         });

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

// ---- a lost display that meets another ending ----

// An ending under way, kept there, and the status it ends the process with.
struct EndingUnderWay {
    const char *name;
    const char *screen;
    // brings the viewer on `server` into the ending, and leaves it there
    void (*begin)(Child &viewer, Probe &probe, Xvfb &server);
    int status;
};

const EndingUnderWay endings_under_way[] = {
    {"Esc", "800x600x24",
     [](Child &viewer, Probe &probe, Xvfb &server) {
         ASSERT_TRUE(probe.wait_for_frames(20, patience)) << viewer.stderr_text();
         probe.hold_the_ending();
         XTestKeyboard(server.display()).tap("Escape");
         ASSERT_TRUE(probe.wait_until_ending_held(patience)) << viewer.stderr_text();
     },
     0},
    {"SIGTERM", "800x600x24",
     [](Child &viewer, Probe &probe, Xvfb &) {
         ASSERT_TRUE(probe.wait_for_frames(20, patience)) << viewer.stderr_text();
         probe.hold_the_ending();
         viewer.send_signal(SIGTERM);
         ASSERT_TRUE(probe.wait_until_ending_held(patience)) << viewer.stderr_text();
     },
     128 + SIGTERM},
    // the screen too small for blockca: its message box waits for the user
    {"a start-up message box", "640x480x24",
     [](Child &viewer, Probe &, Xvfb &server) {
         ASSERT_TRUE(wait_until([&] { return message_box_shown(server.display()); }, patience))
             << "no message box appeared; " << viewer.stderr_text();
     },
     1},
};

// The X server goes while another ending is under way and kept there (the
// probe holds an Esc's or a stop signal's ending at its first step; the box
// waits for a click): the library's input thread meets the lost connection,
// with the library's locks held, which that ending would wait for. The
// process ends at once all the same, with that ending's status, and names the
// loss, not a server that did not answer.
TEST(DisplayLostWithinAnotherEnding, EndsAtOnceWithThatEndingsStatus)
{
    for (const EndingUnderWay &ending : endings_under_way) {
        for (int attempt = 0; attempt < 3; attempt++) {
            SCOPED_TRACE(::testing::Message() << ending.name << ", try " << attempt);
            Xvfb server(ending.screen);
            ASSERT_TRUE(server.started());
            Probe probe;
            Child viewer(program_command(BLOCKCA_BINARY), server.display().env(probe.env()));
            ending.begin(viewer, probe, server);
            if (::testing::Test::HasFatalFailure())
                return;
            const auto killed = std::chrono::steady_clock::now();
            server.send_signal(SIGKILL);
            EXPECT_EQ(viewer.wait_for_exit(patience), ending.status) << viewer.stderr_text();
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - killed;
            std::cout << "ended " << took.count() << " s after the server was killed\n";
            const std::string errors = viewer.stderr_text();
            EXPECT_NE(errors.find("blockca: lost the connection to the X display " +
                                  server.display().name + "\n"),
                      std::string::npos)
                << errors;
            EXPECT_EQ(errors.find("did not answer"), std::string::npos) << errors;
        }
    }
}

// ---- the screen's shared memory: gone with the process, however it ends ----

// blockca with the probe on the server, full screen, or in a window as
// allegro.cfg in its home folder asks.
std::unique_ptr<Child> start_viewer_on(const Xvfb &server, const Probe &probe, const TempDir &home,
                                       bool windowed)
{
    home.write_file("allegro.cfg", windowed ? in_a_window : "");
    std::vector<std::string> env = probe.env();
    env.push_back("HOME=" + home.path());
    return std::make_unique<Child>(program_command(BLOCKCA_BINARY), server.display().env(env));
}

// Where a server cannot attach the viewer's memory (in an IPC namespace of
// its own, as a container's or a sandbox's is), the library draws through a
// plain image: the same picture, and no segment at all.
TEST(SharedScreenMemory, GoesWithTheProcessHoweverItEnds)
{
    struct Ending {
        const char *name;
        bool server_in_ipc_namespace_of_its_own;
        bool in_a_window;
        bool as_the_memory_is_made;  // else once frames are shown, their picture checked
        std::function<void(Child &, Xvfb &)> end;
        int status;
    };
    const auto escape = [](Child &, Xvfb &server) {
        XTestKeyboard(server.display()).tap("Escape");
    };
    const auto lost_display = [](Child &, Xvfb &server) { server.send_signal(SIGKILL); };
    const Ending endings[] = {
        {"Esc", false, false, false, escape, 0},
        {"SIGKILL", false, false, false, [](Child &viewer, Xvfb &) { viewer.send_signal(SIGKILL); },
         128 + SIGKILL},
        {"a lost display", false, false, false, lost_display, 1},
        // while the library still sets the window up: the ending has only what
        // the run recorded to go by
        {"a lost display as the memory is made, in a window", false, true, true, lost_display, 1},
        {"Esc, the server in an IPC namespace of its own", true, false, false, escape, 0},
        {"Esc, the server in an IPC namespace of its own, in a window", true, true, false, escape,
         0},
    };
    for (const Ending &ending : endings) {
        SCOPED_TRACE(ending.name);
        Xvfb server("800x600x24", "", {},
                    ending.server_in_ipc_namespace_of_its_own ? in_ipc_namespace_of_its_own()
                                                              : std::vector<std::string>{});
        ASSERT_TRUE(server.started());
        Probe probe;
        TempDir home;
        const std::unique_ptr<Child> started =
            start_viewer_on(server, probe, home, ending.in_a_window);
        Child &viewer = *started;
        if (ending.as_the_memory_is_made) {
            ASSERT_TRUE(wait_for_screen_memory(viewer)) << viewer.stderr_text();
        } else {
            ASSERT_TRUE(probe.wait_for_frames(20, patience)) << viewer.stderr_text();
            const HeldFrame held = held_frame_shot(probe, server.display());
            EXPECT_TRUE(shows_the_picture(held.shot, held.cells));
        }
        const pid_t pid = viewer.pid();
        ASSERT_EQ(shared_memory_left_by(pid), ending.server_in_ipc_namespace_of_its_own ? 0 : 1)
            << "segments of the screen's memory while the viewer runs";
        ending.end(viewer, server);
        EXPECT_EQ(viewer.wait_for_exit(patience), ending.status) << viewer.stderr_text();
        EXPECT_EQ(viewer.stderr_text().find("X Error"), std::string::npos) << viewer.stderr_text();
        // the X server lets it go once it has seen the viewer's connection end
        EXPECT_TRUE(wait_until([&] { return shared_memory_left_by(pid) == 0; }, patience))
            << "the viewer's shared memory is still there";
    }
}

// Whether another user could attach the segment: tried as `nobody`, in a
// child of this process that becomes that user, which ends at once. The
// errno of its shmat, or 0 where it attached.
int attach_error_as_nobody(long id)
{
    const uid_t nobody = 65534;
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // this thread's own credentials, the child's only thread
        if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
            syscall(SYS_setresgid, nobody, nobody, nobody) != 0 ||
            syscall(SYS_setresuid, nobody, nobody, nobody) != 0)
            _exit(255);
        const void *at = shmat(static_cast<int>(id), nullptr, 0);
        _exit(at == reinterpret_cast<void *>(-1) ? errno : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// From the moment the library makes it, the screen's segment is its owner's
// alone: any other user could read and write the screen through one made
// 0777, even once it is marked for removal. Another user's attach is tried
// where this test runs as root, which can become one.
TEST(SharedScreenMemory, IsItsOwnersAloneFromTheMomentItIsMade)
{
    struct Moment {
        const char *name;
        bool in_a_window;  // in a window, as the memory is made; else full screen, in frames
    };
    const Moment moments[] = {{"in frames, full screen", false},
                              {"in a window, as the memory is made", true}};
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.name);
        Xvfb server;
        ASSERT_TRUE(server.started());
        Probe probe;
        TempDir home;
        const std::unique_ptr<Child> started =
            start_viewer_on(server, probe, home, moment.in_a_window);
        Child &viewer = *started;
        if (moment.in_a_window)
            ASSERT_TRUE(wait_for_screen_memory(viewer)) << viewer.stderr_text();
        else
            ASSERT_TRUE(probe.wait_for_frames(20, patience)) << viewer.stderr_text();
        const Segment segment = screen_segment_of(viewer.pid());
        ASSERT_NE(segment.id, -1) << "the library shares no memory with its server";
        EXPECT_EQ(segment.owner, geteuid());
        EXPECT_EQ(segment.permissions & 0777, 0600) << std::oct << segment.permissions;
        if (geteuid() == 0)
            EXPECT_EQ(attach_error_as_nobody(segment.id), EACCES)
                << "nobody's shmat of the screen's segment";
        else
            std::cout << "not root: nobody's attach is not tried; the permissions are\n";
        XTestKeyboard keys(server.display());
        keys.down("Escape");
        EXPECT_EQ(viewer.wait_for_exit(patience), 0) << viewer.stderr_text();
        keys.up("Escape");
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

// ---- a request that the X server fails: the one way out, status 1 ----

// However a request fails (here a detach of a segment that the server never
// attached, which the probe sends on the viewer's own connection), the viewer
// names it in its own words, gives the display back and its memory, and
// ends with status 1: never Xlib's own text and exit(), which crashed it.
TEST(FailedXRequest, EndsTheViewerNamingTheRequestWithStatusOne)
{
    struct Moment {
        const char *name;
        probe_request_moment moment;
        bool in_a_box;  // else one line on stderr
    };
    const Moment moments[] = {{"at start-up", failed_request_at_start_up, true},
                              {"in the frame loop", failed_request_next_frame, false}};
    const std::string request = "X_ShmDetach (MIT-SHM)", error = "BadShmSeg";
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.name);
        Xvfb server;
        ASSERT_TRUE(server.started());
        StandInMessageBox box;
        Probe probe;
        if (moment.moment == failed_request_at_start_up)
            probe.fail_a_request(moment.moment);
        std::vector<std::string> env = probe.env();
        env.push_back(box.path_entry());
        Child viewer(program_command(BLOCKCA_BINARY), server.display().env(env));
        const pid_t pid = viewer.pid();
        if (moment.moment == failed_request_next_frame) {
            ASSERT_TRUE(probe.wait_for_frames(20, patience)) << viewer.stderr_text();
            ASSERT_EQ(shared_memory_left_by(pid), 1) << "the library shares no memory";
            probe.fail_a_request(moment.moment);
        }
        EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
        EXPECT_TRUE(probe.failed_request_sent());
        const std::string errors = viewer.stderr_text();
        if (moment.in_a_box) {
            const std::string message = only_message(box);
            EXPECT_NE(message.find(request), std::string::npos) << message;
            EXPECT_NE(message.find(error), std::string::npos) << message;
            // the words are the box's alone (under an emulator, the stand-in
            // box's shell says on stderr that it cannot load the probe)
            EXPECT_EQ(errors.find("blockca: "), std::string::npos) << errors;
            EXPECT_EQ(errors.find("X Error"), std::string::npos) << errors;
            std::cout << "message box:\n" << message << "\n";
        } else {
            EXPECT_TRUE(box.calls().empty()) << "a message box in the frame loop";
            EXPECT_EQ(errors.rfind("blockca: ", 0), 0u) << errors;
            EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
            EXPECT_NE(errors.find(request), std::string::npos) << errors;
            EXPECT_NE(errors.find(error), std::string::npos) << errors;
            std::cout << "stderr: " << errors;
        }
        EXPECT_TRUE(wait_until([&] { return shared_memory_left_by(pid) == 0; }, patience))
            << "the viewer's shared memory is still there";
    }
}

// The X server frozen (stopped) as a set-up failure begins to give the
// display back, at the ending's first step: the bound ends the viewer, and
// says what began that ending and what its box was to say, which no box can
// show now.
TEST(ScreenTooSmall, KeepsItsWordsWhenTheDisplayFreezesInItsEnding)
{
    Xvfb small("640x480x24");
    ASSERT_TRUE(small.started());
    StandInMessageBox box;
    Probe probe;
    probe.hold_the_ending();
    std::vector<std::string> env = probe.env();
    env.push_back(box.path_entry());
    Child viewer(program_command(BLOCKCA_BINARY), small.display().env(env));
    ASSERT_TRUE(probe.wait_until_ending_held(patience)) << viewer.stderr_text();
    small.send_signal(SIGSTOP);
    ASSERT_TRUE(wait_until([&] { return small.stopped(); }, patience));
    probe.release();
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    small.send_signal(SIGCONT);
    const std::string errors = viewer.stderr_text();
    EXPECT_NE(errors.find("blockca: the X display " + small.display().name +
                          " did not answer within 2 s of a set-up failure: ending without it\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("The screen is 640 x 480 pixels.\n"
                          "blockca needs at least 800 x 600 to show its whole grid.\n"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(box.calls().empty()) << "a message box on a frozen display";
    std::cout << errors;
}

// ---- the library cannot start, or has no display: its true cause, on stderr ----

// Where blockca starts from, for one cause.
struct StartPlace {
    TempDir folder;
    std::unique_ptr<Xvfb> server;
    std::unique_ptr<Child> server_filler;  // ended before the server
    std::string program = BLOCKCA_BINARY;
    std::vector<std::string> env;
};

struct StartCause {
    const char *name;
    void (*set_up)(StartPlace &);
    std::vector<std::string> said;        // each somewhere on stderr, "FOLDER" the place's folder
    std::vector<std::string> never_said;  // none of these
};

const std::string no_server_question = "is an X server running";

// The library reads allegro.cfg beside the program, and in the home folder.
const StartCause start_causes[] = {
    {"NoDisplayNamed",
     [](StartPlace &place) { place.env = {"DISPLAY="}; },
     {"blockca: cannot start the Allegro graphics library: DISPLAY is not set\n",
      no_server_question + ", and DISPLAY set to it? (DISPLAY=not set)\n"},
     {}},
    {"NoXServerAnswers",
     [](StartPlace &place) { place.env = {"DISPLAY=unix:4093"}; },
     {"blockca: cannot start the Allegro graphics library: no X server answered at unix:4093\n",
      no_server_question + ", and DISPLAY set to it? (DISPLAY=unix:4093)\n"},
     {}},
    // it wants a key that the viewer's XAUTHORITY lacks
    {"TheXServerRefusesTheConnection",
     [](StartPlace &place) {
         write_x_authority(place.folder.path() + "/server-keys");
         place.server = std::make_unique<Xvfb>("800x600x24", place.folder.path() + "/server-keys");
         ASSERT_TRUE(place.server->started());
         place.folder.write_file("no-keys", "");
         place.env = {"DISPLAY=" + place.server->display().name,
                      "XAUTHORITY=" + place.folder.path() + "/no-keys"};
     },
     {"blockca: cannot start the Allegro graphics library: the X server at :",
      " refused the connection: ", "XAUTHORITY must name a file with the server's key"},
     {no_server_question}},
    // every client slot taken: the advice is to close some programs, and
    // nothing about keys, which would not help
    {"TheXServerIsFull",
     [](StartPlace &place) {
         const std::string fewest_slots = "64";  // Xvfb's smallest -maxclients
         place.server = std::make_unique<Xvfb>(
             "800x600x24", "", std::vector<std::string>{"-maxclients", fewest_slots});
         ASSERT_TRUE(place.server->started());
         place.server_filler = std::make_unique<Child>(program_command(FULL_X_SERVER_BINARY),
                                                       place.server->display().env());
         Child &filler = *place.server_filler;
         ASSERT_TRUE(
             wait_until([&] { return filler.stdout_text().rfind("full", 0) == 0; }, patience))
             << filler.stderr_text();
         place.env = place.server->display().env();
     },
     {" refused the connection: Maximum number of clients reached\n",
      "blockca: the X server has too many clients: closing some of the programs on its display "
      "makes room\n"},
     {no_server_question, "XAUTHORITY", "xhost"}},
    {"TheConfigurationNamesASystemDriverTheLibraryLacks",
     [](StartPlace &place) {
         place.folder.write_file("allegro.cfg", "[system]\nsystem = QQQQ\n");
         place.env = test_display().display.env({"HOME=" + place.folder.path()});
     },
     {"blockca: FOLDER/allegro.cfg names a system driver that the Allegro graphics library "
      "does not have: \"system = QQQQ\" in its [system] section"},
     {"X server", "X display"}},
    {"TheConfigurationBesideTheProgramLeavesNoDisplayDriver",
     [](StartPlace &place) {
         place.program = program_beside(place.folder, "[system]\nsystem = NONE\n");
         place.env = test_display().display.env();
     },
     {"blockca: the Allegro graphics library has no display driver: FOLDER/allegro.cfg sets "
      "\"system = NONE\" in its [system] section"},
     {"X server", "keyboard"}},
    {"TheConfigurationInTheHomeFolderLeavesNoDisplayDriver",
     [](StartPlace &place) {
         place.folder.write_file("allegro.cfg", "[system]\nsystem = NONE\n");
         place.env = test_display().display.env({"HOME=" + place.folder.path()});
     },
     {"blockca: the Allegro graphics library has no display driver: FOLDER/allegro.cfg sets "
      "\"system = NONE\" in its [system] section"},
     {"X server", "keyboard"}},
};

void PrintTo(const StartCause &cause, std::ostream *out) { *out << cause.name; }

class LibraryStart : public ::testing::TestWithParam<StartCause> {};

// Nothing can show a message box yet: the message goes to stderr, names the
// cause that the user can act on, and asks whether an X server runs only
// when none answered.
TEST_P(LibraryStart, FailsWithItsTrueCauseOnStderrAndStatusOne)
{
    StartPlace place;
    GetParam().set_up(place);
    if (::testing::Test::HasFatalFailure())
        return;
    StandInMessageBox box;
    place.env.push_back(box.path_entry());
    Child viewer(program_command(place.program), place.env);
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    const std::string errors = viewer.stderr_text();
    for (std::string said : GetParam().said) {
        const std::size_t folder = said.find("FOLDER");
        if (folder != std::string::npos)
            said.replace(folder, 6, place.folder.path());
        EXPECT_NE(errors.find(said), std::string::npos) << "not said: " << said << "\n" << errors;
    }
    for (const std::string &never : GetParam().never_said)
        EXPECT_EQ(errors.find(never), std::string::npos) << "said: " << never << "\n" << errors;
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), '\n');
    EXPECT_EQ(viewer.stdout_text(), "");
    EXPECT_TRUE(box.calls().empty()) << "a message box with no display to show it";
}

INSTANTIATE_TEST_SUITE_P(Each, LibraryStart, ::testing::ValuesIn(start_causes),
                         [](const ::testing::TestParamInfo<StartCause> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
