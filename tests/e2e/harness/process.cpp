// process.cpp -- child processes, commands and temporary folders.
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Every signal at its default disposition but the ignored ones, which the
// child inherits as ignored from this process while it is spawned.
class SpawnSignals {
public:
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
    ~SpawnSignals()
    {
        for (std::size_t i = 0; i < ignored_.size(); i++)
            sigaction(ignored_[i], &restore_[i], nullptr);
    }
    void apply(posix_spawnattr_t *attributes) const
    {
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(attributes, &defaults_);
        posix_spawnattr_setsigmask(attributes, &none);
    }

private:
    std::vector<int> ignored_;
    std::vector<struct sigaction> restore_;
    sigset_t defaults_;
};

// A child's output goes to a new file of the private folder, or to /dev/null.
int output_flags(const std::string &path)
{
    return path.empty() ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
}

// exit status, or 128 + signal
int decode_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int temp_counter = 0;

void remove_private_temp_folder() { std::filesystem::remove_all(private_temp_folder()); }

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
        return new std::string(name);
    }();
    static const int removed_at_exit = std::atexit(remove_private_temp_folder);
    (void)removed_at_exit;
    return folder;
}

pid_t spawn(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_changes,
            const SpawnOptions &options)
{
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = environment_with(env_changes);
    std::vector<char *> argv_c = c_strings(argv), env_c = c_strings(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.input_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string *outputs[] = {&options.stdout_path, &options.stderr_path};
    for (int fd = 1; fd <= 2; fd++) {
        const std::string &path = *outputs[fd - 1];
        posix_spawn_file_actions_addopen(&actions, fd, path.empty() ? "/dev/null" : path.c_str(),
                                         output_flags(path), 0600);
    }
    if (options.extra_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.extra_fd, 3);
    SpawnSignals signals(options.ignored_signals);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    signals.apply(&attributes);

    pid_t pid = -1;
    int error = posix_spawnp(&pid, argv_c[0], &actions, &attributes, argv_c.data(), env_c.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
        return -1;
    }
    return pid;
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
    pid_ = spawn(argv, env, {stdout_path_, stderr_path_, input_fd, -1, ignored_signals});
    reaped_ = pid_ <= 0;
}

Child::~Child()
{
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);  // the whole group: a message box the viewer started too
        if (!reaped_)
            waitpid(pid_, nullptr, 0);
    }
    std::remove(stdout_path_.c_str());
    std::remove(stderr_path_.c_str());
}

bool Child::running() { return wait_for_exit(0) == -1; }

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
    if (!reaped_)
        kill(pid_, signal_number);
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
