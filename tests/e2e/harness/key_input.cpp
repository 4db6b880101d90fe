// key_input.cpp -- keys through xdotool, or through a desktop keyboard helper.
#include "key_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

// Sends key presses and releases by name, over one of two routes. XTestKeyboard runs an xdotool
// command to its end for each call, on its own display. HelperKeyboard keeps one process for its
// lifetime and writes a line per key into its pipe; send() then waits for the answer or fails the
// test, so keys go one at a time.
const char *const function_key_names[5] = {"F1", "F2", "F3", "F4", "F5"};

void Keyboard::release_all()
{
    for (const char *name : function_key_names)
        up(name);
    up("Escape");
}

void XTestKeyboard::down(const std::string &name)
{
    run_command({"xdotool", "keydown", name}, nullptr, display_.env());
}

void XTestKeyboard::up(const std::string &name)
{
    run_command({"xdotool", "keyup", name}, nullptr, display_.env());
}

void XTestKeyboard::tap(const std::string &name)
{
    run_command({"xdotool", "key", "--delay", "5", name}, nullptr, display_.env());
}

HelperKeyboard::HelperKeyboard(const std::vector<std::string> &command,
                               const std::vector<std::string> &env)
{
    int pipe_fds[2];
    // Close-on-exec keeps the write end out of the helper, which would otherwise hold its own
    // input open and never see it end.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the keyboard: " << std::strerror(errno);
        return;
    }
    helper_ = std::make_unique<Child>(command, env, std::vector<int>{}, pipe_fds[0]);
    close(pipe_fds[0]);
    input_ = pipe_fds[1];
}

HelperKeyboard::~HelperKeyboard()
{
    // Close first, then wait: the helper would otherwise sit out the whole wait.
    if (input_ >= 0)
        close(input_);  // the helper ends at the end of its input
    if (helper_)
        helper_->wait_for_exit(patience);
}

void HelperKeyboard::send(const std::string &command, const std::string &name)
{
    // Linux input key codes
    static const std::map<std::string, int> codes = {
        {"Escape", 1}, {"F1", 59}, {"F2", 60}, {"F3", 61}, {"F4", 62}, {"F5", 63}, {"Shift_L", 42}};
    const auto code = codes.find(name);
    ASSERT_NE(code, codes.end()) << "no key code for " << name;
    const std::string line = command + " " + std::to_string(code->second) + "\n";
    ASSERT_EQ(write(input_, line.data(), line.size()), ssize_t(line.size()))
        << "the keyboard helper is gone: " << helper_->stderr_text();
    sent_++;
    const bool answered = wait_until(
        [&] {
            const std::string answers = helper_->stdout_text();
            // The output file is never emptied, so the lines are counted from the start: the third
            // key needs three.
            return std::count(answers.begin(), answers.end(), '\n') >= sent_ || !helper_->running();
        },
        patience);
    const std::string answers = helper_->stdout_text();
    ASSERT_TRUE(answered && std::count(answers.begin(), answers.end(), '\n') >= sent_)
        << "the keyboard helper did not take \"" << command << " " << name
        << "\": " << helper_->stderr_text();
}
