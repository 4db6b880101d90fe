// key_input.h -- keys for the viewer, sent as a user's keyboard would: on a
// bare X server through its test extension (xdotool), or through a desktop's
// own keyboard, which a helper program types on (see tests/desktop/keyboards).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "x_display.h"

// The function keys' names, F1 to F5.
extern const char *const function_key_names[5];

// Keys by name: "Escape", "F1" to "F5", and "Shift_L".
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual void down(const std::string &name) = 0;
    virtual void up(const std::string &name) = 0;
    // Down and up again 5 ms later: a short tap, which may fall between two frames.
    virtual void tap(const std::string &name) = 0;
    // Lets every key the viewer knows go up.
    void release_all();
};

// Through the X server's test extension, with xdotool.
class XTestKeyboard : public Keyboard {
public:
    explicit XTestKeyboard(XDisplay display) : display_(std::move(display)) {}
    void down(const std::string &name) override;
    void up(const std::string &name) override;
    void tap(const std::string &name) override;

private:
    XDisplay display_;
};

// Through a helper program that reads "down CODE", "up CODE" or "tap CODE" on
// its standard input, CODE a Linux key code, and answers each with a line
// "ok" once the desktop has taken it.
class HelperKeyboard : public Keyboard {
public:
    HelperKeyboard(const std::vector<std::string> &command, const std::vector<std::string> &env);
    ~HelperKeyboard() override;
    void down(const std::string &name) override { send("down", name); }
    void up(const std::string &name) override { send("up", name); }
    void tap(const std::string &name) override { send("tap", name); }

private:
    void send(const std::string &command, const std::string &name);
    int input_ = -1;  // the helper's standard input
    std::unique_ptr<Child> helper_;
    int sent_ = 0;
};
