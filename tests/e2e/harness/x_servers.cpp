// x_servers.cpp -- starting and ending private Xvfb servers.
#include "x_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "key_input.h"
#include "process.h"

// Starts X servers as child processes or imitates one with a bare TCP listener, and sets up the
// one that a whole test program shares. An Xvfb picks its own display number and reports it
// through a pipe; until that number is read the display's name stays empty, which is how started()
// tells failure. The server's pidfd is then used for signals, for the watching process and for the
// final reap. XvfbEnvironment publishes the server's display and a keyboard on it, and takes them
// down in reverse order.
Xvfb::Xvfb(const std::string &screen, const std::string &authority,
           const std::vector<std::string> &xvfb_options, const std::vector<std::string> &launcher)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        ADD_FAILURE() << "no pipe for Xvfb: " << std::strerror(errno);
        return;
    }
    std::string log = make_temp_path("xvfb");
    // TERM, should this process end without ending it, so that it removes
    // its own lock file and socket
    SpawnOptions options{"", log, -1, pipe_fds[1], {}, SIGTERM};
    std::vector<std::string> command = launcher;
    // The 3 after -displayfd is the descriptor at which the child gets the pipe's write end, set
    // as extra_fd in the options.
    command.insert(command.end(), {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten",
                                   "tcp", "-noreset"});
    if (!authority.empty())
        command.insert(command.end(), {"-auth", authority});
    command.insert(command.end(), xvfb_options.begin(), xvfb_options.end());
    process_ = spawn(command, {}, options);
    // This process's copy of the write end must go: while it is open, a server that dies early
    // would not give end of file, and the loop below would wait out its full bound.
    close(pipe_fds[1]);

    // Xvfb writes its display number once it accepts clients
    std::string number;
    pollfd readable = {pipe_fds[0], POLLIN, 0};
    char c;
    const int patience_ms = static_cast<int>(patience * 1000);
    // Read byte by byte up to the newline: "99\n" gives "99". A failed spawn, a timeout or end of
    // file also ends the loop.
    while (process_.pidfd >= 0 && poll(&readable, 1, patience_ms) > 0 &&
           read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(pipe_fds[0]);
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start: " << read_whole_file(log);
    } else {
        display_.name = ":" + number;
        display_.authority = authority;
        watch_x_server(process_, number);
    }
    // The log is quoted in the failure above, so it is removed only here.
    std::remove(log.c_str());
}

Xvfb::~Xvfb()
{
    if (process_.pidfd >= 0) {
        // ":99" is passed on as "99". The reap comes last because it closes the pidfd that both
        // calls before it are given.
        end_x_server(process_, display_.name.empty() ? "" : display_.name.substr(1));
        x_server_ended(process_);
        reap(process_);
    }
}

void Xvfb::send_signal(int signal_number) { signal_process(process_, signal_number); }

bool Xvfb::stopped() const
{
    // read while the server runs: not yet reaped, its id is still its own
    const std::string stat = read_whole_file("/proc/" + std::to_string(process_.pid) + "/stat");
    // The line looks like "1234 (Xvfb) T 1 ...". The name may itself hold parentheses, so the last
    // one is searched for; an unreadable file gives "" and counts as not stopped.
    const std::size_t after_name = stat.rfind(')');
    return after_name != std::string::npos && stat.compare(after_name, 3, ") T") == 0;
}

SilentXServer::SilentXServer()
{
    const int first_port = 6000;  // display N listens at 6000 + N
    // Tries ports 6100 to 6199 and keeps the first that it can both bind and listen on; a socket
    // that fails is closed before the next number.
    for (int number = 100; number < 200 && listener_ < 0; number++) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(first_port + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            listen(fd, 4) == 0) {
            listener_ = fd;
            number_ = number;
        } else if (fd >= 0) {
            close(fd);
        }
    }
    if (listener_ < 0)
        ADD_FAILURE() << "no free port for a silent X server: " << std::strerror(errno);
}

SilentXServer::~SilentXServer()
{
    if (client_ >= 0)
        close(client_);
    if (listener_ >= 0)
        close(listener_);
}

// The numeric address makes the client connect over TCP, where the listener is, and not through a
// local socket.
std::string SilentXServer::display_name() const { return "127.0.0.1:" + std::to_string(number_); }

bool SilentXServer::client_waits(double seconds)
{
    const int patience_ms = static_cast<int>(seconds * 1000);
    pollfd connecting = {listener_, POLLIN, 0};
    if (poll(&connecting, 1, patience_ms) <= 0)
        return false;
    // The connection is kept open and unanswered until the destructor, so the client goes on
    // waiting.
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    pollfd sending = {client_, POLLIN, 0};
    return client_ >= 0 && poll(&sending, 1, patience_ms) > 0;
}

std::vector<std::string> in_ipc_namespace_of_its_own()
{
    // Making an IPC namespace needs privileges that an ordinary user has only inside a user
    // namespace of its own, which --map-root-user creates.
    if (geteuid() == 0)
        return {"unshare", "--ipc"};
    return {"unshare", "--map-root-user", "--ipc"};
}

void write_x_authority(const std::string &path)
{
    // one entry: any address (family 0xFFFF), any display, an MIT-MAGIC-COOKIE-1
    // key; each field is a 16-bit big-endian length and its bytes
    std::string entry;
    // The high byte of the length goes first: the 18 bytes of MIT-MAGIC-COOKIE-1 are preceded by
    // 0x00 0x12.
    const auto field = [&entry](const std::string &bytes) {
        entry += char(bytes.size() >> 8);
        entry += char(bytes.size() & 0xFF);
        entry += bytes;
    };
    entry = "\xFF\xFF";
    field("");
    field("");
    field("MIT-MAGIC-COOKIE-1");
    field("blockca-test-key");  // 16 bytes
    // The x makes the open fail if the file already exists, so nothing is overwritten and the test
    // fails instead.
    FILE *file = std::fopen(path.c_str(), "wbx");
    const bool written =
        file != nullptr && std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
    if (file != nullptr)
        std::fclose(file);
    if (!written)
        ADD_FAILURE() << "cannot write the X authority file " << path;
}

void XvfbEnvironment::set_up()
{
    // Done before the server starts, since children inherit this environment.
    forget_inherited_displays();
    server_ = std::make_unique<Xvfb>();
    // Returns here on failure, so the test display is not set to a server that did not start.
    ASSERT_TRUE(server_->started());
    test_display().display = server_->display();
    test_display().keyboard = std::make_unique<XTestKeyboard>(server_->display());
}

void XvfbEnvironment::TearDown()
{
    // The keyboard types on this server, so it goes while the server still runs.
    test_display().keyboard.reset();
    server_.reset();
}
