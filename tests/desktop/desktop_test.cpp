// desktop_test.cpp -- blockca where people run it: on a real Xorg server (the
// dummy video driver at 1920 x 1080) with the openbox window manager, and on
// Xwayland. scripts/test-desktop starts the servers: DISPLAY names the Xorg
// server, BLOCKCA_XWAYLAND_DISPLAY the Xwayland one.
//   full screen: the mode is 800 x 600 while the viewer runs, and every clean
//                ending gives back the desktop's mode and frees the keyboard
//                and the pointer; after SIGKILL, xrandr gives the mode back;
//                a short tap of each key acts;
//   windowed:    chosen in allegro.cfg, the window is managed, has its title,
//                and takes keys when it has the focus only;
//   Xwayland:    the band shows in the four colours, and Esc ends the viewer.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "running_viewer.h"

namespace {

const std::string desktop_mode = "1920x1080";
const std::string viewer_mode =
    std::to_string(DISPLAY_WIDTH) + "x" + std::to_string(DISPLAY_HEIGHT);

// What the X server's screen is doing now (see display_state.cpp).
struct DisplayState {
    std::string mode;
    bool keyboard_free = false, pointer_free = false;
};

DisplayState display_state()
{
    std::string output;
    run_command({DISPLAY_STATE_BINARY}, &output);
    DisplayState state;
    std::istringstream lines(output);
    std::string word, value;
    while (lines >> word >> value) {
        if (word == "mode")
            state.mode = value;
        else if (word == "keyboard")
            state.keyboard_free = value == "free";
        else if (word == "pointer")
            state.pointer_free = value == "free";
    }
    return state;
}

::testing::AssertionResult desktop_given_back(const DisplayState &state)
{
    if (state.mode == desktop_mode && state.keyboard_free && state.pointer_free)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "mode " << state.mode << ", keyboard " << (state.keyboard_free ? "free" : "held")
           << ", pointer " << (state.pointer_free ? "free" : "held");
}

class FullScreen : public Viewer {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop_given_back(display_state())) << "before the viewer started";
        Viewer::SetUp();
    }

    void expect_viewer_holds_the_display()
    {
        const DisplayState state = display_state();
        EXPECT_EQ(state.mode, viewer_mode);
        EXPECT_FALSE(state.keyboard_free) << "the viewer should hold the keyboard";
        EXPECT_FALSE(state.pointer_free) << "the viewer should hold the pointer";
    }
};

struct Ending {
    const char *name;
    std::function<void(Child &)> end;
    int status;
};

const Ending clean_endings[] = {
    {"Esc tapped", [](Child &) { tap_key("Escape"); }, 0},
    {"SIGINT", [](Child &viewer) { viewer.send_signal(SIGINT); }, 128 + SIGINT},
    {"SIGTERM", [](Child &viewer) { viewer.send_signal(SIGTERM); }, 128 + SIGTERM},
    {"SIGHUP", [](Child &viewer) { viewer.send_signal(SIGHUP); }, 128 + SIGHUP},
    {"SIGQUIT", [](Child &viewer) { viewer.send_signal(SIGQUIT); }, 128 + SIGQUIT},
};

void PrintTo(const Ending &ending, std::ostream *out) { *out << ending.name; }

class FullScreenEnding : public FullScreen, public ::testing::WithParamInterface<Ending> {};

TEST_P(FullScreenEnding, GivesBackTheDesktopsModeAndFreesTheKeyboardAndPointer)
{
    struct rlimit no_core = {0, 0};  // a QUIT's core dump is the signal's own; not kept here
    setrlimit(RLIMIT_CORE, &no_core);
    expect_viewer_holds_the_display();
    GetParam().end(*viewer);
    EXPECT_EQ(viewer->wait_for_exit(patience), GetParam().status) << viewer->stderr_text();
    EXPECT_TRUE(desktop_given_back(display_state())) << "after " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Endings, FullScreenEnding, ::testing::ValuesIn(clean_endings),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param.name[0] == 'E' ? "Esc" : info.param.name);
                         });

// SIGKILL gives the program no chance to switch back: the README's command
// must bring the desktop's mode back.
TEST_F(FullScreen, AfterSigkillTheModeStaysAndXrandrGivesItBack)
{
    expect_viewer_holds_the_display();
    viewer->send_signal(SIGKILL);
    EXPECT_EQ(viewer->wait_for_exit(patience), 128 + SIGKILL);
    EXPECT_EQ(display_state().mode, viewer_mode) << "the mode stays switched";
    run_command({"xrandr", "-s", "0"});
    EXPECT_TRUE(desktop_given_back(display_state()));
}

TEST_F(FullScreen, EachKeyTappedBetweenTwoFramesActsOnceInTheNextFrame)
{
    for (const KeyOperation &op : key_operations)
        expect_tap_acts_once_in_the_next_frame(op);
    tap_key("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0);
}

// The X window that shows `title`, or "" after `patience`.
std::string window_named(const std::string &title)
{
    std::string windows;
    wait_until(
        [&] {
            Child search({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            search.wait_for_exit(patience);
            windows = search.stdout_text();
            return !windows.empty();
        },
        patience);
    return windows.substr(0, windows.find('\n'));
}

// blockca copied beside an allegro.cfg that asks for a window.
class Windowed : public Viewer {
protected:
    TempDir folder;

    void SetUp() override
    {
        folder.write_file("allegro.cfg", "[graphics]\ngfx_card = XWIN\n");
        const std::string program = folder.path() + "/blockca";
        std::filesystem::copy_file(BLOCKCA_BINARY, program);
        start_viewer(program_command(program));
    }
};

TEST_F(Windowed, IsAManagedWindowWithItsTitleThatTakesKeysWhenFocused)
{
    const std::string window = window_named("blockca");
    ASSERT_FALSE(window.empty()) << "no visible window titled blockca";
    EXPECT_EQ(display_state().mode, desktop_mode) << "a window needs no mode of its own";

    // another window has the focus: a key goes to it, not to the viewer
    Child other({"xmessage", "-name", "other", "another window"});
    const std::string other_window = window_named("other");
    ASSERT_FALSE(other_window.empty());
    run_command({"xdotool", "windowactivate", "--sync", other_window});
    const probe_count unfocused = probe.frames();
    tap_key("F2");
    wait_frames(100);
    for (const FrameInfo &f : probe.frames_since(unfocused))
        EXPECT_EQ(f.draws, 0) << "frame " << f.frame << " acted on a key meant for another window";

    run_command({"xdotool", "windowactivate", "--sync", window});
    for (const KeyOperation &op : key_operations)
        expect_tap_acts_once_in_the_next_frame(op);
    tap_key("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0);
}

// Points DISPLAY, for this test program and the commands it runs, at another
// server while it lives.
class DisplayPointedAt {
public:
    explicit DisplayPointedAt(const std::string &display) : saved_(std::getenv("DISPLAY"))
    {
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~DisplayPointedAt() { setenv("DISPLAY", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// The window of a given size, from the server's window tree, or "".
std::string window_sized(int width, int height)
{
    std::string tree;
    run_command({"xwininfo", "-root", "-tree"}, &tree);
    const std::string size = " " + std::to_string(width) + "x" + std::to_string(height) + "+";
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(size) != std::string::npos) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            return id;
        }
    }
    return "";
}

// Xwayland cannot switch the mode: the picture sits in the top-left corner of
// a black window the size of the output, and the root window cannot be read.
class Xwayland : public Viewer {
protected:
    std::unique_ptr<DisplayPointedAt> display;

    void SetUp() override
    {
        const char *xwayland = std::getenv("BLOCKCA_XWAYLAND_DISPLAY");
        if (xwayland == nullptr || xwayland[0] == '\0')
            GTEST_SKIP() << "BLOCKCA_XWAYLAND_DISPLAY is not set: scripts/test-desktop sets it";
        display = std::make_unique<DisplayPointedAt>(xwayland);
        Viewer::SetUp();
    }
    void TearDown() override
    {
        Viewer::TearDown();
        display.reset();
    }
};

TEST_F(Xwayland, ShowsTheBandInTheFourColoursAndEndsOnEsc)
{
    const std::string picture = window_sized(DISPLAY_WIDTH, DISPLAY_HEIGHT);
    ASSERT_FALSE(picture.empty()) << "no " << viewer_mode << " window";
    const HeldFrame frame = frame_shot(picture);
    EXPECT_TRUE(shows_cells_in_their_colours(frame.shot, frame.cells));
    const ColourCounts band = band_colours(frame.shot);
    for (long count : {band.black, band.red, band.green, band.blue})
        EXPECT_GT(count, 0) << band;
    tap_key("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0);
}

}  // namespace
