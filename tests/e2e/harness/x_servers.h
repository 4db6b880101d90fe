// x_servers.h -- private X servers for the end-to-end tests: an Xvfb on a
// display number that it picks itself, one for a whole test program or one
// for a single test.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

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
