// xtest_keyboard.cpp -- keys typed through the X server's test extension, by
// key code, as a keyboard sends them: the X server's evdev key code is the
// Linux one plus 8. (xdotool types a key symbol instead, pressing whatever
// modifiers it takes to reach the level where it found it: with Debian sid's
// keyboard maps it types F4 as Alt and F4, which window managers take for
// "close the window".) Commands: see key_commands.h.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>

#include "key_commands.h"

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "xtest_keyboard: cannot open the X display\n");
        return 1;
    }
    int first_event, first_error, major, minor;
    if (!XTestQueryExtension(display, &first_event, &first_error, &major, &minor)) {
        std::fprintf(stderr, "xtest_keyboard: the X server has no test extension\n");
        return 1;
    }
    const int evdev_offset = 8;
    return serve_key_commands([display](int code, bool down) {
        XTestFakeKeyEvent(display, unsigned(code + evdev_offset), down, CurrentTime);
        XSync(display, False);  // the server has taken it once it answers
        return true;
    });
}
