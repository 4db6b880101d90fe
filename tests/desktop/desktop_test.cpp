// desktop_test.cpp -- blockca on the desktop that scripts/test-desktop has
// started, typed on through that desktop's own keyboard:
//   on Xorg (openbox, GNOME Shell or KDE Plasma): full screen at 800 x 600
//     with the keyboard and pointer held, all given back at every clean
//     ending, xrandr after SIGKILL; a window when allegro.cfg asks, which takes
//     keys only when it has the focus;
//   under Xwayland (GNOME Shell, KDE Plasma, sway): a managed 800 x 600
//     window, not full screen, which gets the keys, and which GNOME Shell
//     matches to blockca's menu entry;
//   everywhere: the first key to a new window, Esc, each key's tap, the close
//     button of a window, and the stop signals; on sway, the picture as the
//     compositor shows it (grim), and the message on a scaled output.
// BLOCKCA_DESKTOP names the desktop, BLOCKCA_DESKTOP_SESSION a file of the
// session's environment entries (DISPLAY, XAUTHORITY, WAYLAND_DISPLAY, ...).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checked_environment.h"
#include "running_viewer.h"

namespace {

enum class KeyboardKind { x_test, mutter, wayland };

struct Desktop {
    const char *name;
    bool xwayland;  // X programs run on Xwayland under a Wayland compositor
    KeyboardKind keyboard;
    bool gnome_shell;  // GNOME Shell, which shows its overview when it starts
};

const Desktop desktops[] = {
    {"xorg-openbox", false, KeyboardKind::x_test, false},
    {"xorg-gnome", false, KeyboardKind::mutter, true},
    // KWin offers no keyboard of its own on X11: keys go through the server's
    {"xorg-kde", false, KeyboardKind::x_test, false},
    {"gnome-wayland", true, KeyboardKind::mutter, true},
    {"kde-wayland", true, KeyboardKind::wayland, false},
    {"sway", true, KeyboardKind::wayland, false},
};

// The desktop the script started, and its session's environment.
struct Session {
    const Desktop *desktop = nullptr;
    std::map<std::string, std::string> env;

    std::vector<std::string> entries(const std::vector<const char *> &names) const
    {
        std::vector<std::string> result;
        for (const char *name : names) {
            const auto found = env.find(name);
            result.push_back(std::string(name) + "=" + (found == env.end() ? "" : found->second));
        }
        return result;
    }
    // what reaches the compositor, and the session's bus
    std::vector<std::string> wayland_env() const
    {
        return entries({"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"});
    }
};

Session session;

// The X server's input devices, as `xinput list --name-only` names them, or
// why it named none. Xwayland adds "xwayland-keyboard" once the compositor's
// seat has a keyboard, which a remote keyboard gives it only with its first
// key: mutter adds the remote keyboard at the first press that it is sent.
std::string input_devices(const XDisplay &display)
{
    Child xinput({"xinput", "list", "--name-only"}, display.env());
    const int status = xinput.wait_for_exit(patience);
    if (status == -1)
        return "none: the X server did not answer xinput";
    if (status != 0)
        return "none: xinput ended with status " + std::to_string(status) + ": " +
               xinput.stderr_text();
    return xinput.stdout_text();
}

bool overview_active()
{
    std::string reply;
    run_command({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path",
                 "/org/gnome/Shell", "--method", "org.freedesktop.DBus.Properties.Get",
                 "org.gnome.Shell", "OverviewActive"},
                &reply, session.wayland_env());
    return reply.find("true") != std::string::npos;
}

// GNOME Shell shows its overview when it starts (scripts/test-desktop waits
// for it), and the keys go to it until it closes. A user closes it with Esc
// before starting a program from a terminal, as the first of the tests does.
void close_startup_overview(Keyboard &keys)
{
    ASSERT_TRUE(wait_until(
        [&] {
            if (!overview_active())
                return true;
            keys.tap("Escape");
            return false;
        },
        patience))
        << "Esc did not close GNOME Shell's overview";
}

class DesktopEnvironment : public CheckedEnvironment {
public:
    void TearDown() override { test_display().keyboard.reset(); }

protected:
    void set_up() override
    {
        const char *name = std::getenv("BLOCKCA_DESKTOP");
        const char *file = std::getenv("BLOCKCA_DESKTOP_SESSION");
        ASSERT_TRUE(name != nullptr && file != nullptr)
            << "BLOCKCA_DESKTOP and BLOCKCA_DESKTOP_SESSION are not set: scripts/test-desktop "
               "sets them";
        for (const Desktop &desktop : desktops)
            if (desktop.name == std::string(name))
                session.desktop = &desktop;
        ASSERT_NE(session.desktop, nullptr) << "no such desktop: " << name;
        std::istringstream lines(read_whole_file(file));
        for (std::string line; std::getline(lines, line);) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                session.env[line.substr(0, equals)] = line.substr(equals + 1);
        }
        ASSERT_FALSE(session.env["DISPLAY"].empty()) << "no DISPLAY in " << file;
        forget_inherited_displays();

        TestDisplay &test = test_display();
        test.display = {session.env["DISPLAY"], session.env["XAUTHORITY"]};
        switch (session.desktop->keyboard) {
        case KeyboardKind::x_test:
            test.keyboard = std::make_unique<HelperKeyboard>(
                std::vector<std::string>{XTEST_KEYBOARD_BINARY}, test.display.env());
            break;
        case KeyboardKind::mutter:
            test.keyboard = std::make_unique<HelperKeyboard>(
                std::vector<std::string>{MUTTER_KEYBOARD_BINARY}, session.wayland_env());
            break;
        case KeyboardKind::wayland:
            test.keyboard = std::make_unique<HelperKeyboard>(
                std::vector<std::string>{WAYLAND_KEYBOARD_BINARY}, session.wayland_env());
            break;
        }
        // the first key of a new remote keyboard reaches Xwayland as a release
        // only: a Shift tap takes that place, and gives the seat its keyboard
        test.keyboard->tap("Shift_L");
        if (session.desktop->xwayland) {
            std::string devices;
            ASSERT_TRUE(wait_until(
                [&] {
                    devices = input_devices(test.display);
                    return devices.find("xwayland-keyboard") != std::string::npos;
                },
                patience))
                << "the desktop's keyboard never reached Xwayland, whose input devices are: "
                << devices;
        }
        if (session.desktop->gnome_shell)
            close_startup_overview(*test.keyboard);
    }
};

const auto *const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

const std::string desktop_mode = "1920x1080";
const std::string viewer_mode =
    std::to_string(DISPLAY_WIDTH) + "x" + std::to_string(DISPLAY_HEIGHT);

// What the X server's screen is doing now (see display_state.cpp).
struct DisplayState {
    std::string mode;
    bool keyboard_free = false, pointer_free = false;
};

DisplayState display_state(const XDisplay &display, const std::string &what = "")
{
    std::string output;
    std::vector<std::string> command{DISPLAY_STATE_BINARY};
    if (!what.empty())
        command.push_back(what);
    run_command(command, &output, display.env());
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

// The visible X window of the program named `name` (the instance name of its
// class, as blockca's "blockca" or xmessage's -name), or "" after `patience`.
// By class, not title: since mutter 48 a client of GNOME's own draws each X
// window's frame, in a window of its own that bears the same title.
std::string window_named(const XDisplay &display, const std::string &name)
{
    std::string windows;
    wait_until(
        [&] {
            Child search({"xdotool", "search", "--onlyvisible", "--classname", "^" + name + "$"},
                         display.env());
            search.wait_for_exit(patience);
            windows = search.stdout_text();
            return !windows.empty();
        },
        patience);
    return windows.substr(0, windows.find('\n'));
}

// A window's place on the screen and its size, from xwininfo.
struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
};

Geometry window_geometry(const XDisplay &display, const std::string &window)
{
    std::string output;
    run_command({"xwininfo", "-id", window}, &output, display.env());
    Geometry geometry;
    const std::pair<const char *, int *> fields[] = {{"Absolute upper-left X:", &geometry.x},
                                                     {"Absolute upper-left Y:", &geometry.y},
                                                     {"Width:", &geometry.width},
                                                     {"Height:", &geometry.height}};
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        for (const auto &[label, value] : fields)
            if (line.find(label) != std::string::npos)
                *value = std::stoi(line.substr(line.find(label) + std::strlen(label)));
    return geometry;
}

bool is_viewable(const XDisplay &display, const std::string &window)
{
    std::string info;
    run_command({"xwininfo", "-id", window}, &info, display.env());
    return info.find("Map State: IsViewable") != std::string::npos;
}

// The first window of the display's size in the server's window tree that is
// on the screen, or "": the viewer's own, which shows its picture. (A
// compositing window manager shows it on the screen a little later, so the
// screen may still show the frame before.)
std::string picture_window(const XDisplay &display)
{
    std::string tree;
    run_command({"xwininfo", "-root", "-tree"}, &tree, display.env());
    const std::string size = " " + viewer_mode + "+";
    std::istringstream lines(tree);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(size) != std::string::npos) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            if (is_viewable(display, id))
                return id;
        }
    }
    return "";
}

bool is_full_screen(const XDisplay &display, const std::string &window)
{
    std::string state;
    run_command({"xprop", "-id", window, "_NET_WM_STATE"}, &state, display.env());
    return state.find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

bool on_sway() { return session.desktop->name == std::string("sway"); }

// swaymsg's command on the X windows of the program named `name`, once sway
// knows them: a window that X has mapped may not be in sway's tree yet.
void sway_command(const std::string &name, const std::string &command)
{
    const std::vector<std::string> argv = {"swaymsg", "[instance=\"^" + name + "$\"] " + command};
    const bool done = wait_until(
        [&] {
            Child swaymsg(argv, session.entries({"XDG_RUNTIME_DIR", "SWAYSOCK"}));
            return swaymsg.wait_for_exit(patience) == 0;
        },
        patience);
    ASSERT_TRUE(done) << "swaymsg never found the windows named " << name;
}

// The window of the program named `name` (X window `window`) is given the
// focus, as a click on it would: through EWMH's _NET_ACTIVE_WINDOW, or on
// sway, which does not take that from other programs, through its own command.
void focus_window(const XDisplay &display, const std::string &window, const std::string &name)
{
    if (!on_sway()) {
        run_command({"xdotool", "windowactivate", "--sync", window}, nullptr, display.env());
        return;
    }
    sway_command(name, "focus");
    // sway has given its seat's focus to the window once swaymsg returns, but
    // gives X its input focus through its own X connection: a key typed
    // before X has taken that would go to the window before. sway sets the
    // input focus, then _NET_ACTIVE_WINDOW, and X handles a client's requests
    // in their order.
    std::string active;
    const bool taken = wait_until(
        [&] {
            Child query({"xdotool", "getactivewindow"}, display.env());
            query.wait_for_exit(patience);
            active = query.stdout_text();
            return active == window + "\n";
        },
        patience);
    ASSERT_TRUE(taken) << "X never made the window named " << name << " (" << window
                       << ") the active one; it is " << active;
}

// The window of the program named `name` (X window `window`) is moved to
// (x, y) on the screen, above the others: sway, which tiles a new window,
// floats it first.
void move_window(const XDisplay &display, const std::string &window, const std::string &name, int x,
                 int y)
{
    if (on_sway())
        sway_command(name, "floating enable, move absolute position " + std::to_string(x) + " " +
                               std::to_string(y));
    else
        run_command(
            {"xdotool", "windowmove", "--sync", window, std::to_string(x), std::to_string(y)},
            nullptr, display.env());
    focus_window(display, window, name);
}

// The window manager's close request for the window of the program named
// `name`, as its close button sends it: EWMH's _NET_CLOSE_WINDOW, or on sway,
// which has no close buttons, its kill command.
void click_close_button(const XDisplay &display, const std::string &name)
{
    if (on_sway()) {
        sway_command(name, "kill");
        return;
    }
    const std::string window = window_named(display, name);
    ASSERT_FALSE(window.empty()) << "no visible window of " << name;
    run_command({"wmctrl", "-i", "-c", window}, nullptr, display.env());
}

// What X, the window manager, blockca and sway say of blockca's window, read
// when a test has failed. On sway, about 1 fresh session in 200 never shows
// a new X window: X has it viewable, sway's window manager has set its
// WM_STATE, blockca draws into it, and sway's tree has no view for it at all.
// That is wlroots' known fault (docs/TESTING.md), not blockca's.
struct ViewerWindowState {
    std::string window;  // its X id, or "" if X has none
    bool viewable = false;
    bool wm_state_normal = false;  // the window manager manages it, and shows it
    probe_count frames = 0;        // blockca has drawn them
    bool in_sway_tree = false;

    bool is_wlroots_known_fault() const
    {
        return viewable && wm_state_normal && frames > 0 && !in_sway_tree;
    }
    std::string words() const
    {
        if (window.empty())
            return "X has no window of blockca's";
        std::ostringstream out;
        out << "X has blockca's window " << window << (viewable ? " viewable" : " not viewable")
            << ", its WM_STATE " << (wm_state_normal ? "Normal" : "not Normal")
            << ", blockca has drawn " << frames << " frames";
        if (on_sway())
            out << ", and sway's tree has " << (in_sway_tree ? "a view" : "no view") << " for it";
        return out.str();
    }
};

ViewerWindowState viewer_window_state(const XDisplay &display, const Probe &probe)
{
    ViewerWindowState state;
    state.frames = probe.frames();
    Child search({"xdotool", "search", "--classname", "^blockca$"}, display.env());
    search.wait_for_exit(patience);
    state.window = search.stdout_text().substr(0, search.stdout_text().find('\n'));
    if (state.window.empty())
        return state;
    state.viewable = is_viewable(display, state.window);
    std::string wm_state;
    run_command({"xprop", "-id", state.window, "WM_STATE"}, &wm_state, display.env());
    state.wm_state_normal = wm_state.find("window state: Normal") != std::string::npos;
    if (on_sway()) {
        std::string json, found;
        run_command({"swaymsg", "-t", "get_tree", "-r"}, &json,
                    session.entries({"XDG_RUNTIME_DIR", "SWAYSOCK"}));
        TempDir folder;
        folder.write_file("tree.json", json);
        run_command({"jq", "-r",
                     ".. | objects | select(.window? == " +
                         std::to_string(std::stol(state.window)) + ") | .id",
                     folder.path() + "/tree.json"},
                    &found);
        state.in_sway_tree = !found.empty();
    }
    return state;
}

// The running test's name, as ctest knows it: SUITE.NAME.
std::string running_test_name()
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// For a test that has failed: if it ran on sway, with blockca's window in
// the state of wlroots' known fault, says so, and names itself and the fault
// to scripts/test-desktop, in a line of the file that
// BLOCKCA_KNOWN_FAULT_FILE names: if every test of the session that failed
// did, the layer runs those tests alone once more, in a fresh session. Any
// other failure stands as it is.
void name_wlroots_fault_if_met(const XDisplay &display, const Probe &probe)
{
    if (!on_sway())
        return;
    const ViewerWindowState state = viewer_window_state(display, probe);
    if (!state.is_wlroots_known_fault())
        return;
    if (const char *file = std::getenv("BLOCKCA_KNOWN_FAULT_FILE"))
        std::ofstream(file, std::ios::app)
            << running_test_name()
            << ": wlroots' known fault: sway never shows a new X window that it manages\n";
    ADD_FAILURE() << "this failed in the state of wlroots' known fault, not blockca's "
                     "(docs/TESTING.md): "
                  << state.words();
}

// blockca as a user starts it on this desktop.
class OnTheDesktop : public Viewer {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop_given_back(display_state(display))) << "before the viewer started";
        Viewer::SetUp();
    }
    void TearDown() override
    {
        if (HasFailure())
            name_wlroots_fault_if_met(display, probe);
        Viewer::TearDown();
    }

    // Full screen on Xorg, holding the mode, the keyboard and the pointer; a
    // managed window of the mode's size under Xwayland, which leaves them.
    void expect_the_desktops_own_way_of_showing_it()
    {
        const DisplayState state = display_state(display);
        if (!session.desktop->xwayland) {
            EXPECT_EQ(state.mode, viewer_mode);
            EXPECT_FALSE(state.keyboard_free) << "the viewer should hold the keyboard";
            EXPECT_FALSE(state.pointer_free) << "the viewer should hold the pointer";
            return;
        }
        EXPECT_TRUE(desktop_given_back(state)) << "a window takes nothing from the desktop";
        const std::string window = window_named(display, "blockca");
        ASSERT_FALSE(window.empty()) << "no visible window of blockca";
        const Geometry geometry = window_geometry(display, window);
        EXPECT_EQ(geometry.width, DISPLAY_WIDTH);
        EXPECT_EQ(geometry.height, DISPLAY_HEIGHT);
        EXPECT_FALSE(is_full_screen(display, window));
    }
};

// Whether blockca takes the keys now: its window has the focus, as the
// window manager reports it (EWMH's _NET_ACTIVE_WINDOW), or on Xorg its full
// screen holds the keyboard. The full screen grabs the keyboard before it
// switches the mode; a grab made to look, sooner, would make its own grab
// fail, and blockca fall back to a window.
bool blockca_takes_the_keys(const XDisplay &display)
{
    if (!session.desktop->xwayland)
        return display_state(display, "mode").mode == viewer_mode &&
               !display_state(display).keyboard_free;
    Child window({"xdotool", "search", "--onlyvisible", "--classname", "^blockca$"}, display.env());
    Child active({"xdotool", "getactivewindow"}, display.env());
    window.wait_for_exit(patience);
    active.wait_for_exit(patience);
    return !window.stdout_text().empty() && active.stdout_text() == window.stdout_text();
}

// Whether the X server holds a picture of blockca's in its window: the grid
// band is no longer all black.
bool blockca_shows_a_picture(const XDisplay &display)
{
    const std::string window = window_named(display, "blockca");
    if (window.empty())
        return false;
    const Screenshot shot = take_screenshot(display, window);
    return shot.width >= DISPLAY_WIDTH && shot.height >= DISPLAY_HEIGHT &&
           band_black_pixels(shot) < long(shot.width) * GRID_HEIGHT;
}

// With BLOCKCA_KEEP_FIRST_WINDOW_UNMAPPED set, the test unmaps blockca's
// window as soon as X has it, and so brings about another state than the
// known fault's: to prove that it runs the test once more in that state
// alone.
void keep_unmapped_if_asked(const XDisplay &display)
{
    if (std::getenv("BLOCKCA_KEEP_FIRST_WINDOW_UNMAPPED") == nullptr)
        return;
    const std::string window = window_named(display, "blockca");
    ASSERT_FALSE(window.empty()) << "no window of blockca's to keep unmapped";
    run_command({"xdotool", "windowunmap", "--sync", window}, nullptr, display.env());
}

// A user starts blockca and, once its window shows the picture, types Esc,
// doing nothing to the window first: the desktop must give the new window the
// focus, and the key must reach it. scripts/test-desktop runs this alone in
// fresh sessions.
//
// Under Xwayland the focus comes first, and a key typed at once may go
// nowhere: the compositor knows the window's surface only once Xwayland has
// given it the window's first picture, and sends the keys to no one until
// then (mutter's focus log: "Focus change has no effect, because there is no
// matching wayland surface"). A user sees the window only then too: so the
// test waits until the X server holds blockca's picture.
TEST(FirstKey, ReachesTheNewWindowWithNothingDoneToItFirst)
{
    const TestDisplay &test = test_display();
    Probe probe;
    Child viewer(program_command(BLOCKCA_BINARY), test.display.env(probe.env()));
    keep_unmapped_if_asked(test.display);
    if (!wait_until([&] { return blockca_takes_the_keys(test.display); }, patience)) {
        ADD_FAILURE() << "blockca's new window never got the focus: "
                      << viewer_window_state(test.display, probe).words() << "; "
                      << viewer.stderr_text();
        name_wlroots_fault_if_met(test.display, probe);
        return;
    }
    if (session.desktop->xwayland) {
        ASSERT_TRUE(wait_until([&] { return blockca_shows_a_picture(test.display); }, patience))
            << "blockca's window never showed its picture; " << viewer.stderr_text();
    }
    test.keyboard->tap("Escape");
    EXPECT_EQ(viewer.wait_for_exit(patience), 0)
        << "the first key, Esc, did not end it; the library reported " << probe.releases("Escape")
        << " release(s) of Esc";
}

// blockca in a window on GNOME Shell: on Wayland, where it has one by default.
// (On Xorg its full screen is a window that no window manager manages, and
// that no list shows.)
class OnGnomeShell : public OnTheDesktop {
protected:
    void SetUp() override
    {
        if (!session.desktop->gnome_shell || !session.desktop->xwayland)
            GTEST_SKIP() << "GNOME Shell on Wayland";
        OnTheDesktop::SetUp();
    }
};

// GNOME Shell matches a window to its program's menu entry by the window's
// class: its top bar and its list of running apps then show the entry's name
// and icon.
TEST_F(OnGnomeShell, MatchesItsWindowToItsMenuEntry)
{
    std::string windows, app;
    const bool listed = wait_until(
        [&] {
            run_command({SHELL_WINDOWS_BINARY}, &windows, session.wayland_env());
            std::istringstream lines(windows);
            for (std::string line; std::getline(lines, line);)
                if (line.find("\tBlockca\t") != std::string::npos)
                    app = line.substr(0, line.find('\t'));
            return !app.empty();
        },
        patience);
    ASSERT_TRUE(listed) << "no window of class Blockca in the shell's list:\n" << windows;
    EXPECT_EQ(app, "blockca.desktop");
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
}

TEST_F(OnTheDesktop, ShowsTheWholePictureAndEndsWithStatusZeroOnEsc)
{
    expect_the_desktops_own_way_of_showing_it();
    const std::string window = picture_window(display);
    ASSERT_FALSE(window.empty()) << "no " << viewer_mode << " window";
    const HeldFrame frame = frame_shot(window);
    EXPECT_TRUE(shows_the_picture(frame.shot, frame.cells));
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
    EXPECT_TRUE(desktop_given_back(display_state(display)));
}

TEST_F(OnTheDesktop, EachKeyTappedBetweenTwoFramesActsOnceInTheNextFrame)
{
    for (const KeyOperation &op : key_operations)
        expect_tap_acts_once_in_the_next_frame(op);
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
}

struct Ending {
    const char *name;
    std::function<void(Keyboard &, Child &)> end;
    int status;
};

const Ending endings[] = {
    {"Esc", [](Keyboard &keys, Child &) { keys.tap("Escape"); }, 0},
    {"SIGINT", [](Keyboard &, Child &viewer) { viewer.send_signal(SIGINT); }, 128 + SIGINT},
    {"SIGTERM", [](Keyboard &, Child &viewer) { viewer.send_signal(SIGTERM); }, 128 + SIGTERM},
    {"SIGHUP", [](Keyboard &, Child &viewer) { viewer.send_signal(SIGHUP); }, 128 + SIGHUP},
    {"SIGQUIT", [](Keyboard &, Child &viewer) { viewer.send_signal(SIGQUIT); }, 128 + SIGQUIT},
};

void PrintTo(const Ending &ending, std::ostream *out) { *out << ending.name; }

class Ends : public OnTheDesktop, public ::testing::WithParamInterface<Ending> {};

TEST_P(Ends, GivingBackTheDesktopsModeKeyboardAndPointer)
{
    keep_no_core_dumps();
    expect_the_desktops_own_way_of_showing_it();
    GetParam().end(keys, *viewer);
    EXPECT_EQ(viewer->wait_for_exit(patience), GetParam().status) << viewer->stderr_text();
    EXPECT_TRUE(desktop_given_back(display_state(display))) << "after " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Each, Ends, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending> &info) {
                             return std::string(info.param.name);
                         });

// A plain window of the size given, of the program named `name`, once it has
// drawn it (prop_window.cpp, which says why it waits to draw).
std::unique_ptr<Child> show_prop_window(const XDisplay &display, const std::string &name, int width,
                                        int height)
{
    std::vector<std::string> argv = {PROP_WINDOW_BINARY, name, std::to_string(width),
                                     std::to_string(height)};
    if (on_sway())
        argv.push_back("--after-wm");
    auto prop = std::make_unique<Child>(argv, display.env());
    Child &shown = *prop;
    EXPECT_TRUE(wait_until([&] { return shown.stdout_text() == "shown\n"; }, patience))
        << "the window named " << name << " was never drawn: " << shown.stderr_text();
    return prop;
}

// blockca in a window: by default under Xwayland, through allegro.cfg on Xorg.
class InAWindow : public Viewer {
protected:
    TempDir folder;

    void SetUp() override
    {
        if (session.desktop->xwayland) {
            Viewer::SetUp();
            return;
        }
        folder.write_file("allegro.cfg", "[graphics]\ngfx_card = XWIN\n");
        const std::string program = folder.path() + "/blockca";
        std::filesystem::copy_file(BLOCKCA_BINARY, program);
        start_viewer(program_command(program));
    }
    void TearDown() override
    {
        if (HasFailure())
            name_wlroots_fault_if_met(display, probe);
        Viewer::TearDown();
    }
};

TEST_F(InAWindow, EndsWithStatusZeroFromItsCloseButton)
{
    ASSERT_FALSE(window_named(display, "blockca").empty()) << "no visible window of blockca";
    EXPECT_EQ(display_state(display).mode, desktop_mode) << "a window needs no mode of its own";
    click_close_button(display, "blockca");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
}

TEST_F(InAWindow, TakesKeysOnlyWhenItHasTheFocus)
{
    const std::string window = window_named(display, "blockca");
    ASSERT_FALSE(window.empty()) << "no visible window of blockca";

    // another window has the focus: a key goes to it, not to the viewer
    const std::unique_ptr<Child> other = show_prop_window(display, "other", 400, 300);
    const std::string other_window = window_named(display, "other");
    ASSERT_FALSE(other_window.empty());
    focus_window(display, other_window, "other");
    const probe_count unfocused = probe.frames();
    keys.tap("F2");
    wait_frames(100);
    for (const FrameInfo &f : probe.frames_since(unfocused))
        EXPECT_EQ(f.draws, 0) << "frame " << f.frame << " acted on a key meant for another window";

    focus_window(display, window, "blockca");
    for (const KeyOperation &op : key_operations)
        expect_tap_acts_once_in_the_next_frame(op);
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
}

// The picture window shows exactly `cells` within `patience`: a repaint that
// the test has brought about may take a moment to land.
::testing::AssertionResult comes_to_show(const XDisplay &display, const std::string &window,
                                         const std::vector<std::uint8_t> &cells)
{
    ::testing::AssertionResult shown = ::testing::AssertionFailure();
    wait_until(
        [&] { return bool(shown = shows_the_picture(take_screenshot(display, window), cells)); },
        patience);
    return shown;
}

// Held between two frames, so that no frame can draw it again, the window is
// covered by another and uncovered, then minimised and restored: what the
// window shows then comes from the library's own copy of the screen, which
// must hold the whole picture, margins included, though only the band is
// sent each frame.
TEST_F(InAWindow, ShowsItsWholePictureAgainAfterBeingCoveredOrMinimised)
{
    const std::string window = window_named(display, "blockca");
    ASSERT_FALSE(window.empty()) << "no visible window of blockca";
    const std::string picture = picture_window(display);
    ASSERT_FALSE(picture.empty());
    ASSERT_TRUE(probe.hold(patience));
    const std::vector<std::uint8_t> cells = probe.held_cells();
    ASSERT_TRUE(comes_to_show(display, picture, cells)) << "before";

    const std::unique_ptr<Child> other =
        show_prop_window(display, "cover", DISPLAY_WIDTH, DISPLAY_HEIGHT);
    const std::string cover = window_named(display, "cover");
    ASSERT_FALSE(cover.empty());
    const Geometry place = window_geometry(display, picture);
    move_window(display, cover, "cover", place.x, place.y);
    other->send_signal(SIGTERM);
    other->wait_for_exit(patience);
    EXPECT_TRUE(comes_to_show(display, picture, cells)) << "after being covered";

    if (!on_sway()) {  // sway has no minimised windows
        run_command({"xdotool", "windowminimize", "--sync", window}, nullptr, display.env());
        focus_window(display, window, "blockca");
        // KWin makes a minimised window the active one a moment before it
        // maps it again: a picture of it taken then fails, as X has none of
        // a window that is not viewable
        ASSERT_TRUE(wait_until([&] { return is_viewable(display, picture); }, patience))
            << "the window was made active but never shown again";
        EXPECT_TRUE(comes_to_show(display, picture, cells)) << "after being minimised";
    }
    probe.release();
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
}

// ---- the README's remedies: what it tells users to do, still working ----
//
// These prove the X server's and xrandr's behaviour that the README's
// advice rests on, not blockca's: their suite is ReadmeRemedy, their label
// readme-remedy (tests/desktop/CMakeLists.txt), and each failure says which
// remedy has stopped working.

// SIGKILL gives the program no chance to switch back: each of the README's
// ways must bring the desktop's mode back.
struct ModeBack {
    const char *name;
    const char *remedy;  // as the README gives it
    std::function<void(const XDisplay &)> bring_back;
};

const ModeBack ways_to_bring_the_mode_back[] = {
    {"XrandrSizeZero", "xrandr -s 0",
     [](const XDisplay &display) {
         run_command({"xrandr", "-s", "0"}, nullptr, display.env());
     }},
    {"PlainXrandr", "a plain xrandr",
     [](const XDisplay &display) { run_command({"xrandr"}, nullptr, display.env()); }},
    {"BlockcaAgainEndedWithEsc", "blockca started again and ended with Esc",
     [](const XDisplay &display) {
         Probe probe;
         Child again(program_command(BLOCKCA_BINARY), display.env(probe.env()));
         ASSERT_TRUE(probe.wait_for_frames(20, patience)) << again.stderr_text();
         test_display().keyboard->tap("Escape");
         EXPECT_EQ(again.wait_for_exit(patience), 0);
     }},
};

void PrintTo(const ModeBack &way, std::ostream *out) { *out << way.name; }

class AfterSigkill : public OnTheDesktop, public ::testing::WithParamInterface<ModeBack> {
protected:
    void SetUp() override
    {
        if (session.desktop->xwayland)
            GTEST_SKIP() << "Xwayland switches no mode for the desktop";
        OnTheDesktop::SetUp();
    }
};

TEST_P(AfterSigkill, TheModeStaysUntilBroughtBack)
{
    expect_the_desktops_own_way_of_showing_it();
    viewer->send_signal(SIGKILL);
    EXPECT_EQ(viewer->wait_for_exit(patience), 128 + SIGKILL) << viewer->stderr_text();
    EXPECT_EQ(display_state(display).mode, viewer_mode)
        << "after kill -9 the mode no longer stays switched, as the README says it does";
    GetParam().bring_back(display);
    EXPECT_TRUE(desktop_given_back(display_state(display)))
        << "the README's remedy after kill -9, " << GetParam().remedy
        << ", no longer brings the desktop's mode back";
}

INSTANTIATE_TEST_SUITE_P(ReadmeRemedy, AfterSigkill,
                         ::testing::ValuesIn(ways_to_bring_the_mode_back),
                         [](const ::testing::TestParamInfo<ModeBack> &info) {
                             return std::string(info.param.name);
                         });

class ReadmeRemedy : public OnTheDesktop {};

// A plain xrandr, which asks the server to look at its outputs again, sets
// the desktop's mode back even while the viewer runs: the picture then sits
// in a corner of the desktop's larger screen.
TEST_F(ReadmeRemedy, APlainXrandrDuringARunSetsTheDesktopsModeBack)
{
    if (session.desktop->xwayland)
        GTEST_SKIP() << "Xwayland switches no mode for the desktop";
    expect_the_desktops_own_way_of_showing_it();
    run_command({"xrandr", "--current"}, nullptr, display.env());
    EXPECT_EQ(display_state(display).mode, viewer_mode)
        << "xrandr --current, which the README says only reads, set the mode back";
    run_command({"xrandr"}, nullptr, display.env());
    EXPECT_EQ(display_state(display).mode, desktop_mode)
        << "the README says that a plain xrandr while blockca runs sets the desktop's mode "
           "back at once: it no longer does";
    wait_frames(20);
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
    EXPECT_TRUE(desktop_given_back(display_state(display)));
}

// ---- sway: what the compositor itself shows, and a scaled output ----

class OnSway : public OnTheDesktop {
protected:
    void SetUp() override
    {
        if (!on_sway())
            GTEST_SKIP() << "grim and swaymsg need sway";
        OnTheDesktop::SetUp();
    }
};

// Where sway shows the X window `window` (an id, as xdotool gives it): the
// top left corner of the window's content on the output, from sway's own
// tree, once sway has placed the window and told X so; or (-1, -1) after
// `patience`. sway maps an X window at (0, 0) and places it afterwards, in
// steps, while the window may already show frames: its place is settled when
// sway's tree and X say the same.
Geometry sway_window_place(const XDisplay &display, const std::string &window)
{
    Geometry place;
    const std::string where =
        ".. | objects | select(.window? == " + std::to_string(std::stol(window)) +
        ") | \"\\(.rect.x + .window_rect.x) \\(.rect.y + .window_rect.y)\"";
    const bool settled = wait_until(
        [&] {
            place = Geometry{};
            std::string json, found;
            run_command({"swaymsg", "-t", "get_tree", "-r"}, &json,
                        session.entries({"XDG_RUNTIME_DIR", "SWAYSOCK"}));
            TempDir folder;
            folder.write_file("tree.json", json);
            run_command({"jq", "-r", where, folder.path() + "/tree.json"}, &found);
            std::istringstream words(found);
            if (!(words >> place.x >> place.y))
                return false;
            const Geometry in_x = window_geometry(display, window);
            return in_x.x == place.x && in_x.y == place.y;
        },
        patience);
    return settled ? place : Geometry{};
}

// The output as sway composes it, read with grim: the window's part of it is
// the picture, whole, pixel for pixel, neither scaled nor stretched.
TEST_F(OnSway, ShowsThePictureWholeAndUnscaledOnItsOutput)
{
    const std::string window = window_named(display, "blockca");
    ASSERT_FALSE(window.empty());
    const Geometry geometry = sway_window_place(display, window);
    ASSERT_NE(geometry.x, -1) << "sway never placed the window where X has it";
    ASSERT_TRUE(probe.hold(patience));
    const std::vector<std::uint8_t> cells = probe.held_cells();
    // sway may show the frame before the held one for a moment yet
    ::testing::AssertionResult shown = ::testing::AssertionFailure();
    wait_until(
        [&] {
            const std::string path = make_temp_path("output") + ".ppm";
            run_command({"grim", "-t", "ppm", path}, nullptr, session.wayland_env());
            const Screenshot picture =
                crop(read_ppm(path), geometry.x, geometry.y, DISPLAY_WIDTH, DISPLAY_HEIGHT);
            return bool(shown = shows_the_picture(picture, cells));
        },
        patience);
    probe.release();
    EXPECT_TRUE(shown);
    keys.tap("Escape");
    EXPECT_EQ(viewer->wait_for_exit(patience), 0) << viewer->stderr_text();
}

// The X screen's size, from xdpyinfo: "WIDTHxHEIGHT".
std::string x_screen_size(const XDisplay &display)
{
    std::string info;
    run_command({"xdpyinfo"}, &info, display.env());
    const std::string label = "dimensions:";
    std::istringstream words(info.substr(info.find(label) + label.size()));
    std::string size;
    words >> size;
    return size;
}

// At a scale of 2, Xwayland's screen is half the output's size each way.
TEST(OnASwayOutputScaledTwice, SaysWhatToChangeAndEndsWithStatusOne)
{
    if (!on_sway())
        GTEST_SKIP() << "swaymsg needs sway";
    const XDisplay &display = test_display().display;
    const std::vector<std::string> sway = session.entries({"XDG_RUNTIME_DIR", "SWAYSOCK"});
    run_command({"swaymsg", "output * scale 2"}, nullptr, sway);
    ASSERT_TRUE(wait_until([&] { return x_screen_size(display) == "960x540"; }, patience))
        << "at scale 2, the X screen never became 960x540: it is " << x_screen_size(display);

    // with no xmessage on the path, the message goes to standard output
    TempDir no_programs;
    Child viewer(program_command(BLOCKCA_BINARY), display.env({"PATH=" + no_programs.path()}));
    EXPECT_EQ(viewer.wait_for_exit(patience), 1) << viewer.stderr_text();
    const std::string message = viewer.stdout_text();
    EXPECT_NE(message.find("The screen is 960 x 540 pixels."), std::string::npos) << message;
    EXPECT_NE(message.find("smaller scale"), std::string::npos) << message;

    run_command({"swaymsg", "output * scale 1"}, nullptr, sway);
    EXPECT_TRUE(wait_until([&] { return x_screen_size(display) == desktop_mode; }, patience))
        << "at scale 1 again, the X screen never became " << desktop_mode << ": it is "
        << x_screen_size(display);
}

}  // namespace
