// process.cpp -- child processes, commands and temporary folders.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char **environ;

namespace {

// The test's own environment with `changes` applied ("NAME=value"; "NAME=" removes).
std::vector<std::string> environment_with(const std::vector<std::string> &changes)
{
    std::map<std::string, std::string> entries;
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        entries[entry.substr(0, entry.find('='))] = entry;
    }
    for (const std::string &change : changes) {
        std::string name = change.substr(0, change.find('='));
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

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A child's output goes to a new file of the private folder, or to /dev/null.
int output_flags(const char *path)
{
    return path[0] == '\0' ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
}

// exit status, or 128 + signal, from waitid's report
int decode_status(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED)
        return info.si_status;
    return 128 + info.si_status;
}

// pidfd_open and pidfd_send_signal, through the system calls themselves:
// Debian 12's C library declares them for C alone
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int send_through_pidfd(int pidfd, int signal_number)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0));
}

int temp_counter = 0;

void remove_private_temp_folder() { std::filesystem::remove_all(private_temp_folder()); }

// ---- the cleaner: what this process leaves, removed once it has ended ----
//
// A test program may end without its destructors and exit handlers: a CTest
// timeout kills it, and every process under it, with SIGKILL; a crash ends it
// as abruptly. Its children die with it (each has a parent-death signal), but
// what they leave stays: the private folder, and a killed X server's lock file
// and socket in /tmp. The cleaner, forked before any of them exists, waits for
// the end of this process (the end of its socket), then ends the X servers
// that it was told of and not told have ended (TERM, then KILL), removes the
// files that their locks show to be theirs, and the private folder. It runs
// outside this process's tree, in a session of its own, so that the kill that
// ends the tree, or a signal to its process group, leaves it to do that. It is
// given each server's pidfd with the message that names the server: no child
// of its own, a server might be reaped by another, and its id given to a new
// process, before the cleaner signals it.

int cleaner_socket = -1;  // this process's end of the cleaner's socket

struct WatchedServer {
    Spawned process;
    std::string display_number;
};

// A message to the cleaner, and the descriptor that it carries, if any.
void send_to_cleaner(const std::string &text, int pidfd)
{
    iovec part = {const_cast<char *>(text.data()), text.size()};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pidfd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *carried = CMSG_FIRSTHDR(&message);
        carried->cmsg_level = SOL_SOCKET;
        carried->cmsg_type = SCM_RIGHTS;
        carried->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(carried), &pidfd, sizeof(int));
    }
    if (cleaner_socket >= 0 &&
        sendmsg(cleaner_socket, &message, MSG_NOSIGNAL) != ssize_t(text.size()))
        ADD_FAILURE() << "the tests' cleaner is gone: " << std::strerror(errno);
}

// The cleaner's messages, one each: "server PID NUMBER" with the pidfd of an
// X server of display :NUMBER, "ended PID" once the tests have ended it
// themselves. The socket's end is this process's.
[[noreturn]] void clean_up_after_tests(int input, const std::string &folder)
{
    std::vector<WatchedServer> servers;
    for (;;) {
        char text[256];
        iovec part = {text, sizeof text - 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message = {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(input, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text[got] = '\0';
        std::istringstream line(text);
        std::string word;
        WatchedServer server{};
        line >> word >> server.process.pid >> server.display_number;
        const cmsghdr *carried = CMSG_FIRSTHDR(&message);
        if (carried != nullptr && carried->cmsg_type == SCM_RIGHTS)
            std::memcpy(&server.process.pidfd, CMSG_DATA(carried), sizeof(int));
        if (word == "server") {
            servers.push_back(server);
        } else if (word == "ended") {
            for (WatchedServer &watched : servers)
                if (watched.process.pid == server.process.pid)
                    close(watched.process.pidfd);
            servers.erase(std::remove_if(servers.begin(), servers.end(),
                                         [&](const WatchedServer &s) {
                                             return s.process.pid == server.process.pid;
                                         }),
                          servers.end());
        }
    }
    for (const WatchedServer &server : servers)
        end_x_server(server.process, server.display_number);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    _exit(0);
}

[[noreturn]] void fail_to_start_cleaner()
{
    std::fprintf(stderr, "cannot start the tests' cleaner: %s\n", std::strerror(errno));
    std::abort();
}

// Forked while this process has one thread, as the test programs do: before
// any child, and before the folder is handed out.
void start_cleaner(const std::string &folder)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        fail_to_start_cleaner();
    const pid_t first = fork();
    if (first == 0) {
        // the cleaner's parent ends at once: the cleaner is nobody's child
        // in this tree, and a session of its own keeps it from its signals
        setsid();
        if (fork() != 0)
            _exit(0);
        prctl(PR_SET_NAME, "tests-cleaner");  // not to be taken for the test program
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; fd++)
            dup2(null, fd);
        for (int fd = 3; fd < 1024; fd++)
            if (fd != fds[0])
                close(fd);
        clean_up_after_tests(fds[0], folder);
    }
    close(fds[0]);
    // its first process, this one's child, has ended once it has forked the cleaner
    if (first < 0 || waitpid(first, nullptr, 0) != first)
        fail_to_start_cleaner();
    cleaner_socket = fds[1];
}

}  // namespace

const std::string &private_temp_folder()
{
    // never destroyed, so that it is still there when the folder is removed at exit
    static const std::string &folder = *[] {
        char name[] = "/tmp/blockca-tests-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            // nothing of the tests can run without it
            std::fprintf(stderr, "cannot make a temporary folder: %s\n", std::strerror(errno));
            std::abort();
        }
        start_cleaner(name);
        return new std::string(name);
    }();
    static const int removed_at_exit = std::atexit(remove_private_temp_folder);
    (void)removed_at_exit;
    return folder;
}

void watch_x_server(const Spawned &server, const std::string &display_number)
{
    private_temp_folder();  // the cleaner starts with the folder
    send_to_cleaner("server " + std::to_string(server.pid) + " " + display_number, server.pidfd);
}

void x_server_ended(const Spawned &server)
{
    send_to_cleaner("ended " + std::to_string(server.pid), -1);
}

bool has_ended(const Spawned &process) { return wait_for_end(process, 0); }

bool wait_for_end(const Spawned &process, double seconds)
{
    // a pidfd becomes readable when its process ends
    pollfd ended = {process.pidfd, POLLIN, 0};
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double left =
            seconds -
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int polled = poll(&ended, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0);
        if (polled >= 0 || errno != EINTR)
            return polled > 0;
    }
}

void signal_process(const Spawned &process, int signal_number)
{
    if (process.pidfd >= 0)
        send_through_pidfd(process.pidfd, signal_number);
}

int reap(Spawned &process)
{
    siginfo_t info = {};
    while (waitid(P_PIDFD, static_cast<id_t>(process.pidfd), &info, WEXITED) != 0 &&
           errno == EINTR) {
    }
    close(process.pidfd);
    process.pidfd = -1;
    return decode_status(info);
}

void end_x_server(const Spawned &server, const std::string &display_number)
{
    if (!has_ended(server)) {
        signal_process(server, SIGTERM);  // an X server removes its own lock and socket
        if (!wait_for_end(server, patience))
            signal_process(server, SIGKILL);
        wait_for_end(server, patience);
    }
    // the lock holds the server's pid: one that holds another is not ours
    const std::string lock = "/tmp/.X" + display_number + "-lock";
    if (!display_number.empty() && std::atol(read_whole_file(lock).c_str()) == server.pid) {
        std::remove(("/tmp/.X11-unix/X" + display_number).c_str());
        std::remove(lock.c_str());
    }
}

namespace {

// The program that argv[0] names, found as execvp would find it, in this
// process's own PATH; "" if there is none.
std::string program_path(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// The child's end when it cannot run the program: errno, on `report`.
[[noreturn]] void fail_in_child(int report)
{
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

// In the child, between fork and exec, where only async-signal-safe calls may
// run: its process group, its death with this process, its signals, its
// standard files. Reports errno on `report` and ends if any of it fails.

[[noreturn]] void become_child(const char *program, char *const argv[], char *const envp[],
                               const SpawnOptions &options, const char *const outputs[2],
                               pid_t parent, int report)
{
    if (setpgid(0, 0) != 0 || prctl(PR_SET_PDEATHSIG, options.death_signal) != 0)
        fail_in_child(report);
    if (getppid() != parent)
        _exit(127);  // this process ended before the child could follow it
    for (int number = 1; number < NSIG; number++) {
        if (number == SIGKILL || number == SIGSTOP)
            continue;
        bool ignored = false;
        for (int ignored_number : options.ignored_signals)
            ignored = ignored || ignored_number == number;
        struct sigaction disposition = {};
        disposition.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        sigaction(number, &disposition, nullptr);  // fails only for the C library's own
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int input =
        options.input_fd >= 0 ? options.input_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0 || dup2(input, 0) != 0)
        fail_in_child(report);
    for (int fd = 1; fd <= 2; fd++) {
        const char *path = outputs[fd - 1];
        const int output =
            open(path[0] != '\0' ? path : "/dev/null", output_flags(path) | O_CLOEXEC, 0600);
        if (output < 0 || dup2(output, fd) != fd)
            fail_in_child(report);
    }
    if (options.extra_fd >= 0 && dup2(options.extra_fd, 3) != 3)
        fail_in_child(report);
    execve(program, argv, envp);
    fail_in_child(report);
}

}  // namespace

Spawned spawn(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_changes,
              const SpawnOptions &options)
{
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = environment_with(env_changes);
    std::vector<char *> argv_c = c_strings(argv), env_c = c_strings(env);
    const std::string program = program_path(argv[0]);
    if (program.empty()) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": not found in PATH";
        return {};
    }
    const char *outputs[2] = {options.stdout_path.c_str(), options.stderr_path.c_str()};

    // the child writes errno here if it cannot run the program; the exec closes it
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe to start " << argv[0] << ": " << std::strerror(errno);
        return {};
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        become_child(program.c_str(), argv_c.data(), env_c.data(), options, outputs, parent,
                     report[1]);
    close(report[1]);
    // the child is not reaped yet, so the id still names it
    Spawned child = {pid, pid > 0 ? open_pidfd(pid) : -1};
    int error = pid < 0 ? errno : 0;
    if (pid > 0 && read(report[0], &error, sizeof error) == sizeof error)
        reap(child);
    close(report[0]);
    if (error == 0 && child.pidfd < 0)
        error = errno;  // no pidfd: a kernel before 5.3
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
        if (child.pidfd >= 0) {
            signal_process(child, SIGKILL);
            reap(child);
        }
        return {};
    }
    return child;
}

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string make_temp_path(const char *kind)
{
    return private_temp_folder() + "/" + kind + "-" + std::to_string(temp_counter++);
}

Child::Child(const std::vector<std::string> &argv, const std::vector<std::string> &env,
             const std::vector<int> &ignored_signals, int input_fd)
{
    std::string prefix = make_temp_path("child");
    stdout_path_ = prefix + ".stdout";
    stderr_path_ = prefix + ".stderr";
    process_ = spawn(argv, env, {stdout_path_, stderr_path_, input_fd, -1, ignored_signals});
    reaped_ = process_.pidfd < 0;
}

Child::~Child()
{
    if (!reaped_) {
        signal_process(process_, SIGKILL);
        // the whole group, a message box the viewer started too: while the
        // child is not reaped, the group's id is its own and no other's
        kill(-process_.pid, SIGKILL);
        reap(process_);
    }
    std::remove(stdout_path_.c_str());
    std::remove(stderr_path_.c_str());
}

bool Child::running() { return wait_for_exit(0) == -1; }

void PrintTo(const ExitStatus &status, std::ostream *out)
{
    if (status.value == -1)
        *out << "still running after " << status.waited << " s";
    else if (status.value > 128)
        *out << status.value << " (ended by signal " << status.value - 128 << ", "
             << strsignal(status.value - 128) << ")";
    else
        *out << "exit status " << status.value;
}

ExitStatus Child::wait_for_exit(double seconds)
{
    if (!reaped_ && wait_for_end(process_, seconds)) {
        status_ = reap(process_);
        reaped_ = true;
    }
    return {reaped_ ? status_ : -1, seconds};
}

void Child::send_signal(int signal_number)
{
    if (!reaped_)
        signal_process(process_, signal_number);
}

std::string Child::stdout_text() const { return read_whole_file(stdout_path_); }
std::string Child::stderr_text() const { return read_whole_file(stderr_path_); }

std::vector<std::string> program_command(const std::string &program)
{
    std::vector<std::string> command;
    std::stringstream words(PROGRAM_EMULATOR);  // the emulator's words, split by '|'
    for (std::string word; std::getline(words, word, '|');)
        if (!word.empty())
            command.push_back(word);
    command.push_back(program);
    return command;
}

bool under_emulator() { return program_command("").size() > 1; }

void keep_no_core_dumps()
{
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
}

int run_command(const std::vector<std::string> &argv, std::string *output,
                const std::vector<std::string> &env)
{
    Child child(argv, env);
    int status = child.wait_for_exit(patience);
    std::string command;
    for (const std::string &word : argv)
        command += (command.empty() ? "" : " ") + word;
    EXPECT_EQ(status, 0) << command << (status == -1 ? " did not finish" : " failed")
                         << "; its stderr: " << child.stderr_text();
    if (output != nullptr)
        *output = child.stdout_text();
    return status;
}

TempDir::TempDir() : path_(make_temp_path("dir"))
{
    if (mkdir(path_.c_str(), 0700) != 0)
        ADD_FAILURE() << "cannot make " << path_ << ": " << std::strerror(errno);
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

void TempDir::write_file(const std::string &name, const std::string &content, bool executable) const
{
    const std::string path = path_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        executable ? 0755 : 0644);
    const bool written =
        fd >= 0 && write(fd, content.data(), content.size()) == ssize_t(content.size());
    if (!written)
        ADD_FAILURE() << "cannot write " << path << ": " << std::strerror(errno);
    if (fd >= 0)
        close(fd);
}

std::string TempDir::read_file(const std::string &name) const
{
    return read_whole_file(path_ + "/" + name);
}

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
