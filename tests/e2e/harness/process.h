// process.h -- the processes of the end-to-end tests: children started in a
// process group of their own and cleaned up by it, commands run to their end,
// temporary folders, and waits that end on a state, never on a fixed delay.
// Every process that the tests signal or wait for is held by a pidfd, which
// names that process alone: once it has ended and been reaped, its id may be
// given to any new process, but the pidfd still names the one that ended.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Looks at `done` until it holds (true) or `seconds` have passed (false).
template <typename Condition> bool wait_until(Condition done, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The same without a pause between two looks, for a state that lasts a few
// milliseconds only: it takes a processor while it waits.
template <typename Condition> bool watch_closely_until(Condition done, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done())
        if (std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
            return false;
    return true;
}

// A bound on any one wait, far beyond what the programs need even on a loaded
// machine; the waits themselves end on the programs' state.
constexpr double patience = 60;

// What a wait for a child's end saw: its exit status, 128 + the signal that
// ended it, or -1 if it was still running when the wait ended. It compares
// as that number, and a failed check on it says which, in words.
struct ExitStatus {
    int value;
    double waited;  // the wait's bound, in seconds
    operator int() const { return value; }
};
void PrintTo(const ExitStatus &status, std::ostream *out);

// A process that this one started: its id, and a pidfd that names it.
struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
};

// Whether the process has ended (it need not have been reaped).
bool has_ended(const Spawned &process);
// Waits at most `seconds` for the process's end; whether it ended.
bool wait_for_end(const Spawned &process, double seconds);
// Sends a signal to the process, through its pidfd: it reaches that process
// or none, never another that was given its id.
void signal_process(const Spawned &process, int signal_number);

// A child process in a process group of its own; whatever is left of the
// group (the viewer, a message box it started) is killed when this goes out
// of scope, while the child is not reaped yet (its group's id is its own
// until then), and the child itself when this process ends, however it ends.
// It starts with every signal at its default disposition and none blocked, as
// from a terminal, but for `ignored_signals`, which it starts with ignored.
class Child {
public:
    // env: extra "NAME=value" entries; "NAME=" removes NAME from the environment.
    // The child reads its standard input from input_fd, or from /dev/null.
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
          const std::vector<int> &ignored_signals = {}, int input_fd = -1);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool running();
    // The child's process id: for reading its state in /proc while it runs,
    // never for a signal.
    pid_t pid() const { return process_.pid; }
    // Waits at most `seconds` for the child's end.
    ExitStatus wait_for_exit(double seconds);
    void send_signal(int signal_number);
    std::string stdout_text() const;
    std::string stderr_text() const;

private:
    Spawned process_;
    bool reaped_ = false;
    int status_ = 0;
    std::string stdout_path_, stderr_path_;
};

// How a child is started: besides its command and environment changes.
struct SpawnOptions {
    std::string stdout_path, stderr_path;  // new files of the private folder, "" for /dev/null
    int input_fd = -1;                     // its standard input, or -1 for /dev/null
    int extra_fd = -1;                     // its descriptor 3, if not -1
    std::vector<int> ignored_signals;      // started ignored; every other signal at its default
    int death_signal = SIGKILL;            // what the child gets when this process ends
};

// Starts argv in a process group of its own, found in this process's PATH.
// Gives the process, or one with no id (-1, failing the test). The caller
// closes its pidfd once it has reaped it (reap).
Spawned spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env_changes,
              const SpawnOptions &options);
// Waits for the process's end, reaps it, closes its pidfd, and gives its exit
// status, or 128 + the signal that ended it.
int reap(Spawned &process);

// The command that runs `program`, one of this build's own: through the
// emulator that runs this build's processor, where it is cross-built.
std::vector<std::string> program_command(const std::string &program);
bool under_emulator();

// Lets no process that this one starts from here on write a core dump: the
// one that SIGQUIT makes is the signal's own, and the tests keep none.
void keep_no_core_dumps();

// Runs a command to its end (at most `patience`) and gives its exit status; a
// status other than 0 fails the test, with the command's stderr.
int run_command(const std::vector<std::string> &argv, std::string *output = nullptr,
                const std::vector<std::string> &env = {});

// A file's whole content, or "" if it cannot be read.
std::string read_whole_file(const std::string &path);

// The folder of this test process's temporary files, made on first use with
// mkdtemp, so that no one else can have put anything in it, and removed with
// everything in it when the process ends, however it ends.
const std::string &private_temp_folder();

// An X server that this process started, on display :display_number. Should
// this process end without ending it (killed by a timeout, say), the process
// that removes the private folder then ends it, TERM first, and removes its
// lock file and socket: an X server killed outright leaves them in /tmp. That
// process is given the server's pidfd.
void watch_x_server(const Spawned &server, const std::string &display_number);
// Tells that process that the server has been ended here.
void x_server_ended(const Spawned &server);
// Ends an X server (TERM, then KILL if it does not end) and removes the lock
// file and socket that it left, if it was killed; display_number may be ""
// for a server that never said its number.
void end_x_server(const Spawned &server, const std::string &display_number);

// A new name in the private folder, at each call.
std::string make_temp_path(const char *kind);

// A temporary folder in the private one, removed with everything in it when
// this goes out of scope. Its files are made new: none is followed through a
// link.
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
