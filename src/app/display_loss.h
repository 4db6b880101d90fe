// display_loss.h -- a lost X display ends the viewer at once, with one line on
// stderr and status 1, whichever thread meets the loss.
#pragma once

// Call before the library opens the display. Does nothing where the library
// does not draw through X11.
void end_on_lost_display();
