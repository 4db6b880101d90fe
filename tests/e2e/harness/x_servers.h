// x_servers.h -- private X servers for the end-to-end tests: an Xvfb on a
// display number that it picks itself, one for a whole test program or one
// for a single test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "checked_environment.h"
#include "process.h"
#include "x_display.h"

// An Xvfb that never resets: a server that resets when its last client leaves
// refuses the connections that come while it does, as a test's next command's.
// With an authority file (write_x_authority), it lets in only the clients
// that show its key. `xvfb_options` are more of its own options; `launcher`,
// a command that runs it (in_ipc_namespace_of_its_own, say).
class Xvfb {
public:
    explicit Xvfb(const std::string &screen = "800x600x24", const std::string &authority = "",
                  const std::vector<std::string> &xvfb_options = {},
                  const std::vector<std::string> &launcher = {});
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool started() const { return !display_.name.empty(); }
    const XDisplay &display() const { return display_; }
    void send_signal(int signal_number);
    // Whether the server is stopped (SIGSTOP), as the kernel reports it.
    bool stopped() const;

private:
    Spawned process_;
    XDisplay display_;
};

// Stands in for an X server that takes a connection and never answers it, as
// one stuck behind a dead forwarded link does: a TCP listener on 127.0.0.1,
// at the first free display number from 100 up.
class SilentXServer {
public:
    SilentXServer();
    ~SilentXServer();
    SilentXServer(const SilentXServer &) = delete;
    SilentXServer &operator=(const SilentXServer &) = delete;

    bool listening() const { return listener_ >= 0; }
    // "127.0.0.1:N", for DISPLAY
    std::string display_name() const;
    // Waits until a client has connected and sent the start of its set-up,
    // whose answer it then waits for; false after `seconds`.
    bool client_waits(double seconds);

private:
    int listener_ = -1, client_ = -1, number_ = -1;
};

// The launcher that runs a command in an IPC namespace of its own, as a
// container's or a sandbox's X server sits, where no segment of System V
// shared memory outside it can be attached: unshare, as root, and in a user
// namespace of its own otherwise. It execs the command in its own process.
std::vector<std::string> in_ipc_namespace_of_its_own();

// Writes an X authority file with one key, for every display: a server given
// it (-auth) refuses a client that does not show that key.
void write_x_authority(const std::string &path);

// Starts the test program's Xvfb (800 x 600, 24 bits), typed on through the
// X server's test extension, and makes it the test display.
class XvfbEnvironment : public CheckedEnvironment {
public:
    void TearDown() override;

protected:
    void set_up() override;

private:
    std::unique_ptr<Xvfb> server_;
};
