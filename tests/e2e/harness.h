// harness.h -- what the end-to-end tests drive blockca with: private Xvfb
// servers, child processes cleaned up by process id, xdotool keys, screenshots
// of the root window, and the frame probe preloaded into the viewer.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "probe_state.h"

// An X server of its own on a display number that it picks itself.
class Xvfb {
public:
    explicit Xvfb(const std::string &screen = "800x600x24");
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool started() const { return !display_.empty(); }
    const std::string &display() const { return display_; }  // ":N"
    std::string display_entry() const { return "DISPLAY=" + display_; }
    void send_signal(int signal_number);

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Starts the shared Xvfb (800 x 600, 24 bits) for the whole test program, and
// points DISPLAY at it.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<Xvfb> server_;
};

// A child process in a process group of its own; whatever is left of the group
// (the viewer, a message box it started) is killed when this goes out of scope.
// It starts with every signal at its default disposition and none blocked, as
// from a terminal, but for `ignored_signals`, which it starts with ignored.
class Child {
public:
    // env: extra "NAME=value" entries; "NAME=" removes NAME from the environment.
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
          const std::vector<int> &ignored_signals = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool running();
    // The exit status, or -1 if it has not exited within the time, or 128 + the
    // signal that ended it.
    int wait_for_exit(double seconds);
    void send_signal(int signal_number);
    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string stdout_path_, stderr_path_;
};

// The command that runs `program`, one of this build's own: through the
// emulator that runs this build's processor, where it is cross-built.
std::vector<std::string> program_command(const std::string &program);
bool under_emulator();

// Runs a command to its end (at most 60 s) and gives its exit status; a status
// other than 0 fails the test, with the command's stderr.
int run_command(const std::vector<std::string> &argv, std::string *output = nullptr,
                const std::vector<std::string> &env = {});

void key_down(const std::string &name);
void key_up(const std::string &name);

// The whole root window, 8 bits per channel.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;

    std::array<std::uint8_t, 3> pixel(int x, int y) const
    {
        const std::uint8_t *p = &rgb[3 * (std::size_t(y) * width + x)];
        return {p[0], p[1], p[2]};
    }
};
Screenshot take_screenshot();
void save_png(const std::string &path);

// Pixels of a rectangle of rows by colour: the palette's four, and the rest.
struct ColourCounts {
    long black = 0, red = 0, green = 0, blue = 0, other = 0;
    bool operator==(const ColourCounts &o) const
    {
        return black == o.black && red == o.red && green == o.green && blue == o.blue &&
               other == o.other;
    }
};
ColourCounts count_colours(const Screenshot &shot, int first_row, int last_row);
std::ostream &operator<<(std::ostream &out, const ColourCounts &c);
// true if some size x size square of the band holds one colour other than black
bool band_has_uniform_colour_square(const Screenshot &shot, int size);
bool rows_equal(const Screenshot &a, const Screenshot &b, int first_row, int last_row);

// What one frame did, read back from the probe.
struct FrameInfo {
    long frame;
    long draws;
    int keys;  // bit 0 Esc, bits 1 to 5 F1 to F5
};

// The shared counters of a viewer started with the frame probe preloaded.
class Probe {
public:
    Probe();
    ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // the environment entries that preload the probe into a child
    std::vector<std::string> env() const;
    const probe_state &state() const { return *state_; }
    long frames() const { return state_->frames.load(); }
    // waits until the probe runs inside the viewer; false on time-out
    bool wait_until_loaded(double seconds) const;
    // waits until `count` frames in all have been shown; false on time-out
    bool wait_for_frames(long count, double seconds) const;
    // The frames from `first` to the last one shown. Fails the test if the
    // ring has already dropped some of them.
    std::vector<FrameInfo> frames_since(long first) const;
    // Waits for the first frame from `first` on for which `wanted` holds, and
    // gives its number, or -1 after `seconds`.
    long wait_for_frame(long first, const std::function<bool(const FrameInfo &)> &wanted,
                        double seconds) const;
    // Holds the viewer between two frames, with the last frame on the screen.
    bool hold(double seconds = 30);
    // While held: the value of cell (x, y) of the frame on the screen.
    int held_cell(int x, int y) const { return state_->band[y][x]; }
    void release();

private:
    std::string path_;
    probe_state *state_ = nullptr;
};

// Temporary folder, removed with everything in it when this goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    void write_file(const std::string &name, const std::string &content,
                    bool executable = false) const;
    std::string read_file(const std::string &name) const;
    std::vector<std::string> list() const;

private:
    std::string path_;
};
