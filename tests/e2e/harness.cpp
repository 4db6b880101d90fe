// harness.cpp -- processes, X display, keys, screenshots and the frame probe
// for the end-to-end tests.
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// Starts programs as child processes, drives them through an X server and judges them from outside
// by exit status, output text, screenshots and counters in a shared file. Processes are started by
// spawn(), and the Xvfb or Child object that asked for one keeps its pid and kills it on
// destruction. XvfbEnvironment must have set DISPLAY before keys are sent or screenshots taken,
// because children copy this process's environment when they start. A Probe maps a file that the
// preloaded library maps too: the program's side writes frame records, and this side reads them
// and asks for holds. Waits for such state are polled by wait_until() with a time limit.
extern char **environ;

namespace {

// the pause between two looks at a state that a test waits for
void poll_pause(double seconds = 0.002)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The steady clock keeps a time limit right even if the system time is changed during a wait.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A file that cannot be opened reads as an empty string, without an error.
std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The test's own environment with `changes` applied ("NAME=value"; "NAME=" removes).
std::vector<std::string> environment_with(const std::vector<std::string> &changes)
{
    // Keyed by name, so a change replaces the inherited entry instead of adding a second one; of
    // two changes to one name, the later wins.
    std::map<std::string, std::string> entries;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        entries[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string &change : changes) {
        std::string name = change.substr(0, change.find('='));
        // "DISPLAY=" has 8 characters and its name 7, so it removes the variable. A variable
        // therefore cannot be set to an empty value this way.
        if (change.size() == name.size() + 1)
            entries.erase(name);
        else
            entries[name] = change;
    }
    std::vector<std::string> result;
    for (const auto &[name, entry] : entries)
        result.push_back(entry);
    return result;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is how the spawn call finds the end of the list.
std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Every signal at its default disposition but the ignored ones, which the
// child inherits as ignored from this process while it is spawned.
class SpawnSignals {
public:
    // An ignored signal stays ignored across exec, so it is enough to ignore it here while the
    // child is spawned. It must also leave the default set, or the spawn would reset it. The
    // object has to live until the spawn call has returned.
    explicit SpawnSignals(const std::vector<int> &ignored) : ignored_(ignored)
    {
        sigfillset(&defaults_);
        for (int number : ignored_) {
            sigdelset(&defaults_, number);
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            struct sigaction old;
            sigaction(number, &ignore, &old);
            restore_.push_back(old);
        }
    }
    // Dispositions belong to the whole process: until this runs, the test process ignores these
    // signals as well.
    ~SpawnSignals()
    {
        for (std::size_t i = 0; i < ignored_.size(); i++)
            sigaction(ignored_[i], &restore_[i], nullptr);
    }
    void apply(posix_spawnattr_t *attributes) const
    {
        sigset_t none;
        // An empty mask, so that a signal blocked in the calling thread does not start out blocked
        // in the child.
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(attributes, &defaults_);
        posix_spawnattr_setsigmask(attributes, &none);
    }

private:
    std::vector<int> ignored_;
    // restore_[i] is the former action of ignored_[i].
    std::vector<struct sigaction> restore_;
    sigset_t defaults_;
};

// Spawns argv in a new process group; stdin from /dev/null, stdout and stderr
// to the given files (or /dev/null), and `extra_fd` (if >= 0) as descriptor 3.
pid_t spawn(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_changes,
            const std::string &stdout_path, const std::string &stderr_path, int extra_fd = -1,
            const std::vector<int> &ignored_signals = {})
{
    // Local copies, because the spawn call wants writable strings and c_strings() only points into
    // them.
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = environment_with(env_changes);
    std::vector<char *> argv_c = c_strings(argv), env_c = c_strings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1,
                                     stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2,
                                     stderr_path.empty() ? "/dev/null" : stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (extra_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    SpawnSignals signals(ignored_signals);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the child leader of a new group whose number is its own pid, which lets
    // Child's destructor reach the whole group with kill(-pid).
    posix_spawnattr_setpgroup(&attributes, 0);
    signals.apply(&attributes);

    pid_t pid = -1;
    // The error number is the return value; errno is not the place to look for it.
    int error = posix_spawnp(&pid, argv_c[0], &actions, &attributes, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
        return -1;
    }
    return pid;
}

// exit status, 128 + signal, or -1 while running
int decode_status(int status)
{
    // An exit with 3 gives 3, and death by SIGKILL (9) gives 137. Both callers' statuses come from
    // a waitpid that reports ended children only, so a status that is no exit is a signal.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Looks at `done` until it holds (true) or the time is up (false).
template <typename Condition> bool wait_until(Condition done, double seconds)
{
    // The condition is tested before the clock, so a limit of 0 seconds still gives exactly one
    // look.
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (seconds_since(start) >= seconds)
            return false;
        poll_pause();
    }
    return true;
}

// Tells apart the paths made within one process; the pid in the name tells apart test processes
// that run at once.
int temp_counter = 0;

std::string make_temp_path(const char *kind)
{
    return "/tmp/blockca-e2e-" + std::to_string(getpid()) + "-" + kind + "-" +
           std::to_string(temp_counter++);
}

}  // namespace

Xvfb::Xvfb(const std::string &screen)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "no pipe for Xvfb: " << std::strerror(errno);
        return;
    }
    std::string log = make_temp_path("xvfb");
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {}, "",
                 log, pipe_fds[1]);
    // With this copy open, the read below would never see end of file if Xvfb died before it wrote
    // its number.
    close(pipe_fds[1]);

    // Xvfb writes its display number once it accepts clients
    std::string number;
    pollfd readable = {pipe_fds[0], POLLIN, 0};
    char c;
    // Reads one byte at a time up to the newline, waiting at most 60 seconds for each. End of
    // file, a timeout or a failed spawn also ends the loop. The digits "99" become the display
    // ":99".
    while (pid_ > 0 && poll(&readable, 1, 60000) > 0 && read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipe_fds[0]);
    if (number.empty())
        ADD_FAILURE() << "Xvfb did not start: " << read_whole_file(log);
    else
        display_ = ":" + number;
    std::remove(log.c_str());
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed server, so that it does not remain as a zombie.
        waitpid(pid_, nullptr, 0);
    }
}

void Xvfb::send_signal(int signal_number) { kill(pid_, signal_number); }

void XvfbEnvironment::SetUp()
{
    server_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(server_->started());
    // Set in this process, from where environment_with() passes it to children spawned later.
    setenv("DISPLAY", server_->display().c_str(), 1);
}

void XvfbEnvironment::TearDown() { server_.reset(); }

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::vector<int> &ignored_signals)
{
    std::string prefix = make_temp_path("child");
    stdout_path_ = prefix + ".stdout";
    stderr_path_ = prefix + ".stderr";
    pid_ = spawn(argv, env, stdout_path_, stderr_path_, -1, ignored_signals);
    // A failed spawn counts as already reaped. Otherwise wait_for_exit() would call waitpid with
    // -1, which means any child and could take the status of another one.
    reaped_ = pid_ <= 0;
}

Child::~Child()
{
    if (pid_ > 0) {
        // Sent even when the child itself has been reaped, since members of its group can outlive
        // it.
        kill(-pid_, SIGKILL);  // the whole group: a message box the viewer started too
        if (!reaped_)
            waitpid(pid_, nullptr, 0);
    }
    std::remove(stdout_path_.c_str());
    std::remove(stderr_path_.c_str());
}

bool Child::running() { return wait_for_exit(0) == -1; }

// The kernel hands out an exit status once, so it is kept in status_ and later calls return the
// same value. A result of -1 means still running after the time limit; the child is not killed
// then.
int Child::wait_for_exit(double seconds)
{
    const bool exited = wait_until(
        [&] {
            int status;
            if (!reaped_ && waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                status_ = decode_status(status);
            }
            return reaped_;
        },
        seconds);
    return exited ? status_ : -1;
}

void Child::send_signal(int signal_number)
{
    // Once reaped, the pid may belong to an unrelated process.
    if (!reaped_)
        kill(pid_, signal_number);
}

std::string Child::stdout_text() const { return read_whole_file(stdout_path_); }
std::string Child::stderr_text() const { return read_whole_file(stderr_path_); }

std::vector<std::string> program_command(const std::string &program)
{
    std::vector<std::string> command;
    // "a|-b|c" gives three words before the program. Empty words are dropped, so an empty setting
    // leaves the program alone in the command.
    std::stringstream words(PROGRAM_EMULATOR);  // the emulator's words, split by '|'
    for (std::string word; std::getline(words, word, '|');)
        if (!word.empty())
            command.push_back(word);
    command.push_back(program);
    return command;
}

// The program, even as an empty string, is one element; more than one means emulator words came
// first.
bool under_emulator() { return program_command("").size() > 1; }

int run_command(const std::vector<std::string> &argv, std::string *output,
                const std::vector<std::string> &env)
{
    Child child(argv, env);
    // After 60 seconds the result is -1, and the Child's destructor kills the command on return. A
    // failure is recorded but does not stop the test, and `output` still gets what was printed.
    int status = child.wait_for_exit(60);
    std::string command;
    for (const std::string &word : argv)
        command += (command.empty() ? "" : " ") + word;
    EXPECT_EQ(status, 0) << command << (status == -1 ? " did not finish" : " failed")
                         << "; its stderr: " << child.stderr_text();
    if (output != nullptr)
        *output = child.stdout_text();
    return status;
}

void key_down(const std::string &name) { run_command({"xdotool", "keydown", name}); }
void key_up(const std::string &name) { run_command({"xdotool", "keyup", name}); }

Screenshot take_screenshot()
{
    Screenshot shot;
    std::string path = make_temp_path("shot") + ".rgb";
    std::string size;
    // The raw rgb file has no header, so the size has to come from the display itself.
    run_command({"xdpyinfo"}, &size);
    std::size_t at = size.find("dimensions:");
    if (at != std::string::npos)
        std::sscanf(size.c_str() + at, "dimensions: %dx%d", &shot.width, &shot.height);
    run_command({"import", "-window", "root", "-depth", "8", "rgb:" + path});
    std::string bytes = read_whole_file(path);
    std::remove(path.c_str());
    // Three bytes a pixel: 800 by 600 needs 1440000.
    EXPECT_EQ(bytes.size(), std::size_t(3) * shot.width * shot.height);
    shot.rgb.assign(bytes.begin(), bytes.end());
    // After a mismatch the data is cut or filled up with zeros, so that pixel reads within width
    // and height stay inside the vector.
    shot.rgb.resize(std::size_t(3) * shot.width * shot.height);
    return shot;
}

void save_png(const std::string &path) { run_command({"import", "-window", "root", path}); }

// Both rows are included, and only exact colours match: a red of 254 counts as other. Rows 150 to
// 449 of an 800 pixel wide shot give counts that add up to 240000.
ColourCounts count_colours(const Screenshot &shot, int first_row, int last_row)
{
    ColourCounts counts;
    for (int y = first_row; y <= last_row; y++) {
        for (int x = 0; x < shot.width; x++) {
            auto p = shot.pixel(x, y);
            if (p == std::array<std::uint8_t, 3>{0, 0, 0})
                counts.black++;
            else if (p == std::array<std::uint8_t, 3>{255, 0, 0})
                counts.red++;
            else if (p == std::array<std::uint8_t, 3>{0, 255, 0})
                counts.green++;
            else if (p == std::array<std::uint8_t, 3>{0, 0, 255})
                counts.blue++;
            else
                counts.other++;
        }
    }
    return counts;
}

std::ostream &operator<<(std::ostream &out, const ColourCounts &c)
{
    return out << "{black " << c.black << ", red " << c.red << ", green " << c.green << ", blue "
               << c.blue << ", other " << c.other << "}";
}

bool band_has_uniform_colour_square(const Screenshot &shot, int size)
{
    // Squares are tried at half-size steps, not at every pixel. With size 20 the tops are 150, 160
    // and so on to 430, and a one-coloured area inside the band is sure to be found once it is 29
    // pixels wide and high. The size must be at least 2, or the step is 0.
    for (int top = 150; top + size <= 450; top += size / 2) {
        for (int left = 0; left + size <= shot.width; left += size / 2) {
            auto colour = shot.pixel(left, top);
            // Black squares do not count, and one corner pixel is enough to rule them out.
            if (colour == std::array<std::uint8_t, 3>{0, 0, 0})
                continue;
            bool uniform = true;
            for (int y = top; y < top + size && uniform; y++)
                for (int x = left; x < left + size && uniform; x++)
                    uniform = shot.pixel(x, y) == colour;
            if (uniform)
                return true;
        }
    }
    return false;
}

bool rows_equal(const Screenshot &a, const Screenshot &b, int first_row, int last_row)
{
    std::size_t row_bytes = std::size_t(3) * a.width;
    // The widths are compared first because one row length serves for both offsets. The heights
    // are not compared, so last_row must exist in both shots.
    return a.width == b.width && std::equal(a.rgb.begin() + first_row * row_bytes,
                                            a.rgb.begin() + (last_row + 1) * row_bytes,
                                            b.rgb.begin() + first_row * row_bytes);
}

Probe::Probe() : path_(make_temp_path("probe"))
{
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    void *shared = MAP_FAILED;
    // The file needs its full size before it is used: touching mapped pages beyond the end of a
    // file raises SIGBUS.
    if (fd >= 0 && ftruncate(fd, sizeof(probe_state)) == 0)
        shared = mmap(nullptr, sizeof(probe_state), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) {
        // nothing of the tests can run without it
        std::fprintf(stderr, "cannot map the probe file %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        std::abort();
    }
    // The mapping stays valid without the descriptor.
    close(fd);
    state_ = static_cast<probe_state *>(shared);  // zero-filled by ftruncate
}

Probe::~Probe()
{
    // Must come before munmap, as it writes to the shared state; it also lets a held program run
    // on.
    release();
    munmap(state_, sizeof(probe_state));
    std::remove(path_.c_str());
}

std::vector<std::string> Probe::env() const
{
    return {std::string("LD_PRELOAD=") + FRAME_PROBE_LIBRARY,
            std::string(PROBE_FILE_VARIABLE) + "=" + path_};
}

bool Probe::wait_until_loaded(double seconds) const
{
    return wait_until([&] { return state_->loaded.load() != 0; }, seconds);
}

// `count` is the total since the program started, not a number of further frames.
bool Probe::wait_for_frames(long count, double seconds) const
{
    return wait_until([&] { return frames() >= count; }, seconds);
}

std::vector<FrameInfo> Probe::frames_since(long first) const
{
    // The end is fixed once, so frames finished during the loop are left for the next call.
    const long end = frames();
    std::vector<FrameInfo> infos;
    for (long n = first; n < end; n++) {
        const frame_record &record = state_->recent[n % recent_frame_count];
        infos.push_back({record.frame.load(), record.draws.load(), record.keys.load()});
    }
    // the ring may have moved on while it was read
    const long oldest_kept = frames() - recent_frame_count;
    // Frame n shares its slot with frame n plus the ring size. With a ring of 100 and 150 frames
    // counted, frame 150 may be being written over frame 50 right now, so 50 is already too old
    // and 51 is the first that can be relied on.
    EXPECT_GT(first, oldest_kept) << "the probe no longer keeps frame " << first;
    for (const FrameInfo &info : infos)
        EXPECT_TRUE(info.frame >= first && info.frame < end) << "slot overwritten";
    return infos;
}

long Probe::wait_for_frame(long first, const std::function<bool(const FrameInfo &)> &wanted,
                           double seconds) const
{
    long found = -1;
    // Moves past each frame that was looked at, so `wanted` sees a frame once and the ring only
    // has to keep the frames not yet read.
    long next = first;
    wait_until(
        [&] {
            for (const FrameInfo &info : frames_since(next)) {
                if (wanted(info)) {
                    found = info.frame;
                    return true;
                }
                next = info.frame + 1;
            }
            return false;
        },
        seconds);
    return found;
}

bool Probe::hold(double seconds)
{
    // The program acts on this at its next copy to a bitmap other than the screen. It raises
    // `holding` after it has saved the band, so the band is complete when this returns true. On a
    // timeout the request stays set until release().
    state_->hold_requested.store(1);
    return wait_until([&] { return state_->holding.load() != 0; }, seconds);
}

void Probe::release()
{
    state_->hold_requested.store(0);
    // a viewer that died while held never clears the flag: do not wait for ever
    wait_until([&] { return state_->holding.load() == 0; }, 5);
}

TempDir::TempDir() : path_(make_temp_path("dir")) { mkdir(path_.c_str(), 0755); }

TempDir::~TempDir()
{
    // Clears one level only: a subdirectory with files in it would stay, and the folder with it.
    for (const std::string &name : list())
        std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
}

void TempDir::write_file(const std::string &name, const std::string &content, bool executable) const
{
    std::string path = path_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the mode is set or a program reads the file.
    std::ofstream(path, std::ios::binary) << content;
    // Sets the mode exactly, whatever the umask left at creation.
    chmod(path.c_str(), executable ? 0755 : 0644);
}

std::string TempDir::read_file(const std::string &name) const
{
    return read_whole_file(path_ + "/" + name);
}

// Names come in the order the file system gives them, unsorted; a folder that cannot be opened
// gives an empty list.
std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path_.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}
