// frozen_window_manager.cpp -- stands in for a hung window manager in the
// end-to-end tests: it takes the window manager's place on the display, then
// maps no window ever. It says "ready" once it holds that place, and names
// each window that asks to be mapped, one line each, on stdout.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

static int report_error(Display *, XErrorEvent *error)
{
    // BadAccess here: another window manager holds the place
    std::fprintf(stderr, "frozen_window_manager: X error %d\n", error->error_code);
    std::exit(1);
}

int main()
{
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "frozen_window_manager: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(report_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureRedirectMask);
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapRequest) {
            std::printf("map request 0x%lx\n", event.xmaprequest.window);
            std::fflush(stdout);
        }
    }
}
