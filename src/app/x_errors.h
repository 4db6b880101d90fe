// x_errors.h -- what Xlib reports to blockca, each through the one way out:
// a broken connection to the X server, and a request that the server failed.
// Where the library does not draw through X11, nothing is watched.
#pragma once

#include "way_out.h"

// Call before the library opens the display: from then on both of Xlib's
// error handlers are blockca's own.
void watch_x_errors();

// A failed request met on some thread, kept for the main thread to end the
// run with: how, and the words that name the request and the error (for a
// box at start-up, for stderr in the frame loop).
struct x_error_report {
    way_out way;
    char message[512];
};
// The first failed request met, or null while none has been.
const x_error_report *pending_x_error();
