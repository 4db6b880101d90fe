// prop_window.cpp -- a plain window for the desktop tests to cover blockca's
// with, or to give the focus to: "prop_window NAME WIDTH HEIGHT [--after-wm]"
// shows a grey window of that size whose class's instance is NAME, says
// "shown" on stdout once it has drawn it, and stays until it is ended.
//
// --after-wm, for sway: it draws only once the window manager has answered
// a request that it made after its window was mapped. Under Xwayland, X
// tells the compositor which Wayland surface is the window's in an X message
// of its own, and wlroots (sway) shows the surface only on a commit that
// comes after it has read that message. A window whose first picture reached
// sway before that message did stays unshown for good, since Xwayland sends
// no other picture until the compositor calls back for the first, which it
// never does for a surface it does not show. Seen: sway 1.12 never showed an
// xmessage window that the tests covered blockca with, in 1 of about 30
// sessions beside busy loops; Xwayland's protocol log showed its first
// picture committed, and the frame callback that it asked for never called.
// The window manager handles its X events in order, so once it has answered
// the later request it has read that message; and the window has no picture
// before then: no background, nothing drawn. The request is a move, which sway
// carries out as asked for a window that it does not show yet.
//
// The request is made again every REASK_MS until it is answered. wlroots
// pairs a surface with its window from the Wayland side too, reading the
// window's properties with X calls that wait for their replies; X events
// that come in meanwhile are read into its queue, and it handles them only
// once more data comes on its X connection. A request that came then would
// wait until then (seen: 3 windows in 500 beside two busy loops never drawn,
// each having had only the ConfigureNotify of sway's restack after the
// map); the next request is that data.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// How long to wait for the window manager's answer before asking again.
static const int REASK_MS = 100;

static int fail(const char *what)
{
    std::fprintf(stderr, "prop_window: %s\n", what);
    return 1;
}

// Each event on stderr, which a test shows when the window never drew.
static void say_event(const XEvent &event)
{
    if (event.type == ConfigureNotify)
        std::fprintf(stderr, "ConfigureNotify%s at (%d, %d), %d x %d\n",
                     event.xconfigure.send_event ? " (sent)" : "", event.xconfigure.x,
                     event.xconfigure.y, event.xconfigure.width, event.xconfigure.height);
    else
        std::fprintf(stderr, "event %d\n", event.type);
}

int main(int argc, char **argv)
{
    const bool after_wm = argc == 5 && std::strcmp(argv[4], "--after-wm") == 0;
    if (argc != 4 && !after_wm)
        return fail("usage: prop_window NAME WIDTH HEIGHT [--after-wm]");
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return fail("cannot open the display");
    const Window root = DefaultRootWindow(display);

    // no background: mapping it draws nothing
    XSetWindowAttributes attributes = {};
    attributes.background_pixmap = None;
    attributes.event_mask = StructureNotifyMask | ExposureMask;
    const Window window =
        XCreateWindow(display, root, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
    XClassHint names = {argv[1], argv[1]};
    XSetClassHint(display, window, &names);
    XStoreName(display, window, argv[1]);
    XMapWindow(display, window);

    const int asked_x = 1, asked_y = 1;  // where the window is asked to move
    bool mapped = false, shown = false;
    for (;;) {
        if (after_wm && mapped && !shown && XPending(display) == 0) {
            pollfd connection = {ConnectionNumber(display), POLLIN, 0};
            if (poll(&connection, 1, REASK_MS) == 0) {
                XMoveWindow(display, window, asked_x, asked_y);
                XFlush(display);
                continue;
            }
        }
        XEvent event;
        XNextEvent(display, &event);
        say_event(event);
        bool draw = shown && event.type == Expose;
        if (event.type == MapNotify && !mapped) {
            mapped = true;
            if (after_wm) {
                XMoveWindow(display, window, asked_x, asked_y);
                XFlush(display);
            } else {
                draw = true;
            }
        }
        if (after_wm && mapped && !shown && event.type == ConfigureNotify &&
            event.xconfigure.x == asked_x && event.xconfigure.y == asked_y)
            draw = true;
        if (draw) {
            XSetForeground(display, DefaultGC(display, DefaultScreen(display)), 0x808080);
            XFillRectangle(display, window, DefaultGC(display, DefaultScreen(display)), 0, 0,
                           width, height);
            XFlush(display);
            if (!shown)
                std::printf("shown\n");
            std::fflush(stdout);
            shown = true;
        }
    }
}
