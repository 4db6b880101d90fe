// display_loss.cpp -- what happens when the connection to the X server breaks.
//
// The library sets no handler of its own, so Xlib's default one would print
// its own message and call exit() on whichever thread met the broken
// connection, usually the library's input thread. exit() then runs the
// library's shutdown on that thread while the frame loop is still drawing,
// which can crash or hang. This handler takes the viewer's one way out
// instead, which reports the loss and ends the process at once, running no
// shutdown: there is no display left to give back. It runs with the
// library's lock and the display's held, which another ending may be
// waiting for: end_viewer ends the process at once then too. Xlib's handler
// must not return, and end_viewer does not.
#include "display_loss.h"

#include <allegro.h>

#ifdef ALLEGRO_WITH_XWINDOWS
#include <X11/Xlib.h>

#include "way_out.h"

static int report_lost_display(Display *display) { end_with_lost_display(DisplayString(display)); }

void end_on_lost_display() { XSetIOErrorHandler(report_lost_display); }

#else

void end_on_lost_display() {}

#endif
