// display_state.cpp -- tells the desktop tests what an X server's screen is
// doing: its video mode now, and whether the keyboard and the pointer are free
// to be grabbed. Each grab it makes is let go at once. Prints three lines:
//   mode WIDTHxHEIGHT
//   keyboard free|held
//   pointer free|held
// With the argument "mode", it prints the first line alone and grabs nothing:
// a grab of its own, made while a program starts, takes the keyboard from
// that program's full screen, which then falls back to a window.
#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const bool mode_only = argc == 2 && std::strcmp(argv[1], "mode") == 0;
    if (argc > 1 && !mode_only) {
        std::fprintf(stderr, "usage: display_state [mode]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "display_state: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);

    int dot_clock;
    XF86VidModeModeLine mode;
    if (!XF86VidModeGetModeLine(display, screen, &dot_clock, &mode)) {
        std::fprintf(stderr, "display_state: the server tells no video mode\n");
        return 1;
    }
    std::printf("mode %dx%d\n", mode.hdisplay, mode.vdisplay);
    if (mode_only) {
        XCloseDisplay(display);
        return 0;
    }

    const bool keyboard_free = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync,
                                             CurrentTime) == GrabSuccess;
    if (keyboard_free)
        XUngrabKeyboard(display, CurrentTime);
    const bool pointer_free = XGrabPointer(display, root, False, ButtonPressMask, GrabModeAsync,
                                           GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    if (pointer_free)
        XUngrabPointer(display, CurrentTime);
    std::printf("keyboard %s\npointer %s\n", keyboard_free ? "free" : "held",
                pointer_free ? "free" : "held");
    XCloseDisplay(display);
    return 0;
}
