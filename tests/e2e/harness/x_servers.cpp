// x_servers.cpp -- starting and ending private Xvfb servers.
#include "x_servers.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "key_input.h"
#include "process.h"

// Runs private Xvfb servers and makes one the test display. The constructor learns the display
// number through a pipe and hands the server to the watching process; the destructor ends it,
// reaps it and only then calls off the watch.
Xvfb::Xvfb(const std::string &screen)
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
    pid_ = spawn(
        {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
        options);
    // With this copy left open, the read below would see no end of file if Xvfb died early.
    close(pipe_fds[1]);

    // Xvfb writes its display number once it accepts clients
    std::string number;
    pollfd readable = {pipe_fds[0], POLLIN, 0};
    char c;
    const int patience_ms = static_cast<int>(patience * 1000);
    // The bound holds for each byte, not for the whole number; "12\n" gives "12".
    while (pid_ > 0 && poll(&readable, 1, patience_ms) > 0 && read(pipe_fds[0], &c, 1) == 1 &&
           c != '\n')
        number += c;
    close(pipe_fds[0]);
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not start: " << read_whole_file(log);
    } else {
        display_.name = ":" + number;
        watch_x_server(pid_, number);
    }
    std::remove(log.c_str());
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        // Drops the colon: ":12" becomes "12".
        end_x_server(pid_, display_.name.empty() ? "" : display_.name.substr(1));
        waitpid(pid_, nullptr, 0);
        x_server_ended(pid_);
    }
}

void Xvfb::send_signal(int signal_number) { kill(pid_, signal_number); }

void XvfbEnvironment::set_up()
{
    forget_inherited_displays();
    server_ = std::make_unique<Xvfb>();
    ASSERT_TRUE(server_->started());
    test_display().display = server_->display();
    test_display().keyboard = std::make_unique<XTestKeyboard>(server_->display());
}

void XvfbEnvironment::TearDown()
{
    // The keyboard was made for this server's display, so it goes first.
    test_display().keyboard.reset();
    server_.reset();
}
