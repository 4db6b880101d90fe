// display_loss.cpp -- what happens when the connection to the X server breaks.
//
// The library sets no handler of its own, so Xlib's default one would print
// its own message and call exit() on whichever thread met the broken
// connection, usually the library's input thread. exit() then runs the
// library's shutdown on that thread while the frame loop is still drawing,
// which can crash or hang. This handler instead reports the loss once and
// ends the process at once with _exit, running no shutdown: there is no
// display left to restore.
#include "display_loss.h"

#include <allegro.h>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

static std::atomic<bool> loss_reported;

static void write_text(const char *text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

static int report_lost_display(Display *display)
{
    // two threads may meet the loss together: one line, from the first
    if (loss_reported.exchange(true)) {
        for (;;)
            pause();  // until the first ends the process
    }
    const char *name = DisplayString(display);
    write_text("blockca: lost the connection to the X display ");
    write_text(name != nullptr && name[0] != '\0' ? name : "(unnamed)");
    write_text("\n");
    _exit(1);
}

void end_on_lost_display() { XSetIOErrorHandler(report_lost_display); }

#else

void end_on_lost_display() {}

#endif
