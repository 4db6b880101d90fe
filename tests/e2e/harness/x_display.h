// x_display.h -- an X display that the tests run programs on, passed to every
// command explicitly; and the one display of a test program, with the keyboard
// that types on it. The test programs clear their own DISPLAY, so nothing
// reaches a display by chance.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Keyboard;

struct XDisplay {
    std::string name;       // ":N"
    std::string authority;  // the server's XAUTHORITY file, or "" if it asks for none

    // The environment entries that give a child this display, then `more`.
    std::vector<std::string> env(const std::vector<std::string> &more = {}) const
    {
        std::vector<std::string> entries = {"DISPLAY=" + name, "XAUTHORITY=" + authority};
        entries.insert(entries.end(), more.begin(), more.end());
        return entries;
    }
};

struct TestDisplay {
    XDisplay display;
    std::unique_ptr<Keyboard> keyboard;
};

// The test program's display, once its test environment has set it.
TestDisplay &test_display();

// Removes DISPLAY, XAUTHORITY and WAYLAND_DISPLAY from this process's own
// environment, which every child inherits.
void forget_inherited_displays();
